#include "analysis/CaptureAnalysis.h"

#include "analysis/DiscontinuityScan.h"
#include "engine/Json.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace mobile_analysis
{
juce::var decibelsOrNull (double x)
{
    if (!(x > 0.0))
        return {};
    const double db = 20.0 * std::log10 (x);
    return std::isfinite (db) ? juce::var (db) : juce::var();
}

juce::var finiteOrNull (double x)
{
    return std::isfinite (x) ? juce::var (x) : juce::var();
}

void writeChannels (juce::var& target, const std::vector<ChannelStats>& stats, const juce::String& peakKey,
                    const juce::String& rmsKey)
{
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
bool usableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}

juce::var makeStereo (const juce::AudioBuffer<float>& capture)
{
    const int channels = capture.getNumChannels();
    const int frames = capture.getNumSamples();
    const bool stereo = channels >= 2;

    int64_t pairs = 0;
    double midSquares = 0.0, sideSquares = 0.0, midPeak = 0.0, sidePeak = 0.0;
    double meanL = 0.0, meanR = 0.0, devL = 0.0, devR = 0.0, coMoment = 0.0;

    if (channels >= 1 && frames > 0 && capture.hasBeenCleared())
        pairs = frames;
    else if (channels >= 1 && frames > 0)
    {
        const float* left = capture.getReadPointer (0);
        const float* right = capture.getReadPointer (stereo ? 1 : 0);
        const auto finitePair = [] (double l, double r) { return std::isfinite (l) && std::isfinite (r); };

        // Two passes instead of a running (Welford) update: the means first, then the deviations
        // about them. Equally accurate, and without a division per frame.
        double sumL = 0.0, sumR = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const double l = left[i], r = right[i];
            if (!finitePair (l, r))
                continue;
            ++pairs;
            sumL += l;
            sumR += r;
            const double m = (l + r) * 0.5;
            const double s = (l - r) * 0.5;
            midSquares += m * m;
            sideSquares += s * s;
            midPeak = std::max (midPeak, std::abs (m));
            sidePeak = std::max (sidePeak, std::abs (s));
        }
        if (pairs > 0)
        {
            meanL = sumL / static_cast<double> (pairs);
            meanR = sumR / static_cast<double> (pairs);
            for (int i = 0; i < frames; ++i)
            {
                const double l = left[i], r = right[i];
                if (!finitePair (l, r))
                    continue;
                const double dl = l - meanL, dr = r - meanR;
                devL += dl * dl;
                devR += dr * dr;
                coMoment += dl * dr;
            }
        }
    }

    juce::var correlation;
    if (stereo && devL > 0.0 && devR > 0.0)
    {
        const double c = coMoment / std::sqrt (devL * devR);
        if (std::isfinite (c))
            correlation = std::clamp (c, -1.0, 1.0);
    }

    const double n = static_cast<double> (pairs);
    const double midMeanSquare = pairs > 0 ? midSquares / n : 0.0;
    const double sideMeanSquare = pairs > 0 ? sideSquares / n : 0.0;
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
    put (out, "mid_peak", mobile_analysis::finiteOrNull (midPeak));
    put (out, "side_peak", mobile_analysis::finiteOrNull (sidePeak));
    put (out, "mid_rms_dbfs", midMeanSquare > 0.0 ? mobile_analysis::decibelsOrNull (midRms) : juce::var());
    put (out, "side_rms_dbfs", sideMeanSquare > 0.0 ? mobile_analysis::decibelsOrNull (sideRms) : juce::var());
    return out;
}
} // namespace

juce::var analyseCapture (const juce::AudioBuffer<float>& capture, double sampleRate)
{
    const int channels = std::max (0, capture.getNumChannels());
    const int frames = std::max (0, capture.getNumSamples());
    const bool rateUsable = usableRate (sampleRate);

    juce::var out = makeObject();
    put (out, "schema_version", 1);
    put (out, "method", "ios-full-capture-v1");
    put (out, "sample_rate", std::isfinite (sampleRate) ? juce::var (sampleRate) : juce::var());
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
    int64_t nan = 0, positiveInf = 0, negativeInf = 0;
    const bool cleared = capture.hasBeenCleared();
    for (int c = 0; c < channels && frames > 0; ++c)
    {
        auto& s = stats[static_cast<size_t> (c)];
        if (cleared)
        {
            s.finiteCount = frames;
            continue;
        }
        const float* data = capture.getReadPointer (c);
        auto local = s; // kept in registers: the element in the vector may alias the counters
        for (int i = 0; i < frames; ++i)
        {
            const double x = data[i];
            if (std::isnan (x))
                ++nan;
            else if (std::isinf (x))
                ++(x > 0.0 ? positiveInf : negativeInf);
            else
                local.add (x);
        }
        s = local;
    }

    mobile_analysis::writeChannels (out, stats, "peak", "rms");

    const int64_t totalNonFinite = nan + positiveInf + negativeInf;
    juce::var nonfinite = makeObject();
    put (nonfinite, "nan", juce::var (static_cast<juce::int64> (nan)));
    put (nonfinite, "positive_inf", juce::var (static_cast<juce::int64> (positiveInf)));
    put (nonfinite, "negative_inf", juce::var (static_cast<juce::int64> (negativeInf)));
    put (nonfinite, "total", juce::var (static_cast<juce::int64> (totalNonFinite)));
    put (out, "nonfinite", nonfinite);

    put (out, "stereo", makeStereo (capture));

    const DiscontinuityReport clicks =
        rateUsable ? captureDiscontinuities (capture, sampleRate) : DiscontinuityReport{};
    mobile_analysis::writeClickFields (out, clicks, sampleRate);

    const char* status = "measured";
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
