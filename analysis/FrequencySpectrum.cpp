/*
 * Measures the loudest level that each frequency bin reaches anywhere in a capture, then turns the
 * result into JSON. The capture is cut into overlapping centred windows, which are shared out over
 * a worker team. Each worker averages the channel powers of a window and keeps a running maximum
 * per bin in its own scratch. The maxima are merged after the team has finished, so the workers
 * need no lock. Levels become decibels only at the end, because the averaging has to happen on
 * power.
 */
#include "analysis/FrequencySpectrum.h"

#include "analysis/AnalysisNumbers.h"
#include "analysis/BlackmanHarrisWindow.h"
#include "analysis/FftCache.h"
#include "analysis/SpectralWindowPlan.h"
#include "analysis/WorkerTeam.h"
#include "engine/Json.h"

#include <algorithm>
#include <cmath>

namespace lab::mobile_analysis
{

int peakHoldFftOrder (double sampleRate) noexcept
{
    // The negated comparison also catches NaN, which would pass a plain "at most 48000" test as
    // false.
    if (!(sampleRate > 48000.0) || !std::isfinite (sampleRate))
        return 13;
    // Bin spacing stays near 5.86 Hz as the rate grows: 96000 Hz gives 16.55 - 2.55 = 14, so 16384
    // points, and 192000 Hz gives 15.
    return std::clamp (static_cast<int> (std::lround (std::log2 (sampleRate) - 2.550746785383243)), 13, 16);
}

namespace
{
// Working memory of one worker slot. Tasks write only to the scratch of the slot they run on.
struct SlotScratch
{
    detail::FftCache fft;
    std::vector<float> buffer;
    std::vector<double> framePower;
    std::vector<double> peak;
};
} // namespace

FrequencySpectrum makeFrequencySpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    FrequencySpectrum result;
    result.sampleRate = sampleRate;

    const int frames = buffer.getNumSamples();
    if (buffer.getNumChannels() < 1 || frames < 1 || !usableRate (sampleRate))
        return result;

    const int order = peakHoldFftOrder (sampleRate);
    const int N = 1 << order;
    const int half = N / 2;
    const int hop = N / 4;
    result.fftSize = N;
    result.hop = hop;
    result.displayMaximumHz = std::max (sampleRate / 2.0, 30000.0);

    const auto window = detail::cachedBlackmanHarrisWindow (N);
    const double W = window->sum;
    const int C = std::min (buffer.getNumChannels(), 2);

    // Starting at 1 leaves ordinary captures unscaled; only samples beyond full scale raise the
    // divisor. Nonfinite samples are passed over, since an infinity here would make the inverse
    // zero.
    double h = 1.0;
    for (int c = 0; c < C; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
            if (std::isfinite (data[i]))
                h = std::max (h, static_cast<double> (std::abs (data[i])));
    }
    const double inverseH = 1.0 / h;
    // A sine of amplitude 1 peaks at W / 2 in its bin, hence the factor 2 / W. Multiplying by h
    // undoes the scaling of the input, and dividing by C turns the sum over channels into a mean.
    const double P = (2.0 * h / W) * (2.0 * h / W) / C;
    // The bins at 0 and N / 2 have no mirrored partner, so their amplitude must not be doubled;
    // half the amplitude is a quarter of the power.
    const double edgeP = P / 4.0;

    // Rounds up, then adds one for the window centred on frame 0. With 5000 frames and a hop of
    // 2048 this is 3 + 1 = 4 windows, centred on 0, 2048, 4096 and 6144.
    const std::int64_t hops = (static_cast<std::int64_t> (frames) + hop - 1) / hop;
    const std::int64_t F = hops + 1;

    detail::WorkerTeam team (4, hops > 14);
    const int T = team.getSize();
    const int tasks = F >= 4 * T ? T : 1;

    std::vector<SlotScratch> slots (static_cast<size_t> (T));
    for (auto& s : slots)
    {
        // The in-place real transform needs room for 2 * N floats, though only the first N hold
        // input.
        s.buffer.assign (static_cast<size_t> (2 * N), 0.0f);
        s.framePower.assign (static_cast<size_t> (half + 1), 0.0);
        s.peak.assign (static_cast<size_t> (half + 1), 0.0);
    }
    std::vector<char> used (static_cast<size_t> (T), 0); // one byte per slot: written concurrently

    team.parallelFor (tasks,
                      [&] (int t, int slot)
                      {
                          auto& s = slots[static_cast<size_t> (slot)];
                          used[static_cast<size_t> (slot)] = 1;
                          auto& fft = s.fft.get (order);
                          const float* w = window->values.data();
                          float* buf = s.buffer.data();
                          // Neighbouring tasks share their boundary, so no window is skipped or
                          // done twice: 10 windows in 4 tasks split at 0, 2, 5, 7 and 10.
                          const std::int64_t first = F * t / tasks;
                          const std::int64_t last = F * (t + 1) / tasks;

                          for (std::int64_t i = first; i < last; ++i)
                          {
                              std::fill (s.framePower.begin(), s.framePower.end(), 0.0);
                              const std::int64_t start = i * hop - half;

                              for (int c = 0; c < C; ++c)
                              {
                                  // The part of the window inside the capture; zeros around it.
                                  const float* data = buffer.getReadPointer (c);
                                  // For the first window of 8192 points start is -4096, so from is
                                  // 4096 and the front half stays silent.
                                  const std::int64_t from = std::clamp<std::int64_t> (-start, 0, N);
                                  // The lower bound of from keeps the copied length from going
                                  // negative.
                                  const std::int64_t to = std::clamp<std::int64_t> (frames - start, from, N);
                                  std::fill (buf, buf + from, 0.0f);
                                  detail::windowSamples (data + start + from, w + from, inverseH, to - from,
                                                         buf + from);
                                  // The previous transform left its output in this buffer, so the
                                  // padding has to be cleared again for each channel.
                                  std::fill (buf + to, buf + N, 0.0f);

                                  fft.performRealOnlyForwardTransform (buf, true);
                                  detail::accumulatePower (buf, 0, half, half, edgeP, P, s.framePower.data());
                              }

                              // Runs after both channels are summed, which makes this the peak of
                              // the mean power and not the mean of separate peaks.
                              for (int k = 0; k <= half; ++k)
                                  s.peak[static_cast<size_t> (k)] =
                                      std::max (s.peak[static_cast<size_t> (k)], s.framePower[static_cast<size_t> (k)]);
                          }
                      });

    // A maximum does not depend on order, so the result is the same however the tasks were spread
    // over the slots.
    std::vector<double> hold (static_cast<size_t> (half + 1), 0.0);
    for (int s = 0; s < T; ++s)
        if (used[static_cast<size_t> (s)])
            for (int k = 0; k <= half; ++k)
                hold[static_cast<size_t> (k)] = std::max (hold[static_cast<size_t> (k)],
                                                          slots[static_cast<size_t> (s)].peak[static_cast<size_t> (k)]);

    result.peakHoldDb.resize (static_cast<size_t> (half + 1));
    double top = 0.0;
    for (int k = 0; k <= half; ++k)
    {
        // The power floor of 1e-12 becomes -120 dB and keeps silence away from the logarithm of
        // zero.
        const double level = 10.0 * std::log10 (std::max (hold[static_cast<size_t> (k)], 1e-12));
        result.peakHoldDb[static_cast<size_t> (k)] = level;
        // Rounds up to the next step of 12: a level of 3.2 dB raises the top to 12, while levels
        // at or below 0 leave it at 0.
        top = std::max (top, std::ceil (level / 12.0) * 12.0);
    }
    result.topDb = top + 0.0; // never -0
    return result;
}

juce::var frequencySpectrumEvidence (const FrequencySpectrum& spectrum)
{
    // Keeps the divisions by N below defined for a record whose size is zero.
    const int N = std::max (spectrum.fftSize, 1);
    const double rate = spectrum.sampleRate;

    double displayMaximum = spectrum.displayMaximumHz;
    if (!(displayMaximum > 0.0))
        displayMaximum = usableRate (rate) ? std::max (rate / 2.0, 30000.0) : 30000.0;

    auto doc = makeObject();
    put (doc, "schema_version", 1);
    put (doc, "method",
         juce::String (N) + "-sample Blackman-Harris; " + juce::String (spectrum.hop) +
             "-sample centred hops; peak hold of mean channel power");
    put (doc, "sample_rate", rate);
    put (doc, "display_minimum_hz", 0);
    put (doc, "display_maximum_hz", displayMaximum);
    put (doc, "nyquist_hz", rate / 2.0);
    // At 44100 Hz the axis reaches 30000 Hz but data ends at 22050 Hz, so both limits are
    // reported.
    put (doc, "available_maximum_hz", std::min (rate / 2.0, displayMaximum));
    put (doc, "bin_spacing_hz", rate / N);
    put (doc, "floor_dbfs", -120);
    put (doc, "limitation",
         "Above Nyquist unavailable; peak-hold amplitude, not integrated band RMS; nonfinite "
         "samples excluded; raw WAV unchanged");

    juce::Array<juce::var> frequencies, levels;
    frequencies.ensureStorageAllocated (static_cast<int> (spectrum.peakHoldDb.size()));
    levels.ensureStorageAllocated (static_cast<int> (spectrum.peakHoldDb.size()));
    // Both arrays grow together, so equal indices describe the same bin; at 48000 Hz and 8192
    // points, bin 1 lies at 5.859375 Hz.
    for (size_t k = 0; k < spectrum.peakHoldDb.size(); ++k)
    {
        frequencies.add (static_cast<double> (k) * rate / N);
        levels.add (spectrum.peakHoldDb[k]);
    }
    put (doc, "frequencies_hz", juce::var (frequencies));
    put (doc, "peak_hold_dbfs", juce::var (levels));
    return doc;
}

} // namespace lab::mobile_analysis
