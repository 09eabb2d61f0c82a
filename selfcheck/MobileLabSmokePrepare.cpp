// MobileLab: the set-up of the prepare-saved self-check: a two-slot warm test with imported MIDI, a
// tempo ramp, slot routing, one scheduled parameter change and edited initial states. The run it
// starts is checked, prepared and run again by the post-pass handler.
#include "app/MobileLab.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"

namespace lab
{
void MobileLab::smokePrepareSavedSetup()
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        smokePrepareSaved = true;
        smokeExit = true;

        // Held in a member because a TemporaryFile deletes its file when destroyed, and the path
        // stays in use after this function returns.
        smokeMidiFile = std::make_unique<juce::TemporaryFile> (".mid");
        {
            juce::MidiMessageSequence track;
            track.addEvent (juce::MidiMessage::noteOn (2, 64, 0.8f), 0.0);
            // 240 ticks at 480 per quarter note make an eighth note, on channel 2.
            track.addEvent (juce::MidiMessage::noteOff (2, 64), 240.0);
            track.updateMatchedPairs();
            juce::MidiFile file;
            file.setTicksPerQuarterNote (480);
            file.addTrack (track);
            juce::MemoryOutputStream bytes (256);
            require (file.writeTo (bytes, 1) && smokeMidiFile->getFile().replaceWithData (bytes.getData(),
                                                                                          bytes.getDataSize()),
                     "Cannot create the test MIDI file");
        }
        importedMidiFile = smokeMidiFile->getFile();
        // The path is stored first, since a synchronous notification runs the handlers inside this
        // call.
        sourceBox.setSelectedId (100003, juce::sendNotificationSync);

        instanceCountBox.setSelectedId (2, juce::sendNotificationSync);
        selectInstanceSlot (1);
        const juce::String gain ("builtin:gain");
        // Combo ids start at 1, hence index + 1; a missing target gives -1 + 1 = 0, which selects
        // nothing. The box stays silent because the change handler is called directly below.
        targetBox.setSelectedId (targetComboIds.indexOf (gain) + 1, juce::dontSendNotification);
        onActiveSlotTargetChanged (gain);

        slotChannelBox.setSelectedId (3, juce::sendNotificationSync);
        slotGainSlider.setValue (0.5, juce::sendNotificationSync);
        routingBox.setSelectedId (2, juce::dontSendNotification);
        startModeBox.setSelectedId (2, juce::dontSendNotification);

        tempoModeBox.setSelectedId (2, juce::sendNotificationSync);
        // Set without a notification; the edit handler is then called once, directly.
        tempoMapEditor.setText ("0:110>\n2:140", false);
        onTempoPointsEdited();

        durationSlider.setValue (1.0, juce::dontSendNotification);
        tailSlider.setValue (0.0, juce::dontSendNotification);

        // Built after the controls are set. The list put into it holds one change for instance 1
        // at 0.1 s, inside the 1 s duration.
        auto manifest = makeManifest();
        put (manifest, "parameters", juce::JSON::parse (R"([{"time":0.1,"instance":1,"id":"gain","value":0.93}])"));

        // Each slot's target is loaded briefly, its first parameter gets a value of its own (0.32
        // or 0.67) and the state is captured, so swapped slots can be told apart. A target without
        // parameters keeps its initial state. stateTarget records which target the state was taken
        // from.
        for (int index = 0; index < 2; ++index)
        {
            const auto target = slotTarget (index);
            auto instance = load (target, pluginFormats, 48000.0, 256);
            const auto& parameters = instance->getParameters();
            if (!parameters.isEmpty())
                parameters[0]->setValue (index == 0 ? 0.32f : 0.67f);
            auto& slot = slots[static_cast<size_t> (index)];
            slot.captureState (*instance);
            slot.stateTarget = target;
        }

        requestRun (manifest, false);
    }
    catch (const std::exception& e)
    {
        fail (failureText (e, "Preparing the saved test failed"));
    }
}
} // namespace lab
