// MobileLab: the live-playing self-check. Live playing has started with the editor open; the check
// edits a parameter, holds a key, and 350 ms later proves that route notifications, suspending,
// restarting and starting a test treat live playing as they should.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "selfcheck/LivePlaybackCheck.h"
#include "selfcheck/SmokeOutput.h"

namespace lab
{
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

    liveCheckParameter (*liveProcessor).setValue (liveCheckEditedValue);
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
                                         checkLiveRestartAndDetach (*self, [self] (const mobilePlatform::Event& event)
                                                                    { self->systemEvent (event); });
                                     }
                                     catch (const std::exception& e)
                                     {
                                         smokeFail (failureText (e, "The self-check failed"));
                                     }
                                 });
}
} // namespace lab
