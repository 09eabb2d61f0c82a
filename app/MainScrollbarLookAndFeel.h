// Look of the two main scroll bars: a finger-sized thumb with grip lines. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
class MainScrollbarLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    void drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                        int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
    int getMinimumScrollbarThumbSize (juce::ScrollBar& bar) override;
};
} // namespace lab
