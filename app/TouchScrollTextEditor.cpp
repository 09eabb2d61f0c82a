/*
 * Sends a press either straight to the base editor or, for touch and inside drag-scrolled pages,
 * holds it back until the release proves it a tap. Only an unfocused, writable editor holds
 * presses back; tapPending marks that state between the three handlers.
 */
#include "app/TouchScrollTextEditor.h"

#include "app/TouchScrollContext.h"

namespace lab::touchScroll
{
TextEditor::TextEditor (const juce::String& name) : juce::TextEditor (name)
{
    // Focus is taken by the handlers below, so a drag over the editor never focuses it.
    setMouseClickGrabsKeyboardFocus (false);
}

void TextEditor::requestKeyboardFocus()
{
    // Grabbing focus requires a component that is showing or on the desktop.
    if (isShowing() || isOnDesktop())
        grabKeyboardFocus();
}

void TextEditor::mouseDown (const juce::MouseEvent& e)
{
    // Touch follows the tap rule even outside a viewport.
    const bool tapRule = !e.source.canHover() || isInDragScrollingContext (*this, e.source);
    if (!tapRule)
    {
        tapPending = false;
        // The constructor turned off focus on click, so a direct press has to ask for it here.
        if (!hasKeyboardFocus (true) && !isCurrentlyBlockedByAnotherModalComponent())
            requestKeyboardFocus();
        juce::TextEditor::mouseDown (e);
        return;
    }
    if (isReadOnly())
    {
        tapPending = tapMoved = false;
        juce::TextEditor::mouseDown (e);
        return;
    }
    // Once focused, the editor receives drags directly, so they can select text.
    tapPending = !hasKeyboardFocus (true);
    tapMoved = false;
    if (!tapPending)
        juce::TextEditor::mouseDown (e);
}

void TextEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (tapPending)
    {
        if (travel (e) > tapSlop)
            tapMoved = true;
        return;
    }
    juce::TextEditor::mouseDrag (e);
}

void TextEditor::mouseUp (const juce::MouseEvent& e)
{
    if (!tapPending)
    {
        juce::TextEditor::mouseUp (e);
        return;
    }
    const bool tap = !tapMoved && travel (e) <= tapSlop && isEnabled() && !isReadOnly() &&
                     !isCurrentlyBlockedByAnotherModalComponent() && getLocalBounds().toFloat().contains (e.position);
    tapPending = tapMoved = false;
    if (!tap)
        return;
    // The base editor has not seen this press, so both halves are replayed from the release event,
    // which puts the caret where the finger lifted.
    juce::TextEditor::mouseDown (e);
    juce::TextEditor::mouseUp (e);
    if (!hasKeyboardFocus (true))
        requestKeyboardFocus();
}
} // namespace lab::touchScroll
