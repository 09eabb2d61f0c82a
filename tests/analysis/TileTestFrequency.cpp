/*
 * Checks level-against-frequency tiles rendered from a recording: how the FFT order is picked, how
 * requests are clamped, which bins come back and how loud they are. Most tests build a signal,
 * wrap it in a Recording and go through one helper that fixes the log axis flag. The same range is
 * then rendered from the recording's own summary, from its file or with a shared FFT bank, and the
 * levels must match exactly, not just closely.
 */
#include "analysis/FrequencyTile.h"
#include "tests/analysis/TileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using lab::evidence::FrequencyTile;
using lab::evidence::renderFrequencyWindow;
using lab::test::Recording;
using lab::test::tileFormats;

namespace
{
FrequencyTile render (const Recording& r, const lab::evidence::SourceSummary& s, std::int64_t start, std::int64_t count,
                      double lo, double hi, int order = 0, const std::function<bool()>& cancel = {},
                      lab::mobile_analysis::detail::FftBank* bank = nullptr)
{
    return renderFrequencyWindow (tileFormats(), r.wav, s, start, count, lo, hi, true, order, cancel, bank);
}
} // namespace

// Wide ranges keep a moderate order and narrow ones raise it for finer bins. At 48 kHz, 0 to 30000
// Hz takes order 13, a spacing of 48000 / 8192 = 5.86 Hz, while the 500 Hz span from 1000 to 1500
// takes order 16, or 0.73 Hz.
TEST (TileTestFrequency, AutomaticOrder)
{
    struct Case
    {
        double rate, lo, hi;
        int order;
    };
    for (const auto& c :
         {Case{48000, 0, 30000, 13}, Case{48000, 1000, 1500, 16}, Case{96000, 0, 5000, 14}, Case{192000, 0, 2000, 17},
          Case{192000, 0, 96000, 15}, Case{48000, 0, 599, 16}, Case{44100, 0, 7999, 14}, Case{768000, 0, 384000, 16}})
        EXPECT_EQ (lab::evidence::detail::autoFrequencyFftOrder (c.rate, c.lo, c.hi), c.order) << c.rate << " " << c.hi;
}

TEST (TileTestFrequency, OrdersClampsAndBins)
{
    juce::AudioBuffer<float> b (2, 20000);
    b.clear();
    Recording r (b, 48000.0);

    struct Case
    {
        int given, n;
    };
    // Orders 10 to 17 bound what may be requested: 9 and 18 lie just outside and, like 0, give the
    // automatic 8192. An order of 17 is honoured although its 131072 points exceed the 20000-frame
    // recording.
    for (const auto& c : {Case{9, 8192}, Case{0, 8192}, Case{18, 8192}, Case{10, 1024}, Case{17, 131072}})
    {
        const auto t = render (r, r.summary, 0, 20000, 0, 30000, c.given);
        EXPECT_EQ (t.fftSize, c.n) << c.given;
        EXPECT_EQ (t.hop, c.n / 4);
    }

    auto t = render (r, r.summary, 0, 20000, 0, 30000);
    ASSERT_TRUE (t.valid);
    // An FFT of 8192 real samples has 8192 / 2 + 1 bins, so the list ends at Nyquist, 24000 Hz,
    // even though 30000 was requested.
    ASSERT_EQ (t.levelsDb.size(), 4097u);
    EXPECT_EQ (t.frequenciesHz.front(), 0.0);
    EXPECT_EQ (t.frequenciesHz.back(), 24000.0);
    EXPECT_EQ (t.binSpacingHz, 48000.0 / 8192.0);
    EXPECT_TRUE (t.logFrequency);

    t = render (r, r.summary, 0, 20000, -5, 1000);
    EXPECT_EQ (t.minimumHz, 0.0);
    // The range is at least 10 Hz wide: a high end below the low one becomes low + 10, here 3010.
    // At the top the low end gives way instead, which yields 29990 to 30000.
    t = render (r, r.summary, 0, 20000, 3000, 100);
    EXPECT_EQ (t.maximumHz, 3010.0);
    t = render (r, r.summary, 0, 20000, INFINITY, INFINITY);
    EXPECT_EQ (t.minimumHz, 29990.0);
    EXPECT_EQ (t.maximumHz, 30000.0);
    t = render (r, r.summary, 0, 20000, 40000, 50000);
    EXPECT_EQ (t.minimumHz, 29990.0);
    EXPECT_EQ (t.maximumHz, 30000.0);
    EXPECT_TRUE (t.valid);
    EXPECT_TRUE (t.levelsDb.empty()) << "the range lies above Nyquist";

    t = render (r, r.summary, 50000, 0, 0, 30000);
    EXPECT_EQ (t.start, 19999);
    EXPECT_EQ (t.count, 1);

    // A narrow range returns its bins plus one each side.
    t = render (r, r.summary, 0, 20000, 1000, 1100, 13);
    // With 5.859375 Hz bins, 1000 Hz falls at bin 170.67 and 1100 Hz at 187.73, so the result runs
    // from bin 169 (990.23 Hz) to bin 189 (1107.42 Hz).
    const double spacing = 48000.0 / 8192.0;
    EXPECT_EQ (t.frequenciesHz.front(), (std::floor (1000 / spacing) - 1) * spacing);
    EXPECT_EQ (t.frequenciesHz.back(), (std::ceil (1100 / spacing) + 1) * spacing);
}

TEST (TileTestFrequency, SinePeakMatchesAcrossSourcesAndBank)
{
    const double rate = 48000.0;
    const int bin = 400;
    // The tone sits exactly on bin 400, at 2343.75 Hz, so its peak reads the true -6.02 dB. The
    // range starts at 0 Hz, which makes the index in levelsDb equal to the bin number.
    auto b = lab::test::makeSine (2, 96000, bin * rate / 8192, rate, 0.5);
    Recording r (b, rate);
    auto bank = std::make_shared<lab::mobile_analysis::detail::FftBank> (4);
    const auto disk = r.fromFile();

    const auto a = render (r, r.summary, 0, 96000, 0, 30000, 13);
    const auto f = render (r, disk, 0, 96000, 0, 30000, 13);
    const auto k = render (r, r.summary, 0, 96000, 0, 30000, 13, {}, bank.get());
    ASSERT_TRUE (a.valid && f.valid && k.valid);
    const auto peak = std::max_element (a.levelsDb.begin(), a.levelsDb.end()) - a.levelsDb.begin();
    EXPECT_EQ (peak, bin);
    EXPECT_NEAR (a.levelsDb[static_cast<size_t> (peak)], 20 * std::log10 (0.5), 0.05);
    EXPECT_EQ (a.levelsDb, f.levelsDb);
    EXPECT_EQ (a.levelsDb, k.levelsDb);
}

TEST (TileTestFrequency, NonFiniteSampleCountedPerWindowAndSilenced)
{
    const double rate = 48000.0;
    auto clean = lab::test::makeSine (1, 100000, 1000.0, rate, 0.5);
    auto dirty = clean;
    // The clean copy holds zero where the dirty one holds NaN, so equal levels show that the bad
    // sample was analysed as silence.
    clean.setSample (0, 50000, 0.0f);
    dirty.setSample (0, 50000, NAN);
    Recording rc (clean, rate), rd (dirty, rate);
    const auto a = render (rc, rc.summary, 0, 100000, 0, 30000, 13);
    const auto d = render (rd, rd.summary, 0, 100000, 0, 30000, 13);
    EXPECT_EQ (a.nonFiniteSamples, 0);
    // One bad frame is counted once for each window covering it: 8192 / 2048 = 4.
    EXPECT_EQ (d.nonFiniteSamples, 4);
    EXPECT_EQ (a.levelsDb, d.levelsDb);
}

TEST (TileTestFrequency, InvalidSummaryAndCancel)
{
    juce::AudioBuffer<float> b (1, 200000);
    b.clear();
    Recording r (b, 48000.0);

    // An unusable summary still yields a tile with its size, hop and range filled in; only valid
    // tells the caller that there is no result.
    const auto invalid = render (r, lab::evidence::SourceSummary{}, 0, 100, 0, 30000);
    EXPECT_FALSE (invalid.valid);
    EXPECT_EQ (invalid.fftSize, 8192);
    EXPECT_EQ (invalid.hop, 2048);
    EXPECT_EQ (invalid.maximumHz, 30000.0);

    EXPECT_FALSE (render (r, r.summary, 0, 200000, 0, 30000, 0, [] { return true; }).valid);
    for (const auto& summary : {r.summary, r.fromFile()})
    {
        // Cancels on the eleventh poll, so the render has to keep polling after its start, both
        // with the recording's own summary and with the file's.
        std::atomic<int> n{0};
        EXPECT_FALSE (render (r, summary, 0, 200000, 0, 30000, 0, [&] { return ++n > 10; }).valid);
    }

    const auto disk = r.fromFile();
    EXPECT_FALSE (renderFrequencyWindow (tileFormats(), r.wav.getSiblingFile ("none.wav"), disk, 0, 10, 0, 100, false,
                                         0, {}, nullptr)
                      .valid);
}

TEST (TileTestFrequency, ConcurrentRendersShareOneBank)
{
    // A graph document lends one bank to every render; two views may render at once.
    const double rate = 48000.0;
    auto b = lab::test::makeSine (2, 120000, 3000.0, rate, 0.5);
    Recording r (b, rate);
    auto bank = std::make_shared<lab::mobile_analysis::detail::FftBank> (4);
    const auto expected = render (r, r.summary, 0, 120000, 0, 30000, 14);

    std::vector<FrequencyTile> results (4);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
    // The index is captured by value because the loop changes it, and the joins come before any
    // result is read.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back ([&, t] { results[t] = render (r, r.summary, 0, 120000, 0, 30000, 14, {}, bank.get()); });
    for (auto& t : threads)
        t.join();
    for (const auto& t : results)
    {
        ASSERT_TRUE (t.valid);
        EXPECT_EQ (t.levelsDb, expected.levelsDb);
    }
}
