// The waveform viewer of a recording. This build shows an empty frame with a hint; the viewer
// proper (zoom, MIDI markers, click suspects) comes with the evidence viewers. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace lab
{
class Oscillogram final : public juce::Component
{
public:
    Oscillogram();

    void paint (juce::Graphics& g) override;

    // The audition play cursor in frames, -1 for none; repaints only on a change.
    void setPlayCursor (std::int64_t frame);
    std::int64_t getPlayCursor() const noexcept { return playCursor; }

private:
    std::int64_t playCursor = -1;
};
} // namespace lab
