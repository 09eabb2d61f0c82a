// The viewers' shared helpers: number formats, tick pickers, the plot rectangle, the shifted-log axis
// and the play cursor glyph measured in rendered pixels.
#include "viewers/EvidenceUi.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace
{
using namespace lab::evidence_ui;

// The size check comes first because ASSERT leaves only this helper, which keeps the loop from
// indexing past a shorter result; the calling test goes on with its next case. The tolerance is
// relative above 1 and absolute below it: 1e-9 for a tick of 0, 3e-5 for one of 30000.
void expectValues (const std::vector<double>& got, const std::vector<double>& want, const std::string& what)
{
    ASSERT_EQ (got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR (got[i], want[i], 1.0e-9 * std::max (1.0, std::abs (want[i]))) << what << " at " << i;
}

TEST (EvidenceUiTicks, NiceTicks)
{
    expectValues (niceTicks (0, 1, 5), {0, 0.2, 0.4, 0.6, 0.8, 1.0}, "0..1");
    expectValues (niceTicks (5, 5, 5), {}, "empty range");
    expectValues (niceTicks (2, 1, 5), {}, "reversed range");
    expectValues (niceTicks (0, std::numeric_limits<double>::infinity(), 5), {}, "infinite range");
    expectValues (niceTicks (0, std::numeric_limits<double>::quiet_NaN(), 5), {}, "NaN");
    expectValues (niceTicks (-1, 1, 4), {-1, -0.5, 0, 0.5, 1}, "symmetric");
    // The count asked for is a target and not a limit: a step of 20 gives seven ticks here for n =
    // 5.
    expectValues (niceTicks (-120, 0, 5), {-120, -100, -80, -60, -40, -20, 0}, "dB");
    expectValues (niceTicks (0.05, 0.3, 5), {0.05, 0.1, 0.15, 0.2, 0.25, 0.3}, "fractions");
    // n below 2 divides by 1: the whole span is one raw step (3 -> a step of 2).
    expectValues (niceTicks (0, 3, 1), {0, 2}, "n = 1");
    // A zero tick that rounding left a hair off zero is written as exactly 0.
    for (const double v : niceTicks (-0.3, 0.3, 6))
    {
        // Only a tick near zero gets past this filter. It is compared exactly because the
        // tolerance in expectValues would also accept a leftover such as 1e-17.
        if (std::abs (v) < 0.01)
        {
            EXPECT_EQ (v, 0.0);
        }
    }
}

TEST (EvidenceUiTicks, NiceTicksStopAtSeventeen)
{
    // n = 100 over 0..1000 picks a step of 10: 101 values would fit, 17 are given.
    const auto ticks = niceTicks (0, 1000, 100);
    // This must stop the test on a wrong size, since front() and back() on an empty vector are
    // undefined.
    ASSERT_EQ (ticks.size(), 17u);
    EXPECT_DOUBLE_EQ (ticks.front(), 0.0);
    // Sixteen steps of 10 after the first tick reach 160, so the limit drops the upper part of the
    // range and does not widen the step.
    EXPECT_NEAR (ticks.back(), 160.0, 1.0e-9);
    EXPECT_EQ (niceTicks (0, 1000, 60).size(), 17u); // step 10 again
    EXPECT_EQ (niceTicks (0, 1000, 5).size(), 6u);   // step 200
}

TEST (EvidenceUiTicks, FrequencyTicks)
{
    expectValues (frequencyTicks (20, 24000, false), {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000},
                  "20..24000");
    // A range from 0 gets a sparser list that includes 0 and 30000 themselves, with 150 and 300 in
    // place of 100 and 200.
    expectValues (frequencyTicks (0, 30000, false), {0, 20, 50, 150, 300, 750, 1500, 3000, 7500, 15000, 30000},
                  "0..30000");
    // The expected list comes from niceTicks itself, so this pins the hand-over with a count of 6,
    // not the tick values.
    expectValues (frequencyTicks (1000, 2000, true), niceTicks (1000, 2000, 6), "linear");
    // Only one standard frequency inside the range: fall back to niceTicks with 5.
    expectValues (frequencyTicks (1010, 1400, false), niceTicks (1010, 1400, 5), "too narrow for the list");
    expectValues (frequencyTicks (5, 5, false), {}, "empty");
}

TEST (EvidenceUiFormats, Hz)
{
    // The unit and the decimals follow from the value before rounding: 999.6 gives "1000" and not
    // "1k", and 9.999 gives "10.00". Values close to a whole kilohertz lose their decimals, so
    // 1960 becomes "2k" while 1940 stays "1.94k".
    const struct
    {
        double hz;
        const char* text;
    } cases[] = {{24000, "24k"},   {1250, "1.25k"}, {440.4, "440"},   {31.7, "31.7"},   {5, "5.00"},
                 {0, "0.00"},      {10000, "10k"},  {12340, "12.3k"}, {19990, "20k"},   {1000, "1k"},
                 {1200, "1.20k"},  {999.6, "1000"}, {100, "100"},     {99.96, "100.0"}, {10, "10.0"},
                 {9.999, "10.00"}, {-5, "-5.00"},   {48000, "48k"},   {1940, "1.94k"},  {1960, "2k"}};
    for (const auto& c : cases)
        EXPECT_EQ (formatHz (c.hz), juce::String (c.text)) << c.hz;
}

TEST (EvidenceUiFormats, Seconds)
{
    // Milliseconds are used below 0.2 s, judged by magnitude so that -0.005 reads "-5.00 ms". From
    // 10 s on, two decimals replace three.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {{0.005, "5.00 ms"}, {0.0, "0.00 ms"},     {-0.005, "-5.00 ms"},  {0.0123, "12.3 ms"},
                 {0.19, "190.0 ms"}, {0.2, "0.200 s"},     {1.23456, "1.235 s"},  {9.9994, "9.999 s"},
                 {10.0, "10.00 s"},  {12.3456, "12.35 s"}, {-12.3456, "-12.35 s"}};
    for (const auto& c : cases)
        EXPECT_EQ (formatSeconds (c.seconds), juce::String (c.text)) << c.seconds;
}

TEST (EvidenceUiFormats, IndependentOfTheNumericLocale)
{
    const char* previous = std::setlocale (LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string the query returned.
    const std::string saved = previous != nullptr ? previous : "C";
    const bool comma =
        std::setlocale (LC_NUMERIC, "de_DE.UTF-8") != nullptr || std::setlocale (LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    // Both strings are made while the comma locale is active. The locale belongs to the whole
    // process, so it is restored before the skip or any check can leave the test.
    const auto hz = formatHz (1250);
    const auto s = formatSeconds (1.5);
    std::setlocale (LC_NUMERIC, saved.c_str());
    if (!comma)
        GTEST_SKIP() << "no comma-decimal locale installed";
    EXPECT_EQ (hz, "1.25k");
    EXPECT_EQ (s, "1.500 s");
}

TEST (EvidenceUiAxis, ShiftedLogFraction)
{
    EXPECT_DOUBLE_EQ (frequencyFraction (0, 0, 30000, false), 0.0);
    EXPECT_DOUBLE_EQ (frequencyFraction (30000, 0, 30000, false), 1.0);
    // The axis is log1p(f / 20) over log1p(max / 20). At 20 Hz that is log 2 / log 1501, about
    // 0.095.
    EXPECT_NEAR (frequencyFraction (20, 0, 30000, false), std::log (2.0) / std::log1p (1500.0), 1e-12);
    EXPECT_DOUBLE_EQ (frequencyFraction (-100, 0, 30000, false), 0.0);
    EXPECT_DOUBLE_EQ (frequencyFraction (50000, 0, 30000, false), 1.0);
    EXPECT_DOUBLE_EQ (frequencyFraction (15000, 0, 30000, true), 0.5);
    EXPECT_DOUBLE_EQ (frequencyFraction (100, 100, 100, true), 0.0); // degenerate axis stays finite
    EXPECT_DOUBLE_EQ (frequencyFraction (100, 100, 100, false), 0.0);
    // The sheet's spectrogram rows follow the same axis: 30000 Hz at the top of 400 rows.
    for (const double y : {0.0, 100.0, 200.0, 399.0})
    {
        // This is the axis solved for frequency: row 0 gives 30000 Hz and row 200, halfway down,
        // about 755 Hz.
        const double f = 20.0 * (std::pow (1501.0, 1.0 - y / 400.0) - 1.0);
        EXPECT_NEAR (frequencyFraction (f, 0, 30000, false), 1.0 - y / 400.0, 1e-9) << y;
    }
}

TEST (EvidenceUiAxis, PlotArea)
{
    // The margins are 54 left, 42 top and 32 bottom, with 52 on the right for the spectrogram and
    // 20 otherwise. Stereo starts at 70: in 300 x 200 that leaves 210 x 126, so a square of 126 is
    // shifted by (210 - 126) / 2 = 42. Sizes stop at 0, and the origin never passes the
    // component's own size.
    const struct
    {
        int w, h, kind;
        juce::Rectangle<int> want;
    } cases[] = {
        {640, 320, spectrogramKind, {54, 42, 640 - 54 - 52, 320 - 42 - 32}},
        {640, 320, frequencyKind, {54, 42, 640 - 54 - 20, 320 - 42 - 32}},
        {640, 320, midSideKind, {54, 42, 640 - 54 - 20, 320 - 42 - 32}},
        {300, 200, stereoKind, {70 + 42, 42, 126, 126}},
        {300, 60, spectrogramKind, {54, 42, 300 - 106, 0}},
        {30, 20, spectrogramKind, {30, 20, 0, 0}},
        {60, 50, frequencyKind, {54, 42, 0, 0}},
        {100, 100, stereoKind, {70, 42, 10, 26}}, // too small for the square
        {0, 0, stereoKind, {0, 0, 0, 0}},
        {-5, -5, spectrogramKind, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (plotArea (c.w, c.h, c.kind), c.want) << c.w << " x " << c.h << " kind " << c.kind;
}

TEST (EvidenceUiAxis, GraphKindFromComboId)
{
    // Ids are one more than kinds, and anything outside 1 to 4 goes to the nearest end. The two
    // arrays are paired by index.
    const int ids[] = {-3, 0, 1, 2, 3, 4, 5, 99};
    const int kinds[] = {0, 0, 0, 1, 2, 3, 3, 3};
    for (size_t i = 0; i < std::size (ids); ++i)
        EXPECT_EQ (graphKindFromId (ids[i]), kinds[i]) << ids[i];
}

juce::Image cursorImage (float x, float top, float bottom)
{
    juce::Image image (juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff203040));
    lab::ui::drawPlayCursor (g, x, top, bottom);
    return image;
}

// Counts every pixel that differs at all from the fill in cursorImage, so even a faint antialiased
// edge shows up. Both places must use the same colour.
int changedPixels (const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt (x, y) != juce::Colour (0xff203040) ? 1 : 0;
    return n;
}

TEST (EvidenceUiCursor, DrawsLineAndHead)
{
    const auto image = cursorImage (20.0f, 5.0f, 35.0f);
    // The bright core of the line in the middle of its length.
    const auto core = image.getPixelAt (20, 25);
    EXPECT_GT (core.getBrightness(), 0.6f);
    // The dark edge beside the core is darker than the background.
    EXPECT_LT (image.getPixelAt (21, 25).getBrightness(), juce::Colour (0xff203040).getBrightness());
    // The head is filled bright a few pixels right of the line near the top, and the line stops at bottom.
    EXPECT_GT (image.getPixelAt (22, 6).getBrightness(), 0.7f);
    // The same column as the head check above, but lower down: the head must have ended by here.
    EXPECT_EQ (image.getPixelAt (22, 25), juce::Colour (0xff203040));
    EXPECT_EQ (image.getPixelAt (20, 38), juce::Colour (0xff203040));
    EXPECT_EQ (image.getPixelAt (5, 20), juce::Colour (0xff203040));
}

TEST (EvidenceUiCursor, NothingForBadCoordinates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Covers a NaN or an infinity among the coordinates, a bottom above the top, and a height of
    // zero.
    const struct
    {
        float x, top, bottom;
    } cases[] = {{nan, 5, 35}, {20, nan, 35}, {20, 5, inf}, {inf, 5, 35}, {20, 35, 5}, {20, 10, 10}};
    for (const auto& c : cases)
        EXPECT_EQ (changedPixels (cursorImage (c.x, c.top, c.bottom)), 0) << c.x << " " << c.top << " " << c.bottom;
    // The control for the zeros above: a valid cursor does change pixels, so a count of 0 means
    // that nothing was drawn.
    EXPECT_GT (changedPixels (cursorImage (20, 5, 35)), 30);
}
} // namespace
