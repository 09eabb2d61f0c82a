#include "analysis/CaptureComparison.h"

#include "analysis/CaptureAnalysis.h"
#include "engine/Json.h"

#include <cmath>
#include <limits>
#include <vector>

namespace lab
{
namespace
{
bool usableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}

juce::var count (int64_t value)
{
    return juce::var (static_cast<juce::int64> (value));
}

// A cleared buffer may hold stale memory; it reads as silence.
float sampleAt (const juce::AudioBuffer<float>& buffer, const float* data, int frame)
{
    return buffer.hasBeenCleared() ? 0.0f : data[frame];
}

juce::String roundedRate (double rate)
{
    const double rounded = std::round (rate);
    if (std::abs (rounded) < 9.0e18)
        return juce::String (static_cast<juce::int64> (rounded));
    return formatNumber (rounded, 0);
}

juce::var incompatible (const juce::String& reason, juce::AudioBuffer<float>& residual)
{
    residual.setSize (0, 0);
    juce::var out = makeObject();
    put (out, "status", "incompatible");
    put (out, "exact_match", false);
    put (out, "alignment", "none");
    put (out, "gain_matching", false);
    put (out, "reason", reason);
    return out;
}
} // namespace

juce::var compareCaptures (const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                           double sampleRate, juce::AudioBuffer<float>& residual)
{
    const int channels = first.getNumChannels();
    const int frames = first.getNumSamples();
    const int64_t samples = static_cast<int64_t> (channels) * static_cast<int64_t> (frames);

    const bool shapeValid =
        channels >= 1 && frames >= 1 && second.getNumChannels() == channels && second.getNumSamples() == frames;
    const bool rateValid = usableRate (sampleRate);
    const bool budgetExceeded = samples > comparison::residualSampleBudget;

    juce::var out = makeObject();
    put (out, "schema_version", 1);
    put (out, "method", "samplewise-online-minus-offline-v1");
    put (out, "sample_rate", std::isfinite (sampleRate) ? juce::var (sampleRate) : juce::var());
    put (out, "online_frames", frames);
    put (out, "offline_frames", second.getNumSamples());
    put (out, "channels", channels);
    put (out, "length_mismatch", frames != second.getNumSamples());
    put (out, "channel_mismatch", channels != second.getNumChannels());
    put (out, "residual_memory_limit_exceeded", budgetExceeded);
    put (out, "interpretation",
         "The residual is online minus offline with no alignment, gain matching, or normalization. Differences can "
         "reflect randomness, free-running state, mode changes, or scheduling; they are not automatically defects. "
         "Equal finite samples are exact cancellation, not a device-delivery certificate.");

    if (!shapeValid || !rateValid || budgetExceeded)
    {
        residual.setSize (0, 0);
        put (out, "status", "invalid");
        put (out, "exact_match", false);
        put (out, "compared_frames", 0);
        put (out, "frames", 0);
        put (out, "reason",
             !shapeValid  ? "Captures must have the same nonempty channel/frame shape."
             : !rateValid ? "Sample rate must be finite and positive."
                          : "Residual exceeds the 256 MiB memory budget.");
        return out;
    }

    residual.setSize (channels, frames, false, false, false);

    constexpr double floatMax = static_cast<double> (std::numeric_limits<float>::max());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    std::vector<mobile_analysis::ChannelStats> stats (static_cast<size_t> (channels));
    int64_t onlineNonFinite = 0, offlineNonFinite = 0, nonFinite = 0, overflow = 0, different = 0;
    int64_t firstDifference = -1;

    for (int c = 0; c < channels; ++c)
    {
        const float* a = first.getReadPointer (c);
        const float* b = second.getReadPointer (c);
        float* r = residual.getWritePointer (c);
        auto& s = stats[static_cast<size_t> (c)];
        for (int i = 0; i < frames; ++i)
        {
            const float x = sampleAt (first, a, i);
            const float y = sampleAt (second, b, i);
            const bool xFinite = std::isfinite (x);
            const bool yFinite = std::isfinite (y);
            if (!xFinite || !yFinite)
            {
                ++nonFinite;
                onlineNonFinite += xFinite ? 0 : 1;
                offlineNonFinite += yFinite ? 0 : 1;
                r[i] = nan;
                continue;
            }
            const double d = static_cast<double> (x) - static_cast<double> (y);
            s.add (d);
            if (x != y)
            {
                ++different;
                if (firstDifference < 0 || i < firstDifference)
                    firstDifference = i;
            }
            if (std::abs (d) > floatMax)
            {
                ++overflow;
                r[i] = d > 0.0 ? inf : -inf;
            }
            else
            {
                r[i] = static_cast<float> (d);
            }
        }
    }

    mobile_analysis::writeChannels (out, stats, "peak_abs_difference", "rms_difference");

    juce::var inputs = makeObject();
    put (inputs, "online", count (onlineNonFinite));
    put (inputs, "offline", count (offlineNonFinite));
    put (out, "nonfinite_inputs", inputs);
    put (out, "nonfinite_samples", count (nonFinite));
    put (out, "residual_overflow_samples", count (overflow));
    put (out, "different_samples", count (different));
    put (out, "first_difference_sample", firstDifference >= 0 ? count (firstDifference) : juce::var());
    put (out, "compared_frames", frames);
    put (out, "frames", frames);
    const bool clean = nonFinite == 0 && overflow == 0;
    const bool exact = clean && different == 0;
    put (out, "exact_match", exact);
    put (out, "status", exact ? "identical" : clean ? "different" : "invalid");
    return out;
}

juce::var compareCapturesWithRates (const juce::AudioBuffer<float>& first, double firstRate,
                                    const juce::AudioBuffer<float>& second, double secondRate,
                                    juce::AudioBuffer<float>& residual)
{
    if (!usableRate (firstRate) || !usableRate (secondRate))
        return incompatible ("Sample rates are unavailable; comparison does not resample evidence", residual);

    if (std::abs (firstRate - secondRate) >= 0.5)
        return incompatible ("Sample rates differ (" + roundedRate (firstRate) + " Hz vs " + roundedRate (secondRate) +
                                 " Hz); comparison does not resample evidence",
                             residual);

    if (first.getNumChannels() == second.getNumChannels())
        return compareCaptures (first, second, firstRate, residual);

    return incompatible ("Channel counts differ (" + juce::String (first.getNumChannels()) + " vs " +
                             juce::String (second.getNumChannels()) + "); comparison does not remix evidence",
                         residual);
}

} // namespace lab
