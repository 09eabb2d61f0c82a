/*
 * Draws a scroll bar as a rounded track, a thumb and two grip lines across the thumb, for either
 * orientation. All proportions follow from the bar's thickness, with a slimmer set of insets below
 * 28 px. The minimum thumb size reported here feeds the thumb length that the scroll bar later
 * passes back for drawing.
 */
#include "app/MainScrollbarLookAndFeel.h"

namespace lab
{
void MainScrollbarLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                              bool vertical, int thumbStart, int thumbSize, bool mouseOver,
                                              bool mouseDown)
{
    const float thickness = static_cast<float> (vertical ? width : height);
    const float radius = juce::jmin (0.35f * thickness, 6.0f);
    const bool slim = thickness < 28.0f;
    const float trackInset = slim ? 2.0f : 3.0f;
    const float thumbInset = slim ? 3.0f : 6.0f;
    const float gripHalf = slim ? juce::jmax (0.2f * thickness, 2.0f) : 6.0f;

    const auto fx = static_cast<float> (x), fy = static_cast<float> (y);
    const auto fw = static_cast<float> (width), fh = static_cast<float> (height);
    g.setColour (juce::Colour (0xff1b1f2e));
    g.fillRoundedRectangle (fx + trackInset, fy + trackInset, juce::jmax (0.0f, fw - 2.0f * trackInset),
                            juce::jmax (0.0f, fh - 2.0f * trackInset), radius);

    // Without a thumb only the empty track is shown.
    if (thumbSize <= 0)
        return;

    const auto start = static_cast<float> (thumbStart), size = static_cast<float> (thumbSize);
    juce::Rectangle<float> thumb =
        vertical ? juce::Rectangle<float> (fx + thumbInset, start + 2.0f, juce::jmax (0.0f, fw - 2.0f * thumbInset),
                                           juce::jmax (0.0f, size - 4.0f))
                 : juce::Rectangle<float> (start + 2.0f, fy + thumbInset, juce::jmax (0.0f, size - 4.0f),
                                           juce::jmax (0.0f, fh - 2.0f * thumbInset));
    g.setColour (juce::Colour (0xff008cc8).withAlpha (mouseOver || mouseDown ? 1.0f : 0.9f));
    g.fillRoundedRectangle (thumb, radius);

    g.setColour (juce::Colour (0xff23283c));
    if (vertical)
    {
        // The lines sit 3 px either side of the thumb's middle: start 100 and size 48 put them at
        // 121 and 127.
        const float cx = fx + fw / 2.0f, cy = start + size / 2.0f;
        g.drawLine (cx - gripHalf, cy - 3.0f, cx + gripHalf, cy - 3.0f, 1.5f);
        g.drawLine (cx - gripHalf, cy + 3.0f, cx + gripHalf, cy + 3.0f, 1.5f);
    }
    else
    {
        const float cx = start + size / 2.0f, cy = fy + fh / 2.0f;
        g.drawLine (cx - 3.0f, cy - gripHalf, cx - 3.0f, cy + gripHalf, 1.5f);
        g.drawLine (cx + 3.0f, cy - gripHalf, cx + 3.0f, cy + gripHalf, 1.5f);
    }
}

int MainScrollbarLookAndFeel::getMinimumScrollbarThumbSize (juce::ScrollBar&)
{
    // Keeps the thumb easy to grab on a long page; the 2 px gap at each end leaves 44 px of it
    // painted.
    return 48;
}
} // namespace lab
