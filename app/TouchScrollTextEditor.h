// A text editor that a finger can drag the page across without focusing it. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab::touchScroll
{
class TextEditor : public juce::TextEditor
{
public:
    explicit TextEditor (const juce::String& name = {});

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // Grabs focus only while showing or on the desktop; virtual so that tests can observe it.
    virtual void requestKeyboardFocus();

    bool isTapPending() const noexcept { return tapPending; }

private:
    bool tapPending = false;
    bool tapMoved = false;

    JUCE_DECLARE_NON_COPYABLE (TextEditor)
};
} // namespace lab::touchScroll
