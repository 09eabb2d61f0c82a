/*
 * Builds a two-tone stereo buffer, has writeMobileAnalysisSVG write its sheet and compares the
 * bytes read back with an SVG document spelled out in full. Both tests hand a sample rate and
 * their expected text to one helper, which checks nesting depth and line ends, folds CR LF to LF,
 * masks pictures and curves, then compares line by line and as a whole. The header figures come
 * from a fixed JSON analysis, while the axes follow from the buffer and the rate. Expected text
 * must therefore be given already masked and with plain line feeds.
 */
#include "analysis/AnalysisSheet.h"
#include "engine/BoundedXml.h"
#include "tests/analysis/SpectralTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// The whole sheet at 48 and 96 kHz, every element and number of its template, with only the
// embedded image data and the curve data masked. The capture lasts 0.8 s (time labels 0.00 to
// 0.80 s), L and R are 1 kHz tones at 0.5 and 0.25, so every mid/side bin holds whole cycles
// and the level maximum m is the mid RMS 0.375 / sqrt(2) = 0.265. Expected values, from the
// sheet's formulas: the frequency grid y = 1110 + 400 (1 - log1p(f / 20) / log1p(D / 20)),
// thinned to lines 23 units apart (at 48 kHz 24k and 20k fall within 23 units of 30k, 10 Hz
// within 23 of 0; at 96 kHz 20k falls within 23 of 30k); the Nyquist line at y(24000) =
// 1122.19 only at 48 kHz; level labels T - (T + 120) j / 5 with T = 0; at 48 kHz the seven
// fixed frequency lines and the grey band from x = 100 + 1080 x 24000 / 30000 = 964; at 96 kHz
// ticks every 5000 Hz (raw 8000, step 5 x 1000) labelled "5k" ... "45k"; the windows 512 or
// 1024 samples (10.67 ms) up to 32768 or 65536 (682.67 ms), bin spacing rate / largest window
// = 1.46 Hz, spectrum N = 8192 or 16384 (5.86 Hz); 600 columns ((frames - 1) / hop + 1).

namespace
{
// Returns 0.8 s of stereo sound at the given rate, both channels in phase and the right at half
// the level of the left. The mid signal (L + R) / 2 then has amplitude 0.375 and the side signal
// (L - R) / 2 has 0.125. The mid level sets the scale of the level history: its labels 0.265,
// 0.199, 0.133, 0.066 and 0.000 are quarters of 0.265165.
juce::AudioBuffer<float> twoTones (double rate)
{
    // Gives 38400 frames at 48 kHz and 76800 at 96 kHz. Many expected numbers hang on this length:
    // the duration in the header, the labels of three time axes, the position of the amber mark
    // and the 600 spectrogram columns. Another length would change them in both documents.
    const int frames = static_cast<int> (0.8 * rate);
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // One cycle takes 48 samples at 48 kHz and 96 at 96 kHz, so the buffer holds 800 whole
        // cycles at either rate and does not end in a cut one.
        b.setSample (0, i, lab::test::sineSample (1000.0, rate, i, 0.5));
        b.setSample (1, i, lab::test::sineSample (1000.0, rate, i, 0.25));
    }
    return b;
}

// Levels, counts and one finding given as the analysis, so the header reads exact figures.
juce::var fixedAnalysis()
{
    // The figures turn into header text: peak 0.5 is -6.0 dBFS, RMS 0.1767767 is -15.1 dBFS, mid
    // RMS 0.265165 is -11.5 dBFS. Some differ on purpose from what the tones would give, which
    // shows that the sheet prints the analysis handed to it: in-phase tones correlate at 1, yet
    // 0.9876 is expected, and three nonfinite samples are reported though the buffer has none. The
    // finding's channel counts from 1, so channel 2 puts the amber mark in the R lane, y 402 to
    // 516.
    return juce::JSON::parse (
        R"({"peak":[0.5,0.25],"rms":[0.35355339,0.1767767],"dc":[0.001,-0.0025],"nonfinite":{"total":3},)"
        R"("click_candidate_count":1,"stereo":{"mid_peak":0.375,"side_peak":0.125,"correlation":0.98761,)"
        R"("mid_rms":0.265165,"side_rms":0.0883883},"findings":[{"channel":2,"sample":19200,"time_seconds":0.4}]})");
}

// Replaces what follows each marker up to the closing quote by "*" (std::regex recurses too
// deep for the long image and curve texts).
std::string maskAfter (const std::string& text, const std::string& marker)
{
    // Holds the finished output for everything before from; the text from there on is still to be
    // copied. A text without the marker therefore comes back unchanged from the last line.
    std::string out;
    size_t from = 0;
    for (auto at = text.find (marker); at != std::string::npos; at = text.find (marker, from))
    {
        // The search starts behind the marker because two of the markers end in a quote
        // themselves, and that opening quote would otherwise be taken for the closing one.
        const auto end = text.find ('"', at + marker.size());
        // With no closing quote left there is nothing to delimit, so the rest is copied as it
        // stands and the comparison shows it unmasked.
        if (end == std::string::npos)
            break;
        // Keeps the marker itself, so a missing or renamed attribute still fails the comparison.
        // With the marker d=" the text d="M0 1" x becomes d="*" x. An empty value also becomes
        // "*", so the mask does not tell whether a curve has any points.
        out += text.substr (from, at + marker.size() - from) + "*";
        // Continues at the closing quote, not behind it, so the quote is copied with the next
        // piece or with the tail.
        from = end;
    }
    return out + text.substr (from);
}

// Hides three kinds of text: the data of each embedded PNG, the curves whose path element starts
// with its d attribute (two waveforms and the mid and side histories), and the frequency spectrum.
// Grid lines, the amber mark and the Nyquist line carry another attribute before d, so their
// coordinates stay visible and are compared. A new curve that puts a class or stroke first would
// not be masked by the second marker. The expected documents already contain the "*" in these
// places.
std::string masked (const std::string& text)
{
    return maskAfter (maskAfter (maskAfter (text, "base64,"), "<path d=\""), "class=\"frequency-spectrum\" d=\"");
}

// Writes the sheet for one rate and checks it against expected, which must be masked and use LF.
// The function has to return void because the ASSERT macros leave it with a plain return. They end
// only this helper, not the calling test, so each test makes this call its last step.
void expectDocument (double rate, const std::string& expected)
{
    lab::test::TempFolder temp;
    const auto svg = temp.folder.getChildFile ("analysis.svg");
    // Kept in a named variable because the writer takes it by address.
    const auto analysis = fixedAnalysis();
    // No MIDI timing goes in with the sound, and the expected sheets accordingly say that MIDI
    // timing is unavailable for this capture. The rate is passed twice, once to build the tones
    // and once to the writer; both must agree, or the duration and all the time and frequency axes
    // would no longer fit the buffer.
    lab::writeMobileAnalysisSVG (svg, twoTones (rate), rate, nullptr, &analysis);

    juce::MemoryBlock bytes;
    // Without the file every later check would fail for the same reason, so the helper stops here.
    ASSERT_TRUE (svg.loadFileAsData (bytes));
    // Built from pointer and size, so a zero byte in the file would not cut the text short and
    // would show up in the comparison. The bytes are taken raw, since reading the file as text
    // lines could hide the line ends checked below.
    std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // The viewer's bounded reader takes the sheet as written, so it is never rewritten as if damaged.
    EXPECT_GT (lab::BoundedXml::nestingDepth (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()))), 1);
    // Every line feed is written as CR LF.
    std::string lf;
    // Checks each line end and folds it in the same pass: "a", CR, LF, "b" becomes "a", LF, "b".
    // The expected documents are raw string literals, whose line breaks are single line feeds, so
    // the two texts can only match after this folding.
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A carriage return must have its line feed right behind it, which also rules out one at
        // the very end of the file. It is then dropped, and the next round copies the line feed.
        if (text[i] == '\r')
        {
            ASSERT_TRUE (i + 1 < text.size() && text[i + 1] == '\n') << "lone CR at byte " << i;
            continue;
        }
        // The other direction: a line feed needs a carriage return before it. The test for i == 0
        // comes first so that text[i - 1] is not read ahead of the start.
        ASSERT_FALSE (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) << "bare LF at byte " << i;
        lf += text[i];
    }
    // Masking comes after the line-end check, so bytes inside the image and curve texts were
    // checked for stray line ends too.
    const auto got = masked (lf);

    // Line by line, so a failure names the element.
    std::istringstream g (got), e (expected);
    std::string gotLine, expectedLine;
    // Counts from 1, so the reported number is the line within the expected literal, whose first
    // line is the svg element. The loop is driven by the expected text; surplus lines in the sheet
    // are left to the check behind it.
    for (int line = 1; std::getline (e, expectedLine); ++line)
    {
        // Stops at the first missing line, as every following one would be missing too. Unequal
        // lines below are only noted, so a single run lists all lines that differ, for instance
        // every label moved by a changed axis.
        ASSERT_TRUE (static_cast<bool> (std::getline (g, gotLine))) << "document ends before line " << line;
        EXPECT_EQ (gotLine, expectedLine) << "line " << line;
    }
    // Reached only when each expected line had a counterpart, so a line still readable here is
    // extra. The message shows the first of them.
    EXPECT_FALSE (static_cast<bool> (std::getline (g, gotLine))) << "extra text: " << gotLine;
    // Catches what reading by lines hides: getline returns the same line whether or not a line
    // feed follows the last one. The expected text ends in a line feed after the closing svg tag,
    // so the sheet must too.
    EXPECT_EQ (got, expected);
}
} // namespace

// The Nyquist frequency of 24000 Hz lies below the 30000 Hz that the frequency axes cover, so this
// sheet has parts the other lacks: the amber line across the spectrogram with its note, the grey
// "Above Nyquist" band from x = 964, 216 units wide up to 1180, and the matching footnote. The 10k
// grid line shows the formula at work: log1p(500) / log1p(1500) = 6.2166 / 7.3139 = 0.85, so y =
// 1110 + 400 x 0.15 = 1170.01.
TEST (AnalysisSheetDocument, WholeSheetAt48kHz)
{
    // Time runs over a different width in each plot: 0.20 s is a quarter of the capture and falls
    // at 100 + 1100 / 4 = 375 in the waveform, 716 + 490 / 4 = 838.50 in the level history and 100
    // + 1032 / 4 = 358 in the spectrogram. The amber mark shows that samples are placed over
    // frames - 1: 100 + 1100 x 19200 / 38399 = 650.01, just right of the 0.40 s line at 650.00.
    // The 600 columns need a hop of 64 samples: 38399 / 64 + 1 in whole numbers.
    expectDocument (
        48000.0,
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" data-kelp-analysis-version="13" fill="#e5e8f1" font-family="Arial,sans-serif" width="1280" height="2200" viewBox="0 0 1280 2200">
<rect width="1280" height="2200" fill="#0a101c"/><style>text{font-family:Arial,sans-serif;fill:#e5e8f1} .sub{fill:#a9afc1;font-size:15px}.grid{stroke:#293551;stroke-width:1}.label{font-size:16px}</style>
<text x="44" y="53" font-size="29">KELP | on-device capture</text>
<text x="44" y="84" class="sub">0.800 s | 48000 Hz | 2 channel(s) | original amplitude</text>
<text x="44" y="115" class="sub">L peak -6.0 dBFS | RMS -9.0 dBFS | DC 0.00100   |   R peak -12.0 dBFS | RMS -15.1 dBFS | DC -0.00250</text>
<text x="44" y="146" class="sub">Nonfinite samples: 3 | excluded from plots and level estimates</text>
<rect x="34" y="168" width="1212" height="388" rx="10" fill="#111b30"/><text x="54" y="200" font-size="20">Full-duration waveform</text>
<text x="54" y="224" class="sub">Peak-preserving bins | displayed range +/-1.000 FS | amber: 1 suspect(s); marks: first 32 in shown channels</text>
<text x="100" y="244" font-size="12" class="sub">MIDI timing unavailable for this capture</text>
<text x="54" y="318.00" class="label">L</text><path class="grid" d="M100 313.00H1200 M100 256.00H1200 M100 370.00H1200"/>
<path d="*" stroke="#54d9ed" stroke-width="1.3" fill="none"/>
<text x="54" y="464.00" class="label">R</text><path class="grid" d="M100 459.00H1200 M100 402.00H1200 M100 516.00H1200"/>
<path d="*" stroke="#a995eb" stroke-width="1.3" fill="none"/>
<path class="transition-candidate" d="M650.01 402.00V516.00" stroke="#f3bd62" stroke-width="1.5" stroke-dasharray="4 3"><title>Suspect transition: sample 19200, channel 2, 0.400000 s. Not a confirmed phase error.</title></path>
<path class="grid" d="M100.00 242V520"/><text x="100.00" y="542" class="sub" text-anchor="middle">0.00 s</text>
<path class="grid" d="M375.00 242V520"/><text x="375.00" y="542" class="sub" text-anchor="middle">0.20 s</text>
<path class="grid" d="M650.00 242V520"/><text x="650.00" y="542" class="sub" text-anchor="middle">0.40 s</text>
<path class="grid" d="M925.00 242V520"/><text x="925.00" y="542" class="sub" text-anchor="middle">0.60 s</text>
<path class="grid" d="M1200.00 242V520"/><text x="1200.00" y="542" class="sub" text-anchor="middle">0.80 s</text>
<rect x="34" y="578" width="580" height="418" rx="10" fill="#111b30"/><rect x="636" y="578" width="610" height="418" rx="10" fill="#111b30"/><text x="54" y="611" font-size="20">Stereo M/S density</text><text x="656" y="611" font-size="20">Mid / side level history</text>
<text x="54" y="636" class="sub">X=side, Y=mid | density uses all finite pairs</text><text x="656" y="636" class="sub">M=(L+R)/2 | S=(L-R)/2 | per-bin RMS</text>
<path class="grid" d="M174 803H464 M319 658V948 M174 658L464 948 M174 948L464 658"/>
<image class="stereo-density" transform="matrix(1.132812500 0 0 1.132812500 173.433594 657.433594)" x="0" y="0" width="257" height="257" xlink:href="data:image/png;base64,*"/>
<rect x="174" y="658" width="290" height="290" fill="none" stroke="#3c4c70"/><text x="54" y="976" class="sub">Correlation: 0.9876 | axes +/-1.000 FS</text>
<path class="grid" d="M716 670.00H1206"/><text x="706" y="675.00" class="sub" text-anchor="end">0.265</text>
<path class="grid" d="M716 735.00H1206"/><text x="706" y="740.00" class="sub" text-anchor="end">0.199</text>
<path class="grid" d="M716 800.00H1206"/><text x="706" y="805.00" class="sub" text-anchor="end">0.133</text>
<path class="grid" d="M716 865.00H1206"/><text x="706" y="870.00" class="sub" text-anchor="end">0.066</text>
<path class="grid" d="M716 930.00H1206"/><text x="706" y="935.00" class="sub" text-anchor="end">0.000</text>
<path class="grid" d="M716.00 670.00V930.00"/><text x="716.00" y="954" class="sub" text-anchor="middle">0.00 s</text>
<path class="grid" d="M838.50 670.00V930.00"/><text x="838.50" y="954" class="sub" text-anchor="middle">0.20 s</text>
<path class="grid" d="M961.00 670.00V930.00"/><text x="961.00" y="954" class="sub" text-anchor="middle">0.40 s</text>
<path class="grid" d="M1083.50 670.00V930.00"/><text x="1083.50" y="954" class="sub" text-anchor="middle">0.60 s</text>
<path class="grid" d="M1206.00 670.00V930.00"/><text x="1206.00" y="954" class="sub" text-anchor="middle">0.80 s</text>
<text x="716" y="659" font-size="13" style="fill:#54d9ed">MID</text><text x="763" y="659" font-size="13" style="fill:#f4ae69">SIDE</text><text x="1206" y="659" font-size="13" text-anchor="end">RMS / FS</text>
<path d="*" fill="none" stroke="#54d9ed" stroke-width="2"/>
<path d="*" fill="none" stroke="#f4ae69" stroke-width="2"/>
<text x="656" y="978" class="sub">Mid -11.5 dBFS | Side -21.1 dBFS</text>
<rect x="34" y="1018.00" width="1212" height="560" rx="10" fill="#111b30"/><text x="54" y="1051.00" font-size="20">Spectrogram</text>
<text x="54" y="1076.00" class="sub">Adaptive Blackman-Harris: 10.67 ms highs / up to 682.67 ms bass | 600 x 512 bands</text>
<image class="spectrogram-field" transform="matrix(1.720000000 0 0 0.781250000 100.000000 1110.000000)" x="0" y="0" width="600" height="512" xlink:href="data:image/png;base64,*"/>
<path class="grid" d="M100 1110.00H1132"/><text x="88" y="1115.00" class="sub" text-anchor="end">30k</text>
<path class="grid" d="M100 1170.01H1132"/><text x="88" y="1175.01" class="sub" text-anchor="end">10k</text>
<path class="grid" d="M100 1207.81H1132"/><text x="88" y="1212.81" class="sub" text-anchor="end">5.0k</text>
<path class="grid" d="M100 1257.60H1132"/><text x="88" y="1262.60" class="sub" text-anchor="end">2.0k</text>
<path class="grid" d="M100 1294.97H1132"/><text x="88" y="1299.97" class="sub" text-anchor="end">1.0k</text>
<path class="grid" d="M100 1331.81H1132"/><text x="88" y="1336.81" class="sub" text-anchor="end">500</text>
<path class="grid" d="M100 1378.86H1132"/><text x="88" y="1383.86" class="sub" text-anchor="end">200</text>
<path class="grid" d="M100 1412.01H1132"/><text x="88" y="1417.01" class="sub" text-anchor="end">100</text>
<path class="grid" d="M100 1441.49H1132"/><text x="88" y="1446.49" class="sub" text-anchor="end">50</text>
<path class="grid" d="M100 1472.09H1132"/><text x="88" y="1477.09" class="sub" text-anchor="end">20</text>
<path class="grid" d="M100 1510.00H1132"/><text x="88" y="1515.00" class="sub" text-anchor="end">0</text>
<path stroke="#f4ae69" d="M100 1122.19H1132"/><text x="110" y="1098.00" font-size="12">Above 24000 Hz unavailable (Nyquist)</text><text x="54" y="1098.00" font-size="13">Hz</text><text x="1153" y="1098.00" font-size="13">dBFS</text>
<path class="grid" d="M100.00 1110.00V1510.00"/><text x="100.00" y="1536.00" class="sub" text-anchor="middle">0.00 s</text>
<path class="grid" d="M358.00 1110.00V1510.00"/><text x="358.00" y="1536.00" class="sub" text-anchor="middle">0.20 s</text>
<path class="grid" d="M616.00 1110.00V1510.00"/><text x="616.00" y="1536.00" class="sub" text-anchor="middle">0.40 s</text>
<path class="grid" d="M874.00 1110.00V1510.00"/><text x="874.00" y="1536.00" class="sub" text-anchor="middle">0.60 s</text>
<path class="grid" d="M1132.00 1110.00V1510.00"/><text x="1132.00" y="1536.00" class="sub" text-anchor="middle">0.80 s</text>
<image class="spectrogram-scale" transform="matrix(1.000000000 0 0 1.000000000 1153.000000 1110.000000)" x="0" y="0" width="18" height="400" xlink:href="data:image/png;base64,*"/>
<text x="1178" y="1115.00" class="sub">0</text>
<text x="1178" y="1195.00" class="sub">-24</text>
<text x="1178" y="1275.00" class="sub">-48</text>
<text x="1178" y="1355.00" class="sub">-72</text>
<text x="1178" y="1435.00" class="sub">-96</text>
<text x="1178" y="1515.00" class="sub">-120</text>
<text x="54" y="1563.00" font-size="13" class="sub">0-30000 Hz (shifted log); mean channel power; bin spacing 1.46 Hz; floor -120 dBFS. Long bass windows keep pitch lines thin; 2-cycle envelope keeps bass attacks and transients sharp.</text>
<rect x="34" y="1600" width="1212" height="460" rx="10" fill="#111b30"/><text x="54" y="1633" font-size="20">Frequencies / 0-30000 Hz</text><text x="54" y="1658" class="sub">8192-sample Blackman-Harris | peak hold of mean channel power | 5.86 Hz bin spacing | original dBFS</text><rect class="frequency-unavailable" x="964.00" y="1690" width="216.00" height="290" fill="#30384a"/><text x="972.00" y="1710" font-size="12">Above Nyquist</text><path class="grid" d="M100.00 1690V1980"/><text x="100.00" y="2005" class="sub" text-anchor="middle">0</text><path class="grid" d="M280.00 1690V1980"/><text x="280.00" y="2005" class="sub" text-anchor="middle">5000</text><path class="grid" d="M460.00 1690V1980"/><text x="460.00" y="2005" class="sub" text-anchor="middle">10000</text><path class="grid" d="M640.00 1690V1980"/><text x="640.00" y="2005" class="sub" text-anchor="middle">15000</text><path class="grid" d="M820.00 1690V1980"/><text x="820.00" y="2005" class="sub" text-anchor="middle">20000</text><path class="grid" d="M1000.00 1690V1980"/><text x="1000.00" y="2005" class="sub" text-anchor="middle">25000</text><path class="grid" d="M1180.00 1690V1980"/><text x="1180.00" y="2005" class="sub" text-anchor="middle">30000</text><path class="grid" d="M100 1690.00H1180"/><text x="88" y="1695.00" class="sub" text-anchor="end">0</text><path class="grid" d="M100 1748.00H1180"/><text x="88" y="1753.00" class="sub" text-anchor="end">-24</text><path class="grid" d="M100 1806.00H1180"/><text x="88" y="1811.00" class="sub" text-anchor="end">-48</text><path class="grid" d="M100 1864.00H1180"/><text x="88" y="1869.00" class="sub" text-anchor="end">-72</text><path class="grid" d="M100 1922.00H1180"/><text x="88" y="1927.00" class="sub" text-anchor="end">-96</text><path class="grid" d="M100 1980.00H1180"/><text x="88" y="1985.00" class="sub" text-anchor="end">-120</text><path class="frequency-spectrum" d="*" stroke="#54d9ed" fill="none" stroke-width="1.5"/><text x="54" y="1682" class="sub">dBFS</text><text x="1160" y="2030" class="sub">Hz</text><text x="54" y="2042" font-size="13" class="sub">0 Hz includes DC. Gray frequencies above 24000 Hz Nyquist are unavailable; sample rates above 60000 Hz extend display to Nyquist.</text><text x="44" y="2092" class="sub">Plots aggregate the full retained capture; raw WAV remains the measurement source. No amplitude normalization.</text><text x="44" y="2119" class="sub">Finite samples do not establish click-free audio or device delivery. Spectral bins retain original power, including over-range audio.</text><text x="44" y="2146" class="sub">Amber marks suspect amplitude transitions, not confirmed phase errors; valid transients may be marked and quieter defects missed.</text><text x="44" y="2173" class="sub">MIDI: green note-on / purple note-off / amber pedal or release / cyan MPE zone / pink PB / blue press / orange CC74. Host input timing; envelopes and pedals affect sound, not hardware latency.</text>
</svg>
)svg");
}

TEST (AnalysisSheetDocument, WholeSheetAt96kHz)
{
    // The finding still names sample 19200, which is now a quarter of 76800 frames, so the amber
    // mark moves to 100 + 1100 x 19200 / 76799 = 375.00. Its title keeps 0.400000 s, because that
    // text follows the time given in the analysis and not the sample index. Everything laid out by
    // time alone is the same as at 48 kHz, and 600 columns now need a hop of 128 samples. A change
    // to text or layout that both sheets share has to be made in both literals.
    expectDocument (
        96000.0,
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" data-kelp-analysis-version="13" fill="#e5e8f1" font-family="Arial,sans-serif" width="1280" height="2200" viewBox="0 0 1280 2200">
<rect width="1280" height="2200" fill="#0a101c"/><style>text{font-family:Arial,sans-serif;fill:#e5e8f1} .sub{fill:#a9afc1;font-size:15px}.grid{stroke:#293551;stroke-width:1}.label{font-size:16px}</style>
<text x="44" y="53" font-size="29">KELP | on-device capture</text>
<text x="44" y="84" class="sub">0.800 s | 96000 Hz | 2 channel(s) | original amplitude</text>
<text x="44" y="115" class="sub">L peak -6.0 dBFS | RMS -9.0 dBFS | DC 0.00100   |   R peak -12.0 dBFS | RMS -15.1 dBFS | DC -0.00250</text>
<text x="44" y="146" class="sub">Nonfinite samples: 3 | excluded from plots and level estimates</text>
<rect x="34" y="168" width="1212" height="388" rx="10" fill="#111b30"/><text x="54" y="200" font-size="20">Full-duration waveform</text>
<text x="54" y="224" class="sub">Peak-preserving bins | displayed range +/-1.000 FS | amber: 1 suspect(s); marks: first 32 in shown channels</text>
<text x="100" y="244" font-size="12" class="sub">MIDI timing unavailable for this capture</text>
<text x="54" y="318.00" class="label">L</text><path class="grid" d="M100 313.00H1200 M100 256.00H1200 M100 370.00H1200"/>
<path d="*" stroke="#54d9ed" stroke-width="1.3" fill="none"/>
<text x="54" y="464.00" class="label">R</text><path class="grid" d="M100 459.00H1200 M100 402.00H1200 M100 516.00H1200"/>
<path d="*" stroke="#a995eb" stroke-width="1.3" fill="none"/>
<path class="transition-candidate" d="M375.00 402.00V516.00" stroke="#f3bd62" stroke-width="1.5" stroke-dasharray="4 3"><title>Suspect transition: sample 19200, channel 2, 0.400000 s. Not a confirmed phase error.</title></path>
<path class="grid" d="M100.00 242V520"/><text x="100.00" y="542" class="sub" text-anchor="middle">0.00 s</text>
<path class="grid" d="M375.00 242V520"/><text x="375.00" y="542" class="sub" text-anchor="middle">0.20 s</text>
<path class="grid" d="M650.00 242V520"/><text x="650.00" y="542" class="sub" text-anchor="middle">0.40 s</text>
<path class="grid" d="M925.00 242V520"/><text x="925.00" y="542" class="sub" text-anchor="middle">0.60 s</text>
<path class="grid" d="M1200.00 242V520"/><text x="1200.00" y="542" class="sub" text-anchor="middle">0.80 s</text>
<rect x="34" y="578" width="580" height="418" rx="10" fill="#111b30"/><rect x="636" y="578" width="610" height="418" rx="10" fill="#111b30"/><text x="54" y="611" font-size="20">Stereo M/S density</text><text x="656" y="611" font-size="20">Mid / side level history</text>
<text x="54" y="636" class="sub">X=side, Y=mid | density uses all finite pairs</text><text x="656" y="636" class="sub">M=(L+R)/2 | S=(L-R)/2 | per-bin RMS</text>
<path class="grid" d="M174 803H464 M319 658V948 M174 658L464 948 M174 948L464 658"/>
<image class="stereo-density" transform="matrix(1.132812500 0 0 1.132812500 173.433594 657.433594)" x="0" y="0" width="257" height="257" xlink:href="data:image/png;base64,*"/>
<rect x="174" y="658" width="290" height="290" fill="none" stroke="#3c4c70"/><text x="54" y="976" class="sub">Correlation: 0.9876 | axes +/-1.000 FS</text>
<path class="grid" d="M716 670.00H1206"/><text x="706" y="675.00" class="sub" text-anchor="end">0.265</text>
<path class="grid" d="M716 735.00H1206"/><text x="706" y="740.00" class="sub" text-anchor="end">0.199</text>
<path class="grid" d="M716 800.00H1206"/><text x="706" y="805.00" class="sub" text-anchor="end">0.133</text>
<path class="grid" d="M716 865.00H1206"/><text x="706" y="870.00" class="sub" text-anchor="end">0.066</text>
<path class="grid" d="M716 930.00H1206"/><text x="706" y="935.00" class="sub" text-anchor="end">0.000</text>
<path class="grid" d="M716.00 670.00V930.00"/><text x="716.00" y="954" class="sub" text-anchor="middle">0.00 s</text>
<path class="grid" d="M838.50 670.00V930.00"/><text x="838.50" y="954" class="sub" text-anchor="middle">0.20 s</text>
<path class="grid" d="M961.00 670.00V930.00"/><text x="961.00" y="954" class="sub" text-anchor="middle">0.40 s</text>
<path class="grid" d="M1083.50 670.00V930.00"/><text x="1083.50" y="954" class="sub" text-anchor="middle">0.60 s</text>
<path class="grid" d="M1206.00 670.00V930.00"/><text x="1206.00" y="954" class="sub" text-anchor="middle">0.80 s</text>
<text x="716" y="659" font-size="13" style="fill:#54d9ed">MID</text><text x="763" y="659" font-size="13" style="fill:#f4ae69">SIDE</text><text x="1206" y="659" font-size="13" text-anchor="end">RMS / FS</text>
<path d="*" fill="none" stroke="#54d9ed" stroke-width="2"/>
<path d="*" fill="none" stroke="#f4ae69" stroke-width="2"/>
<text x="656" y="978" class="sub">Mid -11.5 dBFS | Side -21.1 dBFS</text>
<rect x="34" y="1018.00" width="1212" height="560" rx="10" fill="#111b30"/><text x="54" y="1051.00" font-size="20">Spectrogram</text>
<text x="54" y="1076.00" class="sub">Adaptive Blackman-Harris: 10.67 ms highs / up to 682.67 ms bass | 600 x 512 bands</text>
<image class="spectrogram-field" transform="matrix(1.720000000 0 0 0.781250000 100.000000 1110.000000)" x="0" y="0" width="600" height="512" xlink:href="data:image/png;base64,*"/>
<path class="grid" d="M100 1110.00H1132"/><text x="88" y="1115.00" class="sub" text-anchor="end">48k</text>
<path class="grid" d="M100 1134.14H1132"/><text x="88" y="1139.14" class="sub" text-anchor="end">30k</text>
<path class="grid" d="M100 1190.53H1132"/><text x="88" y="1195.53" class="sub" text-anchor="end">10k</text>
<path class="grid" d="M100 1226.05H1132"/><text x="88" y="1231.05" class="sub" text-anchor="end">5.0k</text>
<path class="grid" d="M100 1272.83H1132"/><text x="88" y="1277.83" class="sub" text-anchor="end">2.0k</text>
<path class="grid" d="M100 1307.94H1132"/><text x="88" y="1312.94" class="sub" text-anchor="end">1.0k</text>
<path class="grid" d="M100 1342.57H1132"/><text x="88" y="1347.57" class="sub" text-anchor="end">500</text>
<path class="grid" d="M100 1386.77H1132"/><text x="88" y="1391.77" class="sub" text-anchor="end">200</text>
<path class="grid" d="M100 1417.92H1132"/><text x="88" y="1422.92" class="sub" text-anchor="end">100</text>
<path class="grid" d="M100 1445.62H1132"/><text x="88" y="1450.62" class="sub" text-anchor="end">50</text>
<path class="grid" d="M100 1474.38H1132"/><text x="88" y="1479.38" class="sub" text-anchor="end">20</text>
<path class="grid" d="M100 1510.00H1132"/><text x="88" y="1515.00" class="sub" text-anchor="end">0</text>
<text x="54" y="1098.00" font-size="13">Hz</text><text x="1153" y="1098.00" font-size="13">dBFS</text>
<path class="grid" d="M100.00 1110.00V1510.00"/><text x="100.00" y="1536.00" class="sub" text-anchor="middle">0.00 s</text>
<path class="grid" d="M358.00 1110.00V1510.00"/><text x="358.00" y="1536.00" class="sub" text-anchor="middle">0.20 s</text>
<path class="grid" d="M616.00 1110.00V1510.00"/><text x="616.00" y="1536.00" class="sub" text-anchor="middle">0.40 s</text>
<path class="grid" d="M874.00 1110.00V1510.00"/><text x="874.00" y="1536.00" class="sub" text-anchor="middle">0.60 s</text>
<path class="grid" d="M1132.00 1110.00V1510.00"/><text x="1132.00" y="1536.00" class="sub" text-anchor="middle">0.80 s</text>
<image class="spectrogram-scale" transform="matrix(1.000000000 0 0 1.000000000 1153.000000 1110.000000)" x="0" y="0" width="18" height="400" xlink:href="data:image/png;base64,*"/>
<text x="1178" y="1115.00" class="sub">0</text>
<text x="1178" y="1195.00" class="sub">-24</text>
<text x="1178" y="1275.00" class="sub">-48</text>
<text x="1178" y="1355.00" class="sub">-72</text>
<text x="1178" y="1435.00" class="sub">-96</text>
<text x="1178" y="1515.00" class="sub">-120</text>
<text x="54" y="1563.00" font-size="13" class="sub">0-48000 Hz (shifted log); mean channel power; bin spacing 1.46 Hz; floor -120 dBFS. Long bass windows keep pitch lines thin; 2-cycle envelope keeps bass attacks and transients sharp.</text>
<rect x="34" y="1600" width="1212" height="460" rx="10" fill="#111b30"/><text x="54" y="1633" font-size="20">Frequencies / 0-48000 Hz</text><text x="54" y="1658" class="sub">16384-sample Blackman-Harris | peak hold of mean channel power | 5.86 Hz bin spacing | original dBFS</text><path class="grid" d="M100.00 1690V1980"/><text x="100.00" y="2005" class="sub" text-anchor="middle">0</text><path class="grid" d="M212.50 1690V1980"/><text x="212.50" y="2005" class="sub" text-anchor="middle">5k</text><path class="grid" d="M325.00 1690V1980"/><text x="325.00" y="2005" class="sub" text-anchor="middle">10k</text><path class="grid" d="M437.50 1690V1980"/><text x="437.50" y="2005" class="sub" text-anchor="middle">15k</text><path class="grid" d="M550.00 1690V1980"/><text x="550.00" y="2005" class="sub" text-anchor="middle">20k</text><path class="grid" d="M662.50 1690V1980"/><text x="662.50" y="2005" class="sub" text-anchor="middle">25k</text><path class="grid" d="M775.00 1690V1980"/><text x="775.00" y="2005" class="sub" text-anchor="middle">30k</text><path class="grid" d="M887.50 1690V1980"/><text x="887.50" y="2005" class="sub" text-anchor="middle">35k</text><path class="grid" d="M1000.00 1690V1980"/><text x="1000.00" y="2005" class="sub" text-anchor="middle">40k</text><path class="grid" d="M1112.50 1690V1980"/><text x="1112.50" y="2005" class="sub" text-anchor="middle">45k</text><path class="grid" d="M100 1690.00H1180"/><text x="88" y="1695.00" class="sub" text-anchor="end">0</text><path class="grid" d="M100 1748.00H1180"/><text x="88" y="1753.00" class="sub" text-anchor="end">-24</text><path class="grid" d="M100 1806.00H1180"/><text x="88" y="1811.00" class="sub" text-anchor="end">-48</text><path class="grid" d="M100 1864.00H1180"/><text x="88" y="1869.00" class="sub" text-anchor="end">-72</text><path class="grid" d="M100 1922.00H1180"/><text x="88" y="1927.00" class="sub" text-anchor="end">-96</text><path class="grid" d="M100 1980.00H1180"/><text x="88" y="1985.00" class="sub" text-anchor="end">-120</text><path class="frequency-spectrum" d="*" stroke="#54d9ed" fill="none" stroke-width="1.5"/><text x="54" y="1682" class="sub">dBFS</text><text x="1160" y="2030" class="sub">Hz</text><text x="54" y="2042" font-size="13" class="sub">0 Hz includes DC. Full capture bandwidth shown up to 48000 Hz Nyquist.</text><text x="44" y="2092" class="sub">Plots aggregate the full retained capture; raw WAV remains the measurement source. No amplitude normalization.</text><text x="44" y="2119" class="sub">Finite samples do not establish click-free audio or device delivery. Spectral bins retain original power, including over-range audio.</text><text x="44" y="2146" class="sub">Amber marks suspect amplitude transitions, not confirmed phase errors; valid transients may be marked and quieter defects missed.</text><text x="44" y="2173" class="sub">MIDI: green note-on / purple note-off / amber pedal or release / cyan MPE zone / pink PB / blue press / orange CC74. Host input timing; envelopes and pedals affect sound, not hardware latency.</text>
</svg>
)svg");
}
