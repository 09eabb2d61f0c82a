// A combo box whose popup opens on a tap, never at the start of a page scroll. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab::touchScroll
{
class ComboBox : public juce::ComboBox
{
public:
    explicit ComboBox (const juce::String& name = {});

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    bool isTapPending() const noexcept { return tapPending; }

private:
    bool tapPending = false;
    bool tapMoved = false;

    JUCE_DECLARE_NON_COPYABLE (ComboBox)
};
} // namespace lab::touchScroll
