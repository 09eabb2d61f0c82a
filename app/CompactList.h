// Set-up of a list box that sits inside a drag-scrolling page. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
// The list scrolls itself when dragged by touch and keeps the page around it still.
void configureCompactList (juce::ListBox& listBox, int rowHeight);
} // namespace lab
