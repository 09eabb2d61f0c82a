#include "viewers/Oscillogram.h"

namespace lab
{
Oscillogram::Oscillogram()
{
    setOpaque (true);
}

void Oscillogram::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0a0a0f));
    g.setColour (juce::Colour (0xff484e66));
    g.drawRect (getLocalBounds());
    g.setColour (juce::Colour (0xffc2c3cb));
    g.setFont (12.0f);
    g.drawFittedText ("No recording selected", getLocalBounds().reduced (10), juce::Justification::centred, 2);
}

void Oscillogram::setPlayCursor (std::int64_t frame)
{
    if (frame == playCursor)
        return;
    playCursor = frame;
    repaint();
}
} // namespace lab
