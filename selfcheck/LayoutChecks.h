// Helpers shared by the layout self-check sections: the device shapes the main component is laid
// out in, the main-layout checks of one layout pass and synthetic taps. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
class MobileLab;

// One device shape: its size and its safe-area insets, in points.
struct DeviceLayout
{
    const char* name = ""; // preview and message name
    int width = 0;         // points
    int height = 0;        // points
    int top = 0;           // safe-area insets
    int left = 0;
    int bottom = 0;
    int right = 0;

    // The shape's bounds moved in by its insets.
    juce::Rectangle<int> safeArea() const { return {left, top, width - left - right, height - top - bottom}; }
};

// The main-layout checks of one layout pass of `lab` within `safe`; messages start with `name`.
// Throws std::runtime_error with the first failure.
void checkMainLayout (MobileLab& lab, juce::Rectangle<int> safe, const juce::String& name);

// A mouse event from the desktop's main mouse source, with the component as event and originating
// component, carrying the current time.
juce::MouseEvent smokeMouseEvent (juce::Component& component, juce::Point<float> position,
                                  juce::Point<float> downPosition, juce::ModifierKeys mods, float pressure);

// One tap at the centre of the component, delivered to its own mouseDown and mouseUp.
void tapComponentCentre (juce::Component& component);

// The scroll container that shows `component`: the evidence viewport when the component sits in the
// evidence column, else the primary viewport.
juce::Viewport& scrollContainerOf (MobileLab& lab, juce::Component& component);
} // namespace lab
