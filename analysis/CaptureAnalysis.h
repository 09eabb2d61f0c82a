#pragma once

// Capture analysis: measures one recorded capture into the analysis.json document (levels, DC,
// non-finite counts, stereo and mid/side figures, click candidates, status). Pure and
// reentrant: any thread may analyse its own buffers. Bad input never throws; it gets a status.

#include "analysis/AnalysisNumbers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace lab
{
namespace mobile_analysis
{
/** Level accumulator of one channel over its finite samples (as double). */
struct ChannelStats
{
    int64_t finiteCount = 0; // finite samples seen
    double peak = 0.0;       // largest absolute finite value, 0 when none
    double sum = 0.0;        // sum of the finite values
    double sumSquares = 0.0; // sum of their squares

    void add (double x) noexcept
    {
        ++finiteCount;
        const double magnitude = x < 0.0 ? -x : x;
        if (magnitude > peak)
            peak = magnitude;
        sum += x;
        sumSquares += x * x;
    }
};

/** Appends the seven per-channel keys: peakKey, "peak_dbfs", rmsKey, "rms_dbfs", "dc",
    "finite_samples_per_channel", "finite_samples". */
void writeChannels (juce::var& target, const std::vector<ChannelStats>& stats, const juce::String& peakKey,
                    const juce::String& rmsKey);

/** 20 log10(x) as a JSON value: null unless x > 0 and the result is finite. */
juce::var decibelsOrNull (double x);
} // namespace mobile_analysis

/** The analysis.json document of a capture at the given sample rate. */
juce::var analyseCapture (const juce::AudioBuffer<float>& capture, double sampleRate);

} // namespace lab
