/*
 * Subtracts one capture from another sample by sample, writes the difference into residual and
 * reports the figures as JSON. The entry taking two rates settles rate and channel mismatches
 * first and passes the rest to compareCaptures, which checks shape, rate and size before
 * allocating. Channels are then worked through in pairs, block by block, with the loop chosen by
 * the block's values, and a last odd channel goes sample by sample. All paths add into the same
 * per-channel statistics and one shared set of counters, from which the match flag and status
 * follow.
 */
#include "analysis/CaptureComparison.h"

#include "analysis/CaptureAnalysis.h"
#include "analysis/CaptureReading.h"
#include "analysis/SampleLanes.h"
#include "engine/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lab
{
namespace
{
using mobile_analysis::usableRate;

juce::var count (int64_t value)
{
    return juce::var (static_cast<juce::int64> (value));
}

struct Counts
{
    // nonFinite counts positions, the two before it count inputs: with NaN on both sides of one
    // position, nonFinite rises by 1 and so do onlineNonFinite and offlineNonFinite.
    int64_t onlineNonFinite = 0, offlineNonFinite = 0, nonFinite = 0, overflow = 0, different = 0;
    // -1 means no difference yet, and becomes null in the document. Otherwise this is a frame
    // index, the lowest over all channels.
    int64_t firstDifference = -1;
};

// Held as double because the differences are doubles, in which two floats can be subtracted
// without overflow.
constexpr double floatMax = static_cast<double> (std::numeric_limits<float>::max());

// One position of the null test, with every rule for non-finite and overflowing samples.
void compareSample (float x, float y, int i, float& r, mobile_analysis::ChannelStats& s, Counts& counts) noexcept
{
    const bool xFinite = std::isfinite (x);
    const bool yFinite = std::isfinite (y);
    if (!xFinite || !yFinite)
    {
        ++counts.nonFinite;
        counts.onlineNonFinite += xFinite ? 0 : 1;
        counts.offlineNonFinite += yFinite ? 0 : 1;
        // The residual must be written at this position as well, since the buffer is not cleared
        // beforehand. The position enters neither the statistics nor the count of differences.
        r = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    const double d = static_cast<double> (x) - static_cast<double> (y);
    // The statistics take the double difference even when the residual cannot hold it: 3e38 minus
    // -3e38 is 6e38, which can become the peak, while r is set to infinity.
    s.add (d);
    if (x != y)
    {
        ++counts.different;
        // Channels can be compared one after another, so a later channel may differ at an earlier
        // frame; the lower index must win.
        if (counts.firstDifference < 0 || i < counts.firstDifference)
            counts.firstDifference = i;
    }
    if (std::abs (d) > floatMax)
    {
        ++counts.overflow;
        r = d > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    else
    {
        r = static_cast<float> (d);
    }
}

constexpr int blockFrames = 2048;

using mobile_analysis::detail::allFinite;
using mobile_analysis::detail::Lanes;
using mobile_analysis::detail::larger;
using mobile_analysis::detail::magnitude;

float at (const float* data, int i) noexcept
{
    return data != nullptr ? data[i] : 0.0f;
}

// True when every sample of data[from, to) is at most half the largest float in size, so that no
// difference of two of them can overflow (a null pointer reads as silence).
bool withinHalfRange (const float* data, int from, int to) noexcept
{
    // Half the largest float is about 1.7e38, so the greatest possible difference is the largest
    // float itself, which still fits.
    return mobile_analysis::detail::allWithin (data, from, to, std::numeric_limits<float>::max() * 0.5f);
}

// A block of two channels whose four inputs are all finite: no non-finite rules, and with
// `mayOverflow` false (all inputs within half range) no overflow test either.
template <bool mayOverflow>
void compareFiniteBlock (const float* a0, const float* b0, const float* a1, const float* b1, float* r0, float* r1,
                         int from, int to, mobile_analysis::ChannelStats& s0, mobile_analysis::ChannelStats& s1,
                         Counts& counts) noexcept
{
    // Lane 0 is the first channel of the pair and lane 1 the second. The statistics are loaded
    // once and stored back after the loop, so sums continue from block to block.
    Lanes peak = {s0.peak, s1.peak}, sum = {s0.sum, s1.sum}, squares = {s0.sumSquares, s1.sumSquares};
    int64_t differentHere = 0, overflowHere = 0;
    int firstHere = -1;
    for (int i = from; i < to; ++i)
    {
        const float x0 = a0[i], y0 = b0[i], x1 = a1[i], y1 = b1[i];
        const Lanes d = Lanes{x0, x1} - Lanes{y0, y1};
        peak = larger (peak, magnitude (d));
        sum += d;
        squares += d * d;
        const int differs0 = static_cast<int> (x0 != y0), differs1 = static_cast<int> (x1 != y1);
        differentHere += differs0 + differs1;
        if ((differs0 | differs1) != 0 && firstHere < 0)
            firstHere = i;
        r0[i] = static_cast<float> (d[0]);
        r1[i] = static_cast<float> (d[1]);
        if constexpr (mayOverflow)
        {
            const bool over0 = std::abs (d[0]) > floatMax, over1 = std::abs (d[1]) > floatMax;
            if (over0 || over1)
            {
                constexpr float inf = std::numeric_limits<float>::infinity();
                overflowHere += static_cast<int> (over0) + static_cast<int> (over1);
                if (over0)
                    r0[i] = d[0] > 0.0 ? inf : -inf;
                if (over1)
                    r1[i] = d[1] > 0.0 ? inf : -inf;
            }
        }
    }
    const int64_t count = to - from;
    s0 = {s0.finiteCount + count, peak[0], sum[0], squares[0]};
    s1 = {s1.finiteCount + count, peak[1], sum[1], squares[1]};
    counts.different += differentHere;
    counts.overflow += overflowHere;
    // Each channel pair starts again at frame 0, so this block may lie before a difference already
    // recorded by an earlier pair.
    if (firstHere >= 0 && (counts.firstDifference < 0 || firstHere < counts.firstDifference))
        counts.firstDifference = firstHere;
}

// Two channels side by side, so that their independent sums overlap. Every sum still adds in
// frame order; blocks with a non-finite or silent (cleared) input take the per-sample rules.
void compareChannelPair (const float* a0, const float* b0, const float* a1, const float* b1, float* r0, float* r1,
                         int frames, mobile_analysis::ChannelStats& s0, mobile_analysis::ChannelStats& s1,
                         Counts& counts) noexcept
{
    // One missing pointer sends every block of the pair through the sample-by-sample loops, since
    // the block loops dereference all four inputs.
    const bool present = a0 != nullptr && b0 != nullptr && a1 != nullptr && b1 != nullptr;
    for (int from = 0; from < frames; from += blockFrames)
    {
        const int to = std::min (frames, from + blockFrames);
        // The tests run from strictest to loosest. A finite block holding 3e38 fails this one and
        // takes the loop with the overflow test; a block with a NaN or infinity in it falls
        // through to compareSample.
        if (present && withinHalfRange (a0, from, to) && withinHalfRange (b0, from, to) &&
            withinHalfRange (a1, from, to) && withinHalfRange (b1, from, to))
        {
            compareFiniteBlock<false> (a0, b0, a1, b1, r0, r1, from, to, s0, s1, counts);
        }
        else if (present && allFinite (a0, from, to) && allFinite (b0, from, to) && allFinite (a1, from, to) &&
                 allFinite (b1, from, to))
        {
            compareFiniteBlock<true> (a0, b0, a1, b1, r0, r1, from, to, s0, s1, counts);
        }
        else
        {
            for (int i = from; i < to; ++i)
                compareSample (at (a0, i), at (b0, i), i, r0[i], s0, counts);
            for (int i = from; i < to; ++i)
                compareSample (at (a1, i), at (b1, i), i, r1[i], s1, counts);
        }
    }
}

juce::String roundedRate (double rate)
{
    const double rounded = std::round (rate);
    // The cast is only defined within the 64-bit range, which ends near 9.22e18; larger rates are
    // formatted as a double instead. 44100.4 becomes 44100.
    if (std::abs (rounded) < 9.0e18)
        return juce::String (static_cast<juce::int64> (rounded));
    return formatNumber (rounded, 0);
}

juce::var incompatible (const juce::String& reason, juce::AudioBuffer<float>& residual)
{
    // Emptied so that the caller cannot mistake an earlier result for this comparison's residual.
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
    // Widened before multiplying: 2 channels of 1,200,000,000 frames are 2.4e9 samples, more than
    // a 32-bit int holds.
    const int64_t samples = static_cast<int64_t> (channels) * static_cast<int64_t> (frames);

    const bool shapeValid =
        channels >= 1 && frames >= 1 && second.getNumChannels() == channels && second.getNumSamples() == frames;
    const bool rateValid = usableRate (sampleRate);
    const bool budgetExceeded = samples > comparison::residualSampleBudget;

    juce::var out = makeObject();
    put (out, "schema_version", 1);
    put (out, "method", "samplewise-online-minus-offline-v1");
    put (out, "sample_rate", mobile_analysis::finiteOrNull (sampleRate));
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

    // Must come before the full-size setSize, so that an oversized request is refused without
    // allocating. The document then has no level keys, and the reason names the first failed check
    // in the order shape, rate, budget.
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

    // The three flags drop the old contents and leave the new memory uncleared. This works because
    // each path below writes every frame of its channels; a new path must do so too.
    residual.setSize (channels, frames, false, false, false);
    mobile_analysis::adviseLargePages (residual);

    std::vector<mobile_analysis::ChannelStats> stats (static_cast<size_t> (channels));
    Counts counts;
    const bool clearedFirst = first.hasBeenCleared(), clearedSecond = second.hasBeenCleared();
    const auto readPointer = [] (const juce::AudioBuffer<float>& buffer, bool cleared, int c)
    { return cleared ? nullptr : buffer.getReadPointer (c); }; // a cleared buffer reads as silence
    int c = 0;
    // Five channels give the pairs 0-1 and 2-3 and leave channel 4 for the loop after this one.
    for (; c + 1 < channels; c += 2)
        compareChannelPair (readPointer (first, clearedFirst, c), readPointer (second, clearedSecond, c),
                            readPointer (first, clearedFirst, c + 1), readPointer (second, clearedSecond, c + 1),
                            residual.getWritePointer (c), residual.getWritePointer (c + 1), frames,
                            stats[static_cast<size_t> (c)], stats[static_cast<size_t> (c) + 1], counts);
    if (c < channels)
    {
        const float* a = readPointer (first, clearedFirst, c);
        const float* b = readPointer (second, clearedSecond, c);
        float* r = residual.getWritePointer (c);
        auto& s = stats[static_cast<size_t> (c)];
        for (int i = 0; i < frames; ++i)
            compareSample (a != nullptr ? a[i] : 0.0f, b != nullptr ? b[i] : 0.0f, i, r[i], s, counts);
    }
    const int64_t onlineNonFinite = counts.onlineNonFinite, offlineNonFinite = counts.offlineNonFinite;
    const int64_t nonFinite = counts.nonFinite, overflow = counts.overflow, different = counts.different;
    const int64_t firstDifference = counts.firstDifference;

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
    // NaN in both captures at one position is no match: a non-finite input or an overflow makes
    // the status invalid, even if all other samples are equal.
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

    // Small deviations pass: 44100 against 44100.4 is compared, and the first rate is the one
    // reported; 44100 against 48000 is refused.
    if (std::abs (firstRate - secondRate) >= 0.5)
        return incompatible ("Sample rates differ (" + roundedRate (firstRate) + " Hz vs " + roundedRate (secondRate) +
                                 " Hz); comparison does not resample evidence",
                             residual);

    // Captures of different length also go this way and come back as invalid, not incompatible,
    // with both frame counts filled in.
    if (first.getNumChannels() == second.getNumChannels())
        return compareCaptures (first, second, firstRate, residual);

    return incompatible ("Channel counts differ (" + juce::String (first.getNumChannels()) + " vs " +
                             juce::String (second.getNumChannels()) + "); comparison does not remix evidence",
                         residual);
}

} // namespace lab
