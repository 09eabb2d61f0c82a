/*
 * Renders a chosen time and frequency window of a recording as levels and packed RGB rows.
 * Settings are clamped first, then each row is assigned the windows around its 2-cycle and
 * 26-cycle indices, samples are taken from memory or read frame by frame, and each window fills a
 * table. The short windows give a reference envelope, which gates the long ones, and the gated
 * long windows alone supply the picture. Cancellation is polled between and inside these stages
 * and discards the tile. Scale and amplitude come from the summary, so tiles of one recording
 * share them.
 */
#include "analysis/SpectrogramTile.h"

#include "analysis/AnalysisNumbers.h"
#include "analysis/SlotFfts.h"
#include "analysis/SpectralColour.h"
#include "analysis/SpectralRanges.h"
#include "analysis/SpectralWindowPlan.h"
#include "analysis/Spectrogram.h"
#include "analysis/SpectrogramCore.h"
#include "analysis/WindowReader.h"
#include "analysis/WorkerTeam.h"
#include "engine/RecordingFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace lab::evidence
{

namespace
{
using mobile_analysis::detail::SpectralFftWorkerScratch;
using mobile_analysis::detail::SpectralSampleSource;
using mobile_analysis::detail::SpectralWindowPlan;

} // namespace

// Returns the default tile on bad input, an unreadable file or cancellation; valid is set only on
// the last step. cancel may be empty. It is also called from the worker slots, so it must tolerate
// calls from several threads at once.
SpectrogramTile renderSpectrogramWindow (juce::AudioFormatManager& formats, const juce::File& file,
                                         const SourceSummary& summary, std::int64_t start, std::int64_t count,
                                         double minimumHz, double maximumHz, int width, int height, bool linear,
                                         const std::function<bool()>& cancel, const SpectrogramRenderOptions& options)
{
    const SpectrogramTile invalid;
    const double rate = summary.sampleRate;
    if (!summary.valid || !mobile_analysis::usableRate (rate))
        return invalid;

    const std::int64_t F = summary.frames;
    // Channels past the second are ignored.
    const int C = std::min (summary.channels, 2);
    if (C < 1 || F < 1)
        return invalid;

    // Source: the decoded copy, else the file.
    const auto* decoded = summary.decoded.get();
    const bool useDecoded = decodedHolds (summary, C);
    // Declared ahead of the WindowReader that is built on it, so it is destroyed after it.
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (!useDecoded)
    {
        reader = openRecordingFile (formats, file);
        if (reader == nullptr)
            return invalid;
    }

    SpectrogramTile tile;
    tile.preview = options.preview;
    tile.linear = linear;
    tile.sampleRate = rate;
    tile.nyquistHz = rate / 2.0;
    tile.topDb = summary.levelTopDb;

    // Leaves at least one sample inside the recording: with 1000 frames, start 990 and count 50
    // give a count of 10, and a count of 0 or less becomes 1.
    tile.start = std::clamp<std::int64_t> (start, 0, std::max<std::int64_t> (F, 1) - 1);
    tile.count = count <= 0 ? 1 : std::min (count, F - tile.start);

    const double D = std::max (rate / 2.0, 30000.0);
    // NaN needs its own test because clamp would hand it on. Staying 10 Hz below the top leaves
    // room for the smallest span.
    tile.minimumHz = std::isnan (minimumHz) ? 0.0 : std::clamp (minimumHz, 0.0, D - 10.0);
    tile.maximumHz = std::min (maximumHz, D);
    // The negated comparison also catches a NaN maximum, as well as one below or too near the
    // minimum.
    if (!(tile.maximumHz >= tile.minimumHz + 10.0))
        tile.maximumHz = tile.minimumHz + 10.0;

    // Windows per octave: four for the full picture, two for the preview, which roughly halves the
    // number of window lengths.
    int s = 4;
    if (options.preview)
    {
        // A preview has about half the requested size: width 800 gives 400 columns, and widths
        // under 320 give 160.
        tile.columns = width < 320 ? 160 : std::min (width / 2, 480);
        tile.rows = height < 220 ? 110 : std::min (height / 2, 224);
        s = 2;
    }
    else
    {
        tile.columns = std::clamp (width, 64, 1280);
        tile.rows = std::clamp (height, 64, 512);
    }
    const int columns = tile.columns;
    const int rows = tile.rows;

    // Windows.
    const int Y = static_cast<int> (std::lround (std::log2 (rate / 93.75)));
    // The same choice as the adaptive mode in makeSpectrogram: 48000 Hz gives g = 9 and h = 15, so
    // 25 windows from 512 to 32768 samples, or 13 in a preview.
    const int f = std::max (Y, 8);
    const int g = std::min (f, 13);
    const int h = std::min (f, 11) + 6;
    const int base = 1 << g;
    const int W = s * (h - g) + 1;
    tile.baseWindow = base;
    tile.largestWindow = 1 << h;
    tile.binSpacingHz = rate / tile.largestWindow;
    // Provisional; replaced by the real step if window 0 serves a row.
    tile.hop = base / 8;

    std::vector<SpectralWindowPlan> plans (static_cast<size_t> (W));
    for (int k = 0; k < W; ++k)
    {
        auto& plan = plans[static_cast<size_t> (k)];
        plan.length = mobile_analysis::detail::multiWindowLength (base, k, s, 1 << h);
        plan.order = mobile_analysis::detail::windowFftOrder (plan.length, true);
        plan.fftLength = 1 << plan.order;
    }

    // Rows, the cycle rule and the windows serving each row.
    const double A = std::log1p (tile.minimumHz / 20.0);
    const double B = std::log1p (tile.maximumHz / 20.0);
    // y runs from 0 at minimumHz to 1 at maximumHz on either axis. The logarithmic form adds 20 Hz
    // before taking logs, so it can start at 0 Hz.
    auto frequencyAt = [&] (double y)
    { return linear ? tile.minimumHz + y * (tile.maximumHz - tile.minimumHz) : 20.0 * std::expm1 (A + y * (B - A)); };
    // The cycle rule divides by the row's centre, so centres near 0 Hz are raised to this value,
    // 20 Hz at a rate of 48000.
    const double floorHz = std::min (rate / 4.0, std::max (rate / tile.largestWindow, 20.0));

    std::vector<double> shortIndex (static_cast<size_t> (rows), 0.0), longIndex (static_cast<size_t> (rows), 0.0);
    // The row of r in the table of window k, or -1 where the window doesn't serve it.
    std::vector<std::vector<int>> slotOf (static_cast<size_t> (W), std::vector<int> (static_cast<size_t> (rows), -1));
    std::vector<std::vector<char>> gates (static_cast<size_t> (W), std::vector<char> (static_cast<size_t> (rows), 0));
    std::vector<char> servedRow (static_cast<size_t> (rows), 0);

    {
        // Needed only until the plans are built; slotOf carries the same facts afterwards.
        std::vector<std::vector<char>> serves (static_cast<size_t> (W),
                                               std::vector<char> (static_cast<size_t> (rows), 0));
        std::vector<double> lower (static_cast<size_t> (rows)), upper (static_cast<size_t> (rows));
        for (int r = 0; r < rows; ++r)
        {
            const auto ri = static_cast<size_t> (r);
            lower[ri] = frequencyAt (std::clamp (1.0 - (r + 1.0) / rows, 0.0, 1.0));
            upper[ri] = frequencyAt (std::clamp (1.0 - static_cast<double> (r) / rows, 0.0, 1.0));
            const double centre = std::sqrt ((lower[ri] + 20.0) * (upper[ri] + 20.0)) - 20.0;
            const double fc = std::max (centre, floorHz);
            longIndex[ri] = mobile_analysis::detail::cycleWindowIndex (s, 26.0, rate, fc, base, W);
            shortIndex[ri] = mobile_analysis::detail::cycleWindowIndex (s, 2.0, rate, fc, base, W);
            // Rows wholly above the Nyquist frequency get no windows and stay at -120 dB to the
            // end.
            if (lower[ri] >= tile.nyquistHz)
                continue;

            servedRow[ri] = 1;
            // Marks the whole windows on either side of a fractional index. At 100 Hz and 48000 Hz
            // the indices 3.63 and 18.43 mark windows 3, 4, 18 and 19; those in between aren't
            // computed, unlike in makeSpectrogram. Only the long pair is flagged for gating, as
            // the short pair supplies the reference.
            auto mark = [&] (double index, bool gate)
            {
                const int k0 = static_cast<int> (std::floor (index));
                serves[static_cast<size_t> (k0)][ri] = 1;
                if (gate)
                    gates[static_cast<size_t> (k0)][ri] = 1;
                if (index - k0 > 0.0 && k0 < W - 1)
                {
                    serves[static_cast<size_t> (k0 + 1)][ri] = 1;
                    if (gate)
                        gates[static_cast<size_t> (k0 + 1)][ri] = 1;
                }
            };
            mark (shortIndex[ri], false);
            mark (longIndex[ri], true);
        }

        for (int k = 0; k < W; ++k)
        {
            auto& plan = plans[static_cast<size_t> (k)];
            // Adding bands in rising row order while noting the size beforehand keeps slotOf in
            // step with plan.bands.
            for (int r = 0; r < rows; ++r)
                if (serves[static_cast<size_t> (k)][static_cast<size_t> (r)])
                {
                    slotOf[static_cast<size_t> (k)][static_cast<size_t> (r)] = static_cast<int> (plan.bands.size());
                    plan.addBand (r, lower[static_cast<size_t> (r)],
                                  std::min (upper[static_cast<size_t> (r)], tile.nyquistHz), rate);
                }
            if (!plan.bands.empty())
                plan.finalise (summary.amplitudeScale, C);
        }
    }

    // Samples in memory where possible.
    int margin = base / 2;
    // Half the longest window in use, so that frames centred on the first and last samples find
    // their neighbours in the preload.
    for (const auto& plan : plans)
        if (!plan.bands.empty())
            margin = std::max (margin, plan.length / 2);

    std::unique_ptr<detail::WindowReader> windows;
    SpectralSampleSource memory;
    const float* channelPointers[2] = {};
    bool inMemory = false;

    if (useDecoded)
    {
        channelPointers[0] = decoded->samples.getReadPointer (0);
        channelPointers[1] = decoded->samples.getReadPointer (C > 1 ? 1 : 0);
        // The decoded copy starts at sample 0 of the recording, while a preload starts at its own
        // offset. Passing that start lets the frame loop use recording positions for both.
        memory = {channelPointers, C, 0, decoded->samples.getNumSamples()};
        inMemory = true;
    }
    else
    {
        windows = std::make_unique<detail::WindowReader> (*reader, F, C);
        const std::int64_t from = std::max<std::int64_t> (0, tile.start - margin);
        const std::int64_t to = std::min<std::int64_t> (tile.start + tile.count + margin, F);
        // When this returns false without cancellation, inMemory stays false and each frame is
        // read from the file.
        if (windows->preloadIfSmall (from, to - from, cancel))
        {
            const auto& preload = windows->getPreload();
            channelPointers[0] = preload.getReadPointer (0);
            channelPointers[1] = preload.getReadPointer (C > 1 ? 1 : 0);
            memory = {channelPointers, C, windows->getPreloadStart(), preload.getNumSamples()};
            inMemory = true;
        }
    }
    if (cancel && cancel())
        return invalid;

    auto* bank = options.fftBank;
    // File reading uses one slot because all frames would share windows and readBuffer. With a
    // bank, the request doesn't exceed the number of its caches.
    const int requested = inMemory ? (bank != nullptr ? std::min (4, bank->cacheCount()) : 4) : 1;
    mobile_analysis::detail::WorkerTeam team (requested, inMemory && columns * rows >= 16000);
    const int slots = team.getSize();
    mobile_analysis::detail::SlotFfts ffts (bank, slots);
    std::vector<SpectralFftWorkerScratch> scratch (static_cast<size_t> (slots));
    std::vector<std::vector<double>> bandValues (static_cast<size_t> (slots));
    juce::AudioBuffer<float> readBuffer;
    // Atomic, since several slots may set it.
    std::atomic<bool> cancelled{false};

    const double inverseU = 1.0 / summary.amplitudeScale;
    const std::int64_t hop0 = base / 8;
    // q is whole samples per column and c the largest number of frames for a window. For 480000
    // samples in 800 columns, c is 1600 and minimumStep, a division rounded up, is 300. This
    // bounds the work however long the view is.
    const std::int64_t q = tile.count / columns;
    const std::int64_t c = options.preview ? columns : 2 * columns;
    const std::int64_t minimumStep = std::max<std::int64_t> (1, (tile.count - 1 + c) / c);

    std::vector<std::vector<float>> tables (static_cast<size_t> (W));

    for (int k = 0; k < W; ++k)
    {
        const auto& plan = plans[static_cast<size_t> (k)];
        if (plan.bands.empty())
            continue;
        if (cancel && cancel())
            return invalid;

        // a is the coarsest step wanted: an eighth of the window, at most three base lengths.
        // Zoomed in, q and other allow finer steps, down to one sample for window 0. With base
        // 512, q = 600 and a full picture, 32768 samples give a = 1536 and other = 1024, so the
        // step is 1024. Window 0 would take 64, but minimumStep raises it to 300.
        const double a = std::max<double> (hop0, std::min (plan.length / 8.0, 3.0 * base));
        const double other = k == 0 ? 1.0 : plan.length / (options.preview ? 16.0 : 32.0);
        const auto step = std::max<std::int64_t> (
            minimumStep, std::max<std::int64_t> (
                             1, static_cast<std::int64_t> (std::trunc (std::min (a, std::max<double> (q, other))))));
        if (k == 0)
            tile.hop = static_cast<int> (std::min<std::int64_t> (step, std::numeric_limits<int>::max()));

        const std::int64_t Q = (tile.count - 1) / step + 1;
        const auto bands = plan.bands.size();
        auto& table = tables[static_cast<size_t> (k)];
        table.assign (bands * static_cast<size_t> (columns), -120.0f);
        // -1 marks a column that no frame has reached.
        std::vector<int> columnSample (static_cast<size_t> (columns), -1);
        const double perFrame = static_cast<double> (columns) / static_cast<double> (tile.count);
        auto col = [&] (std::int64_t i)
        {
            // Positions count from the start of the tile, and rounding in double could touch the
            // right edge, hence the clamp.
            return std::clamp<std::int64_t> (
                static_cast<std::int64_t> (std::floor (static_cast<double> (i * step) * perFrame)), 0, columns - 1);
        };
        // Ranges are cut at column borders, so that slots write their cells and columnSample
        // entries without a lock. Very few frames stay in one range.
        const auto ranges = mobile_analysis::detail::splitWindowRangesByColumn (Q, Q >= 4 * slots ? slots : 1, col);
        // Buffers are set up again for every window, because lengths and band counts differ.
        for (int sl = 0; sl < slots; ++sl)
        {
            plan.prepare (scratch[static_cast<size_t> (sl)]);
            bandValues[static_cast<size_t> (sl)].resize (bands);
        }

        team.parallelFor (static_cast<int> (ranges.size()),
                          [&] (int index, int slot)
                          {
                              const auto& range = ranges[static_cast<size_t> (index)];
                              auto& fft = ffts.get (slot, plan.order);
                              auto& sc = scratch[static_cast<size_t> (slot)];
                              double* values = bandValues[static_cast<size_t> (slot)].data();

                              for (std::int64_t i = range.begin; i < range.end; ++i)
                              {
                                  // Polling every eighth frame keeps the cost low. The return ends
                                  // only this range; others notice by polling themselves, and the
                                  // check after the join discards the tile.
                                  if ((i - range.begin) % 8 == 0 && cancel && cancel())
                                  {
                                      cancelled = true;
                                      return;
                                  }
                                  const std::int64_t centre = tile.start + i * step;
                                  // Can be negative near the start of the recording.
                                  const std::int64_t first = centre - plan.length / 2;
                                  if (inMemory)
                                  {
                                      plan.analyseFrame (memory, first, inverseU, fft, sc, values);
                                  }
                                  else
                                  {
                                      windows->readWindow (centre, plan.length, readBuffer);
                                      const float* read[2] = {readBuffer.getReadPointer (0),
                                                              readBuffer.getReadPointer (C > 1 ? 1 : 0)};
                                      // The buffer was read for this frame alone, so its source
                                      // starts at first.
                                      const SpectralSampleSource window{read, C, first, plan.length};
                                      plan.analyseFrame (window, first, inverseU, fft, sc, values);
                                  }

                                  const auto column = static_cast<size_t> (col (i));
                                  // Relative to the tile, matching the tile.count given to the
                                  // lookup below.
                                  columnSample[column] = static_cast<int> (
                                      std::min<std::int64_t> (i * step, std::numeric_limits<int>::max()));
                                  for (size_t r = 0; r < bands; ++r)
                                  {
                                      float& cell = table[r * static_cast<size_t> (columns) + column];
                                      // The loudest of the frames that share a column wins.
                                      cell = std::max (cell, static_cast<float> (values[r]));
                                  }
                              }
                          });

        if (cancelled || (cancel && cancel()))
            return invalid;

        // The lookup takes its length as int, so longer views go without the fill.
        if (tile.count <= std::numeric_limits<int>::max())
        {
            const auto lookup =
                mobile_analysis::buildSpectrogramTimeLookup (columnSample, static_cast<int> (tile.count), columns);
            mobile_analysis::detail::fillColumnsFromLookup (table.data(), bands, columns, lookup);
        }
    }

    // Tests k as well, so callers may ask for the neighbour of the last window. cell makes no such
    // test and needs a served row.
    auto serves = [&] (int k, int r)
    { return k >= 0 && k < W && slotOf[static_cast<size_t> (k)][static_cast<size_t> (r)] >= 0; };
    auto cell = [&] (int k, int r, int column) -> float
    {
        return tables[static_cast<size_t> (k)]
                     [static_cast<size_t> (slotOf[static_cast<size_t> (k)][static_cast<size_t> (r)]) *
                          static_cast<size_t> (columns) +
                      static_cast<size_t> (column)];
    };

    // Reference amplitudes from the 2-cycle windows.
    std::vector<double> reference (static_cast<size_t> (rows) * static_cast<size_t> (columns), 1e-6);
    // Levels are blended in dB before the conversion to amplitude. The rows that return early keep
    // 1e-6, which is -120 dB, and no gate reads them.
    team.parallelFor (rows,
                      [&] (int r, int)
                      {
                          if (!servedRow[static_cast<size_t> (r)])
                              return;
                          const double si = shortIndex[static_cast<size_t> (r)];
                          const int k0 = static_cast<int> (std::floor (si));
                          const double t = si - k0;
                          const bool blend = t > 0.0 && serves (k0 + 1, r);
                          double* out = reference.data() + static_cast<size_t> (r) * static_cast<size_t> (columns);
                          for (int column = 0; column < columns; ++column)
                          {
                              const double level = blend
                                                       ? cell (k0, r, column) * (1.0 - t) + cell (k0 + 1, r, column) * t
                                                       : cell (k0, r, column);
                              out[column] = std::pow (10.0, level / 20.0);
                          }
                      });

    // Gate the long windows by the smoothed short-window envelope.
    std::vector<mobile_analysis::detail::SmoothScratch> smooth (static_cast<size_t> (slots));
    // One set per slot, sized before the gate runs, because gateRow writes through raw pointers.
    for (auto& sc : smooth)
        sc.resize (columns);
    // Ends repeat the nearest value, and no cap at the reference.
    const mobile_analysis::detail::GateRule rule{false, 1e-5, 0.0};
    // Window 0 is never gated, even where it serves as the long window of a high row.
    for (int k = 1; k < W; ++k)
    {
        // A compact list gives the team only rows with work to do.
        std::vector<int> gated;
        for (int r = 0; r < rows; ++r)
            if (gates[static_cast<size_t> (k)][static_cast<size_t> (r)] && serves (k, r))
                gated.push_back (r);
        if (gated.empty())
            continue;
        if (cancel && cancel())
            return invalid;

        const auto& plan = plans[static_cast<size_t> (k)];
        // Limited to the tile's width, because a strongly zoomed view can be far shorter than the
        // window. In a view of 480000 samples and 800 columns, 32768 samples give 27.3, so 28,
        // which is above 12 and selects the moving averages.
        const int halfWidth = mobile_analysis::detail::gateHalfWidth (
            plan.length, rate, static_cast<double> (tile.count), columns, static_cast<double> (columns));
        const auto kernel =
            halfWidth <= 12 ? mobile_analysis::detail::blackmanHarrisKernel (halfWidth) : std::vector<double>();
        auto& table = tables[static_cast<size_t> (k)];

        team.parallelFor (static_cast<int> (gated.size()),
                          [&] (int index, int slot)
                          {
                              const auto r = static_cast<size_t> (gated[static_cast<size_t> (index)]);
                              const auto slotRow = static_cast<size_t> (slotOf[static_cast<size_t> (k)][r]);
                              // reference is indexed by tile row and the table by slot. The null
                              // argument switches off the cap.
                              mobile_analysis::detail::gateRow (
                                  table.data() + slotRow * static_cast<size_t> (columns),
                                  reference.data() + r * static_cast<size_t> (columns), nullptr, columns, halfWidth,
                                  kernel.empty() ? nullptr : kernel.data(), rule, smooth[static_cast<size_t> (slot)]);
                          });
    }

    // Levels from the 26-cycle windows, coloured on the recording's scale.
    tile.levels.assign (static_cast<size_t> (rows) * static_cast<size_t> (columns), -120.0f);
    // Sized before the parallel loop, in which each row writes only its own stretch of both
    // buffers.
    tile.rgb.resize (tile.levels.size() * 3);
    // Never below 1, so an unusual top level from the summary can't cause a division by zero or
    // flip the scale.
    const double range = std::max (tile.topDb + 120.0, 1.0);
    team.parallelFor (
        rows,
        [&] (int r, int)
        {
            float* out = tile.levels.data() + static_cast<size_t> (r) * static_cast<size_t> (columns);
            // A blend of the two gated long windows, with no minimum over shorter ones. An index
            // of 18.43 takes 0.57 of window 18 and 0.43 of window 19.
            if (servedRow[static_cast<size_t> (r)])
            {
                const double l = longIndex[static_cast<size_t> (r)];
                const int k0 = static_cast<int> (std::floor (l));
                // At the last window t is 0, so k1 only has to be a valid index.
                const int k1 = std::min (k0 + 1, W - 1);
                const double t = l - k0;
                const bool blend = t > 0.0 && serves (k1, r);
                for (int column = 0; column < columns; ++column)
                    out[column] = blend
                                      ? static_cast<float> (cell (k0, r, column) * (1.0 - t) + cell (k1, r, column) * t)
                                      : cell (k0, r, column);
            }
            unsigned char* px = tile.rgb.data() + static_cast<size_t> (r) * static_cast<size_t> (columns) * 3;
            for (int column = 0; column < columns; ++column)
            {
                // Rows that weren't served pass 0 here and get the colour of the floor, whereas
                // makeSpectrogram paints them in a separate colour.
                const auto colour = mobile_analysis::spectralRgb ((out[column] + 120.0) / range);
                px[3 * column] = colour.red;
                px[3 * column + 1] = colour.green;
                px[3 * column + 2] = colour.blue;
            }
        });

    tile.valid = true;
    return tile;
}

} // namespace lab::evidence
