// MobileLab: stopping live playing, the plug-in editor window and the handlers of the lifecycle and
// MIDI input controls.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "telemetry/Scope.h"

namespace lab
{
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
                                                lab::jsonText (summary),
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

} // namespace lab
