// MobileLab: opening the active slot's plug-in for its controls or playing it live, and the kept
// warm set behind those instances.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/AudioSessionSnapshot.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "engine/PluginFailure.h"
#include "engine/SampleRateMismatch.h"
#include "run/AudioDeviceOpening.h"
#include "selfcheck/SmokeOutput.h"

namespace lab
{
// Gets an instance for the active slot and plays it live, with its editor if asked. It tries three
// sources in turn: the instance already live, a warm one kept from earlier, and a fresh
// asynchronous load. Each ends in startLivePlayback, which throws on failure, so both the direct
// path and the load callback catch and put the error in the status line. The warm set lives in
// parallel lists indexed by slot; its states are saved into the slots before it is dropped. A load
// is tied to runGeneration, so a result that arrives after a newer run began is ignored.
void MobileLab::editTarget (bool withEditor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    syncProgrammaticTarget();
    const int slot = juce::jlimit (0, slotCount - 1, activeSlot);
    const auto target = slotTarget (slot);

    // A live instance of another slot or another target is saved and closed first. When both match
    // it stays, and the request only goes through startLivePlayback again.
    if (liveProcessor != nullptr && (liveSlot != slot || liveTarget != target))
    {
        stopLivePlayback();
        saveAndCloseEditedInstance();
    }

    try
    {
        const auto& chosen = slots[static_cast<size_t> (slot)];
        // An existing state file rules out the warm instance: only the load path below reads that
        // file.
        const bool importedState = chosen.stateFile != juce::File() && chosen.stateFile.existsAsFile();
        // Both lists may be shorter than the number of slots, so both sizes are tested before the
        // slot is used as an index.
        if (liveProcessor == nullptr && slot < static_cast<int> (retainedProcessors.size()) &&
            slot < retainedTargets.size() && retainedTargets[slot] == target && !importedState &&
            retainedProcessors[static_cast<size_t> (slot)] != nullptr)
        {
            // Saves the state of the whole warm set, not just this slot, because discardRetained
            // below gives up all the other instances.
            snapshotRetainedState();
            pluginWindow.reset();
            // The move leaves null in the list, so discardRetained cannot touch the instance that
            // is about to go live.
            auto taken = std::move (retainedProcessors[static_cast<size_t> (slot)]);
            Engine::releaseProcessor (*taken);
            liveProcessor = std::move (taken);
            liveTarget = target;
            liveSlot = slot;
            discardRetained();
        }
        if (liveProcessor != nullptr)
        {
            startLivePlayback (*liveProcessor, withEditor);
            return;
        }
    }
    catch (const std::exception& e)
    {
        stopLivePlayback();
        statusLabel.setText (juce::String::fromUTF8 (e.what()), juce::dontSendNotification);
        updateEnabled();
        return;
    }

    runState = RunState::Loading;
    loadingControls = true;
    stateStartedMs = juce::Time::getMillisecondCounterHiRes();
    // The callback keeps this number. If it was 5 and another run has since made it 6, the
    // callback returns and its unique_ptr frees the late instance.
    const auto generation = ++runGeneration;
    updateEnabled();
    statusLabel.setText ("Loading Slot #" + juce::String (slot + 1) + " controls...", juce::dontSendNotification);
    juce::Component::SafePointer<MobileLab> weak (this);
    loadProcessor (target, sampleRateBox.getSelectedId(), blockSizeBox.getSelectedId(),
                   [weak, generation, slot, target, withEditor] (std::unique_ptr<juce::AudioProcessor> processor,
                                                                 juce::String error)
                   {
                       auto* self = weak.getComponent();
                       if (self == nullptr || self->runGeneration != generation)
                           return;
                       try
                       {
                           lab::require (processor != nullptr, "Cannot open controls: " + error);
                           const auto& saved = self->slots[static_cast<size_t> (slot)];
                           // State bytes captured from this same target win over a state file.
                           // Bytes that belong to another target are skipped, and with neither
                           // source the plug-in keeps its initial state.
                           if (saved.stateTarget == target && saved.state.getSize() > 0)
                               PluginFailure::guard (PluginFailure::Step::restoreState,
                                                     [&] {
                                                         processor->setStateInformation (
                                                             saved.state.getData(),
                                                             static_cast<int> (saved.state.getSize()));
                                                     });
                           else if (saved.stateFile != juce::File() && saved.stateFile.existsAsFile())
                           {
                               juce::MemoryBlock block;
                               // The size is tested before the file is loaded, so an oversized
                               // file is refused without being read into memory.
                               lab::require (saved.stateFile.getSize() <= static_cast<juce::int64> (maxStateBytes) &&
                                                 saved.stateFile.loadFileAsData (block),
                                             "Cannot read state");
                               PluginFailure::guard (PluginFailure::Step::restoreState,
                                                     [&] {
                                                         processor->setStateInformation (
                                                             block.getData(), static_cast<int> (block.getSize()));
                                                     });
                           }
                           // Parameters come after the state, since restoring a state would
                           // overwrite them.
                           applyParameterValues (*processor, saved.parameters);
                           self->liveTarget = target;
                           self->liveSlot = slot;
                           // The member owns the instance before playback starts, because playback
                           // and the editor go on using it after this callback has returned.
                           self->liveProcessor = std::move (processor);
                           self->startLivePlayback (*self->liveProcessor, withEditor);
                       }
                       catch (const std::exception& e)
                       {
                           const auto message = juce::String::fromUTF8 (e.what());
                           // Undoes whatever part of the start had succeeded, then goes back to
                           // Idle; left in Loading, editTarget would refuse every later request.
                           self->stopLivePlayback();
                           self->runState = RunState::Idle;
                           self->loadingControls = false;
                           self->statusLabel.setText (message, juce::dontSendNotification);
                           self->updateEnabled();
                           if (self->smokeExit)
                               smokeFail (message);
                       }
                   });
}

// Starts the device, the processor and the MIDI input, or throws with a message for the user. When
// playback is already running it skips all that and only refreshes the state, the status text and,
// if asked, the editor.
void MobileLab::startLivePlayback (juce::AudioProcessor& processor, bool withEditor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    require (inForeground, "Return to the app before playing the plug-in");
    if (!livePlayback.isPlaying())
    {
        stopPlayback();
        const auto error = initialiseAudioDevice (0, blockSizeBox.getSelectedId(), sampleRateBox.getSelectedId());
        // With no device at all, LivePlayback::start below says what to do.
        require (error.isEmpty() || error == noAudioDeviceOpened, "Cannot start audio output: " + error);
        try
        {
            // Clears any playhead set by an earlier use of the instance, since a warm one may come
            // from another run.
            processor.setPlayHead (nullptr);
            const auto started = livePlayback.start (deviceManager, processor);
            require (started.isEmpty(), started);
            const auto midiError = livePlayback.setMidiInput (selectedMidiInputId());
            require (midiError.isEmpty(), midiError);
            liveSessionSnapshot = mobilePlatform::sessionSnapshot();
        }
        catch (const std::exception&)
        {
            // A failure halfway, such as a MIDI input that will not open after the audio has
            // started, must not leave the device running. The exception goes on to the caller,
            // which shows it.
            stopLivePlayback();
            deviceManager.closeAudioDevice();
            throw;
        }
    }
    runState = RunState::Idle;
    loadingControls = false;
    updateEnabled();

    const double requested = sampleRateBox.getSelectedId();
    auto* device = deviceManager.getCurrentAudioDevice();
    const double actual = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // Differences under 1 Hz count as equal: 48000 asked and 47999.5 running is a match, 48000
    // asked and 44100 running is reported. With no device the actual rate is 0.0 and the ordinary
    // text is shown.
    if (requested > 0.0 && std::isfinite (actual) && actual > 0.0 && std::abs (actual - requested) >= 1.0)
        statusLabel.setText (
            sampleRateMismatchStatusText ({true, requested, actual}, "Live plug-in at", "play keys or MIDI"),
            juce::dontSendNotification);
    else
        statusLabel.setText ("Live plug-in / play on-screen keys or the selected MIDI input",
                             juce::dontSendNotification);
    if (withEditor)
        showEditor (processor);
    smokeLivePlayback();
}

// Ids from 2 upwards map to the list at id - 2: with three inputs, 2 gives the first and 4 the
// last, while 5 gives an empty string. So do 1 and 0, the id JUCE uses for no selection.
juce::String MobileLab::selectedMidiInputId() const
{
    const int id = midiInputBox.getSelectedId();
    return id >= 2 && id - 2 < midiInputIds.size() ? midiInputIds[id - 2] : juce::String();
}

// Works up to the shortest of the three sizes: 4 slots, 3 processors and 2 targets give 2. Entries
// without an instance are skipped, so their slots keep the state they had.
void MobileLab::snapshotRetainedState()
{
    const int count = juce::jmin (slotCount, retainedTargets.size(), static_cast<int> (retainedProcessors.size()));
    for (int i = 0; i < count; ++i)
        if (auto* processor = retainedProcessors[static_cast<size_t> (i)].get())
        {
            slots[static_cast<size_t> (i)].captureState (*processor);
            // Stored with the bytes because editTarget restores them only when the target still
            // matches.
            slots[static_cast<size_t> (i)].stateTarget = retainedTargets[i];
        }
}

// The lists are parallel, so they are emptied together. States are not saved here: call
// snapshotRetainedState first if they are still wanted.
void MobileLab::discardRetained()
{
    Engine::discardProcessors (retainedProcessors);
    retainedTargets.clear();
    retainedInstanceIds.clear();
}
} // namespace lab
