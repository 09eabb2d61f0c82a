// The expanded graph overlay over the main window. This build only holds the play cursor; the
// overlay proper comes with the evidence viewers. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace lab
{
class AnalysisPlotOverlay final : public juce::Component
{
public:
    void setPlayCursor (std::int64_t frame)
    {
        if (frame == playCursor)
            return;
        playCursor = frame;
        repaint();
    }

private:
    std::int64_t playCursor = -1;
};
} // namespace lab
