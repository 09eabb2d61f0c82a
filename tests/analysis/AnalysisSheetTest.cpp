/*
 * Drives the analysis sheet writer end to end and checks what it leaves on disk: an SVG report and
 * a JSON file of spectrum levels beside it. The successful cases build a small synthetic capture,
 * pass it through writeAndRead, and inspect the result as raw text, as parsed XML and as JSON. Raw
 * text pins exact bytes and line ends, the XML gives access to elements and their embedded images,
 * and the JSON gives spectrum values without reading pixels. The failure cases call the writer
 * directly, because they check its exceptions and which files remain. Each test works in its own
 * TempFolder, so the sheets and companion files of one test don't reach another.
 */
#include "analysis/AnalysisSheet.h"
#include "analysis/CaptureAnalysis.h"
#include "engine/Json.h"
#include "tests/analysis/SpectralTestSupport.h"
#include "tests/support/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace
{
using lab::test::TempFolder;

// One written report in three forms. Element pointers found through childWithClass point into xml,
// so the Sheet must outlive them.
struct Sheet
{
    juce::String text;
    // Null when the text isn't well-formed XML, which is why tests assert on it before looking up
    // elements.
    std::unique_ptr<juce::XmlElement> xml;
    juce::var evidence;
};

// Writes the report, then reads both files back from disk, so the checks see what a reader of the
// files would see. The optional timeline and analysis go to the writer unchanged, null included.
// Exceptions from the writer pass straight through.
Sheet writeAndRead (const juce::File& svg, const juce::AudioBuffer<float>& capture, double rate,
                    const lab::midi::Timeline* timeline = nullptr, const juce::var* analysis = nullptr)
{
    lab::writeMobileAnalysisSVG (svg, capture, rate, timeline, analysis);
    Sheet s;
    s.text = svg.loadFileAsString();
    s.xml = juce::XmlDocument::parse (s.text);
    // The evidence file takes its name from the sheet's stem: "mono-analysis.svg" gives
    // "mono-analysis-frequencies.json" in the same folder.
    const auto evidenceFile = svg.getSiblingFile (svg.getFileNameWithoutExtension() + "-frequencies.json");
    s.evidence = juce::JSON::parse (evidenceFile.loadFileAsString());
    return s;
}

// Looks at direct children only and compares the whole class attribute. An element with class
// "midi-marker note_on" is therefore not found by "midi-marker" alone; the tests count such
// elements in the text instead. Returns the first match, or null.
const juce::XmlElement* childWithClass (const juce::XmlElement& root, const juce::String& cls)
{
    for (auto* e : root.getChildIterator())
        if (e->getStringAttribute ("class") == cls)
            return e;
    return nullptr;
}

// Decodes the image held inside the element as a base64 data URI. Everything up to and including
// "base64," is dropped first, since the decoder accepts only the payload. Bad base64 yields a null
// image.
juce::Image embeddedImage (const juce::XmlElement& image)
{
    auto href = image.getStringAttribute ("xlink:href");
    href = href.fromFirstOccurrenceOf ("base64,", false, false);
    juce::MemoryOutputStream png;
    if (!juce::Base64::convertFromBase64 (png, href))
        return {};
    return juce::ImageFileFormat::loadFrom (png.getData(), png.getDataSize());
}

// On bytes: juce::String::indexOf from an index walks the UTF-8 text from its start.
int count (const juce::String& text, const juce::String& what)
{
    const std::string haystack = text.toStdString(), needle = what.toStdString();
    int n = 0;
    // The search resumes one byte after the last hit, not after the whole match, so overlapping
    // occurrences would be counted separately.
    for (auto i = haystack.find (needle); i != std::string::npos; i = haystack.find (needle, i + 1))
        ++n;
    return n;
}

// Builds a timeline that is marked valid and carries the given rate and length. Markers get
// channel 1, note 60 and velocity 0.5 whatever their type, so only position and type vary between
// them. Samples are not range-checked here, which lets a test pass positions outside the capture.
lab::midi::Timeline timelineOf (double rate, std::int64_t frames, std::vector<std::pair<std::int64_t, const char*>> m)
{
    lab::midi::Timeline t;
    t.valid = true;
    t.sampleRate = rate;
    t.frames = frames;
    for (auto& [sample, type] : m)
    {
        lab::midi::Marker marker;
        marker.sample = sample;
        marker.type = type;
        marker.channel = 1;
        marker.note = 60;
        marker.velocity = 0.5;
        t.markers.push_back (marker);
    }
    return t;
}
} // namespace

TEST (AnalysisSheet, StereoSheetTextsColoursAndEvidence)
{
    TempFolder temp;
    // 0.2 s: enough for one full 8192-sample spectrum frame, a whole number of periods.
    const double rate = 48000.0;
    const int frames = 9600;
    // 1500 Hz over 0.2 s is exactly 300 periods, so the mean is zero and the RMS is 0.5 / sqrt(2).
    // That gives the expected texts: peak 20*log10(0.5) = -6.02 dBFS and RMS -9.03 dBFS. Both
    // channels are equal, hence correlation 1 and a side level of -inf.
    auto capture = lab::test::makeSine (2, frames, 1500.0, rate, 0.5);
    const auto svg = temp.folder.getChildFile ("analysis.svg");
    const auto s = writeAndRead (svg, capture, rate);

    ASSERT_NE (s.xml, nullptr) << "the sheet parses as XML";
    EXPECT_TRUE (s.xml->hasTagName ("svg"));
    EXPECT_EQ (s.xml->getStringAttribute ("data-kelp-analysis-version"), "13");
    EXPECT_EQ (s.xml->getStringAttribute ("viewBox"), "0 0 1280 2200");
    EXPECT_TRUE (
        s.text.startsWith ("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""));
    EXPECT_TRUE (s.text.endsWith ("</svg>\r\n"));
    // The counts agree only if each LF has a CR before it; one bare LF makes the first count
    // larger.
    EXPECT_EQ (count (s.text, "\n"), count (s.text, "\r\n")) << "every line ends with CR LF";

    // Several numbers follow from the 48 kHz rate. The frequency axis runs from x = 100 to 1180
    // for 0-30000 Hz, so Nyquist lies at 100 + 1080 * 24000 / 30000 = 964 and the unavailable area
    // is the remaining 216 units. Bin spacing is 48000 / 8192 = 5.86 Hz in the spectrum and 48000
    // / 32768 = 1.46 Hz in the longest spectrogram window, which lasts 682.67 ms; the shortest,
    // 512 samples, lasts 10.67 ms.
    for (const char* expected :
         {"<text x=\"44\" y=\"53\" font-size=\"29\">KELP | on-device capture</text>",
          "<text x=\"44\" y=\"84\" class=\"sub\">0.200 s | 48000 Hz | 2 channel(s) | original amplitude</text>",
          "L peak -6.0 dBFS | RMS -9.0 dBFS | DC ",
          "Nonfinite samples: 0 | excluded from plots and level estimates",
          "displayed range +/-1.000 FS | amber: 0 suspect(s)",
          "MIDI timing unavailable for this capture",
          "<rect x=\"34\" y=\"168\" width=\"1212\" height=\"388\" rx=\"10\" fill=\"#111b30\"/>",
          "<rect x=\"34\" y=\"578\" width=\"580\" height=\"418\" rx=\"10\" fill=\"#111b30\"/>",
          "<rect x=\"636\" y=\"578\" width=\"610\" height=\"418\" rx=\"10\" fill=\"#111b30\"/>",
          "<rect x=\"34\" y=\"1018.00\" width=\"1212\" height=\"560\" rx=\"10\" fill=\"#111b30\"/>",
          "<rect x=\"34\" y=\"1600\" width=\"1212\" height=\"460\" rx=\"10\" fill=\"#111b30\"/>",
          "Correlation: 1.0000 | axes +/-1.000 FS",
          "Mid -9.0 dBFS | Side -inf dBFS",
          "Adaptive Blackman-Harris: 10.67 ms highs / up to 682.67 ms bass | 150 x 512 bands",
          "Frequencies / 0-30000 Hz",
          "8192-sample Blackman-Harris | peak hold of mean channel power | 5.86 Hz bin spacing | original dBFS",
          "<rect class=\"frequency-unavailable\" x=\"964.00\" y=\"1690\" width=\"216.00\" height=\"290\" "
          "fill=\"#30384a\"/>",
          "Above 24000 Hz unavailable (Nyquist)",
          "<text x=\"88\" y=\"1115.00\" class=\"sub\" text-anchor=\"end\">30k</text>",
          "Gray frequencies above 24000 Hz Nyquist are unavailable",
          "0-30000 Hz (shifted log); mean channel power; bin spacing 1.46 Hz; floor -120 dBFS.",
          "Amber marks suspect amplitude transitions, not confirmed phase errors"})
        EXPECT_TRUE (s.text.contains (expected)) << expected;

    // The line holds peak, RMS and DC for left, then the same for right, separated by "|". That
    // makes six groups, with the left DC at index 2 and the right peak at index 3. The size is
    // asserted first because the checks below index into the groups.
    const auto levelLine = s.text.fromFirstOccurrenceOf ("y=\"115\" class=\"sub\">", false, false)
                               .upToFirstOccurrenceOf ("</text>", false, false);
    juce::StringArray groups;
    groups.addTokens (levelLine, "|", "");
    ASSERT_EQ (groups.size(), 6) << levelLine;
    EXPECT_EQ (groups[0].trim(), "L peak -6.0 dBFS") << levelLine;
    EXPECT_EQ (groups[3].trim(), "R peak -6.0 dBFS") << levelLine;
    // The DC of a computed sine may come out as a tiny value of either sign, so it is compared as
    // a number, and the digits after the point are counted separately to pin the five-decimal
    // format.
    EXPECT_NEAR (groups[2].trim().fromFirstOccurrenceOf ("DC ", false, false).getDoubleValue(), 0.0, 1e-4);
    EXPECT_EQ (
        groups[2].trim().fromFirstOccurrenceOf ("DC ", false, false).fromFirstOccurrenceOf (".", false, false).length(),
        5);

    // The seven fixed frequency lines of a 30 kHz axis.
    for (int i = 0; i <= 6; ++i)
        EXPECT_TRUE (
            s.text.contains ("<path class=\"grid\" d=\"M" + juce::String (100 + 180 * i) + ".00 1690V1980\"/>"));

    // Embedded images are direct children of the root.
    for (const char* cls : {"stereo-density", "spectrogram-field", "spectrogram-scale"})
        EXPECT_NE (childWithClass (*s.xml, cls), nullptr) << cls;
    const auto* field = childWithClass (*s.xml, "spectrogram-field");
    // The matrix scales 150 columns by 6.88 to 1032 units and 512 rows by 0.78125 to 400 units,
    // with the top left corner at (100, 1110). A different image size needs a different scale to
    // fill the same area.
    EXPECT_EQ (field->getStringAttribute ("transform"), "matrix(6.880000000 0 0 0.781250000 100.000000 1110.000000)");

    // Frequencies JSON beside the sheet: peak at the sine's bin.
    ASSERT_TRUE (lab::isObject (s.evidence));
    const auto* levels = s.evidence["peak_hold_dbfs"].getArray();
    ASSERT_NE (levels, nullptr);
    // A real 8192-point transform has 8192 / 2 + 1 = 4097 bins, from DC to Nyquist inclusive.
    ASSERT_EQ (levels->size(), 4097);
    // The strict comparison below keeps the lowest bin if several share the maximum.
    int best = 0;
    for (int k = 1; k < levels->size(); ++k)
        if (static_cast<double> ((*levels)[k]) > static_cast<double> ((*levels)[best]))
            best = k;
    // 1500 / (48000 / 8192) is exactly 256, so the sine sits on a bin centre and its level can be
    // checked within 0.05 dB. The expected level is that of the sine's amplitude, -6.02 dBFS, not
    // its RMS.
    EXPECT_EQ (best, 256);
    EXPECT_NEAR (static_cast<double> ((*levels)[best]), 20 * std::log10 (0.5), 0.05);
    EXPECT_NEAR (static_cast<double> ((*s.evidence["frequencies_hz"].getArray())[best]), 1500.0, 1e-9);
    EXPECT_TRUE (svg.getSiblingFile ("analysis-frequencies.json").loadFileAsString().contains ("\r\n"));
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);

    // Writing again replaces both files.
    const auto again = writeAndRead (svg, capture, rate);
    // Equal text also shows that the sheet depends on its input alone: a time stamp or a counter
    // in the output would break this.
    EXPECT_EQ (again.text, s.text);

    // The curve is drawn bin by bin at 48 kHz.
    const auto* curve = childWithClass (*s.xml, "frequency-spectrum");
    ASSERT_NE (curve, nullptr);
    // The path starts with one M and adds an L for each further point, so the number of points is
    // the L count plus one: here one point per bin.
    EXPECT_EQ (count (curve->getStringAttribute ("d"), "L") + 1, 4097);
}

// Digital silence puts every sample pair at (0, 0) and every level at the floor, so exact pixels
// and texts can be predicted.
TEST (AnalysisSheet, SilentCaptureDensityOnCrosshairAndSpectrogramCorners)
{
    TempFolder temp;
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    const auto s = writeAndRead (temp.folder.getChildFile ("zero-source.svg"), silence, 48000.0);
    ASSERT_NE (s.xml, nullptr);

    const auto* densityElement = childWithClass (*s.xml, "stereo-density");
    ASSERT_NE (densityElement, nullptr);
    // The offset is half a cell less than the plot's corner at (174, 658), so that cell centres
    // fall on the grid. Cell 128 has its centre at 173.433594 + 128.5 * 1.1328125 = 319 and,
    // likewise, at 657.433594 + 145.566406 = 803, which is where the two axes cross.
    EXPECT_EQ (densityElement->getStringAttribute ("transform"),
               "matrix(1.132812500 0 0 1.132812500 173.433594 657.433594)");
    const auto density = embeddedImage (*densityElement);
    // The side length is odd so that there is a middle cell: 128 cells lie on each side of index
    // 128. All 64 silent pairs land in it and the other cells stay transparent.
    ASSERT_EQ (density.getWidth(), 257);
    for (int x = 0; x < 257; ++x)
        for (int y = 0; y < 257; ++y)
            ASSERT_EQ (density.getPixelAt (x, y).getAlpha() > 0, x == 128 && y == 128) << x << "," << y;
    const auto centre = density.getPixelAt (128, 128);
    EXPECT_EQ (centre.getAlpha(), 255);
    EXPECT_EQ (centre.getRed(), 0x54);
    EXPECT_EQ (centre.getGreen(), 0xd9);
    EXPECT_EQ (centre.getBlue(), 0xed);

    const auto field = embeddedImage (*childWithClass (*s.xml, "spectrogram-field"));
    ASSERT_EQ (field.getHeight(), 512);
    // Row 0 is the top of the frequency axis at 30 kHz. With a 48 kHz capture that is above the 24
    // kHz Nyquist, so it gets the same gray as the unavailable area of the spectrum plot, while
    // row 511 shows the floor colour.
    EXPECT_EQ (field.getPixelAt (0, 0).getARGB(), 0xff30384au) << "above Nyquist at the top";
    EXPECT_EQ (field.getPixelAt (0, 511).getARGB(), 0xff0a101cu) << "silence at the floor";

    const auto scale = embeddedImage (*childWithClass (*s.xml, "spectrogram-scale"));
    ASSERT_EQ (scale.getWidth(), 18);
    // The scale runs from the loudest colour in row 0 down to the floor colour in row 399, which
    // must equal the colour of silence in the field above.
    EXPECT_EQ (scale.getPixelAt (5, 0).getARGB(), 0xfffff9e2u);
    EXPECT_EQ (scale.getPixelAt (5, 399).getARGB(), 0xff0a101cu);

    EXPECT_TRUE (s.text.contains ("Correlation: unavailable"));
    // A zero level has no finite decibel value and is printed as -inf, while DC must read 0.00000
    // without a minus sign.
    EXPECT_TRUE (s.text.contains ("L peak -inf dBFS | RMS -inf dBFS | DC 0.00000"));
    for (int k = 0; k <= 4; ++k)
        EXPECT_TRUE (s.text.contains ("text-anchor=\"middle\">0.00 s</text>"));

    // The framework's own SVG renderer accepts the sheet.
    bool loaded = false;
    // Drawables are GUI components, so this one is created and destroyed inside the lambda, on the
    // message thread. Only the flag leaves it.
    lab::test::onMessageThread ([&] { loaded = juce::Drawable::createFromSVG (*s.xml) != nullptr; });
    EXPECT_TRUE (loaded);
}

// The amplitude of 2.0 is twice full scale. It must widen the waveform range to +/-2 and stay
// unclipped in the spectrum, while a single channel must remove the right lane and the stereo
// density image.
TEST (AnalysisSheet, MonoCaptureAndOverRangeScale)
{
    TempFolder temp;
    auto mono = lab::test::makeSine (1, 4800, 440.0, 48000.0, 2.0);
    const auto s = writeAndRead (temp.folder.getChildFile ("mono-analysis.svg"), mono, 48000.0);
    ASSERT_NE (s.xml, nullptr);
    EXPECT_TRUE (s.text.contains ("1 channel(s)"));
    EXPECT_TRUE (s.text.contains ("Mono capture; no second channel"));

    // The fixed elements, byte for byte with their line ends.
    for (const char* fixed :
         {"<rect width=\"1280\" height=\"2200\" "
          "fill=\"#0a101c\"/><style>text{font-family:Arial,sans-serif;fill:#e5e8f1} "
          ".sub{fill:#a9afc1;font-size:15px}.grid{stroke:#293551;stroke-width:1}.label{font-size:16px}</style>\r\n",
          "\n<text x=\"44\" y=\"53\" font-size=\"29\">KELP | on-device capture</text>\r\n",
          "\n<rect x=\"34\" y=\"168\" width=\"1212\" height=\"388\" rx=\"10\" fill=\"#111b30\"/><text x=\"54\" "
          "y=\"200\" "
          "font-size=\"20\">Full-duration waveform</text>\r\n",
          "\n<text x=\"100\" y=\"244\" font-size=\"12\" class=\"sub\">MIDI timing unavailable for this "
          "capture</text>\r\n",
          "\n<text x=\"100\" y=\"456\" class=\"sub\">Mono capture; no second channel</text>\r\n",
          "\n<rect x=\"34\" y=\"578\" width=\"580\" height=\"418\" rx=\"10\" fill=\"#111b30\"/><rect x=\"636\" "
          "y=\"578\" "
          "width=\"610\" height=\"418\" rx=\"10\" fill=\"#111b30\"/><text x=\"54\" y=\"611\" font-size=\"20\">Stereo "
          "M/S "
          "density</text><text x=\"656\" y=\"611\" font-size=\"20\">Mid / side level history</text>\r\n<text x=\"54\" "
          "y=\"636\" class=\"sub\">X=side, Y=mid | density uses all finite pairs</text><text x=\"656\" y=\"636\" "
          "class=\"sub\">M=(L+R)/2 | S=(L-R)/2 | per-bin RMS</text>\r\n",
          "\n<path class=\"grid\" d=\"M174 803H464 M319 658V948 M174 658L464 948 M174 948L464 658\"/>\r\n",
          "\n<text x=\"178\" y=\"812\" class=\"sub\">Stereo unavailable for mono</text>\r\n",
          "\n<text x=\"716\" y=\"659\" font-size=\"13\" style=\"fill:#54d9ed\">MID</text><text x=\"763\" y=\"659\" "
          "font-size=\"13\" style=\"fill:#f4ae69\">SIDE</text><text x=\"1206\" y=\"659\" font-size=\"13\" "
          "text-anchor=\"end\">RMS / FS</text>\r\n",
          "</text><text x=\"44\" y=\"2092\" class=\"sub\">Plots aggregate the full retained capture; raw WAV remains "
          "the "
          "measurement source. No amplitude normalization.</text><text x=\"44\" y=\"2119\" class=\"sub\">Finite "
          "samples "
          "do not establish click-free audio or device delivery. Spectral bins retain original power, including "
          "over-range audio.</text><text x=\"44\" y=\"2146\" class=\"sub\">Amber marks suspect amplitude transitions, "
          "not confirmed phase errors; valid transients may be marked and quieter defects missed.</text><text x=\"44\" "
          "y=\"2173\" class=\"sub\">MIDI: green note-on / purple note-off / amber pedal or release / cyan MPE zone / "
          "pink PB / blue press / orange CC74. Host input timing; envelopes and pedals affect sound, not hardware "
          "latency.</text>\r\n</svg>\r\n"})
        EXPECT_TRUE (s.text.contains (fixed)) << fixed;
    EXPECT_TRUE (s.text.contains ("Stereo unavailable for mono"));
    EXPECT_TRUE (s.text.contains ("displayed range +/-2.000 FS"));
    EXPECT_EQ (childWithClass (*s.xml, "stereo-density"), nullptr);
    EXPECT_FALSE (s.text.contains ("class=\"label\">R</text>"));

    // The side curve lies flat on the zero line.
    const auto sideStart = s.text.indexOf ("stroke=\"#f4ae69\" stroke-width=\"2\"");
    ASSERT_GT (sideStart, 0);
    const auto before = s.text.substring (0, sideStart);
    const auto d = before.substring (before.lastIndexOf ("<path d=\""));
    juce::StringArray points;
    points.addTokens (d.fromFirstOccurrenceOf ("d=\"", false, false).upToFirstOccurrenceOf ("\"", false, false), " ",
                      "");
    points.removeEmptyStrings();
    // Tokens alternate between x and y, so 1600 tokens are 800 points and the odd indexes are the
    // y values. A mono capture has no side signal, so each of them must lie on the baseline at
    // 930.
    ASSERT_EQ (points.size(), 1600);
    for (int i = 1; i < points.size(); i += 2)
        ASSERT_EQ (points[i], "930.00");

    // Levels above 0 dBFS keep their power: the spectrum's top rises to 12.
    const auto* levels = s.evidence["peak_hold_dbfs"].getArray();
    ASSERT_NE (levels, nullptr);
    // Starts below the -120 dBFS floor, so the first real value replaces it.
    double top = -200;
    for (auto& v : *levels)
        top = std::max (top, static_cast<double> (v));
    // 20 * log10(2) is 6.02 dBFS. The wide tolerance is needed because the 4800 samples don't fill
    // an 8192-sample frame and 440 Hz falls slightly off a bin centre, at 75.09 bins.
    EXPECT_NEAR (top, 6.0, 1.5);
    EXPECT_TRUE (s.text.contains ("<text x=\"88\" y=\"1695.00\" class=\"sub\" text-anchor=\"end\">12</text>"));
}

// At 96 kHz the Nyquist frequency of 48 kHz exceeds the usual 30 kHz axis, so the axis grows to 48
// kHz and no part of it is unavailable.
TEST (AnalysisSheet, HighRateAxisTicksAndReducedCurve)
{
    TempFolder temp;
    auto capture = lab::test::makeSine (2, 2400, 10000.0, 96000.0, 0.25);
    const auto s = writeAndRead (temp.folder.getChildFile ("analysis.svg"), capture, 96000.0);
    ASSERT_NE (s.xml, nullptr);
    EXPECT_FALSE (s.text.contains ("frequency-unavailable"));
    EXPECT_TRUE (s.text.contains ("Frequencies / 0-48000 Hz"));
    EXPECT_TRUE (s.text.contains ("Full capture bandwidth shown up to 48000 Hz Nyquist."));
    for (const char* label : {">0</text>", ">5k</text>", ">10k</text>", ">45k</text>"})
        EXPECT_TRUE (s.text.contains (label)) << label;
    const auto* curve = childWithClass (*s.xml, "frequency-spectrum");
    ASSERT_NE (curve, nullptr);
    // There are more bins than the plot can show, so the curve is reduced to 2160 points, two for
    // each of the 1080 units of plot width. The evidence still holds all 8193 bins, which is 16384
    // / 2 + 1: the transform is twice as long as at 48 kHz and keeps the 5.86 Hz spacing.
    EXPECT_EQ (count (curve->getStringAttribute ("d"), "L") + 1, 2160);
    EXPECT_EQ (s.evidence["peak_hold_dbfs"].getArray()->size(), 8193);
}

// A capture without one finite sample must still produce a complete sheet. The curves become paths
// with empty data instead of containing "nan", and 2 channels of 1000 samples give the count of
// 2000.
TEST (AnalysisSheet, NanCaptureDrawsNothingButStillWrites)
{
    TempFolder temp;
    juce::AudioBuffer<float> nan (2, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            nan.setSample (c, i, NAN);
    const auto s = writeAndRead (temp.folder.getChildFile ("analysis.svg"), nan, 48000.0);
    ASSERT_NE (s.xml, nullptr);
    EXPECT_TRUE (s.text.contains ("<path d=\"\" stroke=\"#54d9ed\" stroke-width=\"1.3\" fill=\"none\"/>"));
    EXPECT_TRUE (s.text.contains ("<path d=\"\" fill=\"none\" stroke=\"#f4ae69\" stroke-width=\"2\"/>"));
    EXPECT_TRUE (s.text.contains ("text-anchor=\"end\">0.001</text>"));
    EXPECT_TRUE (s.text.contains ("Nonfinite samples: 2000 |"));
    const auto density = embeddedImage (*childWithClass (*s.xml, "stereo-density"));
    EXPECT_FALSE (density.isNull());
    // Every eighth pixel is enough here, since 128 is a multiple of 8 and the middle cell is
    // therefore tested. That cell would light up if nonfinite pairs were treated as zeros.
    for (int x = 0; x < 257; x += 8)
        for (int y = 0; y < 257; y += 8)
            ASSERT_EQ (density.getPixelAt (x, y).getAlpha(), 0);
    // Nonfinite input adds no power, so every bin stays exactly at the floor.
    for (auto& v : *s.evidence["peak_hold_dbfs"].getArray())
        ASSERT_EQ (static_cast<double> (v), -120.0);
}

TEST (AnalysisSheet, OneFrameAndFourChannelCaptures)
{
    TempFolder temp;
    juce::AudioBuffer<float> one (2, 1);
    one.setSample (0, 0, 0.5f);
    one.setSample (1, 0, -0.5f);
    const auto s = writeAndRead (temp.folder.getChildFile ("one.svg"), one, 48000.0);
    ASSERT_NE (s.xml, nullptr);
    const auto left = s.text.fromFirstOccurrenceOf ("class=\"label\">L</text>", false, false)
                          .fromFirstOccurrenceOf ("<path d=\"", false, false)
                          .upToFirstOccurrenceOf ("\"", false, false);
    // The 1100-unit plot is split into 800 columns of 1.375 units, and the single frame falls in
    // the first, whose centre is 100 + 0.6875 = 100.69. The left lane spans y 256 to 370 with its
    // middle at 313, so 0.5 is drawn at 313 - 0.5 * 57 = 284.5. Minimum and maximum are equal,
    // which gives a line of zero length.
    EXPECT_EQ (left, "M100.69 284.50V284.50 ");
    // One frame lasts about 0.00002 s, so every time label rounds to 0.00.
    EXPECT_EQ (count (s.text, "0.00 s</text>"), 15);

    // Four channels: all counted in the header, two drawn and analysed.
    auto four = lab::test::makeSine (4, 9600, 1500.0, 48000.0, 0.5);
    // The two extra channels would each give themselves away if they were analysed. The silent
    // third would pull the mean power at 1500 Hz below -6.02 dBFS, and the full-scale 9 kHz sine
    // in the fourth would show up at bin 9000 * 8192 / 48000 = 1536.
    four.applyGain (2, 0, 9600, 0.0f);
    for (int i = 0; i < 9600; ++i)
        four.setSample (3, i, lab::test::sineSample (9000.0, 48000.0, i, 1.0));
    const auto f = writeAndRead (temp.folder.getChildFile ("four.svg"), four, 48000.0);
    EXPECT_TRUE (f.text.contains ("| 4 channel(s) |"));
    EXPECT_EQ (count (f.text, "class=\"label\">"), 2);
    const auto* levels = f.evidence["peak_hold_dbfs"].getArray();
    ASSERT_NE (levels, nullptr);
    EXPECT_LT (static_cast<double> ((*levels)[static_cast<int> (9000.0 * 8192 / 48000.0)]), -60.0);
    EXPECT_NEAR (static_cast<double> ((*levels)[256]), 20 * std::log10 (0.5), 0.05);
}

TEST (AnalysisSheet, MidiMarkersDeduplicatedAndLabelled)
{
    TempFolder temp;
    // A tenth of a second: 1000 and 1001 still share a pixel column.
    const double rate = 48000.0;
    const int frames = 4800;
    juce::AudioBuffer<float> capture (2, frames);
    capture.clear();

    // Valid samples run from 0 to frames - 1, so -1 and 4800 are dropped. Samples 1000 and 1001
    // map to x = 329.21 and 329.44, the same pixel column, and give one marker. Of the four
    // note-ons, one is drawn.
    auto timeline = timelineOf (rate, frames,
                                {{-1, "note_on"},
                                 {1000, "note_on"},
                                 {1001, "note_on"},
                                 {2000, "pitch_bend"},
                                 {3000, "note_off"},
                                 {frames, "note_on"}});
    const auto s = writeAndRead (temp.folder.getChildFile ("analysis.svg"), capture, rate, &timeline);
    EXPECT_EQ (count (s.text, "class=\"midi-marker note_on\""), 1);
    EXPECT_EQ (count (s.text, "class=\"midi-marker pitch_bend\""), 1);
    EXPECT_EQ (count (s.text, "class=\"midi-marker note_off\""), 1);
    EXPECT_EQ (count (s.text, ">ON C4 (60) / ch 1</text>"), 1) << "the second label overlaps the first";
    // The first sample sits at x = 100 and the last at 1200, so the 1100 units are divided by
    // frames - 1 steps. Sample 1000 gives 329.21.
    const double x = 100.0 + 1100.0 * 1000.0 / (frames - 1);
    EXPECT_TRUE (s.text.contains ("<path class=\"midi-marker note_on\" data-sample=\"1000\" d=\"M" +
                                  juce::String (x, 2) + " 256V516\" stroke=\"#48c878\" stroke-width=\"1\"><title>"));
    const double bendX = 100.0 + 1100.0 * 2000.0 / (frames - 1);
    // A pitch bend is a short tick of 14 units at the top, unlike a note-on, which crosses both
    // waveform lanes from 256 to 516.
    EXPECT_TRUE (s.text.contains ("d=\"M" + juce::String (bendX, 2) +
                                  " 256V270\" stroke=\"#e65078\" stroke-width=\"1.5\"><title>"));
    EXPECT_TRUE (s.text.contains ("stroke=\"#b43cdc\" stroke-width=\"1\" stroke-dasharray=\"3 4\"><title>"));
    EXPECT_TRUE (s.text.contains ("; sample 1000; 0.020833333 s. Audio attack/release and sustain can differ."));

    // A timeline of another rate or length is not used.
    for (auto bad :
         {timelineOf (rate + 0.001, frames, {{10, "note_on"}}), timelineOf (rate, frames - 1, {{10, "note_on"}})})
    {
        // The rate is off by 0.001 Hz in one case and the length by one frame in the other, so the
        // match must be exact. Sample 10 would be drawable in either timeline; a missing marker
        // therefore means that the timeline itself was refused.
        const auto t = writeAndRead (temp.folder.getChildFile ("bad.svg"), capture, rate, &bad);
        EXPECT_TRUE (t.text.contains ("MIDI timing unavailable for this capture"));
        EXPECT_FALSE (t.text.contains ("midi-marker"));
    }
    // A matching timeline without events is still accepted, and its message must differ from the
    // one for a missing timeline.
    auto none = timelineOf (rate, frames, {});
    EXPECT_TRUE (writeAndRead (temp.folder.getChildFile ("none.svg"), capture, rate, &none)
                     .text.contains ("MIDI input: no note/control events dispatched"));
}

TEST (AnalysisSheet, MarkerTextIsEscaped)
{
    // A timeline built in memory may carry any type text; the sheet stays well-formed.
    TempFolder temp;
    juce::AudioBuffer<float> capture (1, 4800);
    capture.clear();
    // The first type holds characters with a meaning in XML, the second two control characters
    // that XML 1.0 can't represent even when escaped. The former become entities; the latter are
    // each replaced by U+FFFD, whose UTF-8 bytes are EF BF BD.
    auto timeline = timelineOf (48000.0, 4800, {{100, "x\"<&>"}, {200, "bell\x07\x1b[1m"}});
    const auto s = writeAndRead (temp.folder.getChildFile ("analysis.svg"), capture, 48000.0, &timeline);
    ASSERT_NE (s.xml, nullptr);
    EXPECT_TRUE (s.text.contains ("class=\"midi-marker x&quot;&lt;&amp;&gt;\""));
    EXPECT_TRUE (s.text.contains ("class=\"midi-marker bell\xef\xbf\xbd\xef\xbf\xbd[1m\""));
    // Nothing XML 1.0 forbids: no control character but CR and LF.
    const std::string bytes = s.text.toStdString();
    // The cast matters where char is signed: the bytes of multi-byte UTF-8 characters would be
    // negative and fail the comparison with 0x20.
    for (const char c : bytes)
        ASSERT_TRUE (static_cast<unsigned char> (c) >= 0x20 || c == '\r' || c == '\n') << static_cast<int> (c);
}

// No timeline is passed, so the writer looks for midi-timeline.json in the folder of the sheet.
// The file must exist before the call, and its rate and frame count must match the capture for its
// events to be drawn.
TEST (AnalysisSheet, TimelineLoadedFromBesideTheSheet)
{
    TempFolder temp;
    juce::AudioBuffer<float> capture (1, 4800);
    capture.clear();
    temp.folder.getChildFile ("midi-timeline.json")
        .replaceWithText (R"({"schema_version":1,"sample_rate":48000,"frames":4800,"reference":"host_input_samples",)"
                          R"("scheduled_event_count":1,"delivered_event_count":1,"events":[{"sample":2400,)"
                          R"("type":"note_on","channel":2,"instances":[0],"note":61,"velocity":0.5}]})");
    const auto s = writeAndRead (temp.folder.getChildFile ("analysis.svg"), capture, 48000.0);
    EXPECT_TRUE (s.text.contains ("data-sample=\"2400\""));
    EXPECT_TRUE (s.text.contains (">ON C#4 (61) / ch 2</text>"));
}

TEST (AnalysisSheet, FindingsOfTheGivenAnalysisAreMarked)
{
    TempFolder temp;
    // With 4801 frames, sample 2400 is exactly the middle: 100 + 1100 * 2400 / 4800 = 650.
    juce::AudioBuffer<float> capture (2, 4801);
    capture.clear();
    auto analysis = lab::analyseCapture (capture, 48000.0);
    juce::Array<juce::var> findings;
    // Channels in findings count from 1. Channels 1 and 2 have a lane each, while 3 doesn't exist
    // in this capture and must not be drawn.
    for (int channel : {1, 2, 3})
    {
        auto f = lab::makeObject();
        lab::put (f, "kind", "click_candidate");
        lab::put (f, "sample", 2400);
        lab::put (f, "channel", channel);
        lab::put (f, "time_seconds", 0.05);
        findings.add (f);
    }
    // Replaces the findings of the silent capture with the three built here. The total is stored
    // separately, so it is set to match.
    lab::put (analysis, "findings", juce::var (findings));
    lab::put (analysis, "click_candidate_count", 3);
    const auto s = writeAndRead (temp.folder.getChildFile ("analysis.svg"), capture, 48000.0, nullptr, &analysis);
    EXPECT_EQ (count (s.text, "class=\"transition-candidate\""), 2);
    EXPECT_TRUE (s.text.contains ("d=\"M650.00 256.00V370.00\""));
    EXPECT_TRUE (s.text.contains ("d=\"M650.00 402.00V516.00\""));
    EXPECT_TRUE (
        s.text.contains ("Suspect transition: sample 2400, channel 1, 0.050000 s. Not a confirmed phase error."));
    // The header shows the stored total, so it says 3 although only two marks are drawn.
    EXPECT_TRUE (s.text.contains ("amber: 3 suspect(s)"));
}

TEST (AnalysisSheet, FailuresLeaveTheDocumentedFiles)
{
    TempFolder temp;
    juce::AudioBuffer<float> empty (2, 0), good (1, 100);
    good.clear();
    struct Case
    {
        const juce::AudioBuffer<float>* buffer;
        double rate;
    };
    // An empty capture, a zero rate and a NaN rate must fail with the same message before anything
    // is written. NaN needs its own case because a check such as rate <= 0 is false for it.
    for (const auto& c : {Case{&empty, 48000.0}, Case{&good, 0.0}, Case{&good, NAN}})
    {
        const auto svg = temp.folder.getChildFile ("analysis.svg");
        try
        {
            lab::writeMobileAnalysisSVG (svg, *c.buffer, c.rate, nullptr, nullptr);
            // Reached only if the writer returns normally. Catching by hand, unlike a plain throw
            // expectation, allows the message to be compared as well.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Cannot plot an empty capture or invalid sample rate");
        }
        EXPECT_FALSE (svg.exists());
        EXPECT_FALSE (svg.getSiblingFile ("analysis-frequencies.json").exists());
    }

    // The evidence cannot be written: neither file.
    {
        const auto svg = temp.folder.getChildFile ("blocked.svg");
        // A folder with content in the way cannot be replaced by a file.
        svg.getSiblingFile ("blocked-frequencies.json").getChildFile ("keep").create();
        try
        {
            lab::writeMobileAnalysisSVG (svg, good, 48000.0, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Cannot write frequency evidence");
        }
        // The evidence is written before the sheet, so a failure there must leave no sheet that
        // lacks its data.
        EXPECT_FALSE (svg.exists());
    }

    // The sheet cannot be written: the evidence stays.
    {
        const auto svg = temp.folder.getChildFile ("sheet.svg");
        // Creating a file inside the sheet's own path turns that path into a folder with content,
        // which the writer can't replace with a file.
        svg.getChildFile ("keep").create();
        try
        {
            lab::writeMobileAnalysisSVG (svg, good, 48000.0, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (juce::String (e.what()), "Cannot write mobile analysis report: " + svg.getFullPathName());
        }
        // By this point the evidence is already in place, and the later failure doesn't remove it.
        EXPECT_TRUE (svg.getSiblingFile ("sheet-frequencies.json").existsAsFile());
    }
    // Failed writes must clean up their temporary files too, not just successful ones.
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
}

// Writes a report while the process uses a locale with a decimal comma and checks that numbers in
// both files still use a point. A comma would change the texts and break the JSON.
TEST (AnalysisSheet, NumbersIgnoreTheProcessLocale)
{
    // Only the C locales exist here; a comma-decimal locale is used when present.
    const char* previous = std::setlocale (LC_ALL, nullptr);
    // Copied at once, because the returned pointer refers to storage that later setlocale calls
    // may overwrite.
    const std::string saved = previous != nullptr ? previous : "C";
    bool switched = false;
    // A failed setlocale returns null and leaves the locale as it was, so the names can be tried
    // in turn until one is installed.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale (LC_ALL, name) != nullptr)
        {
            switched = true;
            break;
        }

    TempFolder temp;
    auto capture = lab::test::makeSine (2, 4800, 1000.0, 44100.0, 0.5);
    const auto s = writeAndRead (temp.folder.getChildFile ("analysis.svg"), capture, 44100.0);
    // Restored before the checks, because the locale belongs to the whole process and would
    // otherwise affect the tests that follow.
    std::setlocale (LC_ALL, saved.c_str());

    // 4800 / 44100 = 0.1088 s, printed as 0.109, and the bin spacing is 44100 / 8192 = 5.38 Hz.
    // Both have decimals, so a comma would show.
    EXPECT_TRUE (s.text.contains ("0.109 s | 44100 Hz"));
    EXPECT_TRUE (s.text.contains ("5.38 Hz bin spacing"));
    EXPECT_FALSE (s.text.contains ("0,109"));
    EXPECT_TRUE (lab::isObject (s.evidence));
    // The skip comes last so that the checks above run in any case; it only reports that the comma
    // locale was not exercised.
    if (!switched)
        GTEST_SKIP() << "no comma-decimal locale installed; checked in the C locale only";
}
