// The inline analysis graphs of a recording. This build shows an empty frame with a hint; the
// graphs proper come with the evidence viewers. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace lab
{
class AnalysisPlots final : public juce::Component
{
public:
    AnalysisPlots();

    void paint (juce::Graphics& g) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    void setPlayCursor (std::int64_t frame);
    std::int64_t getPlayCursor() const noexcept { return playCursor; }

    std::function<void()> onOpenWindow; // asks the owner to open the expanded graphs

private:
    std::int64_t playCursor = -1;
};
} // namespace lab
