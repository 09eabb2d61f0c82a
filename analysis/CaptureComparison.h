#pragma once

// Sample-wise null test of two captures: the residual (first minus second) and the
// comparison.json document. No alignment, resampling, gain matching or remixing: captures of
// another shape or rate are refused with a status and a reason. Pure and reentrant; only the
// residual passed in is written. Bad input never throws (only memory exhaustion does).

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

namespace lab
{
namespace comparison
{
/** Largest residual, in samples, that a comparison may allocate (256 MiB of floats). */
constexpr int64_t residualSampleBudget = 67108864;
} // namespace comparison

/** Compares two captures of the same shape at one rate; fills or empties the residual. */
juce::var compareCaptures (const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                           double sampleRate, juce::AudioBuffer<float>& residual);

/** The gate for saved runs whose rates and channel counts may differ. */
juce::var compareCapturesWithRates (const juce::AudioBuffer<float>& first, double firstRate,
                                    const juce::AudioBuffer<float>& second, double secondRate,
                                    juce::AudioBuffer<float>& residual);

} // namespace lab
