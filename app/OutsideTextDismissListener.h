// Takes keyboard focus from a text input when the user presses elsewhere in the window.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab::touchScroll
{
class OutsideTextDismissListener final : public juce::MouseListener
{
public:
    explicit OutsideTextDismissListener (juce::Component& rootToWatch) : root (&rootToWatch) {}

    void mouseDown (const juce::MouseEvent& e) override;

private:
    juce::Component* root;
};
} // namespace lab::touchScroll
