/*
 * Scans a recording once in chunks, reducing its samples to levels, stereo figures and an optional
 * in-memory copy, then adds what lies beside the file. scanAudioSummary keeps running maxima and
 * sums in its chunk loop and derives decibels, RMS and correlation after it. The timeline and the
 * markers from loadMarkersNear are read last, so a cancelled scan never opens them. decodedHolds
 * lets a user of the summary check that the in-memory copy is large enough before relying on it.
 */
#include "analysis/SourceSummary.h"

#include "analysis/AnalysisNumbers.h"
#include "engine/Json.h"
#include "engine/RecordingFile.h"

#include <algorithm>
#include <cmath>

namespace lab::evidence
{

namespace detail
{

std::vector<TransitionMarker> loadMarkersNear (const juce::File& audioFile)
{
    std::vector<TransitionMarker> markers;
    // The folder's analysis.json describes one recording: null.wav beside a
    // comparison.json, output.wav otherwise. Other files (dry.wav) get none.
    const bool comparisonFolder = audioFile.getSiblingFile ("comparison.json").existsAsFile();
    if (audioFile.getFileName() != (comparisonFolder ? "null.wav" : "output.wav"))
        return markers;
    const auto file = audioFile.getSiblingFile ("analysis.json");
    if (!file.existsAsFile())
        return markers;

    juce::var doc;
    try
    {
        doc = readJson (file); // bounded size; throws on unparsable text
    }
    catch (const std::exception&)
    {
        return markers;
    }

    // A missing "findings" entry, or one that is not an array, gives a null pointer here and so an
    // empty marker list.
    const auto* findings = doc.getProperty ("findings", {}).getArray();
    if (findings == nullptr)
        return markers;

    for (const auto& f : *findings)
    {
        const auto kind = f.getProperty ("kind", "").toString();
        if (kind != "click_candidate" && kind != "dropout_candidate")
            continue;
        // Read as doubles and range-checked: a damaged file's huge or non-finite value must not be cast.
        const auto sample = static_cast<double> (f.getProperty ("sample", 0));
        const auto channel = static_cast<double> (f.getProperty ("channel", 1));
        // Written as negated comparisons because a NaN compares false and is then rejected as
        // well. The limits lie just inside the 64-bit and 32-bit ranges, so both casts below are
        // defined.
        if (!(std::abs (sample) < 9.2e18) || !(std::abs (channel) < 2147483647.0))
            continue;
        TransitionMarker m;
        m.sample = static_cast<std::int64_t> (sample);
        m.timeSeconds = static_cast<double> (f.getProperty ("time_seconds", 0.0));
        m.channel = static_cast<int> (channel);
        m.kind = kind;
        markers.push_back (m);
    }
    return markers;
}

} // namespace detail

SourceSummary scanAudioSummary (juce::AudioFormatManager& formats, const juce::File& audioFile,
                                const juce::File& timelineFile, const std::function<bool()>& cancel)
{
    const auto reader = openRecordingFile (formats, audioFile);
    // At least one frame is required, so the loop below runs and the duration is not that of an
    // empty file.
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->lengthInSamples > SourceSummary::maximumFrames)
        return {};

    SourceSummary s;
    s.valid = true;
    s.sampleRate = reader->sampleRate;
    // The axis reaches at least 30 kHz: 44100 Hz gives 22050 and is raised to 30000, while 96000
    // Hz gives 48000.
    s.displayMaximumHz = std::isfinite (s.sampleRate) ? std::max (s.sampleRate / 2.0, 30000.0) : 30000.0;
    s.frames = reader->lengthInSamples;
    s.channels = static_cast<int> (reader->numChannels);
    s.durationSeconds = static_cast<double> (s.frames) / s.sampleRate;
    s.stereo = s.channels > 1;

    // Peak and non-finite counts cover up to four channels; the stereo figures and the in-memory
    // copy use the first two.
    const int examined = std::min (s.channels, 4);
    const int kept = std::min (s.channels, 2);
    juce::AudioBuffer<float> chunk (examined, SourceSummary::chunkFrames);

    std::shared_ptr<DecodedAudio> decoded;
    // At the limit two float channels take 32 MB. The bound also keeps the casts of frame counts
    // and positions to int within range.
    if (s.frames <= SourceSummary::maximumDecodedFrames)
    {
        decoded = std::make_shared<DecodedAudio>();
        decoded->channels = kept;
        decoded->frames = s.frames;
        decoded->samples.setSize (kept, static_cast<int> (s.frames));
        // setSize does not zero newly allocated samples by default.
        decoded->samples.clear();
    }

    bool sawFinite = false;
    double sumMid2 = 0.0, sumSide2 = 0.0, sumL = 0.0, sumR = 0.0, sumL2 = 0.0, sumR2 = 0.0, sumLR = 0.0;
    double stereoMaximum = 0.0;

    for (std::int64_t position = 0; position < s.frames; position += SourceSummary::chunkFrames)
    {
        if (cancel && cancel())
            return {};

        // The last chunk is usually short: 70000 frames are read as 32768, 32768 and 4464.
        const int n = static_cast<int> (std::min<std::int64_t> (SourceSummary::chunkFrames, s.frames - position));
        if (!reader->read (&chunk, 0, n, position, true, s.channels > 1))
            break;

        if (decoded != nullptr)
            for (int c = 0; c < kept; ++c)
                decoded->samples.copyFrom (c, static_cast<int> (position), chunk, c, 0, n);

        for (int c = 0; c < examined; ++c)
        {
            const float* data = chunk.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                // One NaN would spoil every later sum and an infinity the peak, so such samples
                // are counted and left out.
                if (!std::isfinite (data[i]))
                {
                    ++s.nonfiniteSamples;
                    continue;
                }
                sawFinite = true;
                s.peak = std::max (s.peak, static_cast<double> (std::abs (data[i])));
            }
        }

        if (s.channels > 1)
        {
            const float* left = chunk.getReadPointer (0);
            const float* right = chunk.getReadPointer (1);
            for (int i = 0; i < n; ++i)
            {
                // A frame is dropped when either side is non-finite, so all the sums cover the
                // same frames and share the one count, stereoFrames.
                if (!std::isfinite (left[i]) || !std::isfinite (right[i]))
                    continue;
                const double l = left[i];
                const double r = right[i];
                // Halving keeps mid and side no larger than the louder channel: 0.8 and 0.2 give
                // mid 0.5 and side 0.3.
                const double mid = (l + r) / 2.0;
                const double side = (l - r) / 2.0;
                ++s.stereoFrames;
                s.midPeak = std::max (s.midPeak, std::abs (mid));
                s.sidePeak = std::max (s.sidePeak, std::abs (side));
                sumMid2 += mid * mid;
                sumSide2 += side * side;
                sumL += l;
                sumR += r;
                sumL2 += l * l;
                sumR2 += r * r;
                sumLR += l * r;
                stereoMaximum = std::max ({stereoMaximum, std::abs (mid), std::abs (side), std::abs (l), std::abs (r)});
            }
        }
    }

    s.amplitudeScale = std::max (s.peak, 1.0);
    // The lower bound of 0.000001 is -120 dB, so digital silence gives the same figure as a file
    // without finite samples, and the logarithm never sees zero.
    s.peakDb = sawFinite ? 20.0 * std::log10 (std::max (s.peak, 0.000001)) : -120.0;
    // Rounds up to the next multiple of 6 dB: a peak of 0.4 is about -7.96 dB, which becomes -6.
    s.levelTopDb = std::max (-36.0, std::ceil (s.peakDb / 6.0) * 6.0);
    // Both figures stay above zero for silence and for mono files, where stereoMaximum is still 0.
    s.stereoPeak = std::max (0.0001, stereoMaximum);
    s.stereoExtent = std::max (s.stereoPeak, 0.05);

    if (s.stereoFrames > 0)
    {
        const auto n = static_cast<double> (s.stereoFrames);
        s.midRms = std::sqrt (sumMid2 / n);
        s.sideRms = std::sqrt (sumSide2 / n);
        // Without a result the correlation stays 0 and correlationValid stays false, which tells
        // "undefined" from a true zero.
        if (const auto correlation = mobile_analysis::correlationFromSums ({n, sumL, sumR, sumL2, sumR2, sumLR}))
        {
            s.correlation = *correlation;
            s.correlationValid = true;
        }
    }

    if (timelineFile.existsAsFile())
    {
        auto timeline = midi::loadTimeline (timelineFile);
        // The length must match exactly and the rate to within 1 Hz; otherwise the timeline stays
        // empty rather than showing notes of another recording.
        if (timeline.valid && timeline.frames == s.frames && std::abs (timeline.sampleRate - s.sampleRate) < 1.0)
            s.timeline = std::move (timeline);
    }

    s.transitions = detail::loadMarkersNear (audioFile);
    s.decoded = std::move (decoded);
    return s;
}

bool decodedHolds (const SourceSummary& summary, int channels)
{
    // Both the recorded counts and the real buffer size are checked. The scan keeps at most two
    // channels, so a request for three fails on its summaries.
    const auto* d = summary.decoded.get();
    return d != nullptr && d->channels >= channels && d->samples.getNumChannels() >= channels &&
           d->frames >= summary.frames && d->samples.getNumSamples() >= summary.frames;
}

} // namespace lab::evidence
