/*
 * Moves the opening of the popup from press to release when the box sits in a page that scrolls by
 * dragging. mouseDown sets tapPending, mouseDrag notes a scroll in tapMoved, and mouseUp judges
 * and clears both; meanwhile the base class sees none of the gesture. Editable boxes and other
 * presses keep the base behaviour.
 */
#include "app/TouchScrollComboBox.h"

#include "app/TouchScrollContext.h"

namespace lab::touchScroll
{
ComboBox::ComboBox (const juce::String& name) : juce::ComboBox (name) {}

void ComboBox::mouseDown (const juce::MouseEvent& e)
{
    if (isTextEditable())
    {
        juce::ComboBox::mouseDown (e);
        return;
    }
    if (isInDragScrollingContext (*this, e.source))
    {
        tapPending = true;
        tapMoved = false;
        return;
    }
    tapPending = false;
    juce::ComboBox::mouseDown (e);
}

void ComboBox::mouseDrag (const juce::MouseEvent& e)
{
    if (tapPending)
    {
        if (travel (e) > tapSlop)
            tapMoved = true;
        return;
    }
    juce::ComboBox::mouseDrag (e);
}

void ComboBox::mouseUp (const juce::MouseEvent& e)
{
    if (!tapPending)
    {
        juce::ComboBox::mouseUp (e);
        return;
    }
    // Presses on the text part arrive from the child label: judge them in this box's coordinates.
    const auto local = e.getEventRelativeTo (this);
    // A travel of exactly 8 pixels still counts as a tap, but the release must land inside the
    // box.
    const bool tap = !tapMoved && travel (local) <= tapSlop && isEnabled() &&
                     !isCurrentlyBlockedByAnotherModalComponent() &&
                     getLocalBounds().toFloat().contains (local.position);
    tapPending = false;
    tapMoved = false;
    if (!tap)
        return;
    // A tap on a box whose popup is open closes it.
    if (isPopupActive())
        hidePopup();
    else
        showPopup();
}
} // namespace lab::touchScroll
