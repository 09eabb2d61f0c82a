// MobileLab: importing a raw plug-in state or an audio or MIDI source. A chosen file is never used in
// place: it is copied into the storage root's "imports" under a new unique name and the copy is used.
// Message thread.
#include "app/MobileLab.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "saved/StorageRoot.h"

namespace lab
{
MobileLab::ImportChooserSettings MobileLab::importChooserSettings (bool slotState, int slot, bool midi)
{
    if (slotState)
        return {"Choose a raw plug-in state for Slot #" + juce::String (slot + 1), "*.bin;*.state"};
    return {"Choose an audio or MIDI file", midi ? "*.mid;*.midi" : "*.wav;*.aif;*.aiff;*.flac;*.mp3"};
}

void MobileLab::importFile (bool stateFile)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    // The slot and the kind of source are fixed now: changing either while the chooser is open does
    // not redirect the import.
    const int slot = activeSlot;
    const bool midi = !stateFile && sourceBox.getSelectedId() == 100003;
    const auto settings = importChooserSettings (stateFile, slot, midi);
    fileChooser =
        std::make_unique<juce::FileChooser> (settings.title, juce::File(), settings.patterns, true, false, nullptr);
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    juce::Component::SafePointer<MobileLab> weak (this);
    const auto answer = [weak, stateFile, slot, midi] (const juce::URL& chosen)
    {
        if (auto* self = weak.getComponent())
            self->importChosenFile (chosen, stateFile, slot, midi);
    };
    if (fileChooserLauncher)
        fileChooserLauncher (*fileChooser, flags,
                             [answer] (const juce::File& chosen)
                             { answer (chosen == juce::File() ? juce::URL() : juce::URL (chosen)); });
    else
        fileChooser->launchAsync (flags,
                                  [answer] (const juce::FileChooser& chooser) { answer (chooser.getURLResult()); });
}

void MobileLab::importChosenFile (const juce::URL& chosen, bool slotState, int slot, bool midi)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (chosen.isEmpty())
        return;
    juce::File copy;
    bool copied = false;
    try
    {
        const auto imports = storageFolder (storage(), "imports");
        require (imports.createDirectory().wasOk() && imports.isDirectory(), "Cannot create import folder");
        // The URL's last part is escaped ("a%20b.wav"); the copy keeps the name the user saw.
        const auto legal = juce::File::createLegalFileName (juce::URL::removeEscapeChars (chosen.getFileName()));
        require (legal.isNotEmpty(), "Choose a named file");
        const auto destination = imports.getChildFile (juce::Uuid().toString().substring (0, 8) + "-" + legal);

        // A chosen FIFO or device would block the message thread in the open: a local file is read only
        // when it is a regular file.
        require (!chosen.isLocalFile() || isRegularFile (chosen.getLocalFile()), "Cannot open the selected document");
        std::unique_ptr<juce::InputStream> in (
            chosen.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)));
        require (in != nullptr, "Cannot open the selected document");
        const auto limit = slotState ? static_cast<juce::int64> (maxStateBytes) : maxSourceFileBytes;
        {
            juce::FileOutputStream out (destination, 32768);
            require (out.openedOk(), "Cannot copy the document");
            copy = destination;
            const auto written = out.writeFromInputStream (*in, limit + 1);
            out.flush();
            require (written > 0 && written <= limit && out.getStatus().wasOk(),
                     "File is empty or exceeds the import size limit");
        }
        copied = true;

        if (slotState)
        {
            stopLivePlayback();
            const int index = juce::jlimit (0, slotCount - 1, slot);
            if (liveProcessor != nullptr && liveSlot == index)
                closeEditedInstance();
            auto& target = slots[static_cast<size_t> (index)];
            target.state.reset();
            target.stateTarget.clear();
            target.parameters = juce::var();
            target.stateFile = copy;
            refreshInstanceRoster();
            updateEnabled();
        }
        else if (midi)
            importedMidiFile = copy;
        else
            importedAudioFile = copy;

        updateEnabled();
        updateFileLabel();
        statusLabel.setText ("Imported into device storage", juce::dontSendNotification);
    }
    catch (const std::exception& e)
    {
        // A refused copy is never used; leave nothing of it behind.
        if (!copied && copy != juce::File())
            copy.deleteFile();
        statusLabel.setText (juce::String::fromUTF8 (e.what()), juce::dontSendNotification);
    }
}
} // namespace lab
