// The synchronous part of the oscillogram self-check: it writes recordings whose every sample is
// known, with their MIDI timelines, and checks the viewer's reader against them. Any thread that may
// write the check's folder (the self-check runs it on the message thread).
#pragma once

#include "viewers/Oscillogram.h"

#include <cstdint>
#include <functional>

namespace lab
{
struct OscillogramReadCheck final
{
    // One synchronous read: audio, first sample, length (below 1: the whole recording) and the
    // timeline file (empty: the one beside the audio). Stands for Oscillogram::readWindow; tests plant
    // faults through it.
    using Reader = std::function<Oscillogram::Window (const juce::File& audio, std::int64_t start, std::int64_t length,
                                                      const juce::File& timeline)>;

    // Oscillogram::readWindow with no generation to watch, no precomputed suspects or timeline.
    static Oscillogram::Window readSync (const juce::File& audio, std::int64_t start, std::int64_t length,
                                         const juce::File& timeline);

    // Writes "phase-step.wav", "midi-timeline.json" and "mismatched-midi.json" into folder and checks
    // what read returns for them. Throws std::runtime_error with the first failure.
    static void run (const juce::File& folder, const Reader& read);

    // Writes the onset fixtures "note-on.wav" and "onset-midi.json" into folder.
    static void writeOnsetFixtures (const juce::File& folder);
};
} // namespace lab
