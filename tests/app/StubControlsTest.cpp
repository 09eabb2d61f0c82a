// Every control stays safe to use while the run controller, viewers, saved tests and self-checks
// are absent from this build.
#include "AppTestSupport.h"

namespace
{
using lab::MobileLab;

TEST (StubControls, EveryButtonIsSafeAndSaysWhatHappened)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // The import buttons open a chooser: answer it as cancelled, without any dialog.
            lab.fileChooserLauncher = [] (juce::FileChooser&, int, std::function<void (const juce::File&)> answer)
            { answer ({}); };
            int pressed = 0;
            for (auto* component : lab.sectionControls)
            {
                auto* button = dynamic_cast<juce::Button*> (component);
                if (button == nullptr || button == &lab.addPluginButton) // the chooser needs a display
                    continue;
                if (button == &lab.pluginControlsButton || button == &lab.playLiveButton)
                    continue; // these load a real instance now (the run controller's tests cover them)
                lab.statusLabel.setText ({}, juce::dontSendNotification);
                if (button->onClick)
                    button->onClick();
                ++pressed;
                EXPECT_EQ (lab.runState, MobileLab::RunState::Idle) << button->getButtonText();
            }
            EXPECT_GE (pressed, 20);
            lab.inForeground = false; // real runs are exercised by the run controller's tests
            lab.runButton.onClick();
            EXPECT_EQ (lab.statusLabel.getText(), "Return to the app before starting a test");
            lab.inForeground = true;
            lab.stopButton.onClick(); // nothing runs: nothing to stop
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
            lab.exportZipButton.onClick(); // no active run folder: nothing to export, nothing changes
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
            lab.analysisPlots.onExpand(); // no recording shown: nothing to expand
            EXPECT_EQ (lab.analysisOverlay, nullptr);
        });
}

TEST (StubControls, SystemEventsByRunState)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.statusLabel.setText ("unchanged", juce::dontSendNotification);
            lab.systemEvent ({"App moved to the background", false});
            EXPECT_EQ (lab.statusLabel.getText(), "unchanged");
            EXPECT_TRUE (lab.systemEvents.isEmpty());

            const auto generation = lab.runGeneration;
            lab.runState = MobileLab::RunState::AwaitingMicrophone;
            lab.systemEvent ({"App moved to the background", false});
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
            EXPECT_EQ (lab.runGeneration, generation + 1);
            EXPECT_EQ (lab.statusLabel.getText(), "Test cancelled while requesting microphone access");

            lab.runState = MobileLab::RunState::Saving;
            lab.systemEvent ({"Audio route changed", false});
            ASSERT_EQ (lab.systemEvents.size(), 1);
            EXPECT_EQ (lab::get (lab.systemEvents[0], "message").toString(), "Audio route changed");
            EXPECT_TRUE (lab::get (lab.systemEvents[0], "observed_at").toString().isNotEmpty());
            EXPECT_TRUE (lab.interrupted);
            EXPECT_TRUE (lab.stopRequested);
            EXPECT_EQ (lab.stopReason, "Audio route changed");
            lab.runState = MobileLab::RunState::Idle;

            // While the app is in the background a run request is refused with its reason.
            lab.inForeground = false;
            lab.requestRun (lab.makeManifest(), false);
            EXPECT_EQ (lab.statusLabel.getText(), "Return to the app before starting a test");
            lab.inForeground = true;
        });
}

TEST (StubControls, StorageRootFollowsEnvironment)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            ::setenv ("KELP_MOBILE_STORAGE", "relative/path", 1);
            EXPECT_EQ (lab.storage().getFileName(), "KELP"); // only an absolute path counts
            ::setenv ("KELP_MOBILE_STORAGE", "/tmp/kelp-storage-root", 1);
            EXPECT_EQ (lab.storage(), juce::File ("/tmp/kelp-storage-root"));
            ::unsetenv ("KELP_MOBILE_STORAGE");
        });
}
} // namespace
