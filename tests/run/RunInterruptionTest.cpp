// Platform notifications and the load time-out while a run is under way.
#include "RunTestSupport.h"
#include "engine/Engine.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

// Two events are sent during one capture: the first is only recorded, and the second interrupts
// the run. An interrupted run is saved as inconclusive, not as stopped, and takes its stop reason
// from the event's message.
TEST (RunInterruption, BackgroundDuringCaptureGivesAnInconclusiveReport)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    startLongOfflineRun (held);
    ASSERT_TRUE (waitForState (held, MobileLab::RunState::Capturing));
    held.run (
        [] (MobileLab& lab)
        {
            // An unchanged configuration is recorded but does not stop an offline capture.
            lab.systemEvent ({"Audio route changed", true});
            EXPECT_FALSE (lab.stopRequested);
            ASSERT_EQ (lab.systemEvents.size(), 1);
            // The fallback is true, so an event without this key fails the check instead of
            // passing as harmless.
            EXPECT_FALSE (static_cast<bool> (lab::get (lab.systemEvents[0], "affects_capture", true)));
            lab.systemEvent ({"App moved to the background", false});
            EXPECT_TRUE (lab.interrupted);
        });
    ASSERT_TRUE (waitForIdle (held, 120000));
    held.run (
        [] (MobileLab& lab)
        {
            const auto report = lab::readJson (lab.runFolder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "status", {}), "inconclusive");
            EXPECT_EQ (lab::string (report, "stop_reason", {}), "App moved to the background");
            const auto events = lab::get (report, "system_events");
            ASSERT_EQ (events.size(), 2);
            // Only the first event carries the two configuration keys; the background event has
            // just its time and message.
            EXPECT_EQ (keysOf (events[0]), juce::StringArray ({"observed_at", "message", "audio_configuration_changed",
                                                               "affects_capture"}));
            EXPECT_EQ (keysOf (events[1]), juce::StringArray ({"observed_at", "message"}));
            EXPECT_EQ (lab.statusLabel.getText(), "Inconclusive / partial evidence retained");
        });
}

// The render worker ends the pass with a stop reason between the timer's two reads of the engine:
// the run must still be saved as interrupted, never as measured.
TEST (RunInterruption, AReasonSetBetweenTheTimersReadsIsNotLost)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    startLongOfflineRun (held);
    ASSERT_TRUE (waitForState (held, MobileLab::RunState::Capturing));
    held.run (
        [] (MobileLab& lab)
        {
            auto* self = &lab;
            MobileLab::afterFinishedReadForTests = [self]
            {
                MobileLab::afterFinishedReadForTests = nullptr; // once
                // The reason is stored before done, so a reader that sees done set can also find
                // the reason. Reason 1 must come out as "Audio callback or telemetry failure" in
                // the report.
                self->engine->stopReason.exchange (1);
                self->engine->done.exchange (true);
            };
            // Calling the timer directly makes the hook fall between its two reads every time,
            // instead of waiting for a rare coincidence of threads.
            lab.timerCallback();
            // The hook is a static member. If the timer did not reach it, it would still be set
            // for the tests that follow, with a pointer to a component that is gone.
            MobileLab::afterFinishedReadForTests = nullptr;
        });
    ASSERT_TRUE (waitForIdle (held, 120000));
    held.run (
        [] (MobileLab& lab)
        {
            const auto report = lab::readJson (lab.runFolder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "status", {}), "inconclusive");
            EXPECT_EQ (lab::string (report, "stop_reason", {}), "Audio callback or telemetry failure");
            EXPECT_NE (lab.statusLabel.getText(), "Complete / evidence saved on this device");
        });
}

TEST (RunInterruption, LoadTimeOut)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            // A controls load: the state is reset and nothing is written.
            lab.editTarget (true);
            ASSERT_EQ (lab.runState, MobileLab::RunState::Loading);
            // Moves the recorded start back instead of waiting. 44 s must still count as loading;
            // a further 1001 ms makes at least 45001 ms, just past the limit of 45 s.
            lab.stateStartedMs = juce::Time::getMillisecondCounterHiRes() - 44000.0;
            lab.timerCallback();
            EXPECT_EQ (lab.runState, MobileLab::RunState::Loading); // not yet 45 s
            lab.stateStartedMs -= 1001.0;
            lab.timerCallback();
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
            EXPECT_EQ (lab.statusLabel.getText(), "Plug-in loading timed out.");

            // A run's load: failure.json in the run folder.
            lab.onRunClicked();
            ASSERT_EQ (lab.runState, MobileLab::RunState::Loading);
            // The clock was started afresh by the new load, so taking off 50 s puts it well over
            // the limit in one step.
            lab.stateStartedMs -= 50000.0;
            lab.timerCallback();
            EXPECT_EQ (lab.statusLabel.getText(), "Plug-in loading timed out.");
            // Read in the same lambda as the time-out, so failure.json must be on disk by the time
            // timerCallback returns.
            const auto failure = lab::readJson (lab.runFolder.getChildFile ("failure.json"));
            EXPECT_EQ (lab::string (failure, "error", {}), "Plug-in loading timed out.");
        });
    ASSERT_TRUE (waitForIdle (held));
    // Two loads timed out but only the run's load made a folder; the controls load left none.
    EXPECT_EQ (storage.runFolders().size(), 1);
}
} // namespace
