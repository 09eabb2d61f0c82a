// Live and online-versus-offline runs through a real JACK server (dummy backend).
#include "RunTestSupport.h"
#include "engine/Engine.h"
#include "tests/engine/LiveTestSupport.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

// Drives whole runs through the component against a JACK server and judges them by the files left
// in the run folder. This helper starts a run of one second without a tail; execution id 2 records
// live, 3 makes an online pass, then an offline one, and compares them. The tests then pump until
// the component is idle before reading reports, because the evidence is complete only then. The
// last two tests set up their own 30-second runs, since they must interrupt a pass while it is
// still capturing.
void startRun (HeldMainComponent& held, int executionId)
{
    held.run (
        [executionId] (MobileLab& lab)
        {
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
            lab.executionBox.setSelectedId (executionId, juce::dontSendNotification);
            lab.onRunClicked();
            // A refused start leaves the component idle, which would also satisfy the wait for
            // idle that follows; checking here reports the refusal with its status text.
            EXPECT_NE (lab.runState, MobileLab::RunState::Idle) << lab.statusLabel.getText();
        });
}

TEST (LiveRun, LiveRecordingWritesDeviceFacts)
{
    KELP_REQUIRE_JACK();
    TemporaryStorage storage;
    HeldMainComponent held;
    startRun (held, 2);
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto folder = lab.runFolder;
            // A failed ASSERT inside this lambda returns from the lambda only, which is enough
            // here because nothing follows it in the test.
            ASSERT_TRUE (folder.getChildFile ("mobile-report.json").existsAsFile()) << lab.statusLabel.getText();
            const auto device = lab::readJson (folder.getChildFile ("device.json"));
            const auto keys = keysOf (device);
            // Only the presence of these keys is checked, as the device name, rates and latencies
            // depend on the server in use.
            for (const auto* key :
                 {"platform", "requested_sample_rate", "requested_block_size", "device_name", "actual_sample_rate",
                  "actual_buffer_size", "input_latency_samples", "output_latency_samples"})
                EXPECT_TRUE (keys.contains (key)) << key;
            EXPECT_EQ (lab::string (device, "platform", {}), "desktop_preview");
            const auto report = lab::readJson (folder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "mode", {}), "live");
            EXPECT_EQ (lab::string (report, "status", {}), "measured");
            const auto result = lab::get (report, "result");
            EXPECT_EQ (lab::string (result, "mode", {}), "live");
            // The xrun count varies with the load on the machine, so the test asks only that it
            // was recorded, not that it is zero.
            EXPECT_FALSE (lab::get (lab::get (result, "timing"), "device_xruns").isVoid());
            EXPECT_TRUE (lab.reportEditor.getText().contains ("Requested / backend buffer: "));
            EXPECT_EQ (lab.deviceManager.getCurrentAudioDevice(), nullptr); // closed by the save step
        });
}

TEST (LiveRun, NullTestComparesOnlineAndOffline)
{
    KELP_REQUIRE_JACK();
    TemporaryStorage storage;
    HeldMainComponent held;
    startRun (held, 3);
    // The explicit limit leaves room for both passes and their comparison; the online pass alone
    // takes at least its full second of real time.
    ASSERT_TRUE (waitForIdle (held, 90000));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto folder = lab.runFolder;
            ASSERT_TRUE (folder.getChildFile ("mobile-report.json").existsAsFile()) << lab.statusLabel.getText();
            // The run folder's manifest describes the comparison as a whole, while each pass has a
            // subfolder whose manifest names its own mode.
            EXPECT_EQ (lab::string (lab::readJson (folder.getChildFile ("manifest.json")), "mode", {}), "compare");
            EXPECT_EQ (lab::string (lab::readJson (folder.getChildFile ("online/manifest.json")), "mode", {}), "live");
            EXPECT_EQ (lab::string (lab::readJson (folder.getChildFile ("offline/manifest.json")), "mode", {}),
                       "offline");
            for (const auto* name : {"online/output.wav", "offline/output.wav", "comparison.json"})
                EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
            const auto report = lab::readJson (folder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "mode", {}), "compare");
            EXPECT_TRUE (lab::isObject (lab::get (report, "online")));
            EXPECT_TRUE (lab::isObject (lab::get (report, "comparison")));
            // The diagnostic synth renders the same samples on the device and offline.
            EXPECT_EQ (lab::string (lab::get (report, "comparison"), "status", {}), "identical");
            EXPECT_EQ (lab::string (report, "status", {}), "measured");
            // In a completed comparison the offline pass supplies "result", and the live pass is
            // kept apart under "online".
            EXPECT_EQ (lab::string (lab::get (report, "result"), "mode", {}), "offline");
            const auto text = lab.reportEditor.getText();
            EXPECT_TRUE (text.contains ("\nOnline sample timeline:"));
            EXPECT_TRUE (text.contains ("\nOffline sample timeline:"));
            EXPECT_TRUE (text.contains ("\nNULL TEST: "));
            // A lower bound, so a run that lists further recordings still passes.
            EXPECT_GE (lab.recordings.size(), 3);
        });
}
TEST (LiveRun, NullTestStoppedOnlineClosesAfterItsFirstPass)
{
    KELP_REQUIRE_JACK();
    TemporaryStorage storage;
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            // Far longer than the short pumping below, so the stop is sure to land in the online
            // pass, before any offline rendering could begin.
            lab.durationSlider.setValue (30.0, juce::sendNotificationSync);
            lab.executionBox.setSelectedId (3, juce::dontSendNotification);
            lab.onRunClicked();
        });
    // Stopping is only meaningful for this test once capture has begun; an earlier stop would hit
    // the run while it is still loading.
    ASSERT_TRUE (waitForState (held, MobileLab::RunState::Capturing));
    // Gives the device time to deliver some blocks, which the check for more than 0 frames at the
    // end relies on.
    pumpMessages (300);
    held.run (
        [] (MobileLab& lab)
        {
            EXPECT_TRUE (lab.statusLabel.getText().startsWith ("Recording ")) << lab.statusLabel.getText();
            EXPECT_TRUE (lab.statusLabel.getText().contains (" / online pass"));
            lab.stopButton.onClick();
        });
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [] (MobileLab& lab)
        {
            const auto report = lab::readJson (lab.runFolder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "status", {}), "stopped");
            EXPECT_TRUE (lab::get (report, "comparison").isVoid());
            // With no offline pass, the online one doubles as the result. The two are compared as
            // JSON text because juce::var compares objects by identity, and these were parsed into
            // separate objects.
            EXPECT_EQ (juce::JSON::toString (lab::get (report, "online")),
                       juce::JSON::toString (lab::get (report, "result")));
            // The stop must end the whole comparison, not just its first pass, so the offline
            // folder is never created.
            EXPECT_FALSE (lab.runFolder.getChildFile ("offline").exists());
            EXPECT_GT (lab::number (lab::get (report, "result"), "frames", 0), 0.0);
        });
}
TEST (LiveRun, StalledCallbacksEndThePassAsInconclusive)
{
    KELP_REQUIRE_JACK();
    TemporaryStorage storage;
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            // Long enough that the pass cannot finish by itself before the simulated stall ends
            // it.
            lab.durationSlider.setValue (30.0, juce::sendNotificationSync);
            lab.executionBox.setSelectedId (2, juce::dontSendNotification);
            lab.onRunClicked();
        });
    ASSERT_TRUE (waitForState (held, MobileLab::RunState::Capturing));
    held.run (
        [] (MobileLab& lab)
        {
            // Pretend no block arrived for longer than the watchdog allows; a block landing in between
            // the two reads below resets the clock, so try a few times.
            for (int attempt = 0; attempt < 20 && !lab.interrupted; ++attempt)
            {
                // Matching the remembered count to the published one makes the next tick see no
                // new frames, so it keeps the old progress time instead of renewing it.
                lab.lastProgressFrames = lab.engine->publishedFrames.load();
                // Moves the last progress 8.1 seconds into the past: at a counter of 50000 ms it
                // becomes 41900 ms, and the tick measures a silence of just over 8 seconds.
                lab.lastProgressMs = juce::Time::getMillisecondCounterHiRes() - 8100.0;
                // Called directly on the message thread, so the check follows the two writes at
                // once and leaves blocks little time to land in between.
                lab.timerCallback();
            }
            EXPECT_TRUE (lab.interrupted);
            EXPECT_EQ (lab.stopReason, "Audio callbacks stopped arriving");
        });
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [] (MobileLab& lab)
        {
            const auto report = lab::readJson (lab.runFolder.getChildFile ("mobile-report.json"));
            // A stall is reported differently from a user's stop, which gives "stopped"; the
            // report is still written, with the reason that ended the pass.
            EXPECT_EQ (lab::string (report, "status", {}), "inconclusive");
            EXPECT_EQ (lab::string (report, "stop_reason", {}), "Audio callbacks stopped arriving");
            EXPECT_EQ (lab.statusLabel.getText(), "Inconclusive / partial evidence retained");
        });
}
} // namespace
