// Tells a tap from the start of a page scroll for the touch-safe widgets. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab::touchScroll
{
// A press that travels further than this (in pixels) is a scroll, never a tap.
inline constexpr float tapSlop = 8.0f;

// True when the first ancestor that decides is a viewport that drag-scrolls for this input.
bool isInDragScrollingContext (const juce::Component& widget, const juce::MouseInputSource& source);

// Distance of the pointer from where the press started.
float travel (const juce::MouseEvent& e);
} // namespace lab::touchScroll
