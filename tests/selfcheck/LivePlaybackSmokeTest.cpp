// The live-playing self-check run by the real program: it ends with the offline test's report, the
// editor preview is written, and the parameter edit made while playing reaches the test's frozen
// state; a folder that cannot be made fails with the check's message.
#include <gtest/gtest.h>

#include "ScopedStorage.h"
#include "SmokeRun.h"
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "selfcheck/LivePlaybackCheck.h"
#include "tests/engine/LiveTestSupport.h"
#include "tests/run/RunTestSupport.h"
#include "tests/support/MessageThread.h"

#include <cmath>
#include <memory>

namespace
{
using lab::test::runSmoke;

TEST (LivePlaybackSmoke, EndsWithMeasuredOfflineRunKeepingTheEdit)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    const auto r = runSmoke ("play-plugin");
    EXPECT_EQ (r.exitCode, 0) << r.err;
    ASSERT_EQ (r.jsonLines().size(), 1) << r.outLines.joinIntoString ("\n");
    const auto report = juce::JSON::parse (r.jsonLines()[0]);
    EXPECT_EQ (lab::string (report, "status", {}), "measured");
    EXPECT_EQ (lab::string (report, "mode", {}), "offline");

    const auto preview = lab::test::loadPng (r.store.getChildFile ("live-playback-checks/editor-keyboard.png"));
    ASSERT_TRUE (preview.isValid());
    EXPECT_GT (preview.getWidth(), 0);

    const auto runs = r.runFolders();
    ASSERT_EQ (runs.size(), 1);
    EXPECT_TRUE (runs[0].getChildFile ("mobile-report.json").existsAsFile());
    // The built-in synth's state is JSON; its first parameter ("gain") was set to 0.37 while playing.
    const auto state = juce::JSON::parse (runs[0].getChildFile ("initial-state-0.bin"));
    EXPECT_NEAR (lab::number (state, "gain", -1.0), 0.37, 1e-6);
    r.remove();
}

using FailureCase = lab::test::BlockedFolderCase;

class LivePlaybackSmokeFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (LivePlaybackSmokeFailure, ReportsItsMessageAndReturnsOne)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    const auto r = lab::test::runBlocked ("play-plugin", "live-playback-checks", GetParam());
    EXPECT_TRUE (lab::test::failedWith (r, GetParam().errorText));
    // The check stopped before it started a test.
    EXPECT_FALSE (r.store.getChildFile ("runs").isDirectory());
    r.remove();
}

INSTANTIATE_TEST_SUITE_P (Blocked, LivePlaybackSmokeFailure,
                          ::testing::Values (FailureCase{"", "Cannot create live playback previews"},
                                             FailureCase{"editor-keyboard.png", "Cannot save live keyboard preview"}),
                          [] (const auto& info) { return "Case" + std::to_string (info.index); });
} // namespace

namespace
{
TEST (LivePlaybackSmoke, TargetThatCannotLoadFailsTheCheck)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    juce::StringPairArray environment;
    environment.set ("KELP_SMOKE_TARGET", "builtin:no-such-fixture");
    const auto r = lab::test::runSmoke ("play-plugin", {}, environment);
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.jsonLines().isEmpty()) << r.outLines.joinIntoString ("\n");
    EXPECT_TRUE (r.err.contains ("Cannot open controls: ")) << r.err;
    EXPECT_FALSE (r.store.getChildFile ("live-playback-checks").exists());
    r.remove();
}
} // namespace

namespace
{
TEST (LivePlaybackSmoke, ActsOnlyWhenPendingAndOnlyOnce)
{
    lab::test::onMessageThread (
        []
        {
            auto component = std::make_unique<lab::MobileLab>();
            EXPECT_NO_THROW (component->smokeLivePlayback());
            component->smokeLivePlaybackPending = true;
            try
            {
                component->smokeLivePlayback();
                ADD_FAILURE() << "live playing is off, the check must fail";
            }
            catch (const std::exception& e)
            {
                EXPECT_STREQ (e.what(), "Plug-in controls did not open with a live audio connection");
            }
            EXPECT_FALSE (component->smokeLivePlaybackPending);
            EXPECT_NO_THROW (component->smokeLivePlayback());
        });
}
} // namespace

namespace
{
using lab::MobileLab;

// Delivers a notification through a stop that leaves held keys held: the keys that were down
// before it are down again after it.
void sendLeavingKeysHeld (MobileLab& lab, const lab::mobilePlatform::Event& event)
{
    auto& keys = lab.livePlayback.keyboardState;
    std::vector<int> down;
    for (int note = 0; note < 128; ++note)
        if (keys.isNoteOn (1, note))
            down.push_back (note);
    lab.systemEvent (event);
    for (const int note : down)
        keys.noteOn (1, note, 0.8f);
}

// The delayed check in this process on a plug-in played live: a planted stop that leaves the key
// held fails it; the real notifications pass it and it ends by starting the offline test.
TEST (LivePlaybackCheck, AStopThatLeavesKeysHeldFailsAndTheRealStopPasses)
{
    KELP_REQUIRE_JACK();
    lab::test::ScopedStorage storage;
    lab::test::HeldMainComponent held;
    held.run ([] (MobileLab& lab) { lab.editTarget (false); });
    ASSERT_TRUE (lab::test::waitForIdle (held));
    auto holdKeyAndEdit = [] (MobileLab& lab)
    {
        ASSERT_TRUE (lab.livePlayback.isPlaying()) << lab.statusLabel.getText();
        lab::liveCheckParameter (*lab.liveProcessor).setValue (lab::liveCheckEditedValue);
        lab.livePlayback.keyboardState.noteOn (1, 60, 0.8f);
    };
    held.run (
        [&holdKeyAndEdit] (MobileLab& lab)
        {
            holdKeyAndEdit (lab);
            try
            {
                lab::checkLiveRestartAndDetach (lab, [&lab] (const lab::mobilePlatform::Event& event)
                                                { sendLeavingKeysHeld (lab, event); });
                ADD_FAILURE() << "a stop that leaves keys held passed the check";
            }
            catch (const std::exception& e)
            {
                EXPECT_STREQ (e.what(), "Interruption did not stop audio and reset held keys");
            }
            EXPECT_FALSE (lab.livePlayback.isPlaying());
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle); // it stopped before starting a test

            lab.startLivePlayback (*lab.liveProcessor, false);
            holdKeyAndEdit (lab);
            EXPECT_NO_THROW (lab::checkLiveRestartAndDetach (lab, [&lab] (const lab::mobilePlatform::Event& event)
                                                             { lab.systemEvent (event); }));
            EXPECT_FALSE (lab.livePlayback.isPlaying());
        });
    ASSERT_TRUE (lab::test::waitForIdle (held));
    EXPECT_EQ (storage.root().getChildFile ("runs").getNumberOfChildFiles (juce::File::findDirectories), 1);
}
} // namespace
