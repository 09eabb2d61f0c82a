// MobileLab: the enable rules of the main screen.
#include "app/MobileLab.h"
#include "engine/FactoryMidi.h"
#include "engine/Json.h"

namespace lab
{
// Item ids count from 1, so id 1 reads entries[0]. The range check turns away 0, which a combo box
// gives when nothing is selected, and ids beyond the list, so updateEnabled can pass its source id
// unfiltered.
bool MobileLab::factoryEntryHasEmbeddedMidi (int itemId) const
{
    const auto& entries = factory_midi::allEntries();
    if (itemId < 1 || itemId > static_cast<int> (entries.size()))
        return false;
    const auto& entry = entries[static_cast<size_t> (itemId - 1)];
    return !entry.procedural && entry.data != nullptr && entry.size > 0;
}

bool MobileLab::activeSlotHasStateToReset() const
{
    const int s = juce::jlimit (0, slotCount - 1, activeSlot);
    const auto& slot = slots[static_cast<size_t> (s)];
    const auto target = slotTarget (s);
    // One of four sources is enough. State bytes held in memory count only while stateTarget
    // matches the slot's present target; bytes tied to another target do not enable the reset.
    return editedInstanceBelongsTo (s) || slot.stateFile.existsAsFile() || isObject (slot.parameters) ||
           (slot.state.getSize() > 0 && slot.stateTarget == target);
}

// Works out the enabled states afresh from current members and selections and keeps nothing
// between calls, so it has to run again after those change.
void MobileLab::updateEnabled()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const bool idle = runState == RunState::Idle;
    const bool live = livePlayback.isPlaying();

    // The broad rule comes first; the narrower rules below run later and so win for a control that
    // is also in this list.
    for (auto* control : sectionControls)
        control->setEnabled (idle);

    runButton.setEnabled (idle);
    const bool running = runState == RunState::Loading || runState == RunState::Capturing;
    // Live playback can be on while runState is Idle, so Stop has to test both.
    stopButton.setEnabled (running || live);
    playLiveButton.setButtonText (live ? "Stop live plug-in" : "Play plug-in live");
    keyboard.setEnabled (idle && live);
    allNotesOffButton.setEnabled (idle && live);

    const int source = sourceBox.getSelectedId();
    chooseSourceButton.setEnabled (idle && (source == 100002 || source == 100003));

    const bool variable = idle && tempoModeBox.getSelectedId() == 2;
    tempoMapEditor.setEnabled (variable);
    tempoPresetBox.setEnabled (variable);
    const bool midiTempo =
        (source == 100003 && importedMidiFile.existsAsFile()) || factoryEntryHasEmbeddedMidi (source);
    tempoFromMidiButton.setEnabled (variable && midiTempo);

    applySlotToAllButton.setEnabled (idle && instanceCountBox.getSelectedId() >= 2);
    resetSlotStateButton.setEnabled (idle && activeSlotHasStateToReset());

    const bool haveRecordings = idle && !recordings.isEmpty();
    auditionBox.setEnabled (haveRecordings);
    auditionButton.setEnabled (haveRecordings);
    revealButton.setEnabled (haveRecordings);

    const bool runFolderExists = runFolder.isDirectory();
    exportZipButton.setEnabled (idle && runFolderExists);
    const bool replayable = idle && runFolder.getChildFile ("mobile-report.json").existsAsFile() &&
                            get (activeReport, "mode").toString() != "compare_runs";
    replaySavedButton.setEnabled (replayable);
    prepareSavedButton.setEnabled (replayable);
    // The parent must be the "runs" folder itself, so a run folder nested deeper or kept elsewhere
    // cannot be recycled.
    recycleSavedButton.setEnabled (idle && runFolderExists &&
                                   runFolder.getParentDirectory() == storage().getChildFile ("runs"));

    const bool haveRecycled = idle && !recycledFolders.empty();
    recycledBox.setEnabled (haveRecycled);
    // Id 0 means no selection, so a filled bin alone does not enable restoring.
    restoreRecycledButton.setEnabled (haveRecycled && recycledBox.getSelectedId() > 0);
    emptyRecycleBinButton.setEnabled (haveRecycled);

    const bool canCompare = idle && compareFolders.size() >= 2;
    compareReferenceBox.setEnabled (canCompare);
    compareCandidateBox.setEnabled (canCompare);
    compareButton.setEnabled (canCompare && compareReferenceBox.getSelectedId() > 0 &&
                              compareCandidateBox.getSelectedId() > 0);
}
} // namespace lab
