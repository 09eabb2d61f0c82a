/*
 * Builds the whole sheet as one SVG string and then writes it to disk. The amplitude scales come
 * from the analysis before a single pass over the samples, because the density grid needs its
 * scale to pick a cell; the pass then fills the waveform bins, the mid/side bins and the density
 * counts that the panels draw. Printed levels, findings and the correlation are read from the
 * analysis object, not from that pass. Panels append to the same string, so the order of the calls
 * is also the painting order. The frequencies file is written before the sheet, and a failure
 * there leaves the sheet on disk as it was.
 */
#include "analysis/AnalysisSheet.h"

#include "analysis/AnalysisSheetPanels.h"
#include "analysis/CaptureAnalysis.h"
#include "analysis/FrequencySpectrum.h"
#include "analysis/SvgFormat.h"
#include "engine/AtomicFile.h"
#include "engine/Json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace lab
{

namespace mobile_analysis
{

// The element keeps the image's pixel size as its width and height, and the matrix does the
// scaling: a 257-pixel image over 291.1328125 units gets a factor of 1.1328125.
void appendSVGImage (juce::String& document, const juce::Image& image, double x, double y, double width, double height,
                     const juce::String& className)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    // Testing validity first also keeps the divisions by width and height below away from the zero
    // size of a null image.
    if (!image.isValid() || !format.writeImageToStream (image, png))
        throw std::runtime_error ("Cannot encode analysis plot");

    using detail::fixed;
    const auto base64 = juce::Base64::toBase64 (png.getData(), png.getDataSize());
    // JUCE strings grow by exactly what is appended; leave room for the panels that follow.
    document.preallocateBytes (document.getNumBytesAsUTF8() + static_cast<size_t> (base64.length()) + 262144);
    document << "<image class=\"" << className << "\" transform=\"matrix(" << fixed (width / image.getWidth(), 9)
             << " 0 0 " << fixed (height / image.getHeight(), 9) << " " << fixed (x, 6) << " " << fixed (y, 6)
             << ")\" x=\"0\" y=\"0\" width=\"" << juce::String (image.getWidth()) << "\" height=\""
             << juce::String (image.getHeight()) << "\" xlink:href=\"data:image/png;base64," << base64 << "\"/>\n";
}

// For analysis.svg this gives analysis-frequencies.json in the same folder, so sheets with
// different names keep separate evidence files.
juce::File frequencyEvidenceFileFor (const juce::File& svgFile)
{
    return svgFile.getSiblingFile (svgFile.getFileNameWithoutExtension() + "-frequencies.json");
}

} // namespace mobile_analysis

namespace
{
using mobile_analysis::detail::decibels;
using mobile_analysis::detail::fixed;
using mobile_analysis::detail::general;
using mobile_analysis::detail::numberText;
using mobile_analysis::detail::xmlEscape;

// Running extremes and energy of the samples that fall in one time slice. The infinities let the
// first add set both extremes, and an empty bin keeps them, so check count before using minimum or
// maximum.
struct Bin
{
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sumSquares = 0.0;
    std::int64_t count = 0;

    void add (double v) noexcept
    {
        minimum = std::min (minimum, v);
        maximum = std::max (maximum, v);
        sumSquares += v * v;
        ++count;
    }
    double rms() const noexcept { return count > 0 ? std::sqrt (sumSquares / static_cast<double> (count)) : 0.0; }
};

// Time slices per channel. The flat bin vectors hold two runs of this length, the second starting
// at index waveBins. The x formulas further down spell the number as 800.0, so both must change
// together.
constexpr int waveBins = 800;

// Writes UTF-8 text with CR LF line ends through lab::AtomicFile, so a reader never sees a
// partial sheet and a sheet written twice at once is one whole sheet or the other.
bool replaceTextFile (const juce::File& target, const juce::String& text)
{
    // One pass: every LF not already preceded by CR becomes CR LF.
    const char* utf8 = text.toRawUTF8();
    // The byte count leaves out the terminating zero, which must not end up in the file.
    const size_t size = text.getNumBytesAsUTF8();
    std::string crlf;
    crlf.reserve (size + size / 16 + 16);
    for (size_t i = 0; i < size; ++i)
    {
        // Testing for index 0 first keeps the look-behind inside the buffer. A CR LF pair already
        // in the text passes through unchanged.
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            crlf.push_back ('\r');
        crlf.push_back (utf8[i]);
    }
    return AtomicFile::replace (target, crlf.data(), crlf.size()) == AtomicFile::Outcome::written;
}
// Odd, so that zero has a cell of its own: indices run from 0 to 256 with 128 in the middle on
// both axes.
constexpr int densitySize = 257;

// A missing key, a value that is not a number and a nonfinite number all read as 0, so callers
// cannot tell them from a true 0.
double numberAt (const juce::var& object, const char* key)
{
    const auto v = object.getProperty (key, {});
    return mobile_analysis::isFiniteNumber (v) ? static_cast<double> (v) : 0.0;
}

// Like numberAt, but for one entry of an array property; a missing or too short array also reads
// as 0. The index must not be negative.
double arrayNumber (const juce::var& object, const char* key, int index)
{
    const auto* a = object.getProperty (key, {}).getArray();
    if (a == nullptr || index >= a->size())
        return 0.0;
    const auto& v = a->getReference (index);
    return mobile_analysis::isFiniteNumber (v) ? static_cast<double> (v) : 0.0;
}

// Gives a void value for anything that is not an object, so lookups can be nested without checking
// each level.
juce::var child (const juce::var& object, const char* key)
{
    return isObject (object) ? object.getProperty (key, {}) : juce::var();
}

// How one type of MIDI marker is drawn. kind indexes the seven flags per pixel column in
// appendMidi, so it must stay within 0 to 6; continuous selects the short, thicker line and upper
// the label lane.
struct MarkerStyle
{
    int kind;
    const char* colour;
    bool continuous;
    bool dashed;
    bool upper;
};

// Both pressure types share kind 5 and so compete for the same line in a pixel column. Any type
// not named here falls through to kind 2, the amber style.
MarkerStyle styleOf (const juce::String& type)
{
    if (type == "note_on")
        return {0, "#48c878", false, false, true};
    if (type == "note_off")
        return {1, "#b43cdc", false, true, false};
    if (type == "mpe_zone")
        return {3, "#00dcf5", false, true, true};
    if (type == "pitch_bend")
        return {4, "#e65078", true, false, false};
    if (type == "pressure" || type == "poly_pressure")
        return {5, "#6ea8ff", true, false, false};
    if (type == "slide")
        return {6, "#ff8c14", true, false, false};
    return {2, "#ffb428", false, true, false};
}

// Draws the markers in timeline order. Lines and labels are thinned by separate rules: a line by
// pixel column and kind, a label by free room in its lane, so a marker can have one without the
// other.
void appendMidi (juce::String& doc, const midi::Timeline& timeline, bool usable, std::int64_t frames, double rate)
{
    if (!usable)
    {
        doc << "<text x=\"100\" y=\"244\" font-size=\"12\" class=\"sub\">MIDI "
               "timing unavailable for this "
               "capture</text>\n";
        return;
    }
    if (timeline.markers.empty())
    {
        doc << "<text x=\"100\" y=\"244\" font-size=\"12\" class=\"sub\">MIDI "
               "input: no note/control events "
               "dispatched</text>\n";
        return;
    }

    // One entry for each whole x from 100 to 1200, both ends included. With seven kinds this caps
    // the sheet at 7707 marker lines, however dense the controller data is.
    std::vector<std::array<bool, 7>> drawn (1101);
    for (auto& d : drawn)
        d.fill (false);
    // Right edge of the last label in each lane, starting far to the left so that both lanes begin
    // empty.
    double laneEnd[2] = {-1000.0, -1000.0}; // upper, lower
    // Puts the last frame exactly at x 1200: with 48001 frames, sample 24000 lands at 650. The
    // lower limit of 2 avoids dividing by zero for a one-frame capture.
    const double divisor = static_cast<double> (std::max<std::int64_t> (frames, 2) - 1);

    for (const auto& marker : timeline.markers)
    {
        // A marker outside the capture has no place on the time axis.
        if (marker.sample < 0 || marker.sample >= frames)
            continue;

        const auto style = styleOf (marker.type);
        const double x = 100.0 + 1100.0 * static_cast<double> (marker.sample) / divisor;
        const auto p = static_cast<size_t> (std::clamp<long> (std::lround (x - 100.0), 0, 1100));
        const auto rawLabel = midi::label (marker);
        const auto label = xmlEscape (rawLabel);

        if (!drawn[p][static_cast<size_t> (style.kind)])
        {
            drawn[p][static_cast<size_t> (style.kind)] = true;
            // Controller lines stop at y 270, while the other kinds run on to 516, the lower edge
            // of the second waveform lane.
            doc << "<path class=\"midi-marker " << xmlEscape (marker.type) << "\" data-sample=\""
                << juce::String (marker.sample) << "\" d=\"M" << fixed (x, 2)
                << (style.continuous ? " 256V270" : " 256V516") << "\" stroke=\"" << style.colour
                << "\" stroke-width=\"" << (style.continuous ? "1.5" : "1") << "\"";
            if (style.dashed)
                doc << " stroke-dasharray=\"3 4\"";
            doc << "><title>Host MIDI input: " << label << "; sample " << juce::String (marker.sample) << "; "
                << fixed (static_cast<double> (marker.sample) / rate, 9)
                << " s. Audio attack/release and sustain can "
                   "differ.</title></path>\n";
        }

        // Estimated text width at 6.2 units per character. It uses the unescaped label because an
        // escaped character takes several letters in the file but shows as one.
        const double w = 6.2 * rawLabel.length();
        // Moves a label near the right edge to the left so that its estimated end stays at 1200.
        double tx = std::min (x + 3.0, 1200.0 - w);
        if (x + 3.0 < 100.0)
            tx = 100.0;
        double& end = laneEnd[style.upper ? 0 : 1];
        // A label needs more than 10 units of space after the previous one in its lane, otherwise
        // it is dropped. A 10-character label for a marker at x 200 starts at 203 and ends at 265,
        // so the next must start beyond 275.
        if (tx > end + 10.0)
        {
            doc << "<text x=\"" << fixed (tx, 2) << "\" y=\"" << (style.upper ? "239" : "252")
                << "\" font-size=\"11\" style=\"fill:" << style.colour << "\">" << label << "</text>\n";
            end = tx + w;
        }
    }
}

} // namespace

// Only the first two channels are plotted, although the header text gives the full channel count.
// If the final write fails, the new frequencies file has already replaced the old one.
void writeMobileAnalysisSVG (const juce::File& svgFile, const juce::AudioBuffer<float>& capture, double rate,
                             const midi::Timeline* givenTimeline, const juce::var* givenAnalysis)
{
    const int channelCount = capture.getNumChannels();
    const int frameCount = capture.getNumSamples();
    // Everything below divides by the frame count or the rate, so both must be above zero from
    // here on.
    if (channelCount < 1 || frameCount < 1 || !mobile_analysis::usableRate (rate))
        throw std::runtime_error ("Cannot plot an empty capture or invalid sample rate");

    const std::int64_t frames = frameCount;
    const int drawn = std::min (channelCount, 2);

    // Declared at function level because the reference below may bind to it and is used until the
    // MIDI markers are drawn.
    midi::Timeline loaded;
    if (givenTimeline == nullptr)
        loaded = midi::loadTimeline (svgFile.getSiblingFile ("midi-timeline.json"));
    const midi::Timeline& timeline = givenTimeline != nullptr ? *givenTimeline : loaded;
    // A timeline from a different capture would put markers at the wrong times, so the length must
    // match exactly and the rate within a millionth of a hertz.
    const bool timelineUsable = timeline.valid && timeline.frames == frames && std::isfinite (timeline.sampleRate) &&
                                std::abs (timeline.sampleRate - rate) <= 1e-6;

    const juce::var analysis =
        (givenAnalysis != nullptr && isObject (*givenAnalysis)) ? *givenAnalysis : analyseCapture (capture, rate);
    const juce::var stereo = child (analysis, "stereo");

    // Scales.
    double a = 1.0;
    // The waveform scale starts at full scale and can only grow: a peak of 0.5 leaves it at 1, a
    // peak of 1.4 raises it to 1.4. Both channels share it, so their heights can be compared.
    for (int c = 0; c < drawn; ++c)
        a = std::max (a, arrayNumber (analysis, "peak", c));
    // Scale of both density axes, needed before the pass. If the given analysis lacks these peaks
    // it stays at 1, and louder pairs collect in the edge cells.
    const double e = std::max ({1.0, numberAt (stereo, "mid_peak"), numberAt (stereo, "side_peak")});

    // One pass fills every accumulator.
    std::vector<Bin> wave (static_cast<size_t> (2 * waveBins)), midSide (static_cast<size_t> (2 * waveBins));
    // Stored column by column: side selects the column, mid the row.
    std::vector<std::int64_t> density (static_cast<size_t> (densitySize * densitySize), 0);
    std::int64_t largest = 0;
    const float* left = capture.getReadPointer (0);
    // Mono reads the same channel twice, so mid equals the signal and side is 0. The level history
    // still draws both curves; the density image is left out.
    const float* right = capture.getReadPointer (channelCount > 1 ? 1 : 0);

    for (std::int64_t i = 0; i < frames; ++i)
    {
        // The product needs 64 bits: i * 800 passes the 32-bit range after about 2.7 million
        // frames, roughly 56 seconds at 48 kHz. With fewer than 800 frames, some bins receive
        // nothing.
        const auto bin = static_cast<size_t> (std::min<std::int64_t> (i * waveBins / frames, waveBins - 1));
        const float l = left[i];
        const float r = right[i];
        const bool lFinite = std::isfinite (l);
        const bool rFinite = std::isfinite (r);
        // A single NaN or infinity would spoil the sum of squares for its whole bin.
        if (lFinite)
            wave[bin].add (l);
        if (drawn > 1 && rFinite)
            wave[waveBins + bin].add (r);

        // Mid and side need both values, so a frame with one bad channel still counts in the other
        // channel's waveform but not here.
        if (lFinite && rFinite)
        {
            const double mid = (static_cast<double> (l) + r) / 2.0;
            const double side = (static_cast<double> (l) - r) / 2.0;
            midSide[bin].add (mid);
            midSide[waveBins + bin].add (side);
            // Side -e maps to column 0, zero to 128 and +e to 256. With e at 1, left 1 and right 0
            // give side 0.5 and mid 0.5, which is column 192 and row 64.
            const auto col = static_cast<size_t> (std::clamp<long> (std::lround ((side / e + 1.0) * 128.0), 0, 256));
            // Inverted because image rows grow downward and positive mid belongs at the top.
            const auto row = static_cast<size_t> (std::clamp<long> (std::lround ((1.0 - mid / e) * 128.0), 0, 256));
            auto& n = density[col * densitySize + row];
            // The fullest cell is tracked during the pass and later sets full opacity.
            largest = std::max (largest, ++n);
        }
    }

    // One scale for both history curves, the loudest bin of either. The floor of 0.001 avoids
    // dividing by zero on silence and keeps very faint noise from filling the panel.
    double m = 0.001;
    for (const auto& b : midSide)
        if (b.count > 0)
            m = std::max (m, b.rms());

    const double duration = static_cast<double> (frames) / rate;
    // The same mapping as in appendMidi, so suspect marks and MIDI markers for one sample share an
    // x position.
    const double divisor = static_cast<double> (std::max<std::int64_t> (frames, 2) - 1);

    juce::String doc;
    // Initial room that limits regrowth while the early panels are appended; appendSVGImage
    // reserves more for each picture.
    doc.preallocateBytes (220000);

    // Root and header.
    doc << "<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "data-kelp-analysis-version=\"13\" fill=\"#e5e8f1\" "
           "font-family=\"Arial,sans-serif\" width=\"1280\" "
           "height=\"2200\" viewBox=\"0 0 1280 2200\">\n"
        << "<rect width=\"1280\" height=\"2200\" "
           "fill=\"#0a101c\"/><style>text{font-family:Arial,sans-serif;fill:#"
           "e5e8f1} "
           ".sub{fill:#a9afc1;font-size:15px}.grid{stroke:#293551;stroke-width:1}"
           ".label{font-size:16px}</"
           "style>\n"
        << "<text x=\"44\" y=\"53\" font-size=\"29\">KELP | on-device "
           "capture</text>\n"
        << "<text x=\"44\" y=\"84\" class=\"sub\">" << fixed (duration, 3) << " s | " << general (rate) << " Hz | "
        << juce::String (channelCount) << " channel(s) | original amplitude</text>\n";

    juce::String levels;
    for (int c = 0; c < drawn; ++c)
    {
        if (c > 0)
            levels << "   |   ";
        levels << (c == 0 ? "L" : "R") << " peak " << decibels (arrayNumber (analysis, "peak", c)) << " dBFS | RMS "
               << decibels (arrayNumber (analysis, "rms", c)) << " dBFS | DC "
               << fixed (arrayNumber (analysis, "dc", c), 5);
    }
    const auto nonfiniteTotal = child (child (analysis, "nonfinite"), "total");
    doc << "<text x=\"44\" y=\"115\" class=\"sub\">" << levels << "</text>\n"
        << "<text x=\"44\" y=\"146\" class=\"sub\">Nonfinite samples: "
        << (nonfiniteTotal.isVoid() ? juce::String ("0") : numberText (nonfiniteTotal))
        << " | excluded from plots and level estimates</text>\n";

    // Waveform panel.
    const auto clickCount = child (analysis, "click_candidate_count");
    doc << "<rect x=\"34\" y=\"168\" width=\"1212\" height=\"388\" rx=\"10\" "
           "fill=\"#111b30\"/><text x=\"54\" "
           "y=\"200\" font-size=\"20\">Full-duration waveform</text>\n"
        << "<text x=\"54\" y=\"224\" class=\"sub\">Peak-preserving bins | "
           "displayed range +/-"
        << fixed (a, 3) << " FS | amber: " << (clickCount.isVoid() ? juce::String ("0") : numberText (clickCount))
        << " suspect(s); marks: first 32 in shown channels</text>\n";

    // Appended before the waveform, so the waveform is painted over the marker lines.
    appendMidi (doc, timeline, timelineUsable, frames, rate);

    // Copies of a juce::var array share one counted array, which analysis keeps alive, so the
    // pointer outlasts the temporary value it was taken from.
    const auto* findings = child (analysis, "findings").getArray();
    for (int c = 0; c < drawn; ++c)
    {
        // Centre line of the lane. With 57 units either way, the lanes cover y 256 to 370 and 402
        // to 516.
        const double Y = c == 0 ? 313.0 : 459.0;
        doc << "<text x=\"54\" y=\"" << fixed (Y + 5, 2) << "\" class=\"label\">" << (c == 0 ? "L" : "R")
            << "</text><path class=\"grid\" d=\"M100 " << fixed (Y, 2) << "H1200 M100 " << fixed (Y - 57, 2)
            << "H1200 M100 " << fixed (Y + 57, 2) << "H1200\"/>\n";

        juce::String path;
        path.preallocateBytes (waveBins * 24);
        for (int b = 0; b < waveBins; ++b)
        {
            const auto& bin = wave[static_cast<size_t> (c * waveBins + b)];
            // An empty bin still holds infinities, which must not reach the path text.
            if (bin.count == 0)
                continue;
            // The centre of the bin, so the first stroke is at about 100.69 and the last at about
            // 1199.31.
            const double x = 100.0 + (b + 0.5) * 1100.0 / 800.0;
            // One vertical stroke from the highest to the lowest sample in the bin, so a peak one
            // sample long stays visible. For the left lane at scale 1, a maximum of 0.5 starts at
            // y 284.5.
            path << "M" << fixed (x, 2) << " " << fixed (Y - 57.0 * bin.maximum / a, 2) << "V"
                 << fixed (Y - 57.0 * bin.minimum / a, 2) << " ";
        }
        doc << "<path d=\"" << path << "\" stroke=\"" << (c == 0 ? "#54d9ed" : "#a995eb")
            << "\" stroke-width=\"1.3\" fill=\"none\"/>\n";

        if (findings != nullptr)
            for (const auto& finding : *findings)
            {
                // Findings count channels from 1. One without a channel reads as 0 and is drawn in
                // neither lane.
                if (numberAt (finding, "channel") != c + 1)
                    continue;
                const double sample = numberAt (finding, "sample");
                const double x = 100.0 + 1100.0 * sample / divisor;
                doc << "<path class=\"transition-candidate\" d=\"M" << fixed (x, 2) << " " << fixed (Y - 57, 2) << "V"
                    << fixed (Y + 57, 2)
                    << "\" stroke=\"#f3bd62\" stroke-width=\"1.5\" "
                       "stroke-dasharray=\"4 3\"><title>Suspect "
                       "transition: sample "
                    << numberText (finding.getProperty ("sample", 0)) << ", channel "
                    << numberText (finding.getProperty ("channel", 0)) << ", "
                    << fixed (numberAt (finding, "time_seconds"), 6)
                    << " s. Not a confirmed phase error.</title></path>\n";
            }
    }

    if (channelCount == 1)
        doc << "<text x=\"100\" y=\"456\" class=\"sub\">Mono capture; no second "
               "channel</text>\n";

    // Five ticks at quarters of the duration: a 10 second capture is labelled 0, 2.5, 5, 7.5 and
    // 10.
    for (int k = 0; k <= 4; ++k)
    {
        const double x = 100.0 + 275.0 * k;
        doc << "<path class=\"grid\" d=\"M" << fixed (x, 2) << " 242V520\"/><text x=\"" << fixed (x, 2)
            << "\" y=\"542\" class=\"sub\" text-anchor=\"middle\">" << fixed (k * duration / 4.0, 2) << " s</text>\n";
    }

    // Stereo panels.
    doc << "<rect x=\"34\" y=\"578\" width=\"580\" height=\"418\" rx=\"10\" "
           "fill=\"#111b30\"/><rect x=\"636\" "
           "y=\"578\" width=\"610\" height=\"418\" rx=\"10\" "
           "fill=\"#111b30\"/><text x=\"54\" y=\"611\" "
           "font-size=\"20\">Stereo M/S density</text><text x=\"656\" y=\"611\" "
           "font-size=\"20\">Mid / side level "
           "history</text>\n<text x=\"54\" y=\"636\" class=\"sub\">X=side, Y=mid "
           "| density uses all finite "
           "pairs</text><text x=\"656\" y=\"636\" class=\"sub\">M=(L+R)/2 | "
           "S=(L-R)/2 | per-bin RMS</text>\n"
        << "<path class=\"grid\" d=\"M174 803H464 M319 658V948 M174 658L464 948 "
           "M174 948L464 658\"/>\n";

    if (channelCount == 1)
    {
        doc << "<text x=\"178\" y=\"812\" class=\"sub\">Stereo unavailable for "
               "mono</text>\n";
    }
    else
    {
        // Starts fully transparent, so the guide lines drawn just before show through cells
        // without pairs.
        juce::Image image (juce::Image::ARGB, densitySize, densitySize, true, juce::SoftwareImageType());
        // Zero only when no pair was counted, and then no cell reaches the division below.
        const double norm = std::log1p (static_cast<double> (largest));
        for (int col = 0; col < densitySize; ++col)
            for (int row = 0; row < densitySize; ++row)
            {
                const auto n = density[static_cast<size_t> (col * densitySize + row)];
                if (n > 0)
                {
                    // A logarithmic scale keeps rare pairs visible beside very common ones. If the
                    // fullest cell holds 100, a single pair gets an opacity of about 0.28 and the
                    // fullest gets 1.
                    const auto alpha = static_cast<float> (0.15 + 0.85 * std::log1p (static_cast<double> (n)) / norm);
                    image.setPixelAt (col, row,
                                      juce::Colour ((juce::uint8)0x54, (juce::uint8)0xd9, (juce::uint8)0xed, alpha));
                }
            }
        // One cell is 290 / 256 = 1.1328125 units wide. The image starts half a cell outside the
        // 174, 658 frame, so the centres of cells 0 and 256 lie exactly on its edges and cell 128
        // on the axes.
        mobile_analysis::appendSVGImage (doc, image, 173.43359375, 657.43359375, 291.1328125, 291.1328125,
                                         "stereo-density");
    }

    const auto correlation = child (stereo, "correlation");
    // Missing, null or nonfinite correlations print as unavailable, since 0 would read as a
    // measured result.
    const bool correlationKnown = mobile_analysis::isFiniteNumber (correlation);
    doc << "<rect x=\"174\" y=\"658\" width=\"290\" height=\"290\" fill=\"none\" "
           "stroke=\"#3c4c70\"/><text x=\"54\" "
           "y=\"976\" class=\"sub\">Correlation: "
        << (correlationKnown ? fixed (static_cast<double> (correlation), 4) : juce::String ("unavailable"))
        << " | axes +/-" << fixed (e, 3) << " FS</text>\n";

    // Labels fall from m at y 670 to 0 at y 930, the same range the curves use.
    for (int j = 0; j <= 4; ++j)
    {
        const double y = 670.0 + 65.0 * j;
        doc << "<path class=\"grid\" d=\"M716 " << fixed (y, 2) << "H1206\"/><text x=\"706\" y=\"" << fixed (y + 5, 2)
            << "\" class=\"sub\" text-anchor=\"end\">" << fixed (m * (4 - j) / 4.0, 3) << "</text>\n";
    }
    for (int k = 0; k <= 4; ++k)
    {
        const double x = 716.0 + k * 122.5;
        doc << "<path class=\"grid\" d=\"M" << fixed (x, 2) << " 670.00V930.00\"/><text x=\"" << fixed (x, 2)
            << "\" y=\"954\" class=\"sub\" text-anchor=\"middle\">" << fixed (k * duration / 4.0, 2) << " s</text>\n";
    }
    doc << "<text x=\"716\" y=\"659\" font-size=\"13\" "
           "style=\"fill:#54d9ed\">MID</text><text x=\"763\" y=\"659\" "
           "font-size=\"13\" style=\"fill:#f4ae69\">SIDE</text><text x=\"1206\" "
           "y=\"659\" font-size=\"13\" "
           "text-anchor=\"end\">RMS / FS</text>\n";

    // The first round draws mid from the first half of the bins, the second draws side from the
    // other half.
    for (int which = 0; which < 2; ++which)
    {
        juce::String path;
        path.preallocateBytes (waveBins * 18);
        bool startNew = true;
        for (int b = 0; b < waveBins; ++b)
        {
            const auto& bin = midSide[static_cast<size_t> (which * waveBins + b)];
            if (bin.count == 0)
            {
                // A bin without finite pairs breaks the curve; the next point begins with a move,
                // so no line bridges the gap.
                startNew = true;
                continue;
            }
            const double x = 716.0 + (b + 0.5) * 490.0 / 800.0;
            // The loudest bin reaches y 670 and silence sits at 930. No bin exceeds m, so the
            // curve stays inside the grid.
            const double y = 670.0 + 260.0 * (1.0 - bin.rms() / m);
            path << (startNew ? "M" : "L") << fixed (x, 2) << " " << fixed (y, 2) << " ";
            startNew = false;
        }
        doc << "<path d=\"" << path << "\" fill=\"none\" stroke=\"" << (which == 0 ? "#54d9ed" : "#f4ae69")
            << "\" stroke-width=\"2\"/>\n";
    }

    doc << "<text x=\"656\" y=\"978\" class=\"sub\">Mid " << decibels (numberAt (stereo, "mid_rms")) << " dBFS | Side "
        << decibels (numberAt (stereo, "side_rms")) << " dBFS</text>\n";

    // Spectral panels, then the evidence beside the sheet, then the footer.
    mobile_analysis::detail::appendSpectrogramPanel (doc, capture, rate);

    // Computed once for both the panel and the evidence file, so the drawn curve and the stored
    // numbers have the same source.
    const auto spectrum = mobile_analysis::makeFrequencySpectrum (capture, rate);
    mobile_analysis::detail::appendFrequencyPanel (doc, spectrum, rate);

    const auto evidenceFile = mobile_analysis::frequencyEvidenceFileFor (svgFile);
    const auto evidenceText = jsonText (mobile_analysis::frequencySpectrumEvidence (spectrum), false, 15);
    // Stops before the sheet is touched, so a new sheet is not written without its matching
    // evidence.
    if (!replaceTextFile (evidenceFile, evidenceText))
        throw std::runtime_error ("Cannot write frequency evidence");

    doc << "<text x=\"44\" y=\"2092\" class=\"sub\">Plots aggregate the full "
           "retained capture; raw WAV remains the "
           "measurement source. No amplitude normalization.</text><text x=\"44\" "
           "y=\"2119\" class=\"sub\">Finite "
           "samples do not establish click-free audio or device delivery. "
           "Spectral bins retain original power, "
           "including over-range audio.</text><text x=\"44\" y=\"2146\" "
           "class=\"sub\">Amber marks suspect amplitude "
           "transitions, not confirmed phase errors; valid transients may be "
           "marked and quieter defects "
           "missed.</text><text x=\"44\" y=\"2173\" class=\"sub\">MIDI: green "
           "note-on / purple note-off / amber pedal "
           "or release / cyan MPE zone / pink PB / blue press / orange CC74. "
           "Host input timing; envelopes and pedals "
           "affect sound, not hardware latency.</text>\n</svg>\n";

    // The path is part of the message so that the caller can tell which sheet failed.
    if (!replaceTextFile (svgFile, doc))
        throw std::runtime_error (("Cannot write mobile analysis report: " + svgFile.getFullPathName()).toStdString());
}

} // namespace lab
