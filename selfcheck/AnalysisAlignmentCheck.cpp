/*
 * Checks that JUCE's own SVG renderer draws the analysis sheet where its labels say it should. A
 * silent stereo buffer is written as a sheet, which is then parsed and drawn twice, with and
 * without the stereo density image; the difference between the two gives the position of the
 * density mark. That position is compared with the centre of the plot at several scales and
 * offsets, and four spectrogram pixels are compared with the colour due at their frequency. A
 * failed check throws, and the rendered previews stay in the given folder.
 */
#include "selfcheck/AnalysisAlignmentCheck.h"
#include "analysis/AnalysisSheet.h"
#include "analysis/SvgFormat.h"
#include "engine/BoundedXml.h"
#include "engine/Json.h"
#include "selfcheck/SmokeOutput.h"

#include <cmath>
#include <cstdlib>

namespace lab
{
namespace
{
using mobile_analysis::detail::fixed;

// Where the sheet draws the stereo plot's square (its top-left corner) and its side, in SVG units.
constexpr float stereoLeft = 174.0f, stereoTop = 658.0f, stereoSide = 290.0f;
// The spectrogram plot's rectangle.
constexpr int spectrogramLeft = 100, spectrogramTop = 1110, spectrogramWidth = 1032, spectrogramHeight = 400;
// Natural logarithm of 1501. The axis formula 20 * expm1 (...) therefore gives 20 * 1500 = 30000
// Hz at the top edge and 0 Hz at the bottom.
constexpr double logOf1501 = 7.313886831633462;
const juce::Colour aboveNyquist (0xff30384a);
const juce::Colour silence ((juce::uint8)10, (juce::uint8)16, (juce::uint8)28);

std::unique_ptr<juce::Drawable> load (const juce::XmlElement& xml, const juce::String& failure)
{
    auto drawable = juce::Drawable::createFromSVG (xml);
    require (drawable != nullptr, failure);
    return drawable;
}

// Draws on a cleared software image, so the pixels come from JUCE's software renderer and can be
// read back directly.
juce::Image render (const juce::Drawable& drawable, int width, int height, const juce::AffineTransform& transform)
{
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    drawable.draw (g, 1.0f, transform);
    return image;
}

// x and y are weighted sums, not a position, until the caller divides them by sum, which must be
// above zero.
struct Centroid
{
    double sum = 0.0, x = 0.0, y = 0.0;
};

// Weighted by how much the full rendering differs from the grid without the density image.
Centroid differenceCentroid (const juce::Image& full, const juce::Image& grid)
{
    Centroid c;
    const juce::Image::BitmapData a (full, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (grid, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
        {
            const auto pa = a.getPixelColour (x, y), pb = b.getPixelColour (x, y);
            // The weight adds up the three channel differences: (10, 20, 30) against (10, 25, 20)
            // weighs 15, and equal pixels weigh nothing, so the common grid cancels out.
            const double weight = std::abs (pa.getRed() - pb.getRed()) + std::abs (pa.getGreen() - pb.getGreen()) +
                                  std::abs (pa.getBlue() - pb.getBlue());
            c.sum += weight;
            // Half a pixel is added because a pixel's weight sits at its centre; without it each
            // result would lie 0.5 too low.
            c.x += weight * (x + 0.5);
            c.y += weight * (y + 0.5);
        }
    return c;
}

// Two levels of slack in each channel allow for rounding in the renderer; alpha is not compared.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2 &&
           std::abs (a.getBlue() - b.getBlue()) <= 2;
}
} // namespace

void AnalysisAlignmentCheck::run (const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    require (folder.createDirectory().wasOk() && folder.isDirectory(), "Cannot create rendered alignment previews");
    const auto sheet = folder.getChildFile ("zero-source.svg");
    // In silence both channels are zero at each sample, so the density belongs exactly on the
    // crosshair at the centre of the plot.
    juce::AudioBuffer<float> silent (2, 64);
    silent.clear();
    writeMobileAnalysisSVG (sheet, silent, 48000.0, nullptr, nullptr);
    checkSheet (sheet, folder);
}

void AnalysisAlignmentCheck::checkSheet (const juce::File& sheet, const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::String text;
    const auto xml = BoundedXml::readText (sheet, text) ? BoundedXml::parse (text) : nullptr;
    require (xml != nullptr, "Cannot parse alignment report");
    const auto full = load (*xml, "Cannot load alignment report in the native renderer");

    // The grid is made from a copy, so the parsed sheet stays whole. The removal also deletes the
    // element, after which density must not be used.
    juce::XmlElement copy (*xml);
    auto* density = copy.getChildByAttribute ("class", "stereo-density");
    require (density != nullptr, "Alignment report has no stereo density image");
    copy.removeChildElement (density, true);
    const auto grid = load (copy, "Cannot load the alignment reference grid");

    double worst = 0.0;
    juce::String detail;
    for (const float scale : {0.6f, 1.0f, 2.0f, 3.0f})
        for (const auto& pan : {juce::Point<int> (0, 0), juce::Point<int> (-17, -11)})
        {
            const int side = static_cast<int> (std::ceil (scale * stereoSide));
            // Order matters: the plot's corner moves to the origin, then the scale applies, then
            // the pan in output pixels. At scale 2 and pan -17 the centre, 145 units in, lands at
            // 145 * 2 - 17 = 273, which is what expectedX computes.
            const auto transform = juce::AffineTransform::translation (-stereoLeft, -stereoTop)
                                       .scaled (scale)
                                       .translated (static_cast<float> (pan.x), static_cast<float> (pan.y));
            const auto a = render (*full, side, side, transform);
            const auto b = render (*grid, side, side, transform);
            const auto c = differenceCentroid (a, b);
            const auto preview = folder.getChildFile ("zero-" + fixed (scale, 1) + "-" + juce::String (pan.x) + ".png");
            require (writePreviewPng (a, preview), "Cannot save rendered alignment preview");
            // Must come before the division below; a sum of zero means that both renderings are
            // identical and no mark was drawn.
            require (c.sum > 0.0, "Native renderer lost the zero-density marker");

            const double observedX = c.x / c.sum, observedY = c.y / c.sum;
            const double expectedX = 145.0 * scale + pan.x, expectedY = 145.0 * scale + pan.y;
            const double shift = juce::jmax (std::abs (observedX - expectedX), std::abs (observedY - expectedY));
            // Only the worst case is kept and judged after the loops, so the previews for the
            // other scales and pans are still written and the message names the largest shift.
            if (shift > worst)
            {
                worst = shift;
                detail = " at scale " + fixed (scale, 1) + ", pan " + juce::String (pan.x) + "/" +
                         juce::String (pan.y) + ": observed " + fixed (observedX, 3) + "/" + fixed (observedY, 3) +
                         ", expected " + fixed (expectedX, 3) + "/" + fixed (expectedY, 3);
            }
        }
    require (worst <= maxShift, "Native stereo density is shifted from its vector crosshair by " + fixed (worst, 3) +
                                    " output pixels" + detail);

    // Drawn without scaling, so one pixel is one SVG unit and the points below are offsets within
    // the plot.
    const auto spectrogram = render (*full, spectrogramWidth, spectrogramHeight,
                                     juce::AffineTransform::translation (static_cast<float> (-spectrogramLeft),
                                                                         static_cast<float> (-spectrogramTop)));
    for (const auto& point : {juce::Point<int> (10, 4), juce::Point<int> (1022, 4), juce::Point<int> (10, 388),
                              juce::Point<int> (1022, 388)})
    {
        // Row 4 gives t = 0.01 and about 27900 Hz, above the 24000 Hz limit of a 48000 Hz sheet;
        // row 388 gives t = 0.97 and about 5 Hz, where silence is due. A vertical shift of the
        // image would mix up these colours near the edges.
        const double t = juce::jlimit (0.0, 1.0, point.y / static_cast<double> (spectrogramHeight));
        const double hz = 20.0 * std::expm1 ((1.0 - t) * logOf1501);
        const auto expected = hz > 24000.0 ? aboveNyquist : silence;
        const auto observed = spectrogram.getPixelAt (point.x, point.y);
        require (near (observed, expected),
                 "Native spectrogram pixels have shifted outside the labelled frequency/time bounds at " +
                     juce::String (point.x) + "/" + juce::String (point.y) + ": observed " +
                     juce::String::toHexString (observed.getARGB()) + ", expected " +
                     juce::String::toHexString (expected.getARGB()));
    }
}
} // namespace lab
