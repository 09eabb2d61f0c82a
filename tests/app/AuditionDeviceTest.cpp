// Stopping audition closes the shared audio device only when nothing else holds it: live playing,
// or a live pass from its set-up (loading) to the end of its capture.
#include "AppTestSupport.h"
#include "engine/Engine.h"
#include "tests/engine/LiveTestSupport.h"

namespace
{
using lab::MobileLab;
using State = MobileLab::RunState;

TEST (AuditionDevice, StopPlaybackLeavesTheDeviceToALivePass)
{
    struct Case
    {
        bool engine;
        bool live;
        State state;
        bool keepsDevice;
    };
    // The device stays open only when an engine exists, is live, and the state is Loading or
    // Capturing. A live engine in Saving no longer needs it, and a Capturing state without a live
    // engine does not hold it either.
    const Case cases[] = {
        {false, false, State::Idle, false},     {true, true, State::Loading, true},
        {true, true, State::Capturing, true},   {true, true, State::Saving, false},
        {true, false, State::Capturing, false}, {false, false, State::Capturing, false},
    };
    lab::test::HeldMainComponent held;
    ASSERT_NE (lab::test::openScriptedDevice (held.lab->deviceManager, 48000.0, 256, 0, 2), nullptr);
    for (const auto& c : cases)
    {
        held.run (
            [&c] (MobileLab& lab)
            {
                // A case that expects the device to close leaves none for the next, so it is
                // reopened here; otherwise a later case could pass or fail for the wrong reason.
                if (lab.deviceManager.getCurrentAudioDevice() == nullptr)
                    lab.deviceManager.restartLastAudioDevice();
                ASSERT_NE (lab.deviceManager.getCurrentAudioDevice(), nullptr);
                if (c.engine)
                {
                    // An engine with an empty manifest is enough, as the test only sets its live
                    // flag.
                    lab.engine = std::make_shared<lab::Engine> (lab::makeObject(), juce::File(), nullptr);
                    lab.engine->live = c.live;
                }
                lab.runState = c.state;
                lab.stopPlayback();
                EXPECT_EQ (lab.deviceManager.getCurrentAudioDevice() != nullptr, c.keepsDevice)
                    << "engine " << c.engine << " live " << c.live << " state " << static_cast<int> (c.state);
                EXPECT_EQ (lab.auditionButton.getButtonText(), "Play / stop recording");
                EXPECT_FALSE (lab.auditioning);
                // Puts back the idle state without an engine, so neither reaches the next case or
                // the component's destruction.
                lab.runState = State::Idle;
                lab.engine.reset();
            });
    }
    // Closes what the last cases may have left open before held is destroyed.
    held.run ([] (MobileLab& lab) { lab.deviceManager.closeAudioDevice(); });
}
} // namespace
