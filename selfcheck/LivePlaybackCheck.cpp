/*
 * Takes a running live session through an unchanged route, an interruption, a restart and a test
 * run, checking the playing state after each. The caller must already have live playing on, key 60
 * held on channel 1 and the first parameter set to liveCheckEditedValue.
 */
#include "selfcheck/LivePlaybackCheck.h"

#include "app/MobileLab.h"
#include "engine/Json.h"

#include <cmath>

namespace lab
{
juce::AudioProcessorParameter& liveCheckParameter (juce::AudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();
    require (!parameters.isEmpty(), "Live plug-in has no parameter to edit");
    return *parameters[0];
}

void checkLiveRestartAndDetach (MobileLab& lab, const std::function<void (const mobilePlatform::Event&)>& send)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The key pressed at the start stays held: only the interruption may release it.
    auto& keys = lab.livePlayback.keyboardState;
    // An event carrying true must leave playing alone; one carrying false must stop it.
    send ({"Smoke check: unchanged live-play route", true});
    require (lab.livePlayback.isPlaying(), "Unchanged route stopped live playing");

    send ({"App moved to the background", false});
    require (!lab.livePlayback.isPlaying() && !keys.isNoteOn (1, 60),
             "Interruption did not stop audio and reset held keys");

    require (lab.liveProcessor != nullptr &&
                 std::abs (liveCheckParameter (*lab.liveProcessor).getValue() - liveCheckEditedValue) < 0.00001f,
             "Stopping live playing lost plug-in edits");

    // Playing must be on again here, or the last check could not show that requestRun stops it.
    lab.startLivePlayback (*lab.liveProcessor, false);
    require (lab.livePlayback.isPlaying(), "Live plug-in did not restart");

    lab.executionBox.setSelectedId (1, juce::dontSendNotification);
    lab.durationSlider.setValue (1.0, juce::sendNotificationAsync);
    lab.tailSlider.setValue (0.5, juce::sendNotificationAsync);
    lab.requestRun (lab.makeManifest(), false);
    require (!lab.livePlayback.isPlaying(), "Test started with a second live callback attached");
}
} // namespace lab
