/*
 * Writes small known recordings to disk and checks two renderers against hand-worked figures: the
 * stereo tile, a grid counting frames by side and mid, and the mid/side tile, levels along time.
 * Several tests render once from the summary's decoded samples and once with `fromFile()`, which
 * drops them so that the wav is read, and expect the same figures. Sizes, axes and starts out of
 * range are expected to be replaced by usable ones, while a cancelled file read gives an invalid
 * tile.
 */
#include "analysis/StereoTiles.h"
#include "tests/analysis/TileTestSupport.h"

#include <gtest/gtest.h>

using lab::evidence::renderMidSideWindow;
using lab::evidence::renderStereoWindow;
using lab::test::Recording;
using lab::test::tileFormats;

namespace
{
// First goes to channel 0 (left) and second to channel 1 (right), so mid is (first + second) / 2
// and side is (first - second) / 2.
juce::AudioBuffer<float> pairs (std::vector<std::pair<float, float>> frames)
{
    juce::AudioBuffer<float> b (2, static_cast<int> (frames.size()));
    for (size_t i = 0; i < frames.size(); ++i)
    {
        b.setSample (0, static_cast<int> (i), frames[i].first);
        b.setSample (1, static_cast<int> (i), frames[i].second);
    }
    return b;
}
} // namespace

TEST (TileTestStereo, CellsOfKnownFrames)
{
    // As (side, mid) the frames are (0, 0.5), (1, 0), (0.5, -1) and (1.01, 0.01), then one with a
    // NaN. The fourth is finite but beyond the side axis, hence four finite frames and three
    // plotted.
    Recording r (pairs ({{0.5f, 0.5f}, {1.0f, -1.0f}, {-0.5f, -1.5f}, {1.02f, -1.0f}, {NAN, 0.0f}}), 48000.0);
    for (const auto& summary : {r.summary, r.fromFile()})
    {
        // The 100 frames asked for are cut to the 5 in the file, and the side of 10 is raised to
        // 64.
        const auto t = renderStereoWindow (tileFormats(), r.wav, summary, -1, 1, -1, 1, 0, 100, 10, {});
        ASSERT_TRUE (t.valid);
        EXPECT_TRUE (t.stereo);
        ASSERT_EQ (t.side, 64);
        EXPECT_EQ (t.count, 5);
        EXPECT_EQ (t.finiteFrames, 4);
        EXPECT_EQ (t.nonfiniteFrames, 1);
        EXPECT_EQ (t.plottedFrames, 3);
        EXPECT_EQ (t.maxCellCount, 1);
        // Row 0 is the top, where mid is 1. The first frame gets column (0 + 1) / 2 * 64 = 32 and
        // row (1 - 0.5) / 2 * 64 = 16; a value on the far end would give 64, one past the grid, so
        // it goes into 63.
        auto cell = [&] (int row, int column) { return t.cellCounts[static_cast<size_t> (row * 64 + column)]; };
        EXPECT_EQ (cell (16, 32), 1) << "L = R = 0.5: side 0, mid 0.5";
        EXPECT_EQ (cell (32, 63), 1) << "side exactly 1: last column";
        EXPECT_EQ (cell (63, 48), 1) << "mid exactly -1 (side 0.5): last row";
        // Pixels follow the cell order with three bytes each. This cell holds the highest count;
        // pixel 0 is an empty cell and shows the background.
        const auto* px = t.rgb.data() + (16 * 64 + 32) * 3;
        EXPECT_EQ (px[0], 249);
        EXPECT_EQ (px[1], 255);
        EXPECT_EQ (px[2], 255);
        EXPECT_EQ (t.rgb[0], 9);
        EXPECT_EQ (t.rgb[1], 13);
        EXPECT_EQ (t.rgb[2], 22);
        EXPECT_EQ (t.fileCorrelationValid, summary.correlationValid);
    }
    // An x axis from 0 to 0 has no span and a y axis from 5 to 1 runs backwards, so both return to
    // -1..1.
    EXPECT_EQ (renderStereoWindow (tileFormats(), r.wav, r.summary, 0, 0, 5, 1, 0, 5, 1000, {}).side, 512);
    const auto defaults = renderStereoWindow (tileFormats(), r.wav, r.summary, 0, 0, 5, 1, 0, 5, 64, {});
    EXPECT_EQ (defaults.xMin, -1.0);
    EXPECT_EQ (defaults.yMax, 1.0);

    // Infinite axis ends fall back to the default axes: the frames still land in their cells.
    const auto open =
        renderStereoWindow (tileFormats(), r.wav, r.summary, -INFINITY, INFINITY, -1, INFINITY, 0, 5, 64, {});
    ASSERT_TRUE (open.valid);
    EXPECT_EQ (open.xMax, 1.0);
    EXPECT_EQ (open.yMin, -1.0);
    EXPECT_EQ (open.plottedFrames, 3);
    EXPECT_EQ (open.cellCounts[static_cast<size_t> (16 * 64 + 32)], 1);
}

TEST (TileTestStereo, CorrelationAndMidSideLevels)
{
    const double rate = 48000.0;
    for (float sign : {1.0f, -1.0f})
    {
        // 10,000 frames at 300 Hz make 62.5 cycles, a whole number of half cycles, so the RMS is
        // 0.5 / sqrt (2), about -9.03 dB.
        auto b = lab::test::makeSine (2, 10000, 300.0, rate, 0.5);
        for (int i = 0; i < 10000; ++i)
            b.setSample (1, i, sign * b.getSample (0, i));
        Recording r (b, rate);
        const auto s = renderStereoWindow (tileFormats(), r.wav, r.summary, -1, 1, -1, 1, 0, 10000, 128, {});
        ASSERT_TRUE (s.correlationValid);
        EXPECT_NEAR (s.correlation, sign, 1e-9);

        const auto m = renderMidSideWindow (tileFormats(), r.wav, r.summary, 0, 10000, 100, {});
        ASSERT_TRUE (m.valid);
        EXPECT_FALSE (m.exact);
        EXPECT_EQ (m.midLevel.size(), 100u);
        if (sign > 0)
        {
            // Equal channels leave a side of zero, which has no finite level in dB, so its flag is
            // off. Inverted channels do the same to mid.
            EXPECT_FALSE (m.sideDbValid);
            EXPECT_NEAR (m.midDb, 20 * std::log10 (0.5 / std::sqrt (2.0)), 0.01);
        }
        else
        {
            EXPECT_FALSE (m.midDbValid);
            EXPECT_NEAR (m.sideDb, 20 * std::log10 (0.5 / std::sqrt (2.0)), 0.01);
        }
        EXPECT_NEAR (m.levelScale, 0.5, 1e-3);
        // A column covers 10,000 / 100 = 100 frames and is placed at its middle.
        EXPECT_NEAR (m.positions[0], 50.0, 1e-9);
    }
}

TEST (TileTestStereo, MidSideBinnedExactAndWidths)
{
    juce::AudioBuffer<float> b (2, 3000);
    for (int i = 0; i < 3000; ++i)
    {
        b.setSample (0, i, 0.25f);
        // One NaN channel drops the whole of frame 7; the other frames have mid 0 and side 0.25.
        b.setSample (1, i, i == 7 ? NAN : -0.25f);
    }
    Recording r (b, 48000.0);
    for (const auto& summary : {r.summary, r.fromFile()})
    {
        const auto binned = renderMidSideWindow (tileFormats(), r.wav, summary, 0, 3000, 2048, {});
        EXPECT_FALSE (binned.exact);
        EXPECT_EQ (binned.positions.size(), 2048u);
        EXPECT_TRUE (binned.midSigned.empty());

        // 2048 frames fit 2048 columns one to one, so signed values are kept and positions are
        // frame numbers. The 3000 frames above had to be binned.
        const auto exact = renderMidSideWindow (tileFormats(), r.wav, summary, 0, 2048, 2048, {});
        ASSERT_TRUE (exact.exact);
        ASSERT_EQ (exact.midSigned.size(), 2048u);
        EXPECT_EQ (exact.hasData[7], 0);
        EXPECT_EQ (exact.hasData[8], 1);
        EXPECT_EQ (exact.sideSigned[8], 0.25f);
        EXPECT_EQ (exact.midSigned[8], 0.0f);
        EXPECT_EQ (exact.positions[8], 8.0);
    }
    EXPECT_EQ (renderMidSideWindow (tileFormats(), r.wav, r.summary, 0, 3000, 10, {}).midLevel.size(), 64u);
    EXPECT_EQ (renderMidSideWindow (tileFormats(), r.wav, r.summary, 0, 3000, 5000, {}).midLevel.size(), 2048u);

    // A start past the end moves to the last frame, which leaves one to show. A negative start
    // moves to 0 and keeps its count of 10.
    const auto last = renderMidSideWindow (tileFormats(), r.wav, r.summary, 99999, 10, 64, {});
    EXPECT_EQ (last.start, 2999);
    EXPECT_EQ (last.count, 1);
    const auto first = renderStereoWindow (tileFormats(), r.wav, r.summary, -1, 1, -1, 1, -50, 10, 64, {});
    EXPECT_EQ (first.start, 0);
    EXPECT_EQ (first.count, 10);
}

TEST (TileTestStereo, MonoRecording)
{
    auto b = lab::test::makeSine (1, 5000, 100.0, 48000.0, 0.5);
    Recording r (b, 48000.0);
    const auto s = renderStereoWindow (tileFormats(), r.wav, r.summary, -1, 1, -1, 1, 0, 5000, 64, {});
    EXPECT_TRUE (s.valid);
    EXPECT_FALSE (s.stereo);
    EXPECT_TRUE (s.cellCounts.empty());
    EXPECT_TRUE (s.rgb.empty());
    for (const auto& summary : {r.summary, r.fromFile()})
    {
        const auto m = renderMidSideWindow (tileFormats(), r.wav, summary, 0, 5000, 64, {});
        ASSERT_TRUE (m.valid);
        EXPECT_FALSE (m.stereo);
        for (float v : m.sideLevel)
            ASSERT_EQ (v, 0.0f);
        // 5000 frames hold about 10.4 cycles, not a whole number of half cycles, which shifts the
        // RMS by about 0.03 dB and needs the wider tolerance.
        EXPECT_NEAR (m.midDb, 20 * std::log10 (0.5 / std::sqrt (2.0)), 0.05);
    }
}

TEST (TileTestStereo, CancelBetweenChunksAndUnreadableFiles)
{
    auto b = lab::test::makeSine (2, 200000, 100.0, 48000.0, 0.5);
    Recording r (b, 48000.0);
    const auto disk = r.fromFile();

    int polls = 0;
    EXPECT_FALSE (
        renderStereoWindow (tileFormats(), r.wav, disk, -1, 1, -1, 1, 0, 200000, 64, [&] { return ++polls == 3; })
            .valid);
    // The counter stops at 3: no poll follows the one that cancels.
    EXPECT_EQ (polls, 3);
    polls = 0;
    EXPECT_FALSE (renderMidSideWindow (tileFormats(), r.wav, disk, 0, 200000, 64, [&] { return ++polls == 2; }).valid);
    EXPECT_EQ (polls, 2);
    // The in-memory path runs to the end.
    EXPECT_TRUE (renderMidSideWindow (tileFormats(), r.wav, r.summary, 0, 200000, 64, [] { return true; }).valid);
    // Polled once per chunk of 32,768 frames.
    polls = 0;
    EXPECT_TRUE (renderStereoWindow (tileFormats(), r.wav, disk, -1, 1, -1, 1, 0, 200000, 64,
                                     [&]
                                     {
                                         ++polls;
                                         return false;
                                     })
                     .valid);
    // Six full chunks make 196,608 frames; the remaining 3,392 take the seventh poll.
    EXPECT_EQ (polls, 7);

    const auto text = r.wav.getSiblingFile ("text.wav");
    text.replaceWithText ("not audio");
    EXPECT_FALSE (renderStereoWindow (tileFormats(), text, disk, -1, 1, -1, 1, 0, 10, 64, {}).valid);
    EXPECT_FALSE (renderMidSideWindow (tileFormats(), text, disk, 0, 10, 64, {}).valid);
    // The stereo tile needs the file even with the decoded copy; mid/side does not.
    EXPECT_FALSE (
        renderStereoWindow (tileFormats(), r.wav.getSiblingFile ("gone.wav"), r.summary, -1, 1, -1, 1, 0, 10, 64, {})
            .valid);
    EXPECT_TRUE (
        renderMidSideWindow (tileFormats(), r.wav.getSiblingFile ("gone.wav"), r.summary, 0, 10, 64, {}).valid);
    // An empty summary is refused although the wav can be read.
    EXPECT_FALSE (renderMidSideWindow (tileFormats(), r.wav, lab::evidence::SourceSummary{}, 0, 10, 64, {}).valid);
}
