#include "analysis/DiscontinuityScan.h"

#include "engine/Json.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace discontinuity
{
namespace
{
// Room for a chunk plus both context windows and the sample before the first step.
int workCapacity (int context)
{
    return 2 * context + chunkFrames + 2;
}

bool usableRate (double rate)
{
    return std::isfinite (rate) && rate > 0.0;
}

double stepBetween (float previous, float current)
{
    if (!std::isfinite (previous) || !std::isfinite (current))
        return 0.0;
    return std::abs (static_cast<double> (current) - static_cast<double> (previous));
}

// Sliding-window maximum over step positions: the front holds the largest step in the window.
// Storage is reserved once; one queue is reused for every channel and chunk.
class MaxQueue final
{
public:
    explicit MaxQueue (size_t capacity) : positions (capacity) {}

    void reset() noexcept { head = tail = 0; }

    void push (int64_t position, const double* steps, int64_t base) noexcept
    {
        const double value = steps[position - base];
        while (tail > head && steps[positions[tail - 1] - base] <= value)
            --tail;
        positions[tail++] = position;
    }

    void dropBefore (int64_t first) noexcept
    {
        while (tail > head && positions[head] < first)
            ++head;
    }

    double front (const double* steps, int64_t base) const noexcept
    {
        return tail > head ? steps[positions[head] - base] : 0.0;
    }

private:
    std::vector<int64_t> positions;
    size_t head = 0;
    size_t tail = 0;
};

struct Best
{
    int channel = 0;
    double delta = 0.0;
    double background = 0.0;
    double ratio = 0.0;
};
} // namespace

Windows windowsFor (double sampleRate, int64_t frames)
{
    Windows w;
    const double context = std::round (0.05 * sampleRate);
    w.context = static_cast<int> (std::clamp (context, 4.0, static_cast<double> (maxContext)));
    const double guard = std::round (0.001 * sampleRate);
    w.guard = static_cast<int> (std::clamp (guard, 2.0, static_cast<double> (w.context - 1)));
    const double dedup = std::floor (0.0005 * sampleRate);
    // Compare in double so that absurd rates cannot overflow the conversion.
    const double limited = std::min (std::max (dedup, 2.0), static_cast<double> (frames));
    w.dedup = static_cast<int64_t> (std::max (limited, 0.0));
    return w;
}

DiscontinuityReport scan (int64_t frames, int channels, double sampleRate, const ReadFunction& read,
                          const CancelFunction& cancel)
{
    if (channels < 1 || frames < 2 || !usableRate (sampleRate))
        return {};

    const Windows w = windowsFor (sampleRate, frames);
    const int capacity = workCapacity (w.context);
    juce::AudioBuffer<float> work (channels, capacity);
    std::vector<double> steps (static_cast<size_t> (capacity), 0.0);
    std::vector<Best> best (static_cast<size_t> (chunkFrames));
    MaxQueue left (static_cast<size_t> (capacity));
    MaxQueue right (static_cast<size_t> (capacity));

    const auto cancelled = [&cancel] { return cancel && cancel(); };

    // First pass: RMS of the finite first differences of each channel.
    std::vector<double> previous (static_cast<size_t> (channels), 0.0);
    std::vector<char> previousFinite (static_cast<size_t> (channels), 0);
    std::vector<double> sumSquares (static_cast<size_t> (channels), 0.0);
    std::vector<int64_t> stepCount (static_cast<size_t> (channels), 0);

    for (int64_t position = 0; position < frames; position += chunkFrames)
    {
        if (cancelled())
            return {};
        const int count = static_cast<int> (std::min<int64_t> (chunkFrames, frames - position));
        if (!read (work, position, count))
            return {};
        for (int c = 0; c < channels; ++c)
        {
            const float* data = work.getReadPointer (c);
            const auto ci = static_cast<size_t> (c);
            for (int i = 0; i < count; ++i)
            {
                const double x = data[i];
                if (!std::isfinite (x))
                {
                    previousFinite[ci] = 0;
                }
                else
                {
                    if (previousFinite[ci] != 0)
                    {
                        const double d = x - previous[ci];
                        sumSquares[ci] += d * d;
                        ++stepCount[ci];
                    }
                    previousFinite[ci] = 1;
                }
                previous[ci] = x;
            }
        }
    }

    DiscontinuityReport report;
    report.thresholds.resize (static_cast<size_t> (channels));
    for (size_t c = 0; c < report.thresholds.size(); ++c)
    {
        const double rms = stepCount[c] > 0 ? std::sqrt (sumSquares[c] / static_cast<double> (stepCount[c])) : 0.0;
        report.thresholds[c] = std::max (minimumThreshold, 8.0 * rms);
    }

    // Second pass: local scan against the surrounding windows, deduplicated across chunks
    // and channels.
    int64_t lastAccepted = -w.dedup - 1;
    const int64_t context = w.context;
    const int64_t guard = w.guard;

    for (int64_t s = 1; s < frames; s += chunkFrames)
    {
        if (cancelled())
            return {};
        const int64_t n = std::min<int64_t> (chunkFrames, frames - s);
        const int64_t lo = std::max<int64_t> (0, s - context - 1);
        const int64_t hi = std::min<int64_t> (frames, s + n + context);
        if (!read (work, lo, static_cast<int> (hi - lo)))
            return {};

        std::fill (best.begin(), best.begin() + n, Best{});

        for (int c = 0; c < channels; ++c)
        {
            const float* data = work.getReadPointer (c);
            const double threshold = report.thresholds[static_cast<size_t> (c)];
            steps[0] = 0.0;
            for (int64_t p = lo + 1; p < hi; ++p)
                steps[static_cast<size_t> (p - lo)] = stepBetween (data[p - lo - 1], data[p - lo]);

            const double* stepData = steps.data();
            left.reset();
            right.reset();
            int64_t nextLeft = std::max<int64_t> (1, s - context);
            int64_t nextRight = s + guard + 1;

            for (int64_t k = s; k < s + n; ++k)
            {
                // local >= threshold, so a step at or below it can never be a candidate: the windows
                // are brought up to date only where one could be. Positions that fell out of a window
                // while skipping are never pushed, so each position enters each queue at most once.
                const double delta = stepData[k - lo];
                if (!(delta > threshold))
                    continue;

                const int64_t leftStart = std::max<int64_t> (1, k - context);
                nextLeft = std::max (nextLeft, leftStart);
                for (const int64_t leftEnd = k - guard - 1; nextLeft <= leftEnd; ++nextLeft)
                    left.push (nextLeft, stepData, lo);
                left.dropBefore (leftStart);

                nextRight = std::max (nextRight, k + guard + 1);
                for (const int64_t rightEnd = std::min<int64_t> (frames - 1, k + context); nextRight <= rightEnd;
                     ++nextRight)
                    right.push (nextRight, stepData, lo);
                right.dropBefore (k + guard + 1);

                const double background = std::max (left.front (stepData, lo), right.front (stepData, lo));
                const double local = std::max (1.5 * background, threshold);
                if (delta > local)
                {
                    const double ratio = delta / local;
                    Best& entry = best[static_cast<size_t> (k - s)];
                    if (ratio > entry.ratio)
                        entry = Best{c, delta, background, ratio};
                }
            }
        }

        for (int64_t i = 0; i < n; ++i)
        {
            const Best& entry = best[static_cast<size_t> (i)];
            if (!(entry.ratio > 0.0))
                continue;
            const int64_t frame = s + i;
            if (frame - lastAccepted <= w.dedup)
                continue;
            ++report.total;
            if (report.events.size() < static_cast<size_t> (retainedCandidates))
                report.events.push_back ({frame, entry.channel, entry.delta, entry.background, entry.ratio});
            lastAccepted = frame;
        }
    }

    report.available = true;
    return report;
}
} // namespace discontinuity

DiscontinuityReport captureDiscontinuities (const juce::AudioBuffer<float>& capture, double sampleRate)
{
    const int channels = capture.getNumChannels();
    const bool cleared = capture.hasBeenCleared();
    auto read = [&capture, channels, cleared] (juce::AudioBuffer<float>& work, int64_t start, int count)
    {
        if (start < 0 || count < 0 || start + count > capture.getNumSamples())
            return false;
        for (int c = 0; c < channels; ++c)
        {
            if (cleared)
                work.clear (c, 0, count);
            else
                work.copyFrom (c, 0, capture, c, static_cast<int> (start), count);
        }
        return true;
    };
    return scanDiscontinuities (capture.getNumSamples(), channels, sampleRate, read, [] { return false; });
}

DiscontinuityReport readerDiscontinuities (juce::AudioFormatReader& reader, const std::function<bool()>& cancel)
{
    // JUCE's WAV reader never finishes a read whose frames are wider than its 5760-byte buffer (a
    // damaged header can claim thousands of channels); recordings have one or two.
    if (reader.numChannels > 64)
        return {};
    const int channels = std::min (2, static_cast<int> (reader.numChannels));
    auto read = [&reader, channels] (juce::AudioBuffer<float>& work, int64_t start, int count)
    { return reader.read (work.getArrayOfWritePointers(), channels, start, count); };
    auto cancelled = [&cancel] { return cancel && cancel(); };
    return scanDiscontinuities (reader.lengthInSamples, channels, reader.sampleRate, read, cancelled);
}

namespace mobile_analysis
{
void writeClickFields (juce::var& target, const DiscontinuityReport& report, double sampleRate)
{
    lab::put (target, "click_candidate_count", juce::var (static_cast<juce::int64> (report.total)));

    juce::Array<juce::var> findings;
    for (const auto& event : report.events)
    {
        juce::var finding = makeObject();
        lab::put (finding, "severity", "suspect");
        lab::put (finding, "kind", "click_candidate");
        lab::put (finding, "sample", juce::var (static_cast<juce::int64> (event.sample)));
        lab::put (finding, "channel", event.channel + 1);
        lab::put (finding, "time_seconds", static_cast<double> (event.sample) / sampleRate);
        lab::put (finding, "delta_amplitude", event.delta);
        lab::put (finding, "local_background_peak_delta", event.background);
        lab::put (finding, "message",
                  "Isolated amplitude transition; a valid transient can also cause this. Not a confirmed "
                  "phase discontinuity.");
        findings.add (finding);
    }
    lab::put (target, "findings", findings);

    juce::Array<juce::var> thresholds;
    for (double threshold : report.thresholds)
        thresholds.add (threshold);

    juce::var detector = makeObject();
    lab::put (detector, "available", report.available);
    lab::put (detector, "method", "First-difference outlier with local edge-novelty gating; 0.5 ms deduplication");
    lab::put (detector, "threshold_amplitude_per_channel", thresholds);
    lab::put (detector, "criterion",
              "delta > max(0.05, 8 * global RMS first difference, 1.5 * surrounding peak difference)");
    lab::put (detector, "retained_candidate_limit", discontinuity::retainedCandidates);
    lab::put (detector, "limitation",
              "Amplitude-transition suspects, not confirmed phase errors. May miss quieter, repeated, or "
              "slope-only discontinuities; intentional transients may be marked. Local context is 50 ms each "
              "side excluding a 1 ms guard, capped at 65536 samples.");
    lab::put (target, "click_detector", detector);
}
} // namespace mobile_analysis

} // namespace lab
