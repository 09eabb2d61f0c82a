#include "analysis/BlackmanHarrisWindow.h"
#include "analysis/FrequencyTile.h"
#include "analysis/SpectrogramTile.h"
#include "tests/analysis/TileTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using lab::test::Recording;
using lab::test::tileFormats;

TEST (TileTestStreamed, FrequencyTileStreamsALongRangeWindowByWindow)
{
    // A range over 2,000,000 frames of a file without a decoded copy is not preloaded: it is
    // read window by window. One click a quarter window before the range: only window 0
    // (centred on the first frame) reaches it, at a quarter of its length, so the peak hold
    // is the click times the window value there, in every bin.
    const double rate = 48000.0;
    const int N = 8192;
    const std::int64_t start = 40000, count = 2050000;
    const int frames = 2100000;
    juce::AudioBuffer<float> b (1, frames);
    b.clear();
    b.setSample (0, static_cast<int> (start - N / 4), 0.5f);
    Recording recording (b, rate);
    ASSERT_NE (recording.summary.decoded, nullptr);

    const auto streamed = lab::evidence::renderFrequencyWindow (tileFormats(), recording.wav, recording.fromFile(),
                                                                start, count, 0.0, 30000.0, false, 13, {}, nullptr);
    ASSERT_TRUE (streamed.valid);
    ASSERT_EQ (streamed.fftSize, N);
    ASSERT_EQ (streamed.start, start);
    ASSERT_EQ (streamed.count, count);
    ASSERT_EQ (streamed.levelsDb.size(), 4097u);

    const auto window = lab::mobile_analysis::detail::cachedBlackmanHarrisWindow (N);
    const double expected = 20.0 * std::log10 (2.0 * 0.5 * window->values[N / 4] / window->sum);
    for (int k : {1, 10, 100, 1000, 2000, 4095})
        EXPECT_NEAR (streamed.levelsDb[static_cast<size_t> (k)], expected, 1e-3) << "bin " << k;
    EXPECT_NEAR (streamed.levelsDb[0], expected - 6.0206, 1e-3); // bin 0 takes a quarter of the power

    // The decoded copy, analysed in memory by the worker team, gives the same tile.
    const auto decoded = lab::evidence::renderFrequencyWindow (tileFormats(), recording.wav, recording.summary, start,
                                                               count, 0.0, 30000.0, false, 13, {}, nullptr);
    ASSERT_TRUE (decoded.valid);
    EXPECT_EQ (decoded.levelsDb, streamed.levelsDb);
    EXPECT_EQ (decoded.frequenciesHz, streamed.frequenciesHz);
}

TEST (TileTestStreamed, SpectrogramTileFrameStepFollowsItsFormula)
{
    // Window 0's step: max(m, trunc(min(A, max(q, 1)))) with A = max(2^g / 8, min(x0 / 8, 3 x 2^g)),
    // q = count / columns and m = max(1, (count - 1 + c) / c), c = columns (preview) or
    // 2 x columns (detail). At 48 kHz 2^g = 512 and A = 64; at 96 kHz 2^g = 1024 and A = 128.
    struct Case
    {
        double rate;
        std::int64_t count;
        int width;
        bool preview;
        int columns;
        int hop;
    };
    const Case cases[] = {
        {48000.0, 48000, 1000, false, 1000, 48},   // q
        {48000.0, 5000, 1000, false, 1000, 5},     // q, above m = 3
        {48000.0, 48000, 1000, true, 480, 100},    // m = q = 100 over A
        {48000.0, 5000, 10, false, 64, 64},        // A
        {48000.0, 100, 10, false, 64, 1},          // at least 1
        {48000.0, 200000, 1000, true, 480, 417},   // m, c = columns
        {48000.0, 200000, 1000, false, 1000, 100}, // m, c = 2 x columns
        {96000.0, 96000, 1000, false, 1000, 96},   // q below A = 128
        {96000.0, 50000, 10, false, 64, 391},      // m
    };
    for (double rate : {48000.0, 96000.0})
    {
        const int frames = rate > 50000.0 ? 100000 : 200000;
        Recording recording (lab::test::makeSine (1, frames, 1000.0, rate, 0.5), rate);
        for (const auto& c : cases)
        {
            if (c.rate != rate)
                continue;
            lab::evidence::SpectrogramRenderOptions options;
            options.preview = c.preview;
            const auto t =
                lab::evidence::renderSpectrogramWindow (tileFormats(), recording.wav, recording.summary, 0, c.count,
                                                        0.0, 30000.0, c.width, 64, false, {}, options);
            ASSERT_TRUE (t.valid);
            EXPECT_EQ (t.columns, c.columns);
            EXPECT_EQ (t.hop, c.hop) << rate << " Hz, " << c.count << " frames, " << c.columns << " columns"
                                     << (c.preview ? " preview" : " detail");
        }
    }
}
