#include "engine/SampleRateMismatch.h"

#include "engine/Json.h"

#include <gtest/gtest.h>

namespace
{

juce::var report (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

TEST (SampleRateMismatch, ReadsTheLivePassOfAReport)
{
    struct Case
    {
        const char* report;
        bool mismatch;
        double requested, actual;
    };
    const Case cases[] = {
        {R"({"result": {"mode": "live", "sample_rate": 44100, "requested_sample_rate": 48000}})", true, 48000, 44100},
        {R"({"result": {"mode": "live", "sample_rate": 48000.5, "requested_sample_rate": 48000}})", false, 0, 0},
        {R"({"result": {"mode": "live", "sample_rate": 0, "requested_sample_rate": 48000}})", false, 0, 0},
        {R"({"result": {"mode": "live", "sample_rate": 44100}})", false, 0, 0},
        {R"({"result": {"mode": "offline", "sample_rate": 44100, "requested_sample_rate": 48000}})", false, 0, 0},
        // The run manifest's rate stands in for a missing requested rate.
        {R"({"manifest": {"sample_rate": 96000}, "result": {"mode": "live", "sample_rate": 48000}})", true, 96000,
         48000},
        // The device context wins over the result.
        {R"({"result": {"mode": "live", "sample_rate": 44100, "requested_sample_rate": 44100,
              "device_context": {"requested_sample_rate": 48000, "actual_sample_rate": 32000}}})",
         true, 48000, 32000},
        // A present but null context value counts as present: no rate, no mismatch.
        {R"({"result": {"mode": "live", "sample_rate": 44100, "requested_sample_rate": 48000,
              "device_context": {"requested_sample_rate": null}}})",
         false, 0, 0},
        {R"({"result": {"mode": "live", "sample_rate": "44100", "requested_sample_rate": 48000}})", false, 0, 0},
        // A comparison run: only the online pass counts.
        {R"({"mode": "compare", "online": {"mode": "live", "sample_rate": 44100, "requested_sample_rate": 48000},
              "result": {"mode": "offline", "sample_rate": 48000}})",
         true, 48000, 44100},
        {R"({"mode": "compare", "online": {"mode": "live", "sample_rate": 48000, "requested_sample_rate": 48000},
              "result": {"mode": "live", "sample_rate": 44100, "requested_sample_rate": 48000}})",
         false, 0, 0},
        {"[]", false, 0, 0},
    };
    for (const auto& c : cases)
    {
        const auto m = lab::liveSampleRateMismatch (report (c.report));
        EXPECT_EQ (m.mismatch, c.mismatch) << c.report;
        EXPECT_EQ (m.requested, c.requested) << c.report;
        EXPECT_EQ (m.actual, c.actual) << c.report;
    }
    EXPECT_FALSE (lab::liveSampleRateMismatch ({}).mismatch);
}

TEST (SampleRateMismatch, Texts)
{
    const lab::SampleRateMismatch m{true, 48000.0, 44100.0};
    EXPECT_EQ (lab::sampleRateMismatchStatusText (m, "Complete at", ""),
               "Complete at 44100 Hz (requested 48000 Hz unavailable)");
    EXPECT_EQ (lab::sampleRateMismatchStatusText (m, "Live plug-in at", "play keys or MIDI"),
               "Live plug-in at 44100 Hz (requested 48000 Hz unavailable) / play keys or MIDI");
    EXPECT_EQ (lab::sampleRateMismatchReportLine (m),
               "Warning: Live audio device ran at 44100 Hz instead of requested 48000 Hz (hardware rate applied; use "
               "Offline render or a 48000 Hz audio interface).\n");

    const lab::SampleRateMismatch halves{true, 44099.5, 22050.5};
    EXPECT_EQ (lab::sampleRateMismatchStatusText (halves, "At", ""), "At 22051 Hz (requested 44100 Hz unavailable)");

    const lab::SampleRateMismatch none;
    EXPECT_EQ (lab::sampleRateMismatchStatusText (none, "Complete at", "x"), "");
    EXPECT_EQ (lab::sampleRateMismatchReportLine (none), "");
}

} // namespace
