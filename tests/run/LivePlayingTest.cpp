// The active slot's instance opened for its controls or played live, and its load being cancelled.
#include "RunTestSupport.h"
#include "tests/engine/LiveTestSupport.h"
#include "tests/support/TestProcessor.h"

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
// A retained instance whose state is a fixed text, or one byte over the 16 MiB a slot keeps.
class RetainedProcessor final : public lab::test::TestProcessor
{
public:
    explicit RetainedProcessor (bool oversized = false) : tooLarge (oversized) {}
    void getStateInformation (juce::MemoryBlock& block) override
    {
        if (tooLarge)
            block.setSize (16777217, true);
        else
            block.replaceAll ("retained", 8);
    }
    bool tooLarge;
};

// Choosing a cold start gives up the warm set: the states of the instances that exist are saved into
// their slots (an empty place in the set is skipped), the set is destroyed, the live instance stays.
TEST (LivePlaying, ColdStartSavesTheWarmSetAndDestroysIt)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.retainedProcessors.push_back (nullptr);
            lab.retainedProcessors.push_back (std::make_unique<RetainedProcessor>());
            lab.retainedTargets = juce::StringArray ({"builtin:synth", "builtin:gain"});
            lab.retainedInstanceIds = juce::Array<juce::var> ({juce::var (0), juce::var (1)});
            lab.liveProcessor = std::make_unique<RetainedProcessor>();
            auto* live = lab.liveProcessor.get();

            lab.startModeBox.setSelectedId (2, juce::sendNotificationSync); // warm: nothing happens
            EXPECT_EQ (lab.retainedProcessors.size(), 2u);
            lab.startModeBox.setSelectedId (1, juce::sendNotificationSync);
            EXPECT_TRUE (lab.retainedProcessors.empty());
            EXPECT_TRUE (lab.retainedTargets.isEmpty());
            EXPECT_TRUE (lab.retainedInstanceIds.isEmpty());
            EXPECT_EQ (lab.slots[0].state.getSize(), 0u);
            EXPECT_EQ (lab.slots[1].state.toString(), "retained");
            EXPECT_EQ (lab.slots[1].stateTarget, "builtin:gain");
            EXPECT_EQ (lab.liveProcessor.get(), live);

            // A state too large to keep: the message shows and the set stays as it was.
            lab.retainedProcessors.push_back (std::make_unique<RetainedProcessor> (true));
            lab.retainedTargets.add ("builtin:synth");
            lab.startModeBox.setSelectedId (2, juce::sendNotificationSync);
            lab.startModeBox.setSelectedId (1, juce::sendNotificationSync);
            EXPECT_EQ (lab.statusLabel.getText(), "Edited plug-in state exceeds 16 MiB");
            EXPECT_EQ (lab.retainedProcessors.size(), 1u);
        });
}
} // namespace
