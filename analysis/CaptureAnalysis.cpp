/*
 * Measures a capture and writes the figures into one JSON object. The first sweep gathers levels,
 * sums over finite stereo pairs and step sums for the click scan; a second sweep needs the means
 * from those sums to get the deviations behind the correlation. Both work block by block, pick a
 * loop by whether the block is all finite, and carry their running sums from block to block.
 * Non-finite samples are kept out of the sums and counted, and that count later helps decide the
 * status. Channels from the third on get levels and step sums but no pair figures.
 */
#include "analysis/CaptureAnalysis.h"

#include "analysis/DiscontinuityScan.h"
#include "analysis/SampleLanes.h"
#include "engine/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab
{
namespace mobile_analysis
{
juce::var decibelsOrNull (double x)
{
    // Written as a negated test so that NaN is rejected too; x <= 0.0 would let it through. An
    // amplitude of 0.5 gives about -6.02 dB, and infinity is caught by the finite test below.
    if (!(x > 0.0))
        return {};
    const double db = 20.0 * std::log10 (x);
    return std::isfinite (db) ? juce::var (db) : juce::var();
}

void writeChannels (juce::var& target, const std::vector<ChannelStats>& stats, const juce::String& peakKey,
                    const juce::String& rmsKey)
{
    // The index in each array is the channel index, so a channel without finite samples must still
    // add an entry: 0 for peak, RMS and DC, null for the decibel values.
    juce::Array<juce::var> peak, peakDb, rms, rmsDb, dc, finite;
    for (const auto& s : stats)
    {
        const bool any = s.finiteCount > 0;
        const double count = static_cast<double> (s.finiteCount);
        const double meanSquare = any ? s.sumSquares / count : 0.0;
        const double channelRms = any ? std::sqrt (meanSquare) : 0.0;

        peak.add (finiteOrNull (s.peak));
        peakDb.add (decibelsOrNull (s.peak));
        rms.add (finiteOrNull (channelRms));
        rmsDb.add (any && meanSquare > 0.0 ? decibelsOrNull (channelRms) : juce::var());
        dc.add (finiteOrNull (any ? s.sum / count : 0.0));
        finite.add (juce::var (static_cast<juce::int64> (s.finiteCount)));
    }
    put (target, peakKey, peak);
    put (target, "peak_dbfs", peakDb);
    put (target, rmsKey, rms);
    put (target, "rms_dbfs", rmsDb);
    put (target, "dc", dc);
    put (target, "finite_samples_per_channel", finite);
    put (target, "finite_samples", juce::Array<juce::var> (finite));
}
} // namespace mobile_analysis

namespace
{
using mobile_analysis::usableRate;

// Frames per block of the measuring passes: a block whose samples are all finite takes a loop
// without per-sample tests; any other block takes the exact per-sample rules. Every sum still
// adds its samples one by one in frame order, so the figures equal a plain sequential pass.
constexpr int blockFrames = 2048;

using mobile_analysis::detail::allFinite;

struct NonFiniteCounts
{
    int64_t nan = 0;
    int64_t positiveInf = 0;
    int64_t negativeInf = 0;
};

// Levels of one channel over frames [from, to), with the non-finite rules.
void measureLevels (const float* data, int from, int to, mobile_analysis::ChannelStats& s, NonFiniteCounts& counts)
{
    for (int i = from; i < to; ++i)
    {
        const double x = data[i];
        // A NaN or infinity must not reach s.add, because one would spoil the channel's sums for
        // good. The counters are shared by all channels, so the tallies are totals for the
        // capture.
        if (std::isnan (x))
            ++counts.nan;
        else if (std::isinf (x))
            ++(x > 0.0 ? counts.positiveInf : counts.negativeInf);
        else
            s.add (x);
    }
}

// Levels of a block known to be finite: the same operations in the same order, without tests.
void measureFiniteLevels (const float* data, int from, int to, mobile_analysis::ChannelStats& s) noexcept
{
    double peak = s.peak, sum = s.sum, squares = s.sumSquares;
    for (int i = from; i < to; ++i)
    {
        const double x = data[i];
        peak = std::max (peak, std::abs (x));
        sum += x;
        squares += x * x;
    }
    s.finiteCount += to - from;
    s.peak = peak;
    s.sum = sum;
    s.sumSquares = squares;
}

// Running sums of the stereo figures: the first pass over the finite pairs.
struct StereoSums
{
    int64_t pairs = 0;
    double sumL = 0.0, sumR = 0.0;
    double midSquares = 0.0, sideSquares = 0.0, midPeak = 0.0, sidePeak = 0.0;

    void add (double l, double r) noexcept
    {
        ++pairs;
        sumL += l;
        sumR += r;
        // For l = 1.0 and r = 0.5 this gives mid 0.75 and side 0.25. A mono capture passes the
        // same value twice, so mid equals the channel and side stays 0.
        const double m = (l + r) * 0.5;
        const double s = (l - r) * 0.5;
        midSquares += m * m;
        sideSquares += s * s;
        midPeak = std::max (midPeak, std::abs (m));
        sidePeak = std::max (sidePeak, std::abs (s));
    }
};

using mobile_analysis::detail::Lanes;
using mobile_analysis::detail::larger;
using mobile_analysis::detail::magnitude;

// Levels of both channels and the first stereo pass over a block whose samples are all finite;
// with `withSteps`, also the click scan's first pass of both channels (whose previous samples
// must then be finite).
template <bool withSteps>
void measureFinitePair (const float* left, const float* right, int from, int to, mobile_analysis::ChannelStats& l,
                        mobile_analysis::ChannelStats& r, StereoSums& sums, discontinuity::StepSums& stepsL,
                        discontinuity::StepSums& stepsR) noexcept
{
    // Lane 0 holds the left channel and lane 1 the right; in midSide and midSidePeak lane 0 is mid
    // and lane 1 side. Totals so far are loaded here and stored back after the loop, so the sums
    // run on across blocks.
    Lanes peak = {l.peak, r.peak}, sum = {l.sum, r.sum}, squares = {l.sumSquares, r.sumSquares};
    Lanes pairSum = {sums.sumL, sums.sumR}, midSide = {sums.midSquares, sums.sideSquares};
    Lanes midSidePeak = {sums.midPeak, sums.sidePeak};
    Lanes previous = {stepsL.previous, stepsR.previous}, stepSquares = {stepsL.sumSquares, stepsR.sumSquares};
    const Lanes half = {0.5, 0.5};
    for (int i = from; i < to; ++i)
    {
        const double x = left[i], y = right[i];
        const Lanes v = {x, y};
        peak = larger (peak, magnitude (v));
        sum += v;
        squares += v * v;
        // Adds the same values as sum in this loop, but the totals differ once a block has
        // non-finite samples: pairSum covers only frames where both channels are finite, while sum
        // follows each channel by itself.
        pairSum += v;
        const Lanes ms = (Lanes{x, x} + Lanes{y, -y}) * half; // (L + R) / 2 and (L - R) / 2
        midSide += ms * ms;
        midSidePeak = larger (midSidePeak, magnitude (ms));
        if constexpr (withSteps)
        {
            // The first step of a block is taken from the last sample of the block before, so no
            // step is lost at a block border.
            const Lanes step = v - previous;
            stepSquares += step * step;
            previous = v;
        }
    }
    const int64_t count = to - from;
    // Positional initialisation follows the field order of ChannelStats (finiteCount, peak, sum,
    // sumSquares); reordering the three doubles there would swap figures without a compile error.
    l = {l.finiteCount + count, peak[0], sum[0], squares[0]};
    r = {r.finiteCount + count, peak[1], sum[1], squares[1]};
    sums.pairs += count;
    sums.sumL = pairSum[0];
    sums.sumR = pairSum[1];
    sums.midSquares = midSide[0];
    sums.sideSquares = midSide[1];
    sums.midPeak = midSidePeak[0];
    sums.sidePeak = midSidePeak[1];
    if constexpr (withSteps)
    {
        // One step is counted per frame, including the one from the previous block. The true marks
        // the stored last sample as finite, which lets the next block take this path again.
        stepsL = {previous[0], true, stepSquares[0], stepsL.count + count};
        stepsR = {previous[1], true, stepSquares[1], stepsR.count + count};
    }
}

bool finitePair (double l, double r)
{
    return std::isfinite (l) && std::isfinite (r);
}

// The first two channels (the first one twice for a mono capture): their levels, the first
// stereo pass and the click scan's first pass, frame by frame in one sweep so that the
// independent sums overlap.
void measureFirstPair (const float* left, const float* right, bool stereo, int frames,
                       std::vector<mobile_analysis::ChannelStats>& stats, NonFiniteCounts& counts, StereoSums& pair,
                       std::vector<discontinuity::StepSums>& steps)
{
    // For mono, the right-hand copies start empty and are not written back. stats[0] and steps[0]
    // must exist, so the caller needs at least one channel.
    auto statsL = stats[0];
    auto statsR = stereo ? stats[1] : mobile_analysis::ChannelStats{};
    auto sums = pair;
    auto stepsL = steps[0];
    auto stepsR = stereo ? steps[1] : discontinuity::StepSums{};
    for (int from = 0; from < frames; from += blockFrames)
    {
        const int to = std::min (frames, from + blockFrames);
        const bool finiteL = allFinite (left + from, to - from);
        const bool finiteR = !stereo || allFinite (right + from, to - from);
        if (finiteL && finiteR && stereo)
        {
            // A step from a non-finite previous sample would spoil the step sums, so such a block
            // measures only its levels here and leaves its steps to StepSums::add below.
            if (stepsL.previousFinite && stepsR.previousFinite)
            {
                measureFinitePair<true> (left, right, from, to, statsL, statsR, sums, stepsL, stepsR);
                // Skips the add calls after the branches: this path has already taken the steps,
                // and adding them again would count the block twice.
                continue;
            }
            measureFinitePair<false> (left, right, from, to, statsL, statsR, sums, stepsL, stepsR);
        }
        else if (finiteL && !stereo)
        {
            measureFiniteLevels (left, from, to, statsL);
            for (int i = from; i < to; ++i)
                sums.add (left[i], left[i]);
        }
        else
        {
            // One bad sample sends both channels of the block here. If left[i] is NaN and right[i]
            // is 0.5, the NaN is counted, 0.5 still enters the right channel's levels, and the
            // frame is left out of the pair sums.
            measureLevels (left, from, to, statsL, counts);
            if (stereo)
                measureLevels (right, from, to, statsR, counts);
            for (int i = from; i < to; ++i)
                if (finitePair (left[i], right[i]))
                    sums.add (left[i], right[i]);
        }
        stepsL.add (left + from, to - from);
        if (stereo)
            stepsR.add (right + from, to - from);
    }
    stats[0] = statsL;
    steps[0] = stepsL;
    if (stereo)
    {
        stats[1] = statsR;
        steps[1] = stepsR;
    }
    pair = sums;
}

// Second stereo pass: deviations about the means and the co-moment over the finite pairs.
void measureDeviations (const float* left, const float* right, int frames, double meanL, double meanR, double& devL,
                        double& devR, double& coMoment)
{
    // meanL and meanR must come from the same finite pairs that are visited here, or the
    // deviations would not be about the mean of these samples. Both passes therefore use the
    // finitePair rule.
    double dL = devL, dR = devR, co = coMoment;
    for (int from = 0; from < frames; from += blockFrames)
    {
        const int to = std::min (frames, from + blockFrames);
        const bool finite = allFinite (left + from, to - from) && allFinite (right + from, to - from);
        if (!finite)
        {
            for (int i = from; i < to; ++i)
            {
                const double l = left[i], r = right[i];
                if (!finitePair (l, r))
                    continue;
                const double dl = l - meanL, dr = r - meanR;
                dL += dl * dl;
                dR += dr * dr;
                co += dl * dr;
            }
            continue;
        }
        const Lanes means = {meanL, meanR};
        Lanes squares = {dL, dR};
        for (int i = from; i < to; ++i)
        {
            const Lanes d = Lanes{static_cast<double> (left[i]), static_cast<double> (right[i])} - means;
            squares += d * d;
            co += d[0] * d[1];
        }
        dL = squares[0];
        dR = squares[1];
    }
    devL = dL;
    devR = dR;
    coMoment = co;
}

juce::var makeStereo (bool stereo, const StereoSums& sums, double devL, double devR, double coMoment)
{
    juce::var correlation;
    // Correlation stays null for mono and for a channel that never leaves its mean, such as
    // silence, where the quotient would be 0 / 0.
    if (stereo && devL > 0.0 && devR > 0.0)
    {
        // With L = {1, -1} and R = {1, -1} the means are 0, devL, devR and the co-moment are each
        // 2, and c is 2 / sqrt(4) = 1; inverting R gives -1. Rounding can push c slightly past
        // either end, hence the clamp.
        const double c = coMoment / std::sqrt (devL * devR);
        if (std::isfinite (c))
            correlation = std::clamp (c, -1.0, 1.0);
    }

    const int64_t pairs = sums.pairs;
    const double n = static_cast<double> (pairs);
    const double midMeanSquare = pairs > 0 ? sums.midSquares / n : 0.0;
    const double sideMeanSquare = pairs > 0 ? sums.sideSquares / n : 0.0;
    const double midRms = std::sqrt (midMeanSquare);
    const double sideRms = std::sqrt (sideMeanSquare);

    juce::var out = makeObject();
    put (out, "available", stereo);
    put (out, "convention", "M=(L+R)/2; S=(L-R)/2; mono M=channel 1 and S=0");
    put (out, "channel_pair", stereo ? juce::var (juce::Array<juce::var>{1, 2}) : juce::var());
    put (out, "correlation", correlation);
    put (out, "finite_pairs", juce::var (static_cast<juce::int64> (pairs)));
    put (out, "mid_rms", mobile_analysis::finiteOrNull (midRms));
    put (out, "side_rms", mobile_analysis::finiteOrNull (sideRms));
    put (out, "mid_peak", mobile_analysis::finiteOrNull (sums.midPeak));
    put (out, "side_peak", mobile_analysis::finiteOrNull (sums.sidePeak));
    put (out, "mid_rms_dbfs", midMeanSquare > 0.0 ? mobile_analysis::decibelsOrNull (midRms) : juce::var());
    put (out, "side_rms_dbfs", sideMeanSquare > 0.0 ? mobile_analysis::decibelsOrNull (sideRms) : juce::var());
    return out;
}
} // namespace

juce::var analyseCapture (const juce::AudioBuffer<float>& capture, double sampleRate)
{
    const int channels = std::max (0, capture.getNumChannels());
    const int frames = std::max (0, capture.getNumSamples());
    // An unusable rate does not stop the level and stereo measurements; it leaves the duration
    // null, skips the click scan and sets the status.
    const bool rateUsable = usableRate (sampleRate);

    juce::var out = makeObject();
    put (out, "schema_version", 1);
    put (out, "method", "ios-full-capture-v1");
    put (out, "sample_rate", mobile_analysis::finiteOrNull (sampleRate));
    put (out, "frames", frames);
    put (out, "channels", channels);

    juce::var duration;
    if (rateUsable)
    {
        const double seconds = static_cast<double> (frames) / sampleRate;
        if (std::isfinite (seconds))
            duration = seconds;
    }
    put (out, "duration_seconds", duration);

    std::vector<mobile_analysis::ChannelStats> stats (static_cast<size_t> (channels));
    NonFiniteCounts counts;
    StereoSums pair;
    double devL = 0.0, devR = 0.0, coMoment = 0.0;
    const bool stereo = channels >= 2;
    std::vector<discontinuity::StepSums> steps (static_cast<size_t> (channels));
    bool stepsMeasured = false;
    // Peaks and sums keep their zero defaults here and only the counts are filled in, so RMS is 0
    // and its decibel value null. stepsMeasured stays false, which later selects the click scan
    // that is given no step sums.
    if (channels >= 1 && frames > 0 && capture.hasBeenCleared())
    {
        // A cleared buffer may hold stale memory: it reads as silence.
        for (auto& s : stats)
            s.finiteCount = frames;
        pair.pairs = frames;
    }
    else if (channels >= 1 && frames > 0)
    {
        // Means first, then the deviations about them (two passes instead of a running update):
        // equally accurate, and without a division per frame.
        const float* left = capture.getReadPointer (0);
        // Mono passes channel 0 as both sides, so the pair loops can read right without a null
        // test.
        const float* right = capture.getReadPointer (stereo ? 1 : 0);
        measureFirstPair (left, right, stereo, frames, stats, counts, pair, steps);
        stepsMeasured = true;
        for (int c = 2; c < channels; ++c)
        {
            const float* data = capture.getReadPointer (c);
            auto s = stats[static_cast<size_t> (c)]; // kept in registers: the vector may alias the counters
            auto channelSteps = steps[static_cast<size_t> (c)];
            for (int from = 0; from < frames; from += blockFrames)
            {
                const int to = std::min (frames, from + blockFrames);
                if (allFinite (data + from, to - from))
                    measureFiniteLevels (data, from, to, s);
                else
                    measureLevels (data, from, to, s, counts);
                channelSteps.add (data + from, to - from);
            }
            stats[static_cast<size_t> (c)] = s;
            steps[static_cast<size_t> (c)] = channelSteps;
        }
        // Without a finite pair the means would be 0 / 0; the deviations then stay 0 and the
        // correlation null.
        if (pair.pairs > 0)
            measureDeviations (left, right, frames, pair.sumL / static_cast<double> (pair.pairs),
                               pair.sumR / static_cast<double> (pair.pairs), devL, devR, coMoment);
    }
    const int64_t nan = counts.nan, positiveInf = counts.positiveInf, negativeInf = counts.negativeInf;

    mobile_analysis::writeChannels (out, stats, "peak", "rms");

    const int64_t totalNonFinite = nan + positiveInf + negativeInf;
    juce::var nonfinite = makeObject();
    put (nonfinite, "nan", juce::var (static_cast<juce::int64> (nan)));
    put (nonfinite, "positive_inf", juce::var (static_cast<juce::int64> (positiveInf)));
    put (nonfinite, "negative_inf", juce::var (static_cast<juce::int64> (negativeInf)));
    put (nonfinite, "total", juce::var (static_cast<juce::int64> (totalNonFinite)));
    put (out, "nonfinite", nonfinite);

    put (out, "stereo", makeStereo (stereo, pair, devL, devR, coMoment));

    // The step sums are handed over only if the sweep filled them; the untouched entries of a
    // cleared or empty capture would otherwise pass for measurements.
    const DiscontinuityReport clicks = !rateUsable     ? DiscontinuityReport{}
                                       : stepsMeasured ? captureDiscontinuities (capture, sampleRate, steps)
                                                       : captureDiscontinuities (capture, sampleRate);
    mobile_analysis::writeClickFields (out, clicks, sampleRate);

    const char* status = "measured";
    // The order matters: an unusable rate or an empty capture is reported as invalid_capture even
    // when non-finite samples were also counted, so the counts in nonfinite must be read
    // separately.
    if (channels == 0 || frames == 0 || !rateUsable)
        status = "invalid_capture";
    else if (totalNonFinite > 0)
        status = "numerical_failure";
    put (out, "status", status);
    put (out, "interpretation",
         "Levels and stereo measurements describe the retained samples. Nonfinite samples are excluded from level "
         "estimates and reported separately. Finite audio is not a click-free, musical-quality, or device-delivery "
         "certificate. Silence dB and unavailable correlation are JSON null.");
    return out;
}

} // namespace lab
