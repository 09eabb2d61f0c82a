#include "analysis/Spectrogram.h"
#include "analysis/SpectrogramCore.h"
#include "analysis/SpectrogramTile.h"
#include "tests/analysis/TileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lab::mobile_analysis;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 96000;
constexpr int onset = 48000;      // 1.0 s of silence first
constexpr int burstEnd = 62400;   // 0.3 s of a low tone, then silence
constexpr double amplitude = 0.5; // -6.02 dBFS

// A low tone after silence: its row is served by long windows (about 26 cycles, 0.26 s) that
// reach across the onset and the end, so only the short-window gating keeps them sharp.
juce::AudioBuffer<float> lowBurst()
{
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    for (int i = onset; i < burstEnd; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, lab::test::sineSample (100.0, rate, i, amplitude));
    return b;
}

struct Grid
{
    const float* levels;
    int columns;
    int row;
    float at (double seconds) const
    {
        const int c = std::clamp (static_cast<int> (seconds * rate * columns / frames), 0, columns - 1);
        return levels[static_cast<size_t> (row) * static_cast<size_t> (columns) + static_cast<size_t> (c)];
    }
};

// Before the onset near the floor, within 1 dB of the burst once the long windows lie inside
// it, and (where given) at the floor again after its end.
void expectSharpBurst (const Grid& g, float beforeAtMost, float afterAtMost)
{
    const double burstDb = 20.0 * std::log10 (amplitude);
    for (double t = 0.80; t < 0.995; t += 0.005)
        EXPECT_LE (g.at (t), beforeAtMost) << "before the onset, " << t << " s";
    for (double t = 1.12; t < 1.24; t += 0.005)
        EXPECT_NEAR (g.at (t), burstDb, 1.0) << "inside the burst, " << t << " s";
    for (double t = 1.31; t < 1.5; t += 0.005)
        EXPECT_LE (g.at (t), afterAtMost) << "after the burst, " << t << " s";
}
} // namespace

TEST (SpectrogramGating, SheetKeepsALowBurstSharp)
{
    const auto s = makeSpectrogram (lowBurst(), rate, SpectrogramMode::Adaptive);
    ASSERT_EQ (s.columns, 1500);
    const double y = std::log1p (100.0 / 20.0) / std::log1p (s.displayMaximumHz / 20.0);
    const int row = static_cast<int> (std::floor ((1.0 - y) * spectrogramRows));
    // Outside the burst the 2-cycle reference is at the floor, so the cap holds every window there.
    expectSharpBurst ({s.levels.data(), s.columns, row}, -119.0f, -119.0f);
}

TEST (SpectrogramGating, DetailTileKeepsALowBurstSharp)
{
    lab::test::Recording recording (lowBurst(), rate);
    for (const auto& summary : {recording.summary, recording.fromFile()})
    {
        const auto t = lab::evidence::renderSpectrogramWindow (lab::test::tileFormats(), recording.wav, summary, 0,
                                                               frames, 0.0, 30000.0, 1000, 400, false, {}, {});
        ASSERT_TRUE (t.valid);
        ASSERT_EQ (t.columns, 1000);
        const double y = std::log1p (100.0 / 20.0) / std::log1p (t.maximumHz / 20.0);
        const int row = static_cast<int> (std::floor ((1.0 - y) * t.rows));
        // No cap in the tile: the gated long window may leave a trace far below the burst.
        expectSharpBurst ({t.levels.data(), t.columns, row}, -80.0f, -80.0f);
    }
}

TEST (SpectrogramGating, RowGateLowersByTheDipAndCapsAtTheReference)
{
    // Reference amplitudes with one dip; a long window reading -10 dB everywhere but +5 dB in
    // column 1 (above its reference of 0 dB) and -60 dB at the dip (below its reference + 1 dB).
    const int columns = 9;
    const std::vector<double> amplitude{1, 1, 1, 1, 0.01, 1, 1, 1, 1e-6};
    std::vector<float> referenceDb (columns);
    for (int c = 0; c < columns; ++c)
        referenceDb[static_cast<size_t> (c)] =
            c == 8 ? -120.0f : static_cast<float> (20.0 * std::log10 (amplitude[static_cast<size_t> (c)]));
    const auto kernel = detail::blackmanHarrisKernel (1);
    const double smoothedDip = kernel[0] * 1.0 + kernel[1] * 0.01 + kernel[2] * 1.0;

    detail::SmoothScratch scratch;
    scratch.resize (columns);

    // The sheet's rule: zeros outside, ratio floored at 1e-12, capped at the reference + 1 dB.
    std::vector<float> sheet (columns, -10.0f);
    sheet[1] = 5.0f;
    sheet[4] = -60.0f;
    detail::gateRow (sheet.data(), amplitude.data(), referenceDb.data(), columns, 1, kernel.data(), {}, scratch);
    EXPECT_FLOAT_EQ (sheet[1], 1.0f);                                             // capped
    EXPECT_FLOAT_EQ (sheet[3], -10.0f);                                           // a >= m: untouched
    EXPECT_NEAR (sheet[4], -60.0 + 20.0 * std::log10 (0.01 / smoothedDip), 1e-4); // lowered by the dip
    EXPECT_LT (sheet[4], -75.0f);
    EXPECT_FLOAT_EQ (sheet[8], -120.0f); // reference at the floor

    // The tile's rule: ends repeat, the ratio offset by 1e-5, no cap.
    std::vector<float> tile (columns, -10.0f);
    tile[1] = 5.0f;
    tile[4] = -60.0f;
    detail::gateRow (tile.data(), amplitude.data(), nullptr, columns, 1, kernel.data(), {false, 1e-5, 0.0}, scratch);
    EXPECT_FLOAT_EQ (tile[1], 5.0f);
    EXPECT_FLOAT_EQ (tile[3], -10.0f);
    EXPECT_NEAR (tile[4], -60.0 + 20.0 * std::log10 ((0.01 + 1e-5) / (smoothedDip + 1e-5)), 1e-4);
    EXPECT_GT (tile[8], -120.0f); // repeated end value above a: lowered, not floored
    EXPECT_LT (tile[8], -10.0f);
}
