// MobileLab: stopping live playing, the plug-in editor window and the handlers of the lifecycle and
// MIDI input controls.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "telemetry/Scope.h"

namespace lab
{
// Does nothing unless live playing is on, so requestRun, beginRun, fail and systemEvent can call
// it without checking first. Playing is stopped before the device under it is closed.
void MobileLab::stopLivePlayback()
{
    if (!livePlayback.isPlaying())
        return;
    livePlayback.stop();
    deviceManager.closeAudioDevice();
    updateEnabled();
    statusLabel.setText ("Live plug-in stopped / edits retained for the next test", juce::dontSendNotification);
}

void MobileLab::showEditor (juce::AudioProcessor& processor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The old window goes first, through its own close: it releases the plug-in's editor for the
    // new window and saves its edits.
    closePluginWindow();
    // Both callbacks hold a SafePointer instead of this, so a call that arrives after the
    // component is gone finds null and does nothing.
    juce::Component::SafePointer<MobileLab> weak (this);
    // The window gets a keyboard only while live playing is on; otherwise the pointer is null.
    auto* keys = livePlayback.isPlaying() ? &livePlayback.keyboardState : nullptr;
    pluginWindow = std::make_unique<PluginWindow> (
        processor, *this,
        [weak]
        {
            if (auto* self = weak.getComponent())
                self->closePluginWindow();
        },
        false, keys,
        [weak]
        {
            if (auto* self = weak.getComponent())
                self->livePlayback.panic();
        });
}

void MobileLab::closePluginWindow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (pluginWindow == nullptr)
        return;
    // The summary is taken before the reset because the audit is reached through the window, which
    // the next line destroys.
    const auto summary = pluginWindow->audit->summary();
    pluginWindow.reset();
    keepEditedInstanceStateIfItFits();
    updateFileLabel();
    refreshInstanceRoster();
    updateEnabled();
    if (get (summary, "status").toString() == "observed_anomalies")
    {
        reportEditor.setText ("Plug-in parameter gesture mismatch observed while controls were open. "
                              "Audio testing remains available.\n\n" +
                                  jsonText (summary, false, 15),
                              true);
        statusLabel.setText ("Plug-in controls / parameter gesture mismatch recorded", juce::dontSendNotification);
    }
}

void MobileLab::onStartModeChanged()
{
    // Id 1 is the cold start. Choosing it drops the retained instances at once; any other id
    // leaves them alone.
    if (startModeBox.getSelectedId() != 1)
        return;
    try
    {
        // The edits are copied out while the retained instances still exist, and the window goes
        // before the instances it may be showing.
        snapshotRetainedState();
        pluginWindow.reset();
        discardRetained();
        updateFileLabel();
        refreshInstanceRoster();
    }
    catch (const std::exception& e)
    {
        statusLabel.setText (juce::String::fromUTF8 (e.what()), juce::dontSendNotification);
    }
}

void MobileLab::onMidiInputChanged()
{
    // Outside live playing there is no input to switch.
    if (!livePlayback.isPlaying())
        return;
    const auto answer = livePlayback.setMidiInput (selectedMidiInputId());
    if (answer.isNotEmpty())
        statusLabel.setText (answer, juce::dontSendNotification);
}

} // namespace lab
