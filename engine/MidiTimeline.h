// Reading midi-timeline.json (namespace lab::midi): the MIDI messages that reached the plug-ins
// during a pass, at the sample positions of its recording, for the viewers' and the analysis
// sheet's markers. lab::Engine::writeMidiTimeline writes the file.
//
// Free functions without shared state: any thread may call them (the viewers read from background
// threads). The reader takes files from outside the program: it bounds their size and nesting,
// checks every rule, and never throws.
#pragma once

#include "engine/FileLimits.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace lab::midi
{

constexpr std::int64_t maxTimelineFileBytes = 64 * 1024 * 1024;
// The scheduled events plus 32 end-of-pass events.
constexpr int maxTimelineEvents = static_cast<int> (maxScheduledEvents) + 32;
constexpr std::int64_t maxTimelineFrames = 9007199254740991; // 2^53 - 1

// One listed MIDI message.
struct Marker
{
    std::int64_t sample = 0; // "sample": position in the recording
    juce::String type;       // "type", e.g. "note_on"
    int channel = 0;         // "channel", 1 to 16
    int note = -1;           // note_on, note_off, poly_pressure
    double velocity = 0.0;   // note_on, note_off: 0 to 1
    double value = 0.0;      // pitch_bend (-1 to 1), pressure, poly_pressure, slide (0 to 1)
    juce::String zone;       // mpe_zone: "lower" or "upper"
    int memberChannels = 0;  // mpe_zone
    int rawValue = 0;        // pitch_bend: 14-bit value
};

// A loaded midi-timeline.json; an invalid one has rate 0, frames 0 and no markers.
struct Timeline
{
    double sampleRate = 0.0;     // "sample_rate"
    std::int64_t frames = 0;     // "frames"
    bool valid = false;          // true only when the whole file was accepted
    std::vector<Marker> markers; // in file order (ascending samples)
};

// Any thread; never throws: a missing, empty, oversized, unparsable or rule-breaking file gives the
// invalid timeline.
Timeline loadTimeline (const juce::File& file);

// The short marker text, e.g. "ON C4 (60) / ch 1".
juce::String label (const Marker& marker);

} // namespace lab::midi
