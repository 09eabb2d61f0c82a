#include "analysis/DiscontinuityScan.h"

#include "analysis/AnalysisNumbers.h"
#include "analysis/SampleLanes.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab
{
namespace discontinuity
{
namespace
{
// Frames per block of the first pass: a block of finite samples after a finite one takes a loop
// without per-sample tests. The sums still add every step in frame order.
constexpr int blockFrames = 2048;

using mobile_analysis::usableRate;
using mobile_analysis::detail::allFinite;

// Room for a chunk plus both context windows and the sample before the first step.
int workCapacity (int context)
{
    return 2 * context + chunkFrames + 2;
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

void StepSums::add (const float* data, int length) noexcept
{
    for (int from = 0; from < length; from += blockFrames)
    {
        const int to = std::min (length, from + blockFrames);
        if (previousFinite && allFinite (data + from, to - from))
        {
            double last = previous, squares = sumSquares;
            for (int i = from; i < to; ++i)
            {
                const double x = data[i];
                const double d = x - last;
                squares += d * d;
                last = x;
            }
            previous = last;
            sumSquares = squares;
            count += to - from;
            continue;
        }
        for (int i = from; i < to; ++i)
        {
            const double x = data[i];
            if (!std::isfinite (x))
            {
                previousFinite = false;
            }
            else
            {
                if (previousFinite)
                {
                    const double d = x - previous;
                    sumSquares += d * d;
                    ++count;
                }
                previousFinite = true;
            }
            previous = x;
        }
    }
}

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

namespace
{
// True when a step of frames [first, end) might exceed the threshold; never false when one does.
// Worked in float, four or more steps at a time: rounding to float is monotonic, so a step whose
// exact value exceeds the threshold rounds to at least the threshold's own float. A step next to
// a non-finite sample counts as 0 in the scan; here it compares as infinite or not at all.
bool mayExceed (const float* data, int first, int end, double threshold) noexcept
{
    const float limit = static_cast<float> (threshold);
    int any = 0;
    for (int k = first; k < end; ++k)
        any |= static_cast<int> (std::abs (data[k] - data[k - 1]) >= limit);
    return any != 0;
}

// Two channels side by side, so that their independent sums overlap; the same operations per
// channel as StepSums::add.
void addPair (StepSums& first, StepSums& second, const float* a, const float* b, int count) noexcept
{
    for (int from = 0; from < count; from += blockFrames)
    {
        const int to = std::min (count, from + blockFrames);
        if (first.previousFinite && second.previousFinite && allFinite (a + from, to - from) &&
            allFinite (b + from, to - from))
        {
            double lastA = first.previous, squaresA = first.sumSquares;
            double lastB = second.previous, squaresB = second.sumSquares;
            for (int i = from; i < to; ++i)
            {
                const double x = a[i], y = b[i];
                const double dx = x - lastA, dy = y - lastB;
                squaresA += dx * dx;
                squaresB += dy * dy;
                lastA = x;
                lastB = y;
            }
            first.previous = lastA;
            first.sumSquares = squaresA;
            first.count += to - from;
            second.previous = lastB;
            second.sumSquares = squaresB;
            second.count += to - from;
            continue;
        }
        first.add (a + from, to - from);
        second.add (b + from, to - from);
    }
}

// The scan over any source of chunks. `fetch (start, count)` returns the channel pointers of
// that range (frame `start` at index 0) or nullptr when it cannot be read.
template <typename Fetch>
DiscontinuityReport scanChunks (int64_t frames, int channels, double sampleRate, Fetch&& fetch,
                                const CancelFunction& cancel, const std::vector<StepSums>* firstPass = nullptr)
{
    if (channels < 1 || frames < 2 || !usableRate (sampleRate))
        return {};

    const Windows w = windowsFor (sampleRate, frames);
    const int capacity = workCapacity (w.context);
    std::vector<double> steps (static_cast<size_t> (capacity), 0.0);
    std::vector<Best> best (static_cast<size_t> (chunkFrames));
    MaxQueue left (static_cast<size_t> (capacity));
    MaxQueue right (static_cast<size_t> (capacity));

    const auto cancelled = [&cancel] { return cancel && cancel(); };

    // First pass: RMS of the finite first differences of each channel.
    std::vector<StepSums> sums (static_cast<size_t> (channels));
    const bool given = firstPass != nullptr && firstPass->size() == sums.size();
    if (given)
        sums = *firstPass;

    for (int64_t position = 0; position < frames && !given; position += chunkFrames)
    {
        if (cancelled())
            return {};
        const int count = static_cast<int> (std::min<int64_t> (chunkFrames, frames - position));
        const float* const* data = fetch (position, count);
        if (data == nullptr)
            return {};
        int c = 0;
        for (; c + 1 < channels; c += 2)
            addPair (sums[static_cast<size_t> (c)], sums[static_cast<size_t> (c) + 1], data[c], data[c + 1], count);
        if (c < channels)
            sums[static_cast<size_t> (c)].add (data[c], count);
    }

    DiscontinuityReport report;
    report.thresholds.resize (static_cast<size_t> (channels));
    for (size_t c = 0; c < report.thresholds.size(); ++c)
    {
        const auto& sum = sums[c];
        const double rms = sum.count > 0 ? std::sqrt (sum.sumSquares / static_cast<double> (sum.count)) : 0.0;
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
        const float* const* work = fetch (lo, static_cast<int> (hi - lo));
        if (work == nullptr)
            return {};

        bool anyEntry = false;
        for (int c = 0; c < channels; ++c)
        {
            const float* data = work[c];
            const double threshold = report.thresholds[static_cast<size_t> (c)];
            // Only a step above the channel's threshold can be a candidate: most chunks of most
            // channels have none, and their windows need not be built.
            if (!mayExceed (data, static_cast<int> (s - lo), static_cast<int> (s + n - lo), threshold))
                continue;
            if (!anyEntry)
                std::fill (best.begin(), best.begin() + n, Best{});
            anyEntry = true;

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
        if (!anyEntry)
            continue;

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
} // namespace

DiscontinuityReport scan (int64_t frames, int channels, double sampleRate, const ReadFunction& read,
                          const CancelFunction& cancel)
{
    if (channels < 1 || frames < 2 || !usableRate (sampleRate))
        return {};
    juce::AudioBuffer<float> work (channels, workCapacity (windowsFor (sampleRate, frames).context));
    const auto fetch = [&read, &work] (int64_t start, int count) -> const float* const*
    { return read (work, start, count) ? work.getArrayOfReadPointers() : nullptr; };
    return scanChunks (frames, channels, sampleRate, fetch, cancel);
}

namespace
{
DiscontinuityReport scanMemory (const juce::AudioBuffer<float>& capture, double sampleRate,
                                const std::vector<StepSums>* firstPass)
{
    const int channels = capture.getNumChannels();
    const int64_t frames = capture.getNumSamples();
    if (capture.hasBeenCleared())
    {
        // Stale memory behind the cleared flag reads as silence.
        return scan (frames, channels, sampleRate,
                     [channels] (juce::AudioBuffer<float>& work, int64_t, int count)
                     {
                         for (int c = 0; c < channels; ++c)
                             work.clear (c, 0, count);
                         return true;
                     },
                     {});
    }
    // Chunks are read in place: the pointers of the range are the capture's own.
    std::vector<const float*> pointers (static_cast<size_t> (std::max (0, channels)));
    const auto fetch = [&capture, &pointers, frames] (int64_t start, int count) -> const float* const*
    {
        if (start < 0 || count < 0 || start + count > frames)
            return nullptr;
        for (size_t c = 0; c < pointers.size(); ++c)
            pointers[c] = capture.getReadPointer (static_cast<int> (c), static_cast<int> (start));
        return pointers.data();
    };
    return scanChunks (frames, channels, sampleRate, fetch, {}, firstPass);
}
} // namespace
} // namespace discontinuity

DiscontinuityReport captureDiscontinuities (const juce::AudioBuffer<float>& capture, double sampleRate)
{
    return discontinuity::scanMemory (capture, sampleRate, nullptr);
}

DiscontinuityReport captureDiscontinuities (const juce::AudioBuffer<float>& capture, double sampleRate,
                                            const std::vector<discontinuity::StepSums>& firstPass)
{
    return discontinuity::scanMemory (capture, sampleRate, &firstPass);
}

DiscontinuityReport readerDiscontinuities (juce::AudioFormatReader& reader, const std::function<bool()>& cancel)
{
    // JUCE's WAV reader never finishes a read whose frames are wider than its 5760-byte buffer (a
    // damaged header can claim thousands of channels); recordings have one or two.
    if (reader.numChannels > static_cast<unsigned int> (maxRecordingChannels))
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
