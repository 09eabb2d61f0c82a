// A whole offline run driven through the main component: the run folder on disk, its report and
// the text shown afterwards.
#include "RunTestSupport.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

juce::var readObject (const juce::File& file)
{
    return lab::readJson (file);
}

TEST (OfflineRun, RunTestWritesAMeasuredRunFolder)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            // One second of duration and half a second of tail set the lengths expected below. The
            // execution and start mode boxes are left alone, so the run also shows their defaults:
            // offline, with a cold start.
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.5, juce::sendNotificationSync);
            lab.onRunClicked();
            EXPECT_NE (lab.runState, MobileLab::RunState::Idle) << lab.statusLabel.getText();
        });
    ASSERT_TRUE (waitForIdle (held));

    held.run (
        [&] (MobileLab& lab)
        {
            const auto folders = storage.runFolders();
            // The assertion guards the index below and shows that one request makes exactly one
            // run folder.
            ASSERT_EQ (folders.size(), 1);
            const auto folder = folders[0];
            EXPECT_EQ (lab.runFolder, folder);
            EXPECT_TRUE (folder.getFileName().contains ("-Diagnostic-Synth-")) << folder.getFileName();
            for (const auto* name : {"manifest.json", "device.json", "output.wav", "dry.wav", "result.json",
                                     "analysis.json", "analysis.svg", "replay.json", "midi-timeline.json",
                                     "test-trace.json", "performance.json", "mobile-report.json"})
                EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
            EXPECT_FALSE (folder.getChildFile ("failure.json").exists());
            EXPECT_TRUE (folder.getChildFile ("inputs").isDirectory());

            // The pass manifest replaced the run manifest and carries the engine's real-valued rate.
            const auto manifest = readObject (folder.getChildFile ("manifest.json"));
            EXPECT_EQ (lab::string (manifest, "mode", {}), "offline");
            EXPECT_DOUBLE_EQ (lab::number (manifest, "sample_rate", 0), 48000.0);

            std::unique_ptr<juce::AudioFormatReader> reader (
                lab.audioFormats.createReaderFor (folder.getChildFile ("output.wav")));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->numChannels, 2u);
            // The capture covers duration and tail: (1.0 + 0.5) s at 48000 Hz is 72000 frames, the
            // same 1.500 s that the report text shows further down.
            EXPECT_EQ (reader->lengthInSamples, 72000);
            EXPECT_DOUBLE_EQ (reader->sampleRate, 48000.0);

            const auto result = readObject (folder.getChildFile ("result.json"));
            const auto resultKeys = keysOf (result);
            EXPECT_TRUE (resultKeys.contains ("device_context"));
            EXPECT_TRUE (resultKeys.contains ("timing_reference"));
            EXPECT_TRUE (resultKeys.contains ("instance_lifecycle"));
            EXPECT_TRUE (lab::get (lab::get (result, "timing"), "device_xruns").isVoid()); // no device offline
            // The fallback is true, so a result without the reused key fails here instead of
            // passing as a fresh instance.
            EXPECT_FALSE (static_cast<bool> (lab::get (lab::get (result, "instance_lifecycle"), "reused", true)));

            const auto report = readObject (folder.getChildFile ("mobile-report.json"));
            const juce::StringArray expected{"schema_version", "platform",      "created_at",    "mode",   "status",
                                             "stop_reason",    "system_events", "manifest",      "result", "analysis",
                                             "plugin_name",    "test_name",     "interpretation"};
            // Key order is part of the comparison, so a new report key has to be added to the
            // expected list at its own place.
            EXPECT_EQ (keysOf (report), expected);
            EXPECT_EQ (lab::string (report, "platform", {}), "Linux desktop");
            EXPECT_EQ (lab::string (report, "status", {}), "measured");
            EXPECT_EQ (lab::string (report, "mode", {}), "offline");
            EXPECT_EQ (lab::string (report, "plugin_name", {}), "Diagnostic Synth");
            // The time is taken from the report itself, so the test checks how the name is put
            // together without depending on the clock.
            EXPECT_EQ (lab::string (report, "test_name", {}),
                       "Diagnostic Synth / offline / " + lab::string (report, "created_at", {}));
            EXPECT_EQ (lab::get (report, "system_events").size(), 0);
            const auto peak = lab::get (lab::get (report, "analysis"), "peak_dbfs");
            // The peak is a list, and the first entry is read below. Without this assertion a
            // scalar or missing value would be indexed as if it were one. The limit of -60 dBFS is
            // an amplitude of 0.001, low enough to pass a quiet patch but not silence.
            ASSERT_TRUE (peak.isArray());
            EXPECT_GT (static_cast<double> (peak[0]), -60.0); // the synth played the factory sequence
            // The report keeps the frozen run manifest, with its integer rate as requested.
            EXPECT_TRUE (lab::get (lab::get (report, "manifest"), "sample_rate").isInt());

            EXPECT_EQ (lab.statusLabel.getText(), "Complete / evidence saved on this device");
            const auto text = lab.reportEditor.getText();
            // The heading shows the report's status in capitals, then the mode, and the plug-in
            // name on its own line; startsWith also fixes the blank line that separates it from
            // the details.
            EXPECT_TRUE (text.startsWith ("MEASURED / offline\nPlug-in: Diagnostic Synth\n\n")) << text;
            EXPECT_TRUE (text.contains ("Plug-in start: cold / fresh instances\n"));
            EXPECT_TRUE (text.contains ("Actual processing: 48000 Hz / 256 frames\n"));
            EXPECT_TRUE (text.contains ("Offline render: device playback latency does not apply.\n"));
            EXPECT_TRUE (text.contains ("Capture: 1.500 s\n"));
            EXPECT_TRUE (text.contains ("Test CPU average / peak: "));
            EXPECT_FALSE (text.contains ("Stop reason"));
            ASSERT_EQ (lab.recordings.size(), 2);
            // The recorded output has to come first in the list, matching the entry that the
            // audition box shows as selected after a run.
            EXPECT_EQ (lab.recordings[0], folder.getChildFile ("output.wav"));
            EXPECT_EQ (lab.auditionBox.getText(), "Recorded output");
            EXPECT_EQ (lab::string (lab.activeReport, "status", {}), "measured");
        });
}

// Both runs go through the same main component, since the retained instances live in it. A new
// component for each run would start with none and the second run could not reuse anything.
TEST (OfflineRun, WarmRunsKeepTheirInstances)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    juce::var firstIds;
    for (int run = 0; run < 2; ++run)
    {
        held.run (
            [] (MobileLab& lab)
            {
                lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
                lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
                // Id 2 selects the warm start. The first warm run has nothing to reuse and makes
                // fresh instances; the second is the one that finds them.
                lab.startModeBox.setSelectedId (2, juce::dontSendNotification);
                lab.requestRun (lab.makeManifest(), false);
            });
        ASSERT_TRUE (waitForIdle (held));
        held.run (
            [&] (MobileLab& lab)
            {
                const auto lifecycle = lab::get (lab::get (lab.activeReport, "result"), "instance_lifecycle");
                // The expected value follows the loop: false for run 0 and true for run 1.
                EXPECT_EQ (static_cast<bool> (lab::get (lifecycle, "reused", false)), run == 1);
                const auto ids = lab::get (lifecycle, "instance_ids");
                ASSERT_EQ (ids.size(), 1);
                // The flag alone could be set on a newly made instance, so the id of the first run
                // is kept and the second run must report the same one.
                if (run == 0)
                    firstIds = ids;
                else
                    EXPECT_EQ (static_cast<int> (ids[0]), static_cast<int> (firstIds[0]));
                // The count is one after both runs: the first leaves its instance behind, and the
                // second takes it up again without adding another.
                EXPECT_EQ (lab.retainedProcessors.size(), 1u);
                EXPECT_TRUE (lab.reportEditor.getText().contains (run == 1 ? "warm / existing instances reused"
                                                                           : "warm / fresh instances"));
            });
    }
    // Reuse applies to the instances, not to the evidence: the second run writes a folder of its
    // own beside the first.
    EXPECT_EQ (storage.runFolders().size(), 2);
}
} // namespace

namespace
{
using lab::MobileLab;
using namespace lab::test;

// The plug-in may not be installed. The target then stays empty, no run is requested, and the test
// is skipped outside the lambda, because GTEST_SKIP returns only from the function it stands in.
TEST (OfflineRun, HostedLv2PluginRuns)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    juce::String target;
    held.run (
        [&] (MobileLab& lab)
        {
            for (const auto& entry : lab.targetDescriptions)
                if (entry.id == "http://drobilla.net/plugins/mda/Piano")
                    target = entry.id;
            if (target.isEmpty())
                return;
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
            auto manifest = lab.makeManifest();
            lab::put (manifest, "target", target);
            // The target is named both for the run and in the settings of its first instance, so
            // both are changed to keep the manifest consistent. The settings object is shared by
            // reference, so this write reaches the manifest itself.
            lab::put (lab::get (manifest, "instance_settings")[0], "target", target);
            lab.requestRun (manifest, false);
        });
    if (target.isEmpty())
        GTEST_SKIP() << "needs Debian's mda-lv2";
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto report = lab::readJson (lab.runFolder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "status", {}), "measured") << lab.statusLabel.getText();
            // The report heading reads the name the target list shows: the bundle's declared name.
            EXPECT_EQ (lab::string (report, "plugin_name", {}), "MDA Piano");
            // The target list and the stored report must give the same name, so neither may fall
            // back to the plug-in's identifier.
            EXPECT_EQ (lab.targetDisplayName (target), "MDA Piano");
            EXPECT_TRUE (lab.runFolder.getChildFile ("output.wav").existsAsFile());
        });
}
} // namespace
