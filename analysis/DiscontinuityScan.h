#pragma once

// Click-candidate scan: finds isolated sample-to-sample steps that stand out from both the
// recording's typical step size and their own neighbourhood. Reads the recording in chunks of
// 32,768 frames through a caller-supplied read function, so a file never has to be read whole.
// Stateless; runs on the caller's thread (analysis worker, viewer read job). Only memory
// exhaustion throws.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace lab
{

/** One accepted click candidate. */
struct DiscontinuityCandidate
{
    int64_t sample = 0;      // frame index of the later sample of the step
    int channel = 0;         // 0-based channel
    double delta = 0.0;      // absolute step
    double background = 0.0; // largest step of the surrounding windows
    double ratio = 0.0;      // delta / local threshold, always > 1
};

/** The click-candidate report of a recording. An empty report means refused or cancelled. */
struct DiscontinuityReport
{
    int64_t total = 0;                          // accepted candidates in the whole recording
    std::vector<double> thresholds;             // global threshold per channel
    std::vector<DiscontinuityCandidate> events; // first accepted candidates, at most 32
    bool available = false;                     // true when the scan ran to the end
};

namespace discontinuity
{
constexpr int chunkFrames = 32768;     // frames read per chunk in both passes
constexpr int retainedCandidates = 32; // events kept in the report
constexpr int maxContext = 65536;      // cap of the context window each side
constexpr double minimumThreshold = 0.05;

/** Window sizes derived from the sample rate (context C, guard G, deduplication D). */
struct Windows
{
    int context = 4;
    int guard = 2;
    int64_t dedup = 2;
};

/** C, G and D for a usable rate and frame count. */
Windows windowsFor (double sampleRate, int64_t frames);

/** First-pass state of one channel, carried across chunks: the sum of squared steps between
    finite neighbours and their count. */
struct StepSums
{
    double previous = 0.0;       // the last sample seen
    bool previousFinite = false; // whether it was finite
    double sumSquares = 0.0;     // sum of the squared finite steps
    int64_t count = 0;           // number of those steps

    /** Adds the next `length` samples of the channel. */
    void add (const float* data, int length) noexcept;
};

/** Fills channels 0..n-1 of the work buffer from frame 0 with `count` frames starting at `start`. */
using ReadFunction = std::function<bool (juce::AudioBuffer<float>& work, int64_t start, int count)>;
using CancelFunction = std::function<bool()>;

DiscontinuityReport scan (int64_t frames, int channels, double sampleRate, const ReadFunction& read,
                          const CancelFunction& cancel);
} // namespace discontinuity

/** Scans a recording of `frames` frames and `channels` channels. `read(work, start, count)`
    fills the work buffer and returns false on failure; `cancel()` returns true when the caller
    no longer wants the result. Both are called on the caller's thread only. */
template <typename Read, typename Cancel>
DiscontinuityReport scanDiscontinuities (int64_t frames, int channels, double sampleRate, Read&& read, Cancel&& cancel)
{
    const discontinuity::ReadFunction readFn = [&read] (juce::AudioBuffer<float>& work, int64_t start,
                                                        int count) -> bool
    { return static_cast<bool> (read (work, start, count)); };
    const discontinuity::CancelFunction cancelFn = [&cancel]() -> bool
    {
        if constexpr (std::is_same_v<std::decay_t<Cancel>, std::function<bool()>>)
            if (!cancel)
                return false; // an empty predicate never cancels
        return static_cast<bool> (cancel());
    };
    return discontinuity::scan (frames, channels, sampleRate, readFn, cancelFn);
}

/** Scans a capture in memory (every channel of the buffer); never cancels. */
DiscontinuityReport captureDiscontinuities (const juce::AudioBuffer<float>& capture, double sampleRate);

/** The same scan, given the first pass: one StepSums per channel, fed every sample of the
    capture in order (a caller that already reads every sample saves a pass over the capture).
    Equal to captureDiscontinuities (capture, sampleRate). */
DiscontinuityReport captureDiscontinuities (const juce::AudioBuffer<float>& capture, double sampleRate,
                                            const std::vector<discontinuity::StepSums>& firstPass);

/** Scans a file through its reader: channel 0 always, channel 1 when the file has two or more
    channels. `cancel` is polled before every chunk. */
DiscontinuityReport readerDiscontinuities (juce::AudioFormatReader& reader, const std::function<bool()>& cancel);

namespace mobile_analysis
{
/** Appends "click_candidate_count", "findings" and "click_detector" of analysis.json. */
void writeClickFields (juce::var& target, const DiscontinuityReport& report, double sampleRate);
} // namespace mobile_analysis

} // namespace lab
