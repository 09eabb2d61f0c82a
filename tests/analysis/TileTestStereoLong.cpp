// Long ranges take the threaded paths of the stereo and mid/side tiles (cells
// counted on several threads, chunks read ahead of the work); their figures
// must equal a plain frame-by-frame pass over the same samples.
#include "analysis/StereoTiles.h"
#include "tests/analysis/TileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using lab::evidence::renderMidSideWindow;
using lab::evidence::renderStereoWindow;
using lab::test::Recording;
using lab::test::tileFormats;

namespace
{
constexpr int longFrames = 300000; // above the threaded minimum, ten chunks of 32,768 frames

// Two sines with a little deterministic noise, non-finite frames around chunk
// boundaries and frames on the ends of the default axes.
juce::AudioBuffer<float> longStereo()
{
    juce::AudioBuffer<float> b (2, longFrames);
    std::uint32_t state = 12345;
    auto noise = [&]
    {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on each run and
        // platform.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 and subtracting
        // 0.5 gives -0.5 up to just under 0.5. Scaled by 0.2 it adds at most 0.1, so the unplanted
        // samples stay inside -1..1.
        return static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
    };
    for (int i = 0; i < longFrames; ++i)
    {
        b.setSample (0, i, 0.6f * std::sin (0.0031f * static_cast<float> (i)) + 0.2f * noise());
        b.setSample (1, i, 0.5f * std::sin (0.0017f * static_cast<float> (i) + 1.0f) + 0.2f * noise());
    }
    // 32767 ends the first chunk and 32768 starts the second. Odd frames get the NaN on the right
    // and even ones on the left, so a check of one channel alone would miss some. With the
    // infinity below, five frames are non-finite.
    for (int i : {32767, 32768, 65539, 200000})
        b.setSample (i % 2, i, std::nanf (""));
    b.setSample (1, 100001, INFINITY);
    b.setSample (0, 5, 1.0f), b.setSample (1, 5, -1.0f);  // side exactly 1
    b.setSample (0, 6, -1.0f), b.setSample (1, 6, -1.0f); // mid exactly -1
    return b;
}

// What the tile must report, from one pass in frame order. `finite` includes frames outside the
// axes, `plotted` leaves them out, so the cells add up to `plotted`.
struct StereoReference
{
    std::vector<int> cells;
    std::int64_t finite = 0, plotted = 0, nonfinite = 0;
    double correlation = 0.0;
};

// Expects two channels that vary and at least one finite frame, since the frame count and the
// product of the deviations are divisors below.
StereoReference stereoReference (const juce::AudioBuffer<float>& b, double xMin, double xMax, double yMin, double yMax,
                                 int side)
{
    StereoReference ref;
    ref.cells.assign (static_cast<size_t> (side * side), 0);
    double sumL = 0, sumR = 0, sumL2 = 0, sumR2 = 0, sumLR = 0;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float lf = b.getSample (0, i), rf = b.getSample (1, i);
        if (!std::isfinite (lf) || !std::isfinite (rf))
        {
            ++ref.nonfinite;
            continue;
        }
        const double l = lf, r = rf;
        ++ref.finite;
        // Summed before the axis test, so the correlation covers finite frames outside the axes
        // too and doesn't change with the zoom.
        sumL += l, sumR += r, sumL2 += l * l, sumR2 += r * r, sumLR += l * r;
        const double m = (l + r) / 2.0, s = (l - r) / 2.0;
        if (s < xMin || s > xMax || m < yMin || m > yMax)
            continue;
        // With 64 cells over -1..1, s = 0.25 gives 1.25 / 2 * 64 = 40. The upper end gives 64, one
        // past the row, so it is moved to the last column; the clamp catches rounding near the
        // ends.
        const int column =
            s == xMax ? side - 1
                      : std::clamp (static_cast<int> (std::floor ((s - xMin) / (xMax - xMin) * side)), 0, side - 1);
        // Counted down from yMax, so here the lower end is the one that needs the last row: m =
        // 0.25 gives 0.75 / 2 * 64 = 24.
        const int row =
            m == yMin ? side - 1
                      : std::clamp (static_cast<int> (std::floor ((yMax - m) / (yMax - yMin) * side)), 0, side - 1);
        ++ref.cells[static_cast<size_t> (row * side + column)];
        ++ref.plotted;
    }
    const auto f = static_cast<double> (ref.finite);
    const double meanL = sumL / f, meanR = sumR / f;
    // Rounding can make a variance slightly negative, which the square root must not see, or push
    // the quotient just past 1, which the clamp below takes back.
    const double d = std::sqrt (std::max (sumL2 / f - meanL * meanL, 0.0) * std::max (sumR2 / f - meanR * meanR, 0.0));
    ref.correlation = std::clamp ((sumLR / f - meanL * meanR) / d, -1.0, 1.0);
    return ref;
}
} // namespace

TEST (TileTestStereoLong, ThreadedStereoTileEqualsOnePlainPass)
{
    const auto b = longStereo();
    Recording r (b, 48000.0);
    struct Axes
    {
        double xMin, xMax, yMin, yMax;
        int side;
    };
    // Power-of-two spans (divided by multiplying) and others (divided).
    for (const auto& a : {Axes{-1, 1, -1, 1, 64}, Axes{-0.6, 0.7, -0.9, 0.45, 200}, Axes{-0.5, 0.5, 0, 1, 512}})
    {
        // The three cases differ in side, so this number is enough to tell which axes failed.
        SCOPED_TRACE (a.side);
        const auto ref = stereoReference (b, a.xMin, a.xMax, a.yMin, a.yMax, a.side);
        const auto fromMemory = renderStereoWindow (tileFormats(), r.wav, r.summary, a.xMin, a.xMax, a.yMin, a.yMax, 0,
                                                    longFrames, a.side, {});
        const auto fromFile = renderStereoWindow (tileFormats(), r.wav, r.fromFile(), a.xMin, a.xMax, a.yMin, a.yMax, 0,
                                                  longFrames, a.side, {});
        for (const auto* t : {&fromMemory, &fromFile})
        {
            ASSERT_TRUE (t->valid);
            EXPECT_EQ (t->cellCounts, ref.cells);
            EXPECT_EQ (t->finiteFrames, ref.finite);
            EXPECT_EQ (t->plottedFrames, ref.plotted);
            EXPECT_EQ (t->nonfiniteFrames, ref.nonfinite);
            ASSERT_TRUE (t->correlationValid);
            // Allows four units in the last place against the reference. The two sources are held
            // to identical bytes further down.
            EXPECT_DOUBLE_EQ (t->correlation, ref.correlation);
        }
        // Both sources give the same tile, to the bit.
        EXPECT_EQ (fromMemory.rgb, fromFile.rgb);
        EXPECT_EQ (fromMemory.maxCellCount, fromFile.maxCellCount);
        EXPECT_EQ (std::memcmp (&fromMemory.correlation, &fromFile.correlation, sizeof (double)), 0);
    }
}

TEST (TileTestStereoLong, ThreadedMidSideTileEqualsOnePlainPass)
{
    const auto b = longStereo();
    Recording r (b, 48000.0);
    // 300,000 / 1280 is 234.375, so columns differ in size: column 0 takes frames 0 to 234, which
    // is 235 frames, and column 1 takes 235 to 468, which is 234.
    const int B = 1280;
    std::vector<double> m2 (B, 0.0), s2 (B, 0.0);
    std::vector<float> mPeak (B, 0.0f), sPeak (B, 0.0f);
    std::vector<std::int64_t> n (B, 0);
    double totalM2 = 0, totalS2 = 0;
    std::int64_t finite = 0;
    for (std::int64_t k = 0; k < longFrames; ++k)
    {
        const float lf = b.getSample (0, static_cast<int> (k)), rf = b.getSample (1, static_cast<int> (k));
        if (!std::isfinite (lf) || !std::isfinite (rf))
            continue;
        const auto i = static_cast<size_t> (std::clamp<std::int64_t> (k * B / longFrames, 0, B - 1));
        // Widened to double before adding, so the sum isn't rounded to float first.
        const double m = (static_cast<double> (lf) + rf) / 2.0, s = (static_cast<double> (lf) - rf) / 2.0;
        m2[i] += m * m, s2[i] += s * s, ++n[i];
        // Peaks are compared exactly later, so the double is narrowed to float before the maximum
        // is taken.
        mPeak[i] = std::max (mPeak[i], static_cast<float> (std::abs (m)));
        sPeak[i] = std::max (sPeak[i], static_cast<float> (std::abs (s)));
        // Kept apart from the columns because these hold unequal frame counts; averaging their
        // levels would not give the level of the whole range.
        totalM2 += m * m, totalS2 += s * s, ++finite;
    }

    const auto fromMemory = renderMidSideWindow (tileFormats(), r.wav, r.summary, 0, longFrames, B, {});
    const auto fromFile = renderMidSideWindow (tileFormats(), r.wav, r.fromFile(), 0, longFrames, B, {});
    for (const auto* t : {&fromMemory, &fromFile})
    {
        ASSERT_TRUE (t->valid);
        ASSERT_EQ (t->midLevel.size(), static_cast<size_t> (B));
        EXPECT_EQ (t->midPeak, mPeak);
        EXPECT_EQ (t->sidePeak, sPeak);
        for (size_t i = 0; i < static_cast<size_t> (B); ++i)
        {
            // Guards the divisions below. Five dropped frames cannot empty a column of 234.
            ASSERT_GT (n[i], 0);
            EXPECT_FLOAT_EQ (t->midLevel[i], static_cast<float> (std::sqrt (m2[i] / static_cast<double> (n[i]))));
            EXPECT_FLOAT_EQ (t->sideLevel[i], static_cast<float> (std::sqrt (s2[i] / static_cast<double> (n[i]))));
        }
        EXPECT_DOUBLE_EQ (t->midDb, 20.0 * std::log10 (std::sqrt (totalM2 / static_cast<double> (finite))));
        EXPECT_DOUBLE_EQ (t->sideDb, 20.0 * std::log10 (std::sqrt (totalS2 / static_cast<double> (finite))));
    }
    // Levels from memory and from the file must match exactly, although both may differ from the
    // reference by a few units in the last place.
    EXPECT_EQ (fromMemory.midLevel, fromFile.midLevel);
    EXPECT_EQ (fromMemory.sideLevel, fromFile.sideLevel);
    EXPECT_EQ (std::memcmp (&fromMemory.midDb, &fromFile.midDb, sizeof (double)), 0);
    EXPECT_EQ (std::memcmp (&fromMemory.sideDb, &fromFile.sideDb, sizeof (double)), 0);
}

TEST (TileTestStereoLong, CancelDuringAThreadedReadStopsEveryHelper)
{
    Recording r (longStereo(), 48000.0);
    const auto disk = r.fromFile();
    // The first, a middle and the last of the ten chunk polls, so a cancel is tried with no chunk,
    // some chunks and nearly the whole range behind it.
    for (int at : {1, 4, 10})
    {
        // A plain int, so the test relies on the callback not being run by two threads at once.
        // Ending exactly at `at` shows that polling stops with the cancel.
        int polls = 0;
        EXPECT_FALSE (renderStereoWindow (tileFormats(), r.wav, disk, -1, 1, -1, 1, 0, longFrames, 128,
                                          [&] { return ++polls == at; })
                          .valid);
        EXPECT_EQ (polls, at);
        polls = 0;
        EXPECT_FALSE (
            renderMidSideWindow (tileFormats(), r.wav, disk, 0, longFrames, 128, [&] { return ++polls == at; }).valid);
        EXPECT_EQ (polls, at);
    }
}
