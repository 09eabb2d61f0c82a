/*
 * Drops the keyboard focus of an active text input inside the watched root when a press lands
 * outside that input.
 */
#include "app/OutsideTextDismissListener.h"

namespace lab::touchScroll
{
void OutsideTextDismissListener::mouseDown (const juce::MouseEvent& e)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || root == nullptr)
        return;
    if (focused != root && !root->isParentOf (focused))
        return;
    auto* pressed = e.originalComponent;
    // A press on a child of the input, such as its inner text area, counts as inside.
    if (pressed == focused || focused->isParentOf (pressed))
        return;
    if (auto* input = dynamic_cast<juce::TextInputTarget*> (focused); input != nullptr && input->isTextInputActive())
        focused->giveAwayKeyboardFocus();
}
} // namespace lab::touchScroll
