/*
 * Fills its whole area, which lets it be opaque so JUCE need not paint what lies behind, with an
 * optional one-pixel top line.
 */
#include "app/PaintedPanel.h"

namespace lab
{
PaintedPanel::PaintedPanel (juce::Colour fill, bool topLine) : background (fill), drawTopLine (topLine)
{
    setOpaque (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void PaintedPanel::paint (juce::Graphics& g)
{
    g.fillAll (background);
    if (drawTopLine)
    {
        g.setColour (juce::Colour (0xff484e66).withAlpha (0.55f));
        g.fillRect (0, 0, getWidth(), 1);
    }
}
} // namespace lab
