/*
 * Appends the spectrogram and peak-hold panels to the sheet at fixed positions, as SVG text plus
 * embedded images. The first panel computes its own spectrogram and uses a shifted-log frequency
 * axis running upward; the second receives a finished spectrum and uses a linear axis running
 * right. Each takes its frequency limit and top level from its own result, with -120 dBFS as the
 * common floor. Grids are appended before the curve but after the spectrogram image, so they lie
 * under the one and over the other.
 */
#include "analysis/AnalysisSheetPanels.h"

#include "analysis/AnalysisSheet.h"
#include "analysis/SpectralColour.h"
#include "analysis/Spectrogram.h"
#include "analysis/SvgFormat.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lab::mobile_analysis::detail
{

namespace
{
// "20k", "22.1k": whole kilohertz within 0.05 drop the decimal.
juce::String kiloLabel (double hz)
{
    const double k = hz / 1000.0;
    // For example, 47980 Hz prints as 48k, while 44100 Hz prints as 44.1k.
    if (std::abs (k - std::round (k)) <= 0.05)
        return general (std::round (k)) + "k";
    return fixed (k, 1) + "k";
}
} // namespace

// Builds the colour bar beside the spectrogram: the top row has the last colour stop and the
// bottom row the first, with linear blends between neighbours. It reads seven entries of
// spectralStops.
juce::Image makeSpectrogramScaleImage()
{
    juce::Image image (juce::Image::RGB, 18, 400, false, juce::SoftwareImageType());
    std::vector<unsigned char> rgb (18 * 400 * 3);
    for (int r = 0; r < 400; ++r)
    {
        // Position along the six intervals between stops, from 6 in the top row to 0 in the bottom
        // row. Row 100 gives about 4.496, a blend of stops 4 and 5 in nearly equal parts.
        const double t = 6.0 * std::clamp (1.0 - r / 399.0, 0.0, 1.0);
        // The top row has t equal to 6; capping the index at 5 makes f equal to 1, which yields
        // the last stop without reading past it.
        const int i = std::min (static_cast<int> (std::floor (t)), 5);
        const double f = t - i;
        unsigned char colour[3];
        for (int c = 0; c < 3; ++c)
            colour[c] = static_cast<unsigned char> (
                std::lround (spectralStops[i][c] * (1.0 - f) + spectralStops[i + 1][c] * f));
        for (int x = 0; x < 18; ++x)
            std::copy (colour, colour + 3, rgb.begin() + (r * 18 + x) * 3);
    }
    fillImageRowsFromRgb (image, rgb.data(), 18, 400);
    return image;
}

void appendSpectrogramPanel (juce::String& doc, const juce::AudioBuffer<float>& capture, double rate)
{
    // Top edge of the panel. The vertical positions below are offsets from it, but the next panel
    // is placed with absolute numbers and would not move along.
    const double P = 1018.0;
    const auto s = makeSpectrogram (capture, rate, SpectrogramMode::Adaptive);
    const double frames = capture.getNumSamples();
    const double Ds = s.displayMaximumHz;
    const double Ts = s.topDb;

    doc << "<rect x=\"34\" y=\"" << fixed (P, 2)
        << "\" width=\"1212\" height=\"560\" rx=\"10\" fill=\"#111b30\"/><text "
           "x=\"54\" y=\""
        << fixed (P + 33, 2) << "\" font-size=\"20\">Spectrogram</text>\n<text x=\"54\" y=\"" << fixed (P + 58, 2)
        << "\" class=\"sub\">Adaptive Blackman-Harris: " << fixed (s.fftSize * 1000.0 / rate, 2) << " ms highs / up to "
        << fixed (s.largestWindow * 1000.0 / rate, 2) << " ms bass | " << juce::String (s.columns)
        << " x 512 bands</text>\n";

    // Stretched to 1032 by 400 units whatever its pixel size, so the grid and time ticks can use
    // fixed coordinates.
    appendSVGImage (doc, s.image, 100.0, P + 92.0, 1032.0, 400.0, "spectrogram-field");

    // Frequency grid on the shifted-log axis.
    const double D = (std::isfinite (Ds) && Ds > 0.0) ? Ds : 30000.0;
    // Adding 1 inside the logarithm gives 0 Hz a finite place at the bottom, nearly linear below
    // 20 Hz and logarithmic well above it. With a 24000 Hz limit, 1000 Hz lies about 178 units
    // below the top of the 400-unit plot.
    auto yOf = [&] (double f)
    { return P + 92.0 + 400.0 * (1.0 - std::log1p (std::min (f, D) / 20.0) / std::log1p (D / 20.0)); };

    // The display limit and the Nyquist frequency join the round values, so both are candidates
    // for a grid line.
    std::vector<double> candidates{Ds,    rate / 2.0, 384000, 300000, 200000, 192000, 150000, 100000,
                                   96000, 60000,      48000,  30000,  20000,  10000,  5000,   2000,
                                   1000,  500,        200,    100,    50,     20,     10,     0};
    std::vector<double> kept;
    for (double v : candidates)
        if (v >= 0.0 && v <= Ds)
            kept.push_back (v);
    // Highest first, which makes y grow from line to line; the spacing test below depends on that
    // order, and higher frequencies win when space is short.
    std::sort (kept.begin(), kept.end(), std::greater<double>());
    std::vector<double> values;
    // Drops near duplicates, such as when the display limit equals half the sample rate.
    for (double v : kept)
        if (values.empty() || std::abs (values.back() - v) > 0.5)
            values.push_back (v);

    double lastY = -1000.0;
    for (double f : values)
    {
        const double y = yOf (f);
        // Lines closer than 23 units to the last one kept are skipped so that labels do not
        // overlap. 0 Hz is exempt because it marks the base of the plot.
        if (!(f == 0.0 || y >= lastY + 23.0))
            continue;
        lastY = y;
        juce::String label;
        if (f >= 10000.0)
            label = kiloLabel (f);
        else if (f >= 1000.0)
            label = fixed (f / 1000.0, 1) + "k";
        else
            label = general (f);
        doc << "<path class=\"grid\" d=\"M100 " << fixed (y, 2) << "H1132\"/><text x=\"88\" y=\"" << fixed (y + 5.0, 2)
            << "\" class=\"sub\" text-anchor=\"end\">" << label << "</text>\n";
    }

    // Drawn only when the axis reaches beyond half the sample rate, where the capture holds no
    // content.
    if (Ds > rate / 2.0)
        doc << "<path stroke=\"#f4ae69\" d=\"M100 " << fixed (yOf (rate / 2.0), 2) << "H1132\"/><text x=\"110\" y=\""
            << fixed (P + 80, 2) << "\" font-size=\"12\">Above " << general (rate / 2.0)
            << " Hz unavailable (Nyquist)</text>";

    doc << "<text x=\"54\" y=\"" << fixed (P + 80, 2) << "\" font-size=\"13\">Hz</text><text x=\"1153\" y=\""
        << fixed (P + 80, 2) << "\" font-size=\"13\">dBFS</text>\n";

    for (int i = 0; i <= 4; ++i)
    {
        const double x = 100.0 + i * 258.0;
        doc << "<path class=\"grid\" d=\"M" << fixed (x, 2) << " " << fixed (P + 92, 2) << "V" << fixed (P + 492, 2)
            << "\"/><text x=\"" << fixed (x, 2) << "\" y=\"" << fixed (P + 518, 2)
            << "\" class=\"sub\" text-anchor=\"middle\">" << fixed (i * (frames / rate) / 4.0, 2) << " s</text>\n";
    }

    appendSVGImage (doc, makeSpectrogramScaleImage(), 1153.0, P + 92.0, 18.0, 400.0, "spectrogram-scale");

    // Six levels, 80 units apart, from the top level down to -120. A top of 0 gives steps of 24
    // dB: 0, -24, -48 and so on.
    for (int j = 0; j <= 5; ++j)
        doc << "<text x=\"1178\" y=\"" << fixed (P + 92.0 + 80.0 * j + 5.0, 2) << "\" class=\"sub\">"
            << general (Ts - (Ts + 120.0) * j / 5.0) << "</text>\n";

    doc << "<text x=\"54\" y=\"" << fixed (P + 545, 2) << "\" font-size=\"13\" class=\"sub\">0-" << general (Ds)
        << " Hz (shifted log); mean channel power; bin spacing " << fixed (rate / s.largestWindow, 2)
        << " Hz; floor -120 dBFS. Long bass windows keep pitch lines thin; "
           "2-cycle envelope keeps bass attacks and "
           "transients sharp.</text>\n";
}

// The plot area spans x 100 to 1180 for 0 to D, and y 1690 to 1980 for the top level down to -120
// dBFS. D and the FFT size must be above zero, as both are divisors.
void appendFrequencyPanel (juce::String& doc, const FrequencySpectrum& spectrum, double rate)
{
    const int N = spectrum.fftSize;
    const double D = spectrum.displayMaximumHz;
    const double T = spectrum.topDb;

    doc << "<rect x=\"34\" y=\"1600\" width=\"1212\" height=\"460\" rx=\"10\" "
           "fill=\"#111b30\"/><text x=\"54\" "
           "y=\"1633\" font-size=\"20\">Frequencies / 0-"
        << general (D) << " Hz</text><text x=\"54\" y=\"1658\" class=\"sub\">" << juce::String (N)
        << "-sample Blackman-Harris | peak hold of mean channel power | " << fixed (rate / N, 2)
        << " Hz bin spacing | original dBFS</text>";

    // Painted before the grid, so the grid lines stay visible on the gray. At 44100 Hz with a
    // 30000 Hz axis, the gray begins at x 893.8.
    if (rate / 2.0 < D)
    {
        const double xn = 100.0 + 1080.0 * (rate / 2.0) / D;
        doc << "<rect class=\"frequency-unavailable\" x=\"" << fixed (xn, 2) << "\" y=\"1690\" width=\""
            << fixed (1180.0 - xn, 2) << "\" height=\"290\" fill=\"#30384a\"/><text x=\"" << fixed (xn + 8.0, 2)
            << "\" y=\"1710\" font-size=\"12\">Above Nyquist</text>";
    }

    // Fixed ticks of 5000 Hz every 180 units, which match the curve when D is about 30000.
    if (D <= 30001.0)
    {
        for (int i = 0; i <= 6; ++i)
        {
            const double x = 100.0 + 180.0 * i;
            doc << "<path class=\"grid\" d=\"M" << fixed (x, 2) << " 1690V1980\"/><text x=\"" << fixed (x, 2)
                << "\" y=\"2005\" class=\"sub\" text-anchor=\"middle\">" << juce::String (i * 5000) << "</text>";
        }
    }
    else
    {
        // Picks a step of 1, 2 or 5 times a power of ten, at most a sixth of the range. For 48000
        // Hz, raw is 8000 and the step 5000; for 96000 Hz, raw is 16000 and the step 10000.
        const double raw = D / 6.0;
        const double p = std::pow (10.0, std::floor (std::log10 (raw)));
        const double step = raw / p >= 5.0 ? 5.0 * p : (raw / p >= 2.0 ? 2.0 * p : p);
        double lastLabelled = -1000.0;
        for (int i = 0;; ++i)
        {
            const double f = i * step;
            // The small allowance keeps a last tick that rounding has pushed just past D; the next
            // line then pulls it back onto the edge.
            if (!(f <= D + step * 1e-6))
                break;
            const double fc = std::min (f, D);
            const double x = 100.0 + 1080.0 * fc / D;
            doc << "<path class=\"grid\" d=\"M" << fixed (x, 2) << " 1690V1980\"/>";
            if (x >= lastLabelled + 60.0)
            {
                lastLabelled = x;
                doc << "<text x=\"" << fixed (x, 2) << "\" y=\"2005\" class=\"sub\" text-anchor=\"middle\">"
                    << (fc <= 0.5 ? juce::String ("0") : kiloLabel (fc)) << "</text>";
            }
        }
    }

    for (int j = 0; j <= 5; ++j)
    {
        const double y = 1690.0 + 58.0 * j;
        doc << "<path class=\"grid\" d=\"M100 " << fixed (y, 2) << "H1180\"/><text x=\"88\" y=\"" << fixed (y + 5.0, 2)
            << "\" class=\"sub\" text-anchor=\"end\">" << general (T - (T + 120.0) * j / 5.0) << "</text>";
    }

    // The curve: every bin, or 2160 points at the loudest bin of each slice.
    const auto& levels = spectrum.peakHoldDb;
    // Signed 64-bit, so that the slice products below have room and the loop indices match in
    // type.
    const auto B = static_cast<std::int64_t> (levels.size());
    juce::String curve;
    curve.preallocateBytes (static_cast<size_t> (std::min<std::int64_t> (B, 4097)) * 18 + 64);
    bool first = true;
    // Appends bin k, whose frequency is k * rate / N. The first call moves the pen and later calls
    // draw lines, so bins must be passed in rising order. Levels are not clamped, so a value below
    // -120 would fall under the plot.
    auto point = [&] (std::int64_t k)
    {
        const double x = 100.0 + 1080.0 * (static_cast<double> (k) * rate / N) / D;
        const double y = 1690.0 + 290.0 * (T - levels[static_cast<size_t> (k)]) / (T + 120.0);
        curve << (first ? "M" : "L") << fixed (x, 2) << " " << fixed (y, 2) << " ";
        first = false;
    };
    if (B <= 4097)
    {
        for (std::int64_t k = 0; k < B; ++k)
            point (k);
    }
    else
    {
        for (std::int64_t s = 0; s < 2160; ++s)
        {
            // Integer bounds make each slice start where the previous one ended, so no bin is
            // skipped. With 8193 bins, the first slice holds bins 0 to 2 and the second 3 to 6.
            const std::int64_t lo = B * s / 2160;
            const std::int64_t hi = std::min (std::max (B * (s + 1) / 2160, lo + 1), B);
            std::int64_t best = lo;
            // Keeping the loudest bin at its own frequency preserves narrow peaks that averaging
            // would flatten. On a tie the lowest bin stays.
            for (std::int64_t k = lo + 1; k < hi; ++k)
                if (levels[static_cast<size_t> (k)] > levels[static_cast<size_t> (best)])
                    best = k;
            point (best);
        }
    }

    doc << "<path class=\"frequency-spectrum\" d=\"" << curve
        << "\" stroke=\"#54d9ed\" fill=\"none\" stroke-width=\"1.5\"/><text "
           "x=\"54\" y=\"1682\" "
           "class=\"sub\">dBFS</text><text x=\"1160\" y=\"2030\" "
           "class=\"sub\">Hz</text><text x=\"54\" y=\"2042\" "
           "font-size=\"13\" class=\"sub\">";

    // The exact opposite of the test for the gray area, so the text mentions gray only when it was
    // drawn.
    if (D <= rate / 2.0)
        doc << "0 Hz includes DC. Full capture bandwidth shown up to " << general (rate / 2.0) << " Hz Nyquist.";
    else
        doc << "0 Hz includes DC. Gray frequencies above " << general (rate / 2.0)
            << " Hz Nyquist are unavailable; sample rates above 60000 Hz extend "
               "display to Nyquist.";
    doc << "</text>";
}

} // namespace lab::mobile_analysis::detail
