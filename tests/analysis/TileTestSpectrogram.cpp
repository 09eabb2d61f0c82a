/*
 * Checks spectrogram tiles, which hold a grid of levels and matching colours over time and
 * frequency, with row 0 at the highest frequency. Tests render through one helper, then find a
 * tone's row by repeating the axis formula and read cells from the flat level array. They cover
 * clamping of size and range, window lengths, level and colour scaling, agreement between memory
 * and file sources, cancellation and the linear axis. Preview and detail tiles have different size
 * limits, so tests take the dimensions from the tile rather than from the request.
 */
#include "analysis/SpectralColour.h"
#include "analysis/SpectrogramTile.h"
#include "tests/analysis/TileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using lab::evidence::renderSpectrogramWindow;
using lab::evidence::SpectrogramRenderOptions;
using lab::evidence::SpectrogramTile;
using lab::test::Recording;
using lab::test::tileFormats;

namespace
{
SpectrogramTile render (const Recording& r, const lab::evidence::SourceSummary& summary, std::int64_t start,
                        std::int64_t count, double lo, double hi, int w, int h, bool preview = false,
                        const std::function<bool()>& cancel = {}, lab::mobile_analysis::detail::FftBank* bank = nullptr,
                        bool linear = false)
{
    SpectrogramRenderOptions options;
    options.preview = preview;
    options.fftBank = bank;
    return renderSpectrogramWindow (tileFormats(), r.wav, summary, start, count, lo, hi, w, h, linear, cancel, options);
}

// The row whose frequency span holds f on the tile's shifted-log axis.
int rowOf (const SpectrogramTile& t, double f)
{
    // Adding 1 inside the logarithm keeps 0 Hz finite. For 0 to 30000 Hz and 100 rows, 1000 Hz
    // gives y = ln(51) / ln(1501) = 0.538, hence row floor(46.2) = 46. The clamp is needed at the
    // bottom edge, where y = 0 would give a row one past the last.
    const double a = std::log1p (t.minimumHz / 20.0), b = std::log1p (t.maximumHz / 20.0);
    const double y = (std::log1p (f / 20.0) - a) / (b - a);
    return std::clamp (static_cast<int> (std::floor ((1.0 - y) * t.rows)), 0, t.rows - 1);
}

float at (const SpectrogramTile& t, int row, int column)
{
    // Levels are stored row by row, so a step of one row is t.columns elements.
    return t.levels[static_cast<size_t> (row * t.columns + column)];
}
} // namespace

TEST (TileTestSpectrogram, SizesRangesAndFrequencyClamps)
{
    juce::AudioBuffer<float> b (2, 4800);
    b.clear();
    Recording r (b, 48000.0);

    struct Size
    {
        bool preview;
        int w, h, columns, rows;
    };
    // Each case pushes the request against the limits. Detail tiles stay within 64 to 1280 columns
    // and 64 to 512 rows. The preview figures fit halving followed by clamping: 400 rows become
    // 200, while 300 columns would be 150 and are raised to 160.
    for (const auto& c : {Size{true, 1000, 400, 480, 200}, Size{true, 300, 200, 160, 110},
                          Size{false, 2000, 40, 1280, 64}, Size{false, 10, 9000, 64, 512}})
    {
        const auto t = render (r, r.summary, 0, 4800, 0, 30000, c.w, c.h, c.preview);
        ASSERT_TRUE (t.valid);
        EXPECT_EQ (t.columns, c.columns);
        EXPECT_EQ (t.rows, c.rows);
        EXPECT_EQ (t.preview, c.preview);
        EXPECT_EQ (t.levels.size(), static_cast<size_t> (c.columns * c.rows));
        EXPECT_EQ (t.rgb.size(), static_cast<size_t> (c.columns * c.rows * 3));
    }

    // An empty request before the start becomes the single frame 0, and one past the end becomes
    // the last frame, 4799. The frequency range is widened to at least 10 Hz.
    auto t = render (r, r.summary, -5, 0, -3, 5, 64, 64);
    EXPECT_EQ (t.start, 0);
    EXPECT_EQ (t.count, 1);
    EXPECT_EQ (t.minimumHz, 0.0);
    EXPECT_EQ (t.maximumHz, 10.0);
    t = render (r, r.summary, 99999, 50, 100, 1e9, 64, 64);
    EXPECT_EQ (t.start, 4799);
    EXPECT_EQ (t.count, 1);
    EXPECT_EQ (t.maximumHz, 30000.0);
    // For the infinite case the low bound is infinite as well, since subtracting 10000 changes
    // nothing. Both cases must end as the top 10 Hz of the allowed range.
    for (const double high : {50000.0, static_cast<double> (INFINITY)})
    {
        t = render (r, r.summary, 0, 100, high - 10000, high, 64, 64);
        EXPECT_EQ (t.minimumHz, 29990.0) << high;
        EXPECT_EQ (t.maximumHz, 30000.0) << high;
    }
    // NaN fails every ordered comparison, so it needs its own outcome: the lowest range, 0 to 10
    // Hz.
    t = render (r, r.summary, 0, 100, NAN, NAN, 64, 64);
    EXPECT_EQ (t.minimumHz, 0.0);
    EXPECT_EQ (t.maximumHz, 10.0);
    t = render (r, r.summary, 0, 100, 40000, 50000, 64, 64);
    EXPECT_EQ (t.minimumHz, 29990.0);
    EXPECT_EQ (t.maximumHz, 30000.0);
    // The window geometry is reported even though this range lies wholly above the 24000 Hz
    // Nyquist limit. The bin spacing belongs to the largest window, 48000 / 32768 = 1.46 Hz.
    EXPECT_EQ (t.baseWindow, 512);
    EXPECT_EQ (t.largestWindow, 32768);
    EXPECT_EQ (t.binSpacingHz, 48000.0 / 32768.0);
    EXPECT_EQ (t.nyquistHz, 24000.0);
}

// The rate picks the tile's shortest and longest windows; the lengths between them are pinned by
// SpectralSpectrogram.WindowLengthsAreRoundedUpToEvenWithTheirFftOrders.
TEST (TileTestSpectrogram, WindowGeometryFollowsTheRate)
{
    struct Case
    {
        double rate;
        int base, largest;
    };
    // Doubling the rate doubles both lengths, which keeps their durations: 512 frames at 48 kHz
    // and 1024 at 96 kHz both last 10.7 ms. The longest windows exceed the 4800-frame recording,
    // yet their lengths are not shortened to fit.
    for (const auto& c : {Case{44100.0, 512, 32768}, Case{48000.0, 512, 32768}, Case{96000.0, 1024, 65536}})
    {
        juce::AudioBuffer<float> silence (2, 4800);
        silence.clear();
        Recording r (silence, c.rate);
        const auto t = render (r, r.summary, 0, 4800, 0, 20000, 64, 64, true);
        EXPECT_EQ (t.baseWindow, c.base) << c.rate;
        EXPECT_EQ (t.largestWindow, c.largest) << c.rate;
    }
}

TEST (TileTestSpectrogram, SineRowAndRowsAboveNyquist)
{
    const double rate = 44100.0;
    auto b = lab::test::makeSine (2, 11025, 1000.0, rate, 0.5);
    Recording r (b, rate);
    ASSERT_NE (r.summary.decoded, nullptr);

    for (bool preview : {false, true})
    {
        const auto t = render (r, r.summary, 0, 11025, 0, 30000, 400, 300, preview);
        ASSERT_TRUE (t.valid);
        EXPECT_EQ (t.topDb, r.summary.levelTopDb);
        const int row = rowOf (t, 1000.0);
        float best = -200;
        // The tone may fall near a row boundary, so the loudest of its row and the two neighbours
        // is compared, halfway through the recording and away from its ends.
        for (int rr = std::max (0, row - 1); rr <= std::min (t.rows - 1, row + 1); ++rr)
            best = std::max (best, at (t, rr, t.columns / 2));
        EXPECT_NEAR (best, 20 * std::log10 (0.5), 1.5) << preview;
        EXPECT_LT (at (t, rowOf (t, 8000.0), t.columns / 2), -60.0f);

        // Rows whose lower edge is at or above Nyquist: floor level and floor colour.
        const double a = 0.0, bb = std::log1p (30000.0 / 20.0);
        for (int rr = 0; rr < t.rows; ++rr)
        {
            // Inverts the axis formula to get the row's lower edge in Hz, scanning down from the
            // top. Nyquist, 22050 Hz, lies at 0.958 of the axis height, so of 100 rows the first 4
            // would qualify. The scan stops at the row that straddles Nyquist, since that one can
            // hold real signal.
            const double lower = 20.0 * std::expm1 (a + std::clamp (1.0 - (rr + 1.0) / t.rows, 0.0, 1.0) * (bb - a));
            if (lower < rate / 2)
                break;
            for (int c = 0; c < t.columns; ++c)
            {
                ASSERT_EQ (at (t, rr, c), -120.0f);
                const auto* px = t.rgb.data() + (rr * t.columns + c) * 3;
                ASSERT_EQ (px[0], 10);
                ASSERT_EQ (px[1], 16);
                ASSERT_EQ (px[2], 28);
            }
        }
    }
}

TEST (TileTestSpectrogram, ColoursFollowTheRecordingScaleInEveryRange)
{
    const double rate = 48000.0;
    auto b = lab::test::makeSine (1, 24000, 2000.0, rate, 0.25);
    Recording r (b, rate);
    for (auto [start, count] : {std::pair<std::int64_t, std::int64_t>{0, 24000}, {10000, 5000}})
    {
        const auto t = render (r, r.summary, start, count, 100, 20000, 200, 100);
        ASSERT_TRUE (t.valid);
        // A tone of amplitude 0.25 peaks at -12.04 dB, and the scale's top is -12 for both ranges.
        // It belongs to the recording, not to the visible part, so colours keep their meaning
        // while scrolling.
        EXPECT_EQ (t.topDb, -12.0);
        for (size_t i = 0; i < t.levels.size(); i += 37)
        {
            // Maps the floor of -120 dB to 0 and topDb to 1: with a top of -12, a level of -66
            // gives 54 / 108 = 0.5. Three colour bytes belong to each level, hence the index 3 *
            // i.
            const auto colour = lab::mobile_analysis::spectralRgb ((t.levels[i] + 120.0) / (t.topDb + 120.0));
            ASSERT_EQ (t.rgb[3 * i], colour.red);
            ASSERT_EQ (t.rgb[3 * i + 1], colour.green);
            ASSERT_EQ (t.rgb[3 * i + 2], colour.blue);
        }
    }
}

TEST (TileTestSpectrogram, MemoryPreloadAndStreamingAgree)
{
    // 2,100,000 frames: a full-range tile cannot preload (over 2,000,000 frames)
    // and streams window by window; a short range preloads.
    const double rate = 48000.0;
    const int frames = 2100000;
    juce::AudioBuffer<float> b (2, frames);
    float* left = b.getWritePointer (0);
    float* right = b.getWritePointer (1);
    for (int i = 0; i < frames; ++i)
    {
        const float v = lab::test::sineSample (i < frames / 2 ? 1500.0 : 6000.0, rate, i, 0.5);
        left[i] = v;
        // The right channel is an inverted, half-level copy of the left, so combining the channels
        // in a different way, such as averaging them or taking one alone, would change the levels.
        right[i] = -0.5f * v;
    }
    Recording r (b, rate);
    ASSERT_NE (r.summary.decoded, nullptr);
    const auto disk = r.fromFile();
    auto bank = std::make_shared<lab::mobile_analysis::detail::FftBank> (4);

    // The streamed range as a preview (each serving window reads the whole
    // file once), the preloaded one as a detail tile; from 1 kHz up, so only
    // the shorter windows serve rows.
    struct Case
    {
        std::int64_t start, count;
        bool preview;
    };
    SpectrogramTile whole;
    for (const auto& [start, count, preview] : {Case{0, frames, true}, Case{1000000, 96000, false}})
    {
        // The same request is rendered from the decoded copy, from the file, and from the decoded
        // copy with a lent FFT bank. The first result is the reference for the other two, within
        // 1e-4 dB per cell.
        auto a = render (r, r.summary, start, count, 1000, 30000, 64, 64, preview);
        const auto c = render (r, disk, start, count, 1000, 30000, 64, 64, preview);
        const auto d = render (r, r.summary, start, count, 1000, 30000, 64, 64, preview, {}, bank.get());
        ASSERT_TRUE (a.valid && c.valid && d.valid);
        EXPECT_EQ (a.hop, c.hop);
        ASSERT_EQ (a.levels.size(), c.levels.size());
        for (size_t i = 0; i < a.levels.size(); ++i)
        {
            ASSERT_NEAR (a.levels[i], c.levels[i], 1e-4) << "count " << count << " cell " << i;
            ASSERT_NEAR (a.levels[i], d.levels[i], 1e-4) << "bank, cell " << i;
        }
        // Moving the tile empties it, so this has to follow the cell comparisons. Only the
        // full-length tile is kept, because it alone contains the tone change.
        if (count == frames)
            whole = std::move (a);
    }

    // The tone change shows up in the columns of its time.
    const auto& t = whole;
    // The requested 64 columns are raised to the preview minimum of 160, each covering 2100000 /
    // 160 = 13125 frames. The tone changes at column 80, so columns 10 and 150 lie well inside the
    // two halves.
    ASSERT_EQ (t.columns, 160);
    const int low = rowOf (t, 1500.0), high = rowOf (t, 6000.0);
    EXPECT_GT (at (t, low, 10), at (t, high, 10) + 40.0f);
    EXPECT_GT (at (t, high, t.columns - 10), at (t, low, t.columns - 10) + 40.0f);
}

TEST (TileTestSpectrogram, CancelAndUnusableSources)
{
    const double rate = 48000.0;
    auto b = lab::test::makeSine (2, 96000, 440.0, rate, 0.5);
    Recording r (b, rate);

    // The callback cancels at once and counts its calls; a count of 1 proves that the render
    // stopped at its first poll. The clamped frequency range is still filled in, but no levels
    // are.
    std::atomic<int> calls{0};
    auto t = render (r, r.summary, 0, 96000, 0, 30000, 600, 300, false,
                     [&]
                     {
                         ++calls;
                         return true;
                     });
    EXPECT_FALSE (t.valid);
    EXPECT_EQ (t.maximumHz, 30000.0);
    EXPECT_TRUE (t.levels.empty());
    EXPECT_EQ (calls.load(), 1) << "the first check ends the render before any frame";

    // A cancel that arrives during the analysis.
    for (auto* summary : {&r.summary, static_cast<lab::evidence::SourceSummary*> (nullptr)})
    {
        const auto disk = r.fromFile();
        std::atomic<int> n{0};
        // Cancels on the twenty-first poll. Checking the count afterwards shows that the render
        // got that far, and did not become invalid earlier for some other reason.
        t = render (r, summary != nullptr ? *summary : disk, 0, 96000, 0, 30000, 600, 300, false,
                    [&] { return ++n > 20; });
        EXPECT_FALSE (t.valid);
        EXPECT_GT (n.load(), 20);
    }

    // No summary, or no file and no decoded copy.
    EXPECT_FALSE (render (r, lab::evidence::SourceSummary{}, 0, 100, 0, 30000, 64, 64).valid);
    auto disk = r.fromFile();
    // The summary is usable here but has no decoded samples, so the render depends on opening the
    // given path. It must report an invalid tile both when the file is absent and when it exists
    // but is not audio.
    EXPECT_FALSE (renderSpectrogramWindow (tileFormats(), r.wav.getSiblingFile ("gone.wav"), disk, 0, 100, 0, 30000, 64,
                                           64, false, {}, {})
                      .valid);
    const auto text = r.wav.getSiblingFile ("text.wav");
    text.replaceWithText ("not audio");
    EXPECT_FALSE (renderSpectrogramWindow (tileFormats(), text, disk, 0, 100, 0, 30000, 64, 64, false, {}, {}).valid);
    // With the decoded copy the file is not needed.
    EXPECT_TRUE (
        renderSpectrogramWindow (tileFormats(), text, r.summary, 0, 100, 0, 30000, 64, 64, false, {}, {}).valid);
}

TEST (TileTestSpectrogram, LinearAxisPlacesToneByFrequency)
{
    const double rate = 48000.0;
    auto b = lab::test::makeSine (1, 24000, 6000.0, rate, 0.5);
    Recording r (b, rate);
    const auto t = render (r, r.summary, 0, 24000, 0, 12000, 100, 120, false, {}, nullptr, true);
    ASSERT_TRUE (t.valid);
    EXPECT_TRUE (t.linear);
    // 6 kHz is halfway up a 0-12 kHz linear axis: rows 59 and 60.
    int best = 0;
    // Finds the loudest row in the middle column; on a tie the upper row wins. The tolerance
    // admits only rows 59 and 60, whereas the shifted-log axis would put 6 kHz near row 12, so a
    // tile that ignored the linear flag would fail.
    for (int row = 0; row < t.rows; ++row)
        if (at (t, row, 50) > at (t, best, 50))
            best = row;
    EXPECT_NEAR (best, 59.5, 1.0);
}
