// Live and online-versus-offline runs through a real JACK server (dummy backend).
#include "RunTestSupport.h"
#include "tests/engine/LiveTestSupport.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

void startRun (HeldMainComponent& held, int executionId)
{
    held.run (
        [executionId] (MobileLab& lab)
        {
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
            lab.executionBox.setSelectedId (executionId, juce::dontSendNotification);
            lab.onRunClicked();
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
            ASSERT_TRUE (folder.getChildFile ("mobile-report.json").existsAsFile()) << lab.statusLabel.getText();
            const auto device = lab::readJson (folder.getChildFile ("device.json"));
            const auto keys = keysOf (device);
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
    ASSERT_TRUE (waitForIdle (held, 90000));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto folder = lab.runFolder;
            ASSERT_TRUE (folder.getChildFile ("mobile-report.json").existsAsFile()) << lab.statusLabel.getText();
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
            EXPECT_EQ (lab::string (lab::get (report, "result"), "mode", {}), "offline");
            const auto text = lab.reportEditor.getText();
            EXPECT_TRUE (text.contains ("\nOnline sample timeline:"));
            EXPECT_TRUE (text.contains ("\nOffline sample timeline:"));
            EXPECT_TRUE (text.contains ("\nNULL TEST: "));
            EXPECT_GE (lab.recordings.size(), 3);
        });
}
} // namespace
