// An opaque component that fills one colour and may draw a thin line at its top. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
class PaintedPanel : public juce::Component
{
public:
    explicit PaintedPanel (juce::Colour fill = juce::Colour (0xff23283c), bool topLine = false);

    void paint (juce::Graphics& g) override;

    juce::Colour background;
    bool drawTopLine;
};
} // namespace lab
