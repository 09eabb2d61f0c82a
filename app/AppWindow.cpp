/*
 * Chooses once, at construction, between a native title bar and a bare, fixed-size window, and
 * reports borders to match.
 */
#include "app/AppWindow.h"

namespace lab
{
AppWindow::AppWindow (const juce::String& title, juce::Colour colour, int requiredButtons, bool isBorderless)
    : juce::DocumentWindow (title, colour, isBorderless ? 0 : requiredButtons, true), borderless (isBorderless)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (borderless)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setDraggable (false);
        setResizable (false, false);
    }
    else
    {
        setUsingNativeTitleBar (true);
    }
}

AppWindow::~AppWindow() = default;

juce::BorderSize<int> AppWindow::getBorderThickness()
{
    // Zero borders let the content reach the window's edges.
    if (borderless)
        return {};
    return juce::DocumentWindow::getBorderThickness();
}
} // namespace lab
