/*
 * Turns numbers into axis ticks, labels, plot rectangles and pixels for the graphs. The non-linear
 * frequency axis rests on shiftedLog: frequencyFraction maps a frequency through it to a position,
 * and frequencyTicks uses those positions to thin a fixed table, falling back to niceTicks when
 * too few entries remain. Image conversion and the cursor glyph stand apart from the axis code.
 * The functions share only constants and keep no state, so they can be called in any order.
 */
#include "viewers/EvidenceUi.h"

#include <algorithm>
#include <cmath>

namespace lab::evidence_ui
{
namespace
{
// Standard frequencies offered to a shifted-log axis, ascending.
constexpr double standardFrequencies[] = {0,     5,     10,     20,     30,     50,     75,     100,   150,
                                          200,   300,   500,    750,    1000,   1500,   2000,   3000,  5000,
                                          7500,  10000, 15000,  20000,  24000,  30000,  40000,  48000, 60000,
                                          80000, 96000, 120000, 150000, 192000, 250000, 300000, 384000};

// Also guarantees that the loop in niceTicks ends when the step is too small to change a very
// large v.
constexpr int maximumTicks = 17;

juce::String decimals (double value, int places)
{
    return juce::String (value, places, false);
}

juce::String whole (double value)
{
    // Halves round away from zero, so 2.5 gives 3.
    return juce::String (static_cast<juce::int64> (std::llround (value)));
}
} // namespace

int graphKindFromId (int comboId) noexcept
{
    return comboId <= 0 ? 0 : (comboId >= 4 ? 3 : comboId - 1);
}

std::vector<double> niceTicks (double lo, double hi, int n)
{
    std::vector<double> ticks;
    const double span = hi - lo;
    if (!std::isfinite (span) || span <= 0.0)
        return ticks;
    // The raw step is rounded down to 1, 2 or 5 times a power of ten, so there can be up to about
    // 2.5 times the ticks asked for. From 0 to 24000 with n = 6, raw is 4000, mag 1000 and ratio
    // 4, so the step is 2000 and 13 ticks result.
    const double raw = span / (n >= 2 ? n : 1);
    const double mag = std::pow (10.0, std::floor (std::log10 (raw)));
    const double ratio = raw / mag;
    const double step = ratio >= 5.0 ? 5.0 * mag : (ratio >= 2.0 ? 2.0 * mag : mag);
    if (!std::isfinite (step) || step <= 0.0)
        return ticks;
    // Keeps ticks that lie exactly on lo or hi from being lost to rounding.
    const double eps = 1.0e-6 * step;
    for (double v = std::ceil ((lo - eps) / step) * step; v <= hi + eps; v += step)
    {
        // Snaps rounding residue to a true zero, which would otherwise be labelled as a tiny or
        // negative value.
        ticks.push_back (std::abs (v) < 1.0e-4 * step ? 0.0 : v);
        if (static_cast<int> (ticks.size()) >= maximumTicks)
            break;
    }
    return ticks;
}

std::vector<double> frequencyTicks (double lo, double hi, bool linear)
{
    if (linear)
        return niceTicks (lo, hi, 6);
    std::vector<double> ticks;
    double lastPosition = 0.0;
    for (const double f : standardFrequencies)
    {
        if (f < lo - 0.5 || f > hi + 0.5)
            continue;
        const double p = frequencyFraction (f, lo, hi, false);
        // Keeps labels at least 7.5 % of the axis apart, measured from the last tick kept. From 0
        // to 24000, 5 and 10 Hz fall at about 0.03 and 0.06 and are skipped; 20 Hz at about 0.10
        // is kept.
        if (ticks.empty() || p - lastPosition >= 0.075)
        {
            ticks.push_back (f);
            lastPosition = p;
        }
    }
    if (ticks.size() >= 2)
        return ticks;
    // A narrow zoom can miss the table: 1100 to 1400 holds no entry and gets steps of 50 instead.
    return niceTicks (lo, hi, 5);
}

juce::String formatSeconds (double seconds)
{
    // The unit follows the magnitude, so negative times keep their sign: -0.05 gives "-50.0 ms".
    // It is chosen before rounding, so 9.9999 gives "10.000 s".
    const double a = std::abs (seconds);
    if (a < 0.01)
        return decimals (seconds * 1000.0, 2) + " ms";
    if (a < 0.2)
        return decimals (seconds * 1000.0, 1) + " ms";
    if (a < 10.0)
        return decimals (seconds, 3) + " s";
    return decimals (seconds, 2) + " s";
}

juce::String formatHz (double hz)
{
    const double k = hz / 1000.0;
    const double r = std::round (k);
    // Within 0.05 of a whole k the decimals are dropped: 1040 reads "1k" and 1250 reads "1.25k".
    const bool near = std::abs (k - r) < 0.05;
    if (hz >= 10000.0)
        return (near ? whole (r) : decimals (k, 1)) + "k";
    if (hz >= 1000.0)
        return (near ? whole (r) : decimals (k, 2)) + "k";
    if (hz >= 100.0)
        return whole (hz);
    return decimals (hz, hz >= 10.0 ? 1 : 2);
}

double shiftedLog (double hz) noexcept
{
    // The shift by 20 keeps 0 Hz on the axis at position 0, where a plain logarithm has no finite
    // value.
    return std::log1p (std::max (hz, 0.0) / 20.0);
}

double frequencyFraction (double hz, double lo, double hi, bool linear) noexcept
{
    // The small floors prevent a division by zero when lo equals hi. NaN is caught separately
    // below because clamping would not remove it.
    const double p = linear
                         ? (hz - lo) / std::max (hi - lo, 1.0e-9)
                         : (shiftedLog (hz) - shiftedLog (lo)) / std::max (shiftedLog (hi) - shiftedLog (lo), 1.0e-12);
    return std::isnan (p) ? 0.0 : juce::jlimit (0.0, 1.0, p);
}

juce::Rectangle<int> plotArea (int width, int height, int kind) noexcept
{
    const int leftMargin = kind == stereoKind ? 70 : 54;
    const int rightMargin = kind == spectrogramKind ? 52 : 20;
    const int w0 = std::max (width, 0);
    const int h0 = std::max (height, 0);
    // Each margin takes only what the one before it left, so no side turns negative: a height of
    // 50 gives top 42, bottom 8 and an empty area.
    const int top = std::min (42, h0);
    const int bottom = std::min (32, h0 - top);
    const int left = std::min (leftMargin, w0);
    const int right = std::min (rightMargin, w0 - left);
    juce::Rectangle<int> area (left, top, w0 - left - right, h0 - top - bottom);
    if (kind == stereoKind && area.getWidth() > 40 && area.getHeight() > 40)
    {
        // A 640 x 320 canvas leaves 550 x 246, so the square has side 246 and starts at x = 222, y
        // = 42.
        const int side = std::min (area.getWidth(), area.getHeight());
        area = juce::Rectangle<int> (area.getX() + area.getWidth() / 2 - side / 2,
                                     area.getY() + area.getHeight() / 2 - side / 2, side, side);
    }
    return area;
}
} // namespace lab::evidence_ui

namespace lab::evidence
{
juce::Image rgbToImage (const std::vector<std::uint8_t>& rgb, int width, int height)
{
    if (width < 1 || height < 1)
        return {};
    const auto pixels = static_cast<std::size_t> (width) * static_cast<std::size_t> (height);
    // Dividing the size avoids an overflow that multiplying the pixel count by 3 could cause.
    if (rgb.size() / 3 < pixels)
        return {};
    // Left uncleared because the loop writes every pixel.
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    const std::uint8_t* source = rgb.data();
    // Opaque pixels need no premultiplying: write them straight into the bitmap.
    for (int y = 0; y < height; ++y)
    {
        // Fetched for each row because bitmap rows may be padded, while the source is tightly
        // packed.
        auto* line = data.getLinePointer (y);
        for (int x = 0; x < width; ++x, source += 3)
            reinterpret_cast<juce::PixelARGB*> (line + x * data.pixelStride)
                ->setARGB (255, source[0], source[1], source[2]);
    }
    return image;
}
} // namespace lab::evidence

namespace lab::ui
{
void drawPlayCursor (juce::Graphics& g, float x, float top, float bottom)
{
    if (!std::isfinite (x) || !std::isfinite (top) || !std::isfinite (bottom) || top >= bottom)
        return;
    const juce::Colour dark (0xff090d16);
    const juce::Colour bright (0xfff0f0f0);
    g.setColour (dark.withAlpha (0.7f));
    // Drawn first and wider, so 1 unit of dark edge shows on each side of the bright line.
    g.drawLine (x, top, x, bottom, 3.6f);
    g.setColour (bright.withAlpha (0.95f));
    g.drawLine (x, top, x, bottom, 1.6f);
    juce::Path head;
    head.addTriangle (x - 5.0f, top, x + 5.0f, top, x, top + 7.0f);
    g.setColour (dark.withAlpha (0.85f));
    // Stroked before the fill, which covers the inner half of the outline.
    g.strokePath (head, juce::PathStrokeType (1.6f));
    g.setColour (bright);
    g.fillPath (head);
}
} // namespace lab::ui
