// The application's one dark colour palette. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab::ui
{
// Sets the colour scheme and the widget colour ids of the main window and the editor window.
void applyPalette (juce::LookAndFeel_V4& lookAndFeel);
} // namespace lab::ui
