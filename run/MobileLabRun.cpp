// MobileLab: the run controller's entry points. Test runs are not part of this build yet: the
// controls that would start one report so, and everything else stays safe to use.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "telemetry/Scope.h"

namespace lab
{
namespace
{
const juce::String notAvailable (" / not available in this build yet");
} // namespace

juce::var MobileLab::makeManifest()
{
    auto manifest = makeObject();
    put (manifest, "schema_version", 1);
    return manifest;
}

void MobileLab::requestRun (juce::var, bool)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    if (!inForeground)
    {
        statusLabel.setText ("Return to the app before starting a test", juce::dontSendNotification);
        return;
    }
    statusLabel.setText ("Run test" + notAvailable, juce::dontSendNotification);
}

void MobileLab::stopRun (const juce::String& reason, bool interruptedByEvent)
{
    if (runState != RunState::Loading && runState != RunState::Capturing && runState != RunState::Saving)
        return;
    stopRequested = true;
    stopReason = reason;
    interrupted = interrupted || interruptedByEvent;
    if (engine != nullptr)
        engine->stopRequested = true;
}

void MobileLab::stopLivePlayback()
{
    if (!livePlayback.isPlaying())
        return;
    livePlayback.stop();
    deviceManager.closeAudioDevice();
    updateEnabled();
    statusLabel.setText ("Live plug-in stopped / edits retained for the next test", juce::dontSendNotification);
}

void MobileLab::editTarget (bool withEditor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    statusLabel.setText ((withEditor ? "Plug-in controls" : "Play plug-in live") + notAvailable,
                         juce::dontSendNotification);
}

void MobileLab::showEditor (juce::AudioProcessor& processor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<MobileLab> weak (this);
    auto* keys = livePlayback.isPlaying() ? &livePlayback.keyboardState : nullptr;
    auto* edited = &processor; // owned here as liveProcessor, which outlives its window
    pluginWindow = std::make_unique<PluginWindow> (
        processor, *this,
        [weak, edited]
        {
            auto* self = weak.getComponent();
            if (self == nullptr || self->pluginWindow == nullptr)
                return;
            const auto summary = self->pluginWindow->audit->summary();
            self->pluginWindow.reset();
            auto& slot = self->slots[static_cast<size_t> (juce::jlimit (0, slotCount - 1, self->activeSlot))];
            try
            {
                slot.captureState (*edited);
                slot.stateTarget = self->liveTarget;
            }
            catch (const std::exception& e)
            {
                self->statusLabel.setText (juce::String::fromUTF8 (e.what()), juce::dontSendNotification);
            }
            self->updateFileLabel();
            self->refreshInstanceRoster();
            self->updateEnabled();
            if (get (summary, "status").toString() == "observed_anomalies")
            {
                self->reportEditor.setText ("Plug-in parameter gesture mismatch observed while controls were open. "
                                            "Audio testing remains available.\n\n" +
                                                juce::JSON::toString (summary, true, 15),
                                            true);
                self->statusLabel.setText ("Plug-in controls / parameter gesture mismatch recorded",
                                           juce::dontSendNotification);
            }
        },
        false, keys,
        [weak]
        {
            if (auto* self = weak.getComponent())
                self->livePlayback.panic();
        });
}

void MobileLab::systemEvent (const lab::mobilePlatform::Event& event)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (livePlayback.isPlaying() && !event.audioConfigurationChanged)
    {
        livePlayback.stop();
        deviceManager.closeAudioDevice();
        updateEnabled();
        statusLabel.setText (event.message + " / live plug-in stopped", juce::dontSendNotification);
    }
    if (runState == RunState::Idle)
        return;
    if (runState == RunState::AwaitingMicrophone && event.message == "App moved to the background")
    {
        ++runGeneration;
        runState = RunState::Idle;
        updateEnabled();
        statusLabel.setText ("Test cancelled while requesting microphone access", juce::dontSendNotification);
        return;
    }
    auto record = makeObject();
    put (record, "observed_at", juce::Time::getCurrentTime().toISO8601 (true));
    put (record, "message", event.message);
    systemEvents.add (record);
    if (runState == RunState::Loading || runState == RunState::Capturing)
    {
        stopRun (event.message, true);
    }
    else if (runState == RunState::Saving)
    {
        interrupted = true;
        stopRequested = true;
        stopReason = event.message;
    }
}

void MobileLab::openAudioSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopLivePlayback();
    stopPlayback();
    statusLabel.setText ("Audio device settings" + notAvailable, juce::dontSendNotification);
}

void MobileLab::onStartModeChanged()
{
    if (startModeBox.getSelectedId() != 1)
        return;
    try
    {
        const int kept = juce::jmin (slotCount, static_cast<int> (retainedProcessors.size()));
        for (int k = 0; k < kept; ++k)
        {
            auto& slot = slots[static_cast<size_t> (k)];
            slot.captureState (*retainedProcessors[static_cast<size_t> (k)]);
            slot.stateTarget = retainedTargets[k];
        }
        pluginWindow.reset();
        Engine::discardProcessors (retainedProcessors);
        retainedTargets.clear();
        retainedInstanceIds.clear();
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
    if (!livePlayback.isPlaying())
        return;
    const int id = midiInputBox.getSelectedId();
    const auto identifier = id > 1 && id - 2 < midiInputIds.size() ? midiInputIds[id - 2] : juce::String();
    const auto answer = livePlayback.setMidiInput (identifier);
    if (answer.isNotEmpty())
        statusLabel.setText (answer, juce::dontSendNotification);
}

void MobileLab::timerCallback()
{
    telemetry::Scope scope (trace, "controller_timer");
    if (auditioning)
        updatePlaybackCursor();
}
} // namespace lab
