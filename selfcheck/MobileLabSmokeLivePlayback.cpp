// MobileLab: the live-playing self-check. Live playing has started with the editor open; the check
// edits a parameter, holds a key, and 350 ms later proves that route notifications, suspending,
// restarting and starting a test treat live playing as they should.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/Json.h"
#include "selfcheck/SmokeOutput.h"

#include <cmath>

namespace lab
{
namespace
{
constexpr float editedValue = 0.37f;

juce::AudioProcessorParameter& firstParameter (juce::AudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();
    require (!parameters.isEmpty(), "Live plug-in has no parameter to edit");
    return *parameters[0];
}

void checkLiveRestartAndDetach (MobileLab& lab)
{
    auto& keys = lab.livePlayback.keyboardState;
    keys.noteOff (1, 60, 0.0f);

    lab.systemEvent ({"Smoke check: unchanged live-play route", true});
    require (lab.livePlayback.isPlaying(), "Unchanged route stopped live playing");

    lab.systemEvent ({"App moved to the background", false});
    require (!lab.livePlayback.isPlaying() && !keys.isNoteOn (1, 60),
             "Interruption did not stop audio and reset held keys");

    require (lab.liveProcessor != nullptr &&
                 std::abs (firstParameter (*lab.liveProcessor).getValue() - editedValue) < 0.00001f,
             "Stopping live playing lost plug-in edits");

    lab.startLivePlayback (*lab.liveProcessor, false);
    require (lab.livePlayback.isPlaying(), "Live plug-in did not restart");

    lab.executionBox.setSelectedId (1, juce::dontSendNotification);
    lab.durationSlider.setValue (1.0, juce::sendNotificationAsync);
    lab.tailSlider.setValue (0.5, juce::sendNotificationAsync);
    lab.requestRun (lab.makeManifest(), false);
    require (!lab.livePlayback.isPlaying(), "Test started with a second live callback attached");
}
} // namespace

void MobileLab::smokeLivePlayback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!smokeLivePlaybackPending)
        return;
    smokeLivePlaybackPending = false;
    require (livePlayback.isPlaying() && pluginWindow != nullptr && liveProcessor != nullptr,
             "Plug-in controls did not open with a live audio connection");

    const auto folder = storage().getChildFile ("live-playback-checks");
    require (folder.createDirectory().wasOk() && folder.isDirectory(), "Cannot create live playback previews");
    writeComponentPreview (*pluginWindow, folder.getChildFile ("editor-keyboard.png"),
                           "Cannot save live keyboard preview");

    firstParameter (*liveProcessor).setValue (editedValue);
    livePlayback.keyboardState.noteOn (1, 60, 0.8f);

    juce::Component::SafePointer<MobileLab> weak (this);
    juce::Timer::callAfterDelay (350,
                                 [weak]
                                 {
                                     auto* self = weak.getComponent();
                                     if (self == nullptr)
                                         return;
                                     try
                                     {
                                         checkLiveRestartAndDetach (*self);
                                     }
                                     catch (const std::exception& e)
                                     {
                                         smokeFail (juce::String::fromUTF8 (e.what()));
                                     }
                                 });
}
} // namespace lab
