// The text report and the recordings list built from a report document.
#include "RunTestSupport.h"

#include <clocale>

namespace
{
using lab::MobileLab;
using namespace lab::test;

// JUCE returns a void var for malformed JSON and reports nothing, so a slip in a literal shows
// only as absent figures in the report.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

// An empty object must still give a full report. A missing single figure reads "unavailable",
// while a missing left/right pair leaves a blank before its unit.
TEST (TextReport, EmptyReportKeepsEveryAlwaysPresentLine)
{
    withMainComponent (
        [] (MobileLab& lab)
        {
            lab.showReport (lab::makeObject(), true);
            const auto text = lab.reportEditor.getText();
            for (const auto* line :
                 {" / \nPlug-in: Plug-in\n\n", "Plug-in start: cold / fresh instances\n",
                  "Actual processing: unavailable Hz / unavailable frames\n",
                  "\nTest sample timeline: scheduled MIDI to master output before device delivery.\n"
                  "Processing block period: unavailable ms\nOffline render: device playback latency does not apply.\n",
                  "Capture: unavailable s\nPeak L / R:  dBFS\n", "RMS L / R:  dBFS\nDC L / R: \n",
                  "Nonfinite samples: unavailable\nStereo correlation: unavailable\n\n",
                  "Processing p99 / max: unavailable / unavailable ms\n",
                  "Over budget: unavailable / device xruns: unavailable\n",
                  "\nTest performance telemetry: not recorded\n"})
                EXPECT_TRUE (text.contains (line)) << line << "\n---\n" << text;
            // The candidates line is optional: with no count in the report it is dropped, not
            // shown as unavailable.
            EXPECT_FALSE (text.contains ("Transition candidates"));
            EXPECT_TRUE (text.endsWith ("JSON measurements and SVG plots."));
            EXPECT_TRUE (lab.recordings.isEmpty());
        });
}

TEST (TextReport, NumbersAndOptionalBlocks)
{
    withMainComponent (
        [] (MobileLab& lab)
        {
            auto report = parse (R"({"mode":"offline","status":"measured","stop_reason":"Because",
                "analysis":{"peak_dbfs":[-6.0206,null],"click_candidate_count":3,"nonfinite":{"total":0},
                            "stereo":{"correlation":0.99995}},
                "result":{"sample_rate":48000,"block_size":512,"mode":"offline",
                          "timing":{"p99_ms":0.1234,"max_ms":1,"over_budget_count":1234567},
                          "performance":{"cpu_peak_one_core_percent":237.46,"main_thread_monitoring_available":false,
                                         "main_thread_stall_count":4,"main_thread_stall_max_ms":12.26}}})");
            lab.showReport (report, true);
            const auto text = lab.reportEditor.getText();
            // A null inside a pair reads "unavailable" on its own side only. The stall count of 4
            // is withheld because monitoring is marked as not available, yet the maximum delay is
            // still given. 1234567 is cut to six significant digits, hence 1.23457e+06.
            for (const auto* line :
                 {"MEASURED / offline\n", "Peak L / R: -6.02 / unavailable dBFS\n", "Transition candidates: 3 / amber",
                  "Stereo correlation: 1.0000\n", "Actual processing: 48000 Hz / 512 frames\n",
                  "Processing p99 / max: 0.123 / 1.000 ms\n", "Over budget: 1.23457e+06 /",
                  "unavailable / 237.5% (100% = one logical CPU)\n",
                  "Main-thread queue stalls (50 ms+): unavailable / max queue delay: 12.3 ms\n",
                  "\nStop reason: Because\n"})
                EXPECT_TRUE (text.contains (line)) << line << "\n---\n" << text;

            // get returns a var that shares the object inside report, so the put below changes
            // what showReport is given next. A count of 3.5 is no whole number, and the line is
            // left out instead of being rounded.
            auto analysis = lab::get (report, "analysis");
            lab::put (analysis, "click_candidate_count", 3.5);
            lab.showReport (report, true);
            EXPECT_FALSE (lab.reportEditor.getText().contains ("Transition candidates"));
        });
}

// A plug-in's editor can switch the C library to a comma-decimal LC_NUMERIC; the report's figures keep
// their decimal point.
TEST (TextReport, FiguresKeepTheirDecimalPointUnderACommaDecimalLocale)
{
    // Parsed before the locale is switched, so reading the JSON cannot be affected and only the
    // writing of the figures is under test. The values have fractions so that a decimal mark must
    // be printed.
    const auto report = parse (R"({"mode":"offline","status":"measured",
        "analysis":{"duration_seconds":1.5,"peak_dbfs":[-6.0206,-0.5],"dc":[0.25,-0.125],"nonfinite":{"total":2.5},
                    "stereo":{"correlation":0.5}},
        "result":{"sample_rate":44100.5,"block_size":512,"mode":"offline",
                  "timing":{"p99_ms":0.1234,"max_ms":1.5,"over_budget_count":1234567,"device_xruns":0.25}}})");
    // A null name only asks for the current setting. The answer is copied into a string because a
    // later setlocale call may overwrite the buffer it points to.
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);
    bool comma = false;
    // Systems spell the name differently, so both are tried and the first that is installed is
    // used. Its decimal mark is then checked, since a locale without the comma would prove
    // nothing.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
        if (std::setlocale (LC_NUMERIC, name) != nullptr)
        {
            comma = std::localeconv()->decimal_point[0] == ',';
            break;
        }
    if (!comma)
    {
        // One of the names may have been accepted without giving a comma, so the old setting is
        // put back before skipping too.
        std::setlocale (LC_NUMERIC, previous.c_str());
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (./kelp test generates it)";
    }

    // Kept outside the lambda so that the text outlives the component and can be checked once the
    // locale is restored.
    juce::String text;
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.showReport (report, true);
            text = lab.reportEditor.getText();
        });
    // The locale belongs to the whole process. It is restored before the checks, so neither their
    // messages nor later tests run under the comma.
    std::setlocale (LC_NUMERIC, previous.c_str());

    // Covers figures with fixed decimals, such as -0.50 and 0.250000, as well as those printed as
    // they come, such as 44100.5 and 2.5. The exponent form has a decimal point to keep as well.
    for (const auto* line :
         {"Actual processing: 44100.5 Hz / 512 frames\n", "Capture: 1.500 s\nPeak L / R: -6.02 / -0.50 dBFS\n",
          "DC L / R: 0.250000 / -0.125000\n", "Nonfinite samples: 2.5\nStereo correlation: 0.5000\n",
          "Processing p99 / max: 0.123 / 1.500 ms\n", "Over budget: 1.23457e+06 / device xruns: 0.25\n"})
        EXPECT_TRUE (text.contains (line)) << line << "\n---\n" << text;
}

TEST (TextReport, SavedComparisonLayout)
{
    withMainComponent (
        [] (MobileLab& lab)
        {
            // Each side lacks something: the reference has no mode and reads "offline", and the
            // candidate has no name and reads "Plug-in". The deltas are zero, positive, negative
            // and null, and DC has no unit.
            const auto report = parse (R"({"mode":"compare_runs","status":"measured",
                "runs_comparison":{"reference":{"plugin_name":"A synth"},"candidate":{"mode":"live"},
                  "metrics_delta":[{"label":"Peak","unit":"dB","reference":1,"candidate":1,"delta":0},
                                   {"label":"RMS","unit":"dB","reference":1,"candidate":1.5,"delta":0.5},
                                   {"label":"DC","reference":1,"candidate":0.75,"delta":-0.25},
                                   {"label":"Odd","unit":"ms","delta":null}]},
                "comparison":{"status":"unavailable"}})");
            lab.showReport (report, true);
            const auto text = lab.reportEditor.getText();
            // Only a positive delta gets a sign added: 0.5 is shown as +0.500 but 0 as 0.000.
            // Without a unit, the space before it goes as well, and a row without values keeps its
            // label and unit.
            for (const auto* line :
                 {"MEASURED / compare saved tests\nReference (A): A synth (offline)\nCandidate (B): Plug-in (live)\n\n",
                  "NULL TEST (A - B): UNAVAILABLE\nAudio comparison skipped without resampling or remixing.\n",
                  "Peak: Ref 1.000 / Cand 1.000 dB (delta 0.000 dB)\n",
                  "RMS: Ref 1.000 / Cand 1.500 dB (delta +0.500 dB)\n", "DC: Ref 1.000 / Cand 0.750 (delta -0.250)\n",
                  "Odd: Ref unavailable / Cand unavailable ms (delta unavailable)\n"})
                EXPECT_TRUE (text.contains (line)) << line << "\n---\n" << text;
            // With the audio comparison unavailable there is no residual to measure, so its line
            // must be absent, not empty.
            EXPECT_FALSE (text.contains ("Residual peak"));
        });
}

TEST (TextReport, RecordingsKeepTheChoiceWhenNotRevealing)
{
    TemporaryStorage storage;
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.runFolder = storage.root;
            // The content is no audio. A recording is listed because its file is in the run
            // folder, without being decoded.
            storage.root.getChildFile ("dry.wav").replaceWithText ("x");
            lab.showReport (parse (R"({"mode":"offline"})"), true);
            ASSERT_EQ (lab.recordings.size(), 1);
            EXPECT_EQ (lab.auditionBox.getItemText (0), "Dry input");
            EXPECT_EQ (lab.auditionBox.getSelectedId(), 1);

            storage.root.getChildFile ("output.wav").replaceWithText ("x");
            // The new output.wav is listed ahead of the dry input, which moves from first to
            // second place. The choice must therefore be kept by what it names, not by its
            // position.
            lab.showReport (parse (R"({"mode":"offline"})"), false);
            ASSERT_EQ (lab.recordings.size(), 2);
            EXPECT_EQ (lab.auditionBox.getText(), "Dry input"); // kept
            lab.showReport (parse (R"({"mode":"offline"})"), true);
            EXPECT_EQ (lab.auditionBox.getText(), "Recorded output"); // fresh report: the first one

            // The caret stands at 900 and the new text has only 300 characters, so the position
            // cannot be kept and must end at 300, the end of the text.
            lab.reportEditor.setText (juce::String::repeatedString ("x", 1000), false);
            lab.reportEditor.setCaretPosition (900);
            lab.setResultsText (juce::String::repeatedString ("y", 300), true);
            EXPECT_EQ (lab.reportEditor.getCaretPosition(), 300);
        });
}
} // namespace
