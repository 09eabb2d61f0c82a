/*
 * Checks the spectrogram from its public result down to its helpers. Most tests build a buffer,
 * pass it through makeSpectrogram and read back the level grid and the image; rowOf turns a
 * frequency into a row, and level, rowMaximum and pixel fetch what stands there. The others call
 * the detail functions directly for window lengths, smoothing and image filling, where the
 * expected numbers can be worked out by hand. The tests share no state, so their order is free.
 */
#include "analysis/SpectralColour.h"
#include "analysis/Spectrogram.h"
#include "analysis/SpectrogramCore.h"
#include "tests/analysis/SpectralTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lab::mobile_analysis;

namespace
{
// The row whose band holds frequency f on the sheet's shifted-log axis.
int rowOf (double f, double displayMaximum)
{
    // Row 0 is the top, at the display maximum, and low frequencies lie at the bottom. For 1500 Hz
    // on a 30000 Hz axis, y is ln 76 / ln 1501, about 0.592, so (1 - y) * 512 is 208.8 and the row
    // is 208. The clamp matters at 0 Hz, where the product is 512, one past the last row.
    const double y = std::log1p (f / 20.0) / std::log1p (displayMaximum / 20.0);
    return std::clamp (static_cast<int> (std::floor ((1.0 - y) * spectrogramRows)), 0, spectrogramRows - 1);
}

float level (const Spectrogram& s, int row, int column)
{
    // The grid is stored row by row with s.columns values in a row. Widening to size_t before
    // multiplying keeps the index out of int arithmetic.
    return s.levels[static_cast<size_t> (row) * static_cast<size_t> (s.columns) + static_cast<size_t> (column)];
}

// Over the middle half of the columns, away from the capture's abrupt ends.
float rowMaximum (const Spectrogram& s, int row)
{
    // Starts far under the -120 dB floor, so even a floor level replaces it. The spectrogram needs
    // at least two columns: with one, the range is empty and -1000 comes back.
    float m = -1000.0f;
    for (int c = s.columns / 4; c < s.columns * 3 / 4; ++c)
        m = std::max (m, level (s, row, c));
    return m;
}

SpectralRgb pixel (const Spectrogram& s, int column, int row)
{
    // Column comes first here, as in getPixelAt, while level takes the row first. Alpha is
    // dropped, so comparisons cover colour alone.
    const auto c = s.image.getPixelAt (column, row);
    return {c.getRed(), c.getGreen(), c.getBlue()};
}
} // namespace

TEST (SpectralSpectrogram, UnusableInputGivesEmptyResult)
{
    juce::AudioBuffer<float> empty (2, 0), noChannels (0, 100), good (1, 100);
    good.clear();
    struct Case
    {
        const juce::AudioBuffer<float>* buffer;
        double rate;
    };
    // NaN and infinity need their own cases: a plain rate <= 0 test catches neither of them.
    for (const auto& c : {Case{&empty, 48000.0}, Case{&noChannels, 48000.0}, Case{&good, 0.0}, Case{&good, -48000.0},
                          Case{&good, INFINITY}, Case{&good, NAN}})
    {
        const auto s = makeSpectrogram (*c.buffer, c.rate, SpectrogramMode::Adaptive);
        EXPECT_EQ (s.fftSize, 0);
        EXPECT_EQ (s.columns, 0);
        // Of the fields checked here, the axis limit is the one that is neither zero nor empty: it
        // keeps its 30000 Hz default.
        EXPECT_EQ (s.displayMaximumHz, 30000.0);
        EXPECT_TRUE (s.levels.empty());
        EXPECT_TRUE (s.image.isNull());
    }
}

TEST (SpectralSpectrogram, GeometryByRateAndMode)
{
    struct Case
    {
        double rate;
        SpectrogramMode mode;
        int fftSize, largest, hop;
        double displayMaximum;
    };
    // The adaptive cases span six octaves of window, 512 * 64 = 32768 and 1024 * 64 = 65536, while
    // the other modes have one length, so fftSize equals largestWindow. The expected hop is an
    // eighth of fftSize, except for LongWindow, where it is a 32nd: 8192 / 32 = 256. The display
    // maximum is half the rate but not below 30000 Hz, so 96 kHz gives 48000 and 44.1 kHz gives
    // 30000.
    for (const auto& c : {Case{44100.0, SpectrogramMode::Adaptive, 512, 32768, 64, 30000.0},
                          Case{48000.0, SpectrogramMode::LongWindow, 8192, 8192, 256, 30000.0},
                          Case{768000.0, SpectrogramMode::LongWindow, 32768, 32768, 1024, 384000.0},
                          Case{48000.0, SpectrogramMode::SingleWindow, 512, 512, 64, 30000.0},
                          Case{96000.0, SpectrogramMode::Adaptive, 1024, 65536, 128, 48000.0}})
    {
        juce::AudioBuffer<float> silence (1, 4000);
        silence.clear();
        const auto s = makeSpectrogram (silence, c.rate, c.mode);
        EXPECT_EQ (s.fftSize, c.fftSize) << c.rate;
        EXPECT_EQ (s.largestWindow, c.largest) << c.rate;
        EXPECT_EQ (s.hop, c.hop) << c.rate;
        EXPECT_EQ (s.displayMaximumHz, c.displayMaximum);
        // One column for the first frame, then one more for each full hop in the remaining 3999:
        // hop 64 gives 62 + 1 = 63 columns, hop 1024 gives 3 + 1 = 4.
        EXPECT_EQ (s.columns, static_cast<int> ((4000 - 1) / c.hop + 1));
        EXPECT_EQ (s.image.getWidth(), s.columns);
        EXPECT_EQ (s.image.getHeight(), 512);
    }
}

// The window lengths of the multi-window analyses (sheet and detailed tile: four an octave; preview
// tile: two), rounded up to even, and their FFT orders with the frame padded to twice its length
// below order 16. 44.1 and 48 kHz share the 512 to 32,768 geometry, 96 kHz has 1,024 to 65,536.
TEST (SpectralSpectrogram, WindowLengthsAreRoundedUpToEvenWithTheirFftOrders)
{
    struct Case
    {
        const char* rates;
        int base, largest, stepsPerOctave;
        std::vector<int> lengths, orders;
    };
    // The listed lengths fit rounding to the nearest integer first and then up to even: 512 *
    // 2^(1/4) is 608.87, so 609 and then 610, while 512 * 2^(1/2) is 724.08 and stays 724. Going
    // straight up to the next even number would give 726. Six octaves make 6 * 4 + 1 = 25 entries,
    // or 13 at two an octave.
    const Case cases[] = {
        {"44.1 and 48 kHz, four an octave",
         512,
         32768,
         4,
         {512,  610,  724,  862,  1024, 1218,  1448,  1722,  2048,  2436,  2896,  3444, 4096,
          4872, 5794, 6890, 8192, 9742, 11586, 13778, 16384, 19484, 23170, 27554, 32768},
         {10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16}},
        {"44.1 and 48 kHz, preview",
         512,
         32768,
         2,
         {512, 724, 1024, 1448, 2048, 2896, 4096, 5794, 8192, 11586, 16384, 23170, 32768},
         {10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16}},
        {"96 kHz, four an octave",
         1024,
         65536,
         4,
         {1024, 1218,  1448,  1722,  2048,  2436,  2896,  3444,  4096,  4872,  5794,  6890, 8192,
          9742, 11586, 13778, 16384, 19484, 23170, 27554, 32768, 38968, 46342, 55110, 65536},
         {11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16}},
        {"96 kHz, preview",
         1024,
         65536,
         2,
         {1024, 1448, 2048, 2896, 4096, 5794, 8192, 11586, 16384, 23170, 32768, 46342, 65536},
         {11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rates);
        // The loop indexes both vectors by the same k, so a table with unequal lists has to stop
        // here.
        ASSERT_EQ (c.lengths.size(), c.orders.size());
        for (size_t k = 0; k < c.lengths.size(); ++k)
        {
            const int length = detail::multiWindowLength (c.base, static_cast<int> (k), c.stepsPerOctave, c.largest);
            EXPECT_EQ (length, c.lengths[k]) << "window " << k;
            // True asks for padding: 512 becomes 1024, order 10, and 610 becomes 1220, which needs
            // 2048, order 11. 32768 reaches order 16 through padding, while 38968 needs 65536
            // points on its own and gets no more.
            EXPECT_EQ (detail::windowFftOrder (length, true), c.orders[k]) << "window " << k;
        }
    }
    // A single window is not padded.
    EXPECT_EQ (detail::windowFftOrder (512, false), 9);
    EXPECT_EQ (detail::windowFftOrder (8192, false), 13);
    // A length that is no power of two goes up to the next one: 610 fits in 1024, order 10.
    EXPECT_EQ (detail::windowFftOrder (610, false), 10);
}

TEST (SpectralSpectrogram, ColumnCountLimits)
{
    juce::AudioBuffer<float> one (1, 1);
    one.clear();
    EXPECT_EQ (makeSpectrogram (one, 48000.0, SpectrogramMode::Adaptive).columns, 1);

    // At hop 64 this length would make 2100 columns, so the count has to stop at 2048.
    juce::AudioBuffer<float> lng (1, 64 * 2100);
    lng.clear();
    EXPECT_EQ (makeSpectrogram (lng, 48000.0, SpectrogramMode::SingleWindow).columns, 2048);
}

TEST (SpectralSpectrogram, SilenceIsFloorAndNyquistRowsAreMarked)
{
    juce::AudioBuffer<float> silence (2, 8000);
    silence.clear();
    const auto s = makeSpectrogram (silence, 44100.0, SpectrogramMode::Adaptive);
    EXPECT_EQ (s.topDb, 0.0);
    // Rows above Nyquist hold the floor level as well; what sets them apart from plain silence is
    // the image.
    for (float v : s.levels)
        ASSERT_EQ (v, -120.0f);

    const double L = std::log1p (30000.0 / 20.0);
    for (int b = 0; b < spectrogramRows; ++b)
    {
        // The row's lower edge, found by inverting the formula in rowOf. With Nyquist at 22050 Hz
        // under a 30000 Hz axis, rows 0 to 20 lie wholly above it and take the marker colour; row
        // 21 straddles it and keeps the floor colour.
        const double lo = 20.0 * std::expm1 ((1.0 - (b + 1) / 512.0) * L);
        const SpectralRgb expected = lo >= 22050.0 ? SpectralRgb{48, 56, 74} : SpectralRgb{10, 16, 28};
        ASSERT_EQ (pixel (s, s.columns / 2, b), expected) << "row " << b;
    }
}

TEST (SpectralSpectrogram, FullScaleSineReadsZeroDbAndOverRangeKeepsItsPower)
{
    const double rate = 48000.0;
    const double f = 1500.0; // a bin of every window length
    for (const double amplitude : {1.0, 2.0})
    {
        const auto sine = lab::test::makeSine (1, 9600, f, rate, amplitude);
        const auto s = makeSpectrogram (sine, rate, SpectrogramMode::Adaptive);
        const float peak = rowMaximum (s, rowOf (f, s.displayMaximumHz));
        const double expected = 20.0 * std::log10 (amplitude);
        EXPECT_NEAR (peak, expected, 1.0) << amplitude;
        // An amplitude of 2 reads about 6.02 dB, so the top of the scale moves up to 12 dB instead
        // of the level being cut at 0.
        EXPECT_EQ (s.topDb, amplitude > 1.0 ? 12.0 : 0.0);
        // Far from the tone the level is low.
        EXPECT_LT (rowMaximum (s, rowOf (12000.0, s.displayMaximumHz)), expected - 60.0);
    }
}

TEST (SpectralSpectrogram, MonoAndDuplicatedStereoAgree)
{
    const double rate = 44100.0;
    const auto mono = lab::test::makeSine (1, 6000, 440.0, rate, 0.5);
    const auto stereo = lab::test::makeSine (2, 6000, 440.0, rate, 0.5);
    const auto a = makeSpectrogram (mono, rate, SpectrogramMode::Adaptive);
    const auto b = makeSpectrogram (stereo, rate, SpectrogramMode::Adaptive);
    ASSERT_EQ (a.levels.size(), b.levels.size());
    // Channel powers have to be averaged, not added: a sum over two equal channels would lift the
    // tone by 3.01 dB, far outside the tolerance.
    for (size_t i = 0; i < a.levels.size(); ++i)
        ASSERT_NEAR (a.levels[i], b.levels[i], 1e-3) << i;
}

TEST (SpectralSpectrogram, BurstEnergyAppearsInTheColumnsOfItsTime)
{
    // Silence for 0.25 s, then a 3 kHz tone: columns before the onset stay at the
    // floor in the tone's row, columns after it read near the tone's level.
    const double rate = 48000.0;
    const int frames = 24000;
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    for (int i = frames / 2; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, lab::test::sineSample (3000.0, rate, i, 0.25));

    const auto s = makeSpectrogram (buffer, rate, SpectrogramMode::Adaptive);
    const int row = rowOf (3000.0, s.displayMaximumHz);
    const double expected = 20.0 * std::log10 (0.25);
    // Maps a time to a column in proportion to the buffer's length. At hop 64 there are 375
    // columns, so 0.1 s is column 75 and the onset at 0.25 s falls between 187 and 188.
    auto columnAt = [&] (double seconds)
    { return std::clamp (static_cast<int> (seconds * rate * s.columns / frames), 0, s.columns - 1); };
    EXPECT_LT (level (s, row, columnAt (0.1)), -100.0f);
    // This is only about 1200 samples before the onset, where longer windows can already reach
    // into the tone, so the limit is looser than at 0.1 s.
    EXPECT_LT (level (s, row, columnAt (0.225)), -60.0f);
    EXPECT_NEAR (level (s, row, columnAt (0.3)), expected, 1.5);
    EXPECT_NEAR (level (s, row, columnAt (0.45)), expected, 1.5);

    // The colour follows the level on the sheet's scale.
    const auto c = pixel (s, columnAt (0.45), row);
    // The colour's argument is the level's place between the -120 dB floor and topDb. A level of
    // -12.04 dB under a top of 0 gives 107.96 / 120, about 0.90.
    EXPECT_EQ (c, spectralRgb ((level (s, row, columnAt (0.45)) + 120.0) / (s.topDb + 120.0)));
}

TEST (SpectralSpectrogram, NonFiniteSamplesAreSilence)
{
    const double rate = 48000.0;
    auto clean = lab::test::makeSine (1, 9000, 1000.0, rate, 0.5);
    auto dirty = clean;
    for (int i = 0; i < 9000; i += 997)
    {
        // Both buffers change at the same ten places, so exact equality shows that a non-finite
        // sample is taken as 0. If one reached the transform it would spread NaN over the bins,
        // and NaN compares unequal to everything.
        clean.setSample (0, i, 0.0f);
        dirty.setSample (0, i, (i / 997) % 2 == 0 ? NAN : INFINITY);
    }
    const auto a = makeSpectrogram (clean, rate, SpectrogramMode::Adaptive);
    const auto b = makeSpectrogram (dirty, rate, SpectrogramMode::Adaptive);
    ASSERT_EQ (a.levels.size(), b.levels.size());
    for (size_t i = 0; i < a.levels.size(); ++i)
        ASSERT_EQ (a.levels[i], b.levels[i]) << i;
}

TEST (SpectralSpectrogram, SmoothingKernelAndMovingAverage)
{
    // Kernel path: a normalised kernel keeps a constant row constant (ends repeat).
    const auto kernel = detail::blackmanHarrisKernel (3);
    double sum = 0.0;
    for (double k : kernel)
        sum += k;
    EXPECT_NEAR (sum, 1.0, 1e-12);
    // p1 and p2 are handed over as work rows of the same length as the data; the test doesn't read
    // them.
    std::vector<double> ones (20, 1.0), out (20), p1 (20), p2 (20);
    detail::smoothShortAmplitude (ones.data(), 20, 3, kernel.data(), false, out.data(), p1.data(), p2.data());
    for (double v : out)
        EXPECT_NEAR (v, 1.0, 1e-12);
    // Zero outside pulls the ends down.
    detail::smoothShortAmplitude (ones.data(), 20, 3, kernel.data(), true, out.data(), p1.data(), p2.data());
    // At index 0 part of the kernel hangs over the edge and picks up zeros, so the sum drops.
    // Index 10 is far enough from both ends to keep the full weight of 1.
    EXPECT_LT (out[0], 0.9);
    EXPECT_NEAR (out[10], 1.0, 1e-12);

    // Moving-average path (no kernel): w = max(1, lround(0.277 K - 0.3)) = 1 for K = 2.
    std::vector<double> impulse (9, 0.0);
    // 27 is 3 cubed, so three divisions by 3 leave whole numbers. The passes give 9 9 9, then 3 6
    // 9 6 3, then 1 3 6 7 6 3 1. They reach three places to either side of index 4 and so stay
    // inside the nine samples.
    impulse[4] = 27.0;
    detail::smoothShortAmplitude (impulse.data(), 9, 2, nullptr, true, out.data(), p1.data(), p2.data());
    // Three box filters of 3: 1, 3, 6, 7, 6, 3, 1 around the centre.
    const double expected[] = {0, 1, 3, 6, 7, 6, 3, 1, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR (out[static_cast<size_t> (i)], expected[i], 1e-12) << i;
}

TEST (SpectralSpectrogram, FillImageRowsInEveryFormat)
{
    // Two pixels in red, green, blue order. All six bytes differ, so swapped channels or pixels
    // would show.
    const unsigned char rgb[] = {10, 20, 30, 200, 100, 50};
    for (auto format : {juce::Image::RGB, juce::Image::ARGB, juce::Image::SingleChannel})
    {
        // The image starts cleared, so the ARGB alpha of 255 expected below has to come from the
        // fill itself.
        juce::Image image (format, 2, 1, true, juce::SoftwareImageType());
        detail::fillImageRowsFromRgb (image, rgb, 2, 1);
        const auto a = image.getPixelAt (0, 0);
        const auto b = image.getPixelAt (1, 0);
        if (format == juce::Image::SingleChannel)
            continue; // holds alpha only
        EXPECT_EQ (a.getRed(), 10);
        EXPECT_EQ (a.getGreen(), 20);
        EXPECT_EQ (a.getBlue(), 30);
        EXPECT_EQ (b.getRed(), 200);
        EXPECT_EQ (b.getBlue(), 50);
        EXPECT_EQ (a.getAlpha(), 255);
    }
}
