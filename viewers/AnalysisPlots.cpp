#include "viewers/AnalysisPlots.h"

namespace lab
{
AnalysisPlots::AnalysisPlots()
{
    setOpaque (true);
    setMouseClickGrabsKeyboardFocus (false);
    setViewportIgnoreDragFlag (true);
}

void AnalysisPlots::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0a0a0f));
    g.setColour (juce::Colour (0xff484e66));
    g.drawRect (getLocalBounds());
    g.setColour (juce::Colour (0xffc2c3cb));
    g.setFont (12.0f);
    g.drawFittedText ("Graphs appear here once a recording is selected", getLocalBounds().reduced (10),
                      juce::Justification::centred, 2);
}

void AnalysisPlots::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onOpenWindow)
        onOpenWindow();
}

void AnalysisPlots::setPlayCursor (std::int64_t frame)
{
    if (frame == playCursor)
        return;
    playCursor = frame;
    repaint();
}
} // namespace lab
