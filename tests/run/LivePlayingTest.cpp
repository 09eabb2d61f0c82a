// The active slot's instance opened for its controls or played live, and its load being cancelled.
#include "RunTestSupport.h"
#include "tests/engine/LiveTestSupport.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

TEST (LivePlaying, StopWhileControlsLoadDropsTheDelivery)
{
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            lab.editTarget (true);
            EXPECT_EQ (lab.runState, MobileLab::RunState::Loading);
            EXPECT_TRUE (lab.loadingControls);
            EXPECT_EQ (lab.statusLabel.getText(), "Loading Slot #1 controls...");
            lab.stopButton.onClick();
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
            EXPECT_FALSE (lab.loadingControls);
            EXPECT_EQ (lab.statusLabel.getText(), "Stopped by the user");
        });
    pumpMessages (200);
    held.run (
        [] (MobileLab& lab)
        {
            EXPECT_EQ (lab.liveProcessor, nullptr); // the late instance was destroyed
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
        });
}

TEST (LivePlaying, PlayStopAndReuseTheInstance)
{
    KELP_REQUIRE_JACK();
    HeldMainComponent held;
    held.run ([] (MobileLab& lab) { lab.editTarget (false); });
    ASSERT_TRUE (waitForIdle (held));
    juce::AudioProcessor* first = nullptr;
    held.run (
        [&] (MobileLab& lab)
        {
            ASSERT_NE (lab.liveProcessor, nullptr) << lab.statusLabel.getText();
            first = lab.liveProcessor.get();
            EXPECT_TRUE (lab.livePlayback.isPlaying());
            EXPECT_EQ (lab.statusLabel.getText(), "Live plug-in / play on-screen keys or the selected MIDI input");
            lab.stopButton.onClick();
            EXPECT_FALSE (lab.livePlayback.isPlaying());
            EXPECT_EQ (lab.statusLabel.getText(), "Live plug-in stopped / edits retained for the next test");
            lab.editTarget (false);
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle); // no load: the same instance plays again
            EXPECT_EQ (lab.liveProcessor.get(), first);
            EXPECT_TRUE (lab.livePlayback.isPlaying());
            lab.stopLivePlayback();
        });
}

TEST (LivePlaying, ControlsTakeTheRetainedWarmInstance)
{
    KELP_REQUIRE_JACK();
    TemporaryStorage storage;
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
            lab.startModeBox.setSelectedId (2, juce::dontSendNotification);
            lab.requestRun (lab.makeManifest(), false);
        });
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [] (MobileLab& lab)
        {
            ASSERT_EQ (lab.retainedProcessors.size(), 1u);
            auto* retained = lab.retainedProcessors[0].get();
            lab.editTarget (false);
            EXPECT_EQ (lab.liveProcessor.get(), retained) << lab.statusLabel.getText();
            EXPECT_TRUE (lab.retainedProcessors.empty());
            EXPECT_GT (lab.slots[0].state.getSize(), 0u); // its state was saved into the slot first
            lab.stopLivePlayback();
        });
}
} // namespace
