// The top-level document window of the main window and of the plug-in editor window.
// Message thread only; constructing one puts it on the desktop, so a display is needed.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
class AppWindow : public juce::DocumentWindow
{
public:
    AppWindow (const juce::String& title, juce::Colour colour, int requiredButtons, bool isBorderless);
    ~AppWindow() override;

    juce::BorderSize<int> getBorderThickness() override;

    const bool borderless;

private:
    JUCE_DECLARE_NON_COPYABLE (AppWindow)
};
} // namespace lab
