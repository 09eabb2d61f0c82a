/*
 * Turns the first one or two channels of a capture into dB levels and an RGB image on a
 * shifted-log frequency axis. makeSpectrogram picks window lengths from the sample rate, gives
 * each window a plan of bands, fills one table of levels per window and then copies or merges the
 * tables. In adaptive mode the reference envelope is read from the tables before the gate rewrites
 * them, and the merge reads them afterwards, so these stages keep their order. Worker slots share
 * plans and samples read-only and write separate columns or rows.
 */
#include "analysis/Spectrogram.h"

#include "analysis/AnalysisNumbers.h"
#include "analysis/FftCache.h"
#include "analysis/SpectralColour.h"
#include "analysis/SpectralRanges.h"
#include "analysis/SpectralWindowPlan.h"
#include "analysis/SpectrogramCore.h"
#include "analysis/WorkerTeam.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab::mobile_analysis
{

namespace detail
{

// A short kernel is summed directly at 2k + 1 products a point; wide smoothing uses running sums,
// whose cost a point doesn't grow with the width. values, firstPass, secondPass and out must be
// four different buffers, because each stage still reads its input after it has begun writing its
// result.
void smoothShortAmplitude (const double* values, int count, int halfWidth, const double* kernel, bool zeroOutside,
                           double* out, double* firstPass, double* secondPass)
{
    if (count < 1)
        return;

    // With zeroOutside the weight that falls past an end is lost, so a constant row fades at its
    // edges; with the nearest value repeated it stays constant.
    auto at = [&] (const double* v, std::int64_t j)
    {
        if (j < 0)
            return zeroOutside ? 0.0 : v[0];
        if (j >= count)
            return zeroOutside ? 0.0 : v[count - 1];
        return v[j];
    };

    const int k = std::max (halfWidth, 0);

    if (kernel != nullptr && k < 13)
    {
        for (int j = 0; j < count; ++j)
        {
            double sum = 0.0;
            for (int t = 0; t <= 2 * k; ++t)
                sum += kernel[t] * at (values, static_cast<std::int64_t> (j) - k + t);
            out[j] = sum;
        }
        return;
    }

    // Half width of each of the three averages: k = 13 gives lround (3.301) = 3, so seven points a
    // pass and a total reach of nine points to either side. The minimum of 1 means this branch
    // still smooths when k is 0.
    const int w = std::max (1, static_cast<int> (std::lround (0.277 * k - 0.3)));
    const double divisor = 2.0 * w + 1.0;

    auto pass = [&] (const double* in, double* result)
    {
        double sum = 0.0;
        // The sum starts as the window around index 0. Each later step adds the value entering at
        // j + w + 1 and drops the one leaving at j - w.
        for (int t = -w; t <= w; ++t)
            sum += at (in, t);
        for (int j = 0; j < count; ++j)
        {
            // Repeated adding and subtracting can leave a tiny negative remainder where the true
            // sum is 0; the clamp keeps amplitudes non-negative for the ratio in gateRow.
            result[j] = std::max (0.0, sum / divisor);
            sum += at (in, static_cast<std::int64_t> (j) + w + 1) - at (in, static_cast<std::int64_t> (j) - w);
        }
    };

    pass (values, firstPass);
    pass (firstPass, secondPass);
    pass (secondPass, out);
}

// halfWidth must not be negative. For halfWidth 1 the cell centres are 1/6, 1/2 and 5/6, the raw
// weights about 0.0556, 1 and 0.0556, and after division by their sum about 0.05, 0.90 and 0.05.
// Because the weights add up to 1, smoothing keeps the level of a steady row.
std::vector<double> blackmanHarrisKernel (int halfWidth)
{
    const int n = 2 * halfWidth + 1;
    std::vector<double> kernel (static_cast<size_t> (n));
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
    {
        const double z = (j + 0.5) / n;
        const double v = 0.35875 - 0.48829 * std::cos (2.0 * M_PI * z) + 0.14128 * std::cos (4.0 * M_PI * z) -
                         0.01168 * std::cos (6.0 * M_PI * z);
        kernel[static_cast<size_t> (j)] = v;
        sum += v;
    }
    for (auto& v : kernel)
        v /= sum;
    return kernel;
}

// Writes straight into pixel memory for the two common formats and falls back to setPixelColour
// for others. An invalid image or a null rgb leaves everything untouched.
void fillImageRowsFromRgb (juce::Image& image, const unsigned char* rgb, int width, int height)
{
    if (!image.isValid() || rgb == nullptr)
        return;

    width = std::min (width, image.getWidth());
    height = std::min (height, image.getHeight());
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        const unsigned char* src = rgb + static_cast<size_t> (y) * static_cast<size_t> (width) * 3;
        auto* line = bitmap.getLinePointer (y);

        if (bitmap.pixelFormat == juce::Image::RGB)
        {
            for (int x = 0; x < width; ++x)
            {
                auto* p = line + x * bitmap.pixelStride;
                // JUCE's byte order for RGB pixels depends on the platform, so the offsets come
                // from PixelRGB instead of being 0, 1 and 2.
                p[juce::PixelRGB::indexR] = src[3 * x];
                p[juce::PixelRGB::indexG] = src[3 * x + 1];
                p[juce::PixelRGB::indexB] = src[3 * x + 2];
            }
        }
        else if (bitmap.pixelFormat == juce::Image::ARGB)
        {
            // At alpha 255 premultiplied and plain colours are the same, so the bytes need no
            // scaling.
            for (int x = 0; x < width; ++x)
                reinterpret_cast<juce::PixelARGB*> (line + x * bitmap.pixelStride)
                    ->setARGB (255, src[3 * x], src[3 * x + 1], src[3 * x + 2]);
        }
        else
        {
            for (int x = 0; x < width; ++x)
                bitmap.setPixelColour (x, y, juce::Colour (src[3 * x], src[3 * x + 1], src[3 * x + 2]));
        }
    }
}

} // namespace detail

namespace
{

using detail::SpectralFftWorkerScratch;
using detail::SpectralSampleSource;
using detail::SpectralWindowPlan;

} // namespace

// An empty capture or an unusable rate returns the default result, with columns 0 and a null
// image. The two fixed modes run one window for all bands; Adaptive runs many and takes a minimum
// across them.
Spectrogram makeSpectrogram (const juce::AudioBuffer<float>& capture, double sampleRate, SpectrogramMode mode)
{
    Spectrogram result;
    const int frames = capture.getNumSamples();
    if (frames < 1 || capture.getNumChannels() < 1 || !usableRate (sampleRate))
        return result;

    const double rate = sampleRate;
    // 64-bit, because the column formula below multiplies a sample position by up to 2048.
    const std::int64_t F = frames;
    const int C = std::min (capture.getNumChannels(), 2);
    const bool adaptive = mode == SpectrogramMode::Adaptive;

    // Geometry.
    const int Y = static_cast<int> (std::lround (std::log2 (rate) - 6.550746785383239));
    // The window grows with the rate so that its duration stays similar: 48000 Hz gives Y = 9 and
    // a base of 512 samples, 96000 Hz gives 10 and 1024. The limits hold the base exponent within
    // 8 to 13 outside LongWindow.
    const int f = std::max (Y, 8);
    int g = std::min (f, 13);
    int h = g;
    // LongWindow stays at 8192 samples until Y passes 11; Y = 12 gives g = 14, which is 16384.
    if (mode == SpectrogramMode::LongWindow)
        g = h = (Y > 11 ? std::max (g, 11) + 2 : 13);
    else if (adaptive)
        h = std::min (f, 11) + 6;

    const int base = 1 << g;
    // Four windows an octave from 2^g to 2^h, both ends included: at 48000 Hz g = 9 and h = 15, so
    // 25 windows from 512 to 32768 samples.
    const int W = adaptive ? 4 * (h - g) + 1 : 1;
    int hop = base / 8;
    if (mode == SpectrogramMode::LongWindow)
        hop = base < 8224 ? 256 : base / 32;

    // One column per hop until the limit is reached: at 48000 Hz and hop 64, one second gives
    // 47999 / 64 + 1 = 750 columns, while ten seconds would give 7500 and is held at 2048.
    const int columns = static_cast<int> (std::min<std::int64_t> ((F - 1) / hop + 1, spectrogramMaximumColumns));
    const double m = adaptive ? std::max (rate / std::ldexp (1.0, h), 20.0) : rate / base;

    result.fftSize = base;
    result.largestWindow = 1 << h;
    result.hop = hop;
    result.columns = columns;
    result.minimumHz = std::min (rate / 4.0, m);
    result.displayMaximumHz = std::max (rate / 2.0, 30000.0);
    result.levels.assign (static_cast<size_t> (spectrogramRows) * static_cast<size_t> (columns), -120.0f);

    // Peak guard: the float transform never sees values above 1.
    double u = 1.0;
    // Non-finite samples are passed over, since one infinity would turn the inverse into 0. As u
    // starts at 1, quiet captures aren't raised; a peak of 4 gives a factor of 0.25. The plans
    // receive u itself in finalise, so both must come from the same value.
    for (int c = 0; c < C; ++c)
    {
        const float* data = capture.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
            if (std::isfinite (data[i]))
                u = std::max (u, static_cast<double> (std::abs (data[i])));
    }
    const double inverseU = 1.0 / u;

    // Band layout on the shifted-log axis.
    double D = result.displayMaximumHz / 20.0;
    if (!std::isfinite (D) || D <= 0.0)
        D = 1500.0;
    const double L = std::log1p (D);
    // Maps 0 to 0 Hz and 1 to the top of the axis. With a top of 30000 Hz, y = 0.5 lands near 755
    // Hz, so the lower half of the picture covers the low frequencies in detail.
    auto frequencyAt = [&] (double y) { return 20.0 * std::expm1 (std::min (y, 1.0) * L); };

    std::vector<double> bandLo (spectrogramRows), bandHi (spectrogramRows), shortIndex (spectrogramRows, 0.0),
        longIndex (spectrogramRows, 0.0);
    for (int b = 0; b < spectrogramRows; ++b)
    {
        // Row 0 is the highest band, hence the 1 - b / 512. A row's lower edge is the same
        // expression as the next row's upper edge, so the bands meet without gaps.
        bandLo[static_cast<size_t> (b)] = frequencyAt (1.0 - (b + 1) / 512.0);
        bandHi[static_cast<size_t> (b)] = frequencyAt (1.0 - b / 512.0);
        if (adaptive)
        {
            // The geometric mean of the shifted edges is the middle of the band on this axis.
            const double centre =
                std::sqrt ((bandLo[static_cast<size_t> (b)] + 20.0) * (bandHi[static_cast<size_t> (b)] + 20.0)) - 20.0;
            // The lowest row is centred close to 0 Hz; without this limit the cycle rule would
            // divide by almost nothing.
            const double fc = std::max (centre, result.minimumHz);
            // At 100 Hz, 48000 Hz and base 512, 26 cycles give 4 log2 (24.375) = 18.43 and 2
            // cycles give 4 log2 (1.875) = 3.63. The fractions are kept for blending two
            // neighbouring windows later.
            longIndex[static_cast<size_t> (b)] = detail::cycleWindowIndex (4, 26.0, rate, fc, base, W);
            shortIndex[static_cast<size_t> (b)] = detail::cycleWindowIndex (4, 2.0, rate, fc, base, W);
        }
    }

    // Windows and the bands each serves.
    std::vector<SpectralWindowPlan> plans (static_cast<size_t> (W));
    // slotOf[k][b] is the row of band b in the table of window k, or -1 when that window doesn't
    // serve the band.
    std::vector<std::vector<int>> slotOf (static_cast<size_t> (W), std::vector<int> (spectrogramRows, -1));
    std::vector<int> frameStep (static_cast<size_t> (W), hop);

    for (int k = 0; k < W; ++k)
    {
        auto& plan = plans[static_cast<size_t> (k)];
        const int x = adaptive ? detail::multiWindowLength (base, k, 4, 1 << h) : base;
        const int order = detail::windowFftOrder (x, adaptive);

        plan.length = x;
        plan.order = order;
        plan.fftLength = 1 << order;
        // An eighth of the window, but no more than 24 base hops and no less than one. With hop
        // 64, a window of 610 samples steps by 76 and one of 32768 by 1536 rather than 4096.
        if (mode != SpectrogramMode::LongWindow)
            frameStep[static_cast<size_t> (k)] = std::max (std::min (x / 8, 24 * hop), hop);

        for (int b = 0; b < spectrogramRows; ++b)
        {
            // Rounding outwards keeps both neighbours of each fractional index: 3.63 and 18.43
            // make windows 3 to 19 serve the band.
            const bool served =
                !adaptive || (std::floor (shortIndex[static_cast<size_t> (b)]) <= k &&
                              k <= std::min<double> (W - 1, std::ceil (longIndex[static_cast<size_t> (b)])));
            if (served)
            {
                // Taken before addBand, so that it is the index the new band receives.
                slotOf[static_cast<size_t> (k)][static_cast<size_t> (b)] = static_cast<int> (plan.bands.size());
                plan.addBand (b, bandLo[static_cast<size_t> (b)], bandHi[static_cast<size_t> (b)], rate);
            }
        }
        if (!plan.bands.empty())
            plan.finalise (u, C);
    }

    // Frames of every window, column-aligned ranges in parallel.
    detail::WorkerTeam team (4, columns >= 64 && F * C >= 16384);
    // Caches, scratch and value rows below are indexed by slot, so their number follows the team's
    // real size and not the requested one.
    const int slots = team.getSize();
    std::vector<detail::FftCache> ffts (static_cast<size_t> (slots));
    std::vector<SpectralFftWorkerScratch> scratch (static_cast<size_t> (slots));
    std::vector<std::vector<double>> bandValues (static_cast<size_t> (slots));

    // A mono capture has no channel 1 to ask for, so the second entry repeats channel 0.
    const float* channelPointers[2] = {capture.getReadPointer (0), capture.getReadPointer (C > 1 ? 1 : 0)};
    SpectralSampleSource source{channelPointers, C, 0, F};

    std::vector<std::vector<float>> tables (static_cast<size_t> (W));

    for (int k = 0; k < W; ++k)
    {
        const auto& plan = plans[static_cast<size_t> (k)];
        if (plan.bands.empty())
            continue;

        const std::int64_t step = frameStep[static_cast<size_t> (k)];
        // The last centre, (Q - 1) * step, still lies inside the capture.
        const std::int64_t Q = (F - 1) / step + 1;
        const auto rows = plan.bands.size();
        auto& table = tables[static_cast<size_t> (k)];
        table.assign (rows * static_cast<size_t> (columns), -120.0f);
        // Holds the centre of the last frame in each column; -1 marks a column without frames for
        // the lookup.
        std::vector<int> columnSample (static_cast<size_t> (columns), -1);

        // With 480000 samples, 2048 columns and step 64, frames 0 to 3 fall in column 0 and frame
        // 4 in column 1. The limit guards the last column.
        auto col = [&] (std::int64_t i) { return std::min<std::int64_t> (columns - 1, i * step * columns / F); };
        // Several column-aligned ranges per slot, handed out one at a time: a slot that is
        // held up (a busy machine) no longer keeps the others waiting at the end of a window.
        const auto ranges = detail::splitWindowRangesByColumn (Q, Q < 4 * slots ? 1 : 8 * slots, col);

        // Done for each window before its frames run, because window and transform lengths change
        // with k.
        for (int s = 0; s < slots; ++s)
        {
            plan.prepare (scratch[static_cast<size_t> (s)]);
            bandValues[static_cast<size_t> (s)].resize (rows);
        }

        team.parallelFor (static_cast<int> (ranges.size()),
                          [&] (int index, int slot)
                          {
                              const auto& range = ranges[static_cast<size_t> (index)];
                              auto& fft = ffts[static_cast<size_t> (slot)].get (plan.order);
                              auto& sc = scratch[static_cast<size_t> (slot)];
                              double* values = bandValues[static_cast<size_t> (slot)].data();

                              for (std::int64_t i = range.begin; i < range.end; ++i)
                              {
                                  const std::int64_t centre = i * step;
                                  // Frames are centred on their sample, so the first ones begin
                                  // before sample 0.
                                  plan.analyseFrame (source, centre - plan.length / 2, inverseU, fft, sc, values);
                                  const auto c = static_cast<size_t> (col (i));
                                  columnSample[c] = static_cast<int> (
                                      std::min<std::int64_t> (centre, std::numeric_limits<int>::max()));
                                  for (size_t r = 0; r < rows; ++r)
                                  {
                                      // Several frames in one column keep their loudest level.
                                      // This update and the one of columnSample need no lock,
                                      // because a column belongs to a single range.
                                      float& cell = table[r * static_cast<size_t> (columns) + c];
                                      cell = std::max (cell, static_cast<float> (values[r]));
                                  }
                              }
                          });

        // Columns that no frame reached take values between their neighbours.
        const auto lookup = buildSpectrogramTimeLookup (columnSample, frames, columns);
        // Must follow the join above. Gaps are common for long windows: a step of 1536 over 48000
        // samples in 750 columns reaches only every 24th column.
        detail::fillColumnsFromLookup (table.data(), rows, columns, lookup);
        if (!adaptive)
            for (size_t r = 0; r < rows; ++r)
                std::copy_n (table.data() + r * static_cast<size_t> (columns), columns,
                             result.levels.begin() + static_cast<std::ptrdiff_t> (plan.bands[r].band) * columns);
    }

    if (adaptive)
    {
        // Valid only where serves is true; a slot of -1 would index far outside the table.
        auto cell = [&] (int k, int b, int c) -> float
        {
            const int slot = slotOf[static_cast<size_t> (k)][static_cast<size_t> (b)];
            return tables[static_cast<size_t> (k)]
                         [static_cast<size_t> (slot) * static_cast<size_t> (columns) + static_cast<size_t> (c)];
        };
        auto serves = [&] (int k, int b) { return slotOf[static_cast<size_t> (k)][static_cast<size_t> (b)] >= 0; };

        // Short reference: the 2-cycle level of every band.
        std::vector<float> referenceLevel (static_cast<size_t> (spectrogramRows) * static_cast<size_t> (columns));
        std::vector<double> referenceAmplitude (referenceLevel.size());

        team.parallelFor (spectrogramRows,
                          [&] (int b, int)
                          {
                              // An index of 3.63 blends window 3 by 0.37 and window 4 by 0.63, in
                              // dB. The result is stored apart from the tables, because the gate
                              // below also rewrites these short windows when k is at least 1.
                              const double s = shortIndex[static_cast<size_t> (b)];
                              const int k0 = static_cast<int> (std::floor (s));
                              const double t = s - k0;
                              const int k1 = std::min (k0 + 1, W - 1);
                              const bool blend = t > 0.0 && serves (k1, b);
                              for (int c = 0; c < columns; ++c)
                              {
                                  const double r =
                                      blend ? cell (k1, b, c) * t + cell (k0, b, c) * (1.0 - t) : cell (k0, b, c);
                                  const auto at =
                                      static_cast<size_t> (b) * static_cast<size_t> (columns) + static_cast<size_t> (c);
                                  referenceLevel[at] = static_cast<float> (r);
                                  // Levels at the floor become exactly the amplitude of -120 dB
                                  // and skip the power.
                                  referenceAmplitude[at] = r <= -119.9 ? 1e-6 : std::pow (10.0, r / 20.0);
                              }
                          });

        // Gate every long window by the short-window envelope.
        std::vector<detail::SmoothScratch> smooth (static_cast<size_t> (slots));
        for (auto& sc : smooth)
            sc.resize (columns);
        const detail::GateRule rule; // zeros outside the capture, ratios floored at 1e-12

        // Window 0 is left ungated, being the shortest.
        for (int k = 1; k < W; ++k)
        {
            const auto& plan = plans[static_cast<size_t> (k)];
            if (plan.bands.empty())
                continue;

            // In columns, not samples: 32768 samples at 64 samples a column give a half width of
            // 256, and 610 samples give 5. Only half widths up to 12 get a kernel; wider ones pass
            // null, which selects the moving averages.
            const int halfWidth = detail::gateHalfWidth (plan.length, rate, static_cast<double> (F), columns, 1.0e9);
            const auto kernel = halfWidth <= 12 ? detail::blackmanHarrisKernel (halfWidth) : std::vector<double>();
            auto& table = tables[static_cast<size_t> (k)];

            team.parallelFor (static_cast<int> (plan.bands.size()),
                              [&] (int index, int slot)
                              {
                                  const auto& band = plan.bands[static_cast<size_t> (index)];
                                  // The reference is laid out by band for all rows, while the
                                  // table holds only served bands; hence band.band here and
                                  // band.slot below.
                                  const auto offset = static_cast<size_t> (band.band) * static_cast<size_t> (columns);
                                  detail::gateRow (table.data() +
                                                       static_cast<size_t> (band.slot) * static_cast<size_t> (columns),
                                                   referenceAmplitude.data() + offset, referenceLevel.data() + offset,
                                                   columns, halfWidth, kernel.empty() ? nullptr : kernel.data(), rule,
                                                   smooth[static_cast<size_t> (slot)]);
                              });
        }

        // Final level: the smallest of the serving windows between 2 and 26 cycles.
        team.parallelFor (spectrogramRows,
                          [&] (int b, int)
                          {
                              // Taking the minimum lets a component stay strong only where short
                              // and long windows agree. For indices 3.63 and 18.43 it covers both
                              // blends and the whole windows 4 to 18. Every table must have been
                              // gated by now.
                              const double s = shortIndex[static_cast<size_t> (b)];
                              const double l = longIndex[static_cast<size_t> (b)];
                              auto interpolated = [&] (double index, int c)
                              {
                                  const int k0 = static_cast<int> (std::floor (index));
                                  const double t = index - k0;
                                  const double lower = cell (k0, b, c);
                                  // The upper neighbour is read only after the bounds and slot
                                  // checks; the lower one is served for both indices.
                                  if (t <= 0.0 || k0 >= W - 1 || !serves (k0 + 1, b))
                                      return lower;
                                  return cell (k0 + 1, b, c) * t + lower * (1.0 - t);
                              };
                              const int from = static_cast<int> (std::ceil (s));
                              const int to = static_cast<int> (std::floor (l));
                              float* out =
                                  result.levels.data() + static_cast<size_t> (b) * static_cast<size_t> (columns);
                              for (int c = 0; c < columns; ++c)
                              {
                                  double v = std::min (interpolated (s, c), interpolated (l, c));
                                  for (int k = from; k <= to; ++k)
                                      v = std::min (v, static_cast<double> (cell (k, b, c)));
                                  out[c] = static_cast<float> (v);
                              }
                          });
    }

    // Rows above the Nyquist frequency are marked, not measured.
    std::vector<bool> aboveNyquist (spectrogramRows, false);
    // At 48000 Hz the axis runs to 30000 Hz, so rows 0 to 14 lie wholly above 24000 Hz. A row that
    // straddles the limit stays measured. The loop is serial because vector<bool> packs several
    // flags into one byte.
    for (int b = 0; b < spectrogramRows; ++b)
        if (bandLo[static_cast<size_t> (b)] >= rate / 2.0)
        {
            aboveNyquist[static_cast<size_t> (b)] = true;
            std::fill_n (result.levels.begin() + static_cast<std::ptrdiff_t> (b) * columns, columns, -120.0f);
        }

    // Starts at the floor and runs after the fill above, so marked rows can't raise the scale.
    double M = -120.0;
    for (float v : result.levels)
        M = std::max (M, static_cast<double> (v));
    // A maximum of 3.5 dB gives 12 and one of -5 dB gives 0. The range below is therefore at least
    // 120 and can be divided by.
    result.topDb = std::max (0.0, std::ceil (M / 12.0) * 12.0) + 0.0; // never -0

    std::vector<unsigned char> rgb (static_cast<size_t> (spectrogramRows) * static_cast<size_t> (columns) * 3);
    const double range = result.topDb + 120.0;
    for (int b = 0; b < spectrogramRows; ++b)
        for (int c = 0; c < columns; ++c)
        {
            const auto at = static_cast<size_t> (b) * static_cast<size_t> (columns) + static_cast<size_t> (c);
            // Marked rows keep this fixed colour, which tells them apart in the code path from
            // measured rows at -120 dB.
            SpectralRgb colour{48, 56, 74};
            if (!aboveNyquist[static_cast<size_t> (b)])
                colour = spectralRgb ((result.levels[at] + 120.0) / range);
            rgb[3 * at] = colour.red;
            rgb[3 * at + 1] = colour.green;
            rgb[3 * at + 2] = colour.blue;
        }

    // The pixels aren't cleared, because the copy that follows writes each of them.
    result.image = juce::Image (juce::Image::RGB, columns, spectrogramRows, false, juce::SoftwareImageType());
    detail::fillImageRowsFromRgb (result.image, rgb.data(), columns, spectrogramRows);
    return result;
}

} // namespace lab::mobile_analysis
