/*
 * Computes the peak-hold spectrum of a chosen stretch of a recording, for the bins around a
 * requested frequency range. The request is first clamped to what the recording and the axis
 * allow, and a transform length is chosen. Samples then come from the summary's decoded copy, from
 * a preloaded range, or from one read per window. In the first two cases several workers may share
 * the windows; in the last a single task does them in order, because the reader and its buffer are
 * shared. A cancelled render returns an invalid tile, never a partial one.
 */
#include "analysis/FrequencyTile.h"

#include "analysis/AnalysisNumbers.h"
#include "analysis/BlackmanHarrisWindow.h"
#include "analysis/FrequencySpectrum.h"
#include "analysis/SlotFfts.h"
#include "analysis/SpectralWindowPlan.h"
#include "analysis/WindowReader.h"
#include "analysis/WorkerTeam.h"
#include "engine/RecordingFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lab::evidence
{

namespace detail
{
int autoFrequencyFftOrder (double sampleRate, double minimumHz, double maximumHz)
{
    const double span = std::max (maximumHz - minimumHz, 1.0);
    const int rateOrder = mobile_analysis::peakHoldFftOrder (sampleRate);
    // Narrower ranges get longer transforms for finer bins: a span of 2000 Hz at 48000 Hz gives
    // order 15, with bins about 1.46 Hz apart.
    const int spanOrder = span < 600.0 ? 16 : span < 2500.0 ? 15 : span < 8000.0 ? 14 : 13;
    // At high rates order 16 would still be coarse for a narrow span; at 192000 Hz, order 17 gives
    // the same 1.46 Hz spacing.
    if (span < 2500.0 && sampleRate > 96000.0)
        return 17;
    return std::max (rateOrder, spanOrder);
}
} // namespace detail

namespace
{
// Working memory of one worker slot. The count of nonfinite samples is kept here too, so it can be
// added up afterwards without atomics.
struct SlotScratch
{
    std::vector<float> buffer;
    std::vector<double> framePower;
    std::vector<double> peak;
    std::int64_t nonFinite = 0;
};
} // namespace

FrequencyTile renderFrequencyWindow (juce::AudioFormatManager& formats, const juce::File& file,
                                     const SourceSummary& summary, std::int64_t start, std::int64_t count,
                                     double minimumHz, double maximumHz, bool logFrequency, int fftOrder,
                                     const std::function<bool()>& cancel, mobile_analysis::detail::FftBank* bank)
{
    const FrequencyTile invalid;
    if (!summary.valid)
        return invalid;

    const double rate = summary.sampleRate;
    const std::int64_t frames = summary.frames;
    const int C = std::min (summary.channels, 2);
    if (C < 1 || frames < 1 || !mobile_analysis::usableRate (rate))
        return invalid;

    const auto* decoded = summary.decoded.get();
    const bool useDecoded = decodedHolds (summary, C);
    std::unique_ptr<juce::AudioFormatReader> reader;
    // The file is opened only when the decoded copy cannot serve the channels needed.
    if (!useDecoded)
    {
        reader = openRecordingFile (formats, file);
        if (reader == nullptr)
            return invalid;
    }

    FrequencyTile tile;
    const double nyquist = rate / 2.0;
    const double D = std::max (nyquist, 30000.0);
    // Start lands on an existing frame, so at least one frame remains for the count: with 1000
    // frames, a start of 5000 becomes 999 and the count 1.
    tile.start = std::clamp<std::int64_t> (start, 0, std::max<std::int64_t> (frames - 1, 0));
    tile.count = count < 1 ? 1 : std::min (count, frames - tile.start);
    // Stopping 10 Hz short of the axis end leaves room for the minimum width of 10 Hz enforced on
    // the maximum.
    tile.minimumHz = (minimumHz < 0.0 || std::isnan (minimumHz)) ? 0.0 : std::min (minimumHz, D - 10.0);
    tile.maximumHz =
        (maximumHz < tile.minimumHz + 10.0 || std::isnan (maximumHz)) ? tile.minimumHz + 10.0 : std::min (maximumHz, D);

    const int order = (fftOrder >= 10 && fftOrder <= 17)
                          ? fftOrder
                          : detail::autoFrequencyFftOrder (rate, tile.minimumHz, tile.maximumHz);
    const int N = 1 << order;
    const int half = N / 2;
    tile.valid = true;
    tile.fftSize = N;
    tile.hop = N / 4;
    tile.sampleRate = rate;
    tile.nyquistHz = nyquist;
    tile.binSpacingHz = rate / N;
    tile.logFrequency = logFrequency;

    // Takes one bin below the range without going under bin 0. For 100 Hz at a spacing of 5.859 Hz
    // the quotient is 17.07, so the first bin is 16, at 93.75 Hz.
    const int first = std::max (static_cast<int> (std::floor (tile.minimumHz / tile.binSpacingHz)), 1) - 1;
    const int last =
        std::min (static_cast<int> (std::ceil (std::min (nyquist, tile.maximumHz) / tile.binSpacingHz)) + 1, half);
    // A range far enough above Nyquist holds no bins. The tile is still valid, with empty arrays.
    if (last < first)
        return tile;
    const auto bins = static_cast<size_t> (last - first + 1);

    const auto window = mobile_analysis::detail::cachedBlackmanHarrisWindow (N);
    // Samples are divided by this scale and P multiplies it back, so it does not change the
    // levels.
    const double amplitude = std::max (summary.amplitudeScale, 1.0);
    const double inverseA = 1.0 / amplitude;
    const double P = (2.0 * amplitude / window->sum) * (2.0 * amplitude / window->sum) / C;

    // Samples: the decoded copy, a preloaded range, or window by window.
    std::unique_ptr<detail::WindowReader> windows;
    const float* data[2] = {};
    std::int64_t origin = 0, held = 0;
    bool inMemory = false;
    if (useDecoded)
    {
        data[0] = decoded->samples.getReadPointer (0);
        // For a mono recording the second pointer repeats channel 0, so neither entry is left
        // null.
        data[1] = decoded->samples.getReadPointer (C > 1 ? 1 : 0);
        held = decoded->samples.getNumSamples();
        inMemory = true;
    }
    else
    {
        windows = std::make_unique<detail::WindowReader> (*reader, frames, C);
        // Windows are centred on their frames, so the first and last reach up to half a window
        // outside the range.
        const std::int64_t from = std::max<std::int64_t> (tile.start - half, 0);
        const std::int64_t to = std::min<std::int64_t> (tile.start + tile.count + half, frames);
        if (windows->preloadIfSmall (from, to - from, cancel))
        {
            const auto& preload = windows->getPreload();
            data[0] = preload.getReadPointer (0);
            data[1] = preload.getReadPointer (C > 1 ? 1 : 0);
            origin = windows->getPreloadStart();
            held = preload.getNumSamples();
            inMemory = true;
        }
    }
    if (cancel && cancel())
        return invalid;

    // Centres stay inside the range: with a hop of 2048, 2048 frames give one window and 2049 give
    // two.
    const std::int64_t F = (tile.count - 1) / tile.hop + 1;
    // The worker count is held to the bank's cache count because the bank clamps slot numbers;
    // extra workers would end up sharing one transform.
    const int requested = inMemory ? (bank != nullptr ? std::min (bank->cacheCount(), 4) : 4) : 1;
    mobile_analysis::detail::WorkerTeam team (requested, inMemory && F >= 8);
    const int T = team.getSize();
    const int tasks = (inMemory && F >= 2 * T) ? T : 1;
    mobile_analysis::detail::SlotFfts ffts (bank, T);

    std::vector<SlotScratch> slots (static_cast<size_t> (T));
    for (auto& s : slots)
    {
        s.buffer.assign (static_cast<size_t> (2 * N), 0.0f);
        s.framePower.assign (bins, 0.0);
        s.peak.assign (bins, 0.0);
    }
    // Used only when samples are read window by window, which happens in a single task.
    juce::AudioBuffer<float> readBuffer;
    std::atomic<bool> cancelled{false};

    team.parallelFor (
        tasks,
        [&] (int t, int slot)
        {
            auto& s = slots[static_cast<size_t> (slot)];
            auto& fft = ffts.get (slot, order);
            const float* w = window->values.data();
            float* buf = s.buffer.data();

            for (std::int64_t i = F * t / tasks; i < F * (t + 1) / tasks; ++i)
            {
                // Polled before every window, possibly by several workers at once, so the
                // predicate must tolerate concurrent calls.
                if (cancel && cancel())
                {
                    cancelled = true;
                    return;
                }

                const std::int64_t windowStart = tile.start + i * tile.hop - half;
                const float* src[2] = {data[0], data[1]};
                std::int64_t srcOrigin = origin, srcLength = held;
                if (!inMemory)
                {
                    // The read is given the window's centre, hence the half added back; the buffer
                    // then begins at windowStart.
                    windows->readWindow (windowStart + half, N, readBuffer);
                    src[0] = readBuffer.getReadPointer (0);
                    src[1] = readBuffer.getReadPointer (C > 1 ? 1 : 0);
                    srcOrigin = windowStart;
                    srcLength = N;
                }

                std::fill (s.framePower.begin(), s.framePower.end(), 0.0);
                // The part of the window inside the held samples; zeros around it.
                const std::int64_t offset = windowStart - srcOrigin;
                const std::int64_t from = std::clamp<std::int64_t> (-offset, 0, N);
                const std::int64_t to = std::clamp<std::int64_t> (srcLength - offset, from, N);
                for (int c = 0; c < C; ++c)
                {
                    // The transform works in place, so output of the previous one must be cleared
                    // before the padding can count as silence.
                    std::fill (buf, buf + N, 0.0f);
                    if (to > from)
                    {
                        const float* in = src[c] + offset + from;
                        // Windows overlap by three quarters, so a single NaN well inside the range
                        // is counted four times.
                        if (c == 0)
                            for (std::int64_t j = 0; j < to - from; ++j)
                                s.nonFinite += std::isfinite (in[j]) ? 0 : 1;
                        mobile_analysis::detail::windowSamples (in, w + from, inverseA, to - from, buf + from);
                    }
                    fft.performRealOnlyForwardTransform (buf, true);
                    mobile_analysis::detail::accumulatePower (buf, first, last, half, P / 4.0, P, s.framePower.data());
                }
                for (size_t j = 0; j < bins; ++j)
                    s.peak[j] = std::max (s.peak[j], s.framePower[j]);
            }
        });

    // Checked again after the team is done, since a task that stopped early leaves the maxima
    // incomplete.
    if (cancelled || (cancel && cancel()))
        return invalid;

    std::vector<double> hold (bins, 0.0);
    for (int sl = 0; sl < std::min (tasks, T); ++sl)
    {
        const auto& s = slots[static_cast<size_t> (sl)];
        for (size_t j = 0; j < bins; ++j)
            hold[j] = std::max (hold[j], s.peak[j]);
        tile.nonFiniteSamples += s.nonFinite;
    }

    tile.frequenciesHz.resize (bins);
    tile.levelsDb.resize (bins);
    for (size_t j = 0; j < bins; ++j)
    {
        // Stored bins begin at first, so the index is shifted back to the transform's own
        // numbering before it becomes a frequency.
        tile.frequenciesHz[j] = static_cast<double> (first + static_cast<int> (j)) * tile.binSpacingHz;
        tile.levelsDb[j] = static_cast<float> (10.0 * std::log10 (std::max (hold[j], 1e-12)));
    }
    return tile;
}

} // namespace lab::evidence
