// Tempo map and play head of one pass.
//
// Built from a manifest's "tempo" object at a sample rate on the thread that sets up the pass;
// throws std::runtime_error for a tempo object it cannot accept. After construction the points never
// change: the queries and getPosition run on the processing thread (audio device or offline render)
// without locks or allocation, and only `position` and `recording` are written from outside, by that
// same thread.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace lab
{

// One point of a pass's tempo map.
struct TempoPoint
{
    double beat = 0.0;       // position in beats (quarter notes) from the start of the pass, 0 or more
    double bpm = 120.0;      // tempo at the point, 10 to 600
    bool linear = false;     // true: ramps (linearly in beats) to the next point's bpm; false: a step
    double seconds = 0.0;    // time of the point, computed at construction
    std::int64_t sample = 0; // llround(seconds x sample rate), saturating; computed at construction
};

class Timeline final : public juce::AudioPlayHead
{
public:
    // Throws std::runtime_error: "Tempo mode must be steady or variable", "BPM must be 10-600",
    // "Tempo curve must be step or linear", "Invalid tempo-map point".
    Timeline (const juce::var& manifest, double sampleRate);
    ~Timeline() override = default;

    // Processing thread. Always holds a value.
    juce::Optional<PositionInfo> getPosition() const override;

    // Processing thread (or any thread once built); never fail, never allocate.
    double bpmAtSample (std::int64_t sample) const;
    double beatAtTime (double seconds) const;
    double secondsAtBeat (double beat) const;

    double sampleRate = 0.0;        // Hz, as given to the constructor
    std::int64_t position = 0;      // first sample of the sub-block being processed
    bool recording = false;         // true for a live pass
    std::vector<TempoPoint> points; // sorted by beat, unique beats, never empty, points[0] at beat 0

private:
    bool ramps (size_t index) const noexcept { return points[index].linear && index + 1 < points.size(); }
};

} // namespace lab
