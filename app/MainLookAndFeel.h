// The main component's look and feel: the framework's V4 look, coloured by the palette, whose slider
// text boxes let the mouse wheel through to the scrolling page. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
class MainLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    // The framework's text box swallows the wheel, so over a slider's value the page would stop
    // scrolling. This one is set up like the framework's and passes the wheel on to its slider.
    juce::Label* createSliderTextBox (juce::Slider& slider) override;
};
} // namespace lab
