// Importing a raw plug-in state or a source file through the chooser, answered without a dialog:
// the copy in "imports", the limits, and refused files that change nothing.
#include "SavedRunFixture.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestProcessor.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lab::test
{
namespace
{
// Stands in for the chooser: keeps what was asked and the pending answer.
struct ChooserAnswer
{
    explicit ChooserAnswer (MobileLab& lab)
    {
        lab.fileChooserLauncher = [this] (juce::FileChooser&, int f, std::function<void (const juce::File&)> a)
        {
            flags = f;
            answer = std::move (a);
            ++opened;
        };
    }
    void choose (const juce::File& file)
    {
        ASSERT_TRUE (answer != nullptr);
        auto pending = std::move (answer);
        answer = nullptr;
        pending (file);
    }
    std::function<void (const juce::File&)> answer;
    int flags = 0;
    int opened = 0;
};

juce::Array<juce::File> importsOf (const TemporaryStorage& storage)
{
    return storage.root.getChildFile ("imports").findChildFiles (juce::File::findFiles, false);
}

// The copy's name: 8 hexadecimal characters, '-', the chosen file's name.
bool isCopyName (const juce::String& name, const juce::String& original)
{
    return name.length() == 9 + original.length() && name.substring (0, 8).containsOnly ("0123456789abcdef") &&
           name[8] == '-' && name.substring (9) == original;
}
} // namespace

TEST (ImportFile, ChooserSettingsFollowTheButtonAndSource)
{
    EXPECT_EQ (MobileLab::importChooserSettings (true, 2, false).title, "Choose a raw plug-in state for Slot #3");
    EXPECT_EQ (MobileLab::importChooserSettings (true, 0, true).patterns, "*.bin;*.state");
    EXPECT_EQ (MobileLab::importChooserSettings (false, 0, true).title, "Choose an audio or MIDI file");
    EXPECT_EQ (MobileLab::importChooserSettings (false, 0, true).patterns, "*.mid;*.midi");
    EXPECT_EQ (MobileLab::importChooserSettings (false, 5, false).patterns, "*.wav;*.aif;*.aiff;*.flac;*.mp3");
}

// A state of exactly 16 MiB is taken into the slot that was active when the chooser opened; one byte
// more, or nothing at all, is refused and leaves the slot and "imports" as they were.
TEST (ImportFile, StateLimitsAndTheSlotFixedAtOpening)
{
    TemporaryStorage storage;
    TempFolder outside;
    const auto exact = outside.folder.getChildFile ("exact.bin");
    const auto over = outside.folder.getChildFile ("over.bin");
    const auto empty = outside.folder.getChildFile ("empty.state");
    fileOfSize (exact, 16777216);
    fileOfSize (over, 16777217);
    fileOfSize (empty, 0);
    withMainComponent (
        [&] (MobileLab& lab)
        {
            ChooserAnswer chooser (lab);
            lab.instanceCountBox.setSelectedId (3, juce::sendNotificationSync);
            lab.selectInstanceSlot (1);
            lab.slots[1].state.append ("captured", 8);
            lab.slots[1].stateTarget = "builtin:synth";
            auto values = makeObject();
            put (values, "0", 0.5);
            lab.slots[1].parameters = values;

            for (const auto& refused : {over, empty})
            {
                lab.importFile (true);
                lab.selectInstanceSlot (2); // changing the slot while the chooser is open redirects nothing
                chooser.choose (refused);
                EXPECT_EQ (lab.statusLabel.getText(), "File is empty or exceeds the import size limit")
                    << refused.getFileName();
                EXPECT_EQ (lab.slots[1].state.getSize(), 8u);
                EXPECT_TRUE (isObject (lab.slots[1].parameters));
                EXPECT_EQ (lab.slots[1].stateFile, juce::File());
                EXPECT_TRUE (importsOf (storage).isEmpty()) << "a refused copy is not left behind";
                lab.selectInstanceSlot (1);
            }

            lab.importFile (true);
            EXPECT_EQ (chooser.flags,
                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
            lab.selectInstanceSlot (2);
            chooser.choose (exact);
            EXPECT_EQ (lab.statusLabel.getText(), "Imported into device storage");
            const auto copies = importsOf (storage);
            ASSERT_EQ (copies.size(), 1);
            EXPECT_TRUE (isCopyName (copies[0].getFileName(), "exact.bin")) << copies[0].getFileName();
            EXPECT_EQ (copies[0].getSize(), 16777216);
            EXPECT_EQ (lab.slots[1].stateFile, copies[0]);
            EXPECT_EQ (lab.slots[1].state.getSize(), 0u);
            EXPECT_TRUE (lab.slots[1].stateTarget.isEmpty());
            EXPECT_TRUE (lab.slots[1].parameters.isVoid());
            EXPECT_EQ (lab.slots[2].stateFile, juce::File());
            EXPECT_TRUE (exact.existsAsFile()); // the chosen file itself is never moved or used
        });
}

// Two imports of one file are two copies; a source import goes to the kind chosen when the chooser
// opened, whatever "SOURCE" shows when it closes; cancelling changes nothing.
TEST (ImportFile, SourceCopiesAndCancelling)
{
    TemporaryStorage storage;
    TempFolder outside;
    const auto midi = outside.folder.getChildFile ("My Song.mid");
    midi.replaceWithText ("MThd not really");
    const auto wav = outside.folder.getChildFile ("tone.wav");
    wav.replaceWithText ("RIFF not really");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            ChooserAnswer chooser (lab);
            lab.sourceBox.setSelectedId (100003, juce::sendNotificationSync);
            lab.importFile (false);
            lab.sourceBox.setSelectedId (100002, juce::sendNotificationSync);
            chooser.choose (midi);
            EXPECT_EQ (lab.statusLabel.getText(), "Imported into device storage");
            EXPECT_TRUE (isCopyName (lab.importedMidiFile.getFileName(), "My Song.mid"))
                << lab.importedMidiFile.getFileName();
            EXPECT_EQ (lab.importedMidiFile.loadFileAsString(), "MThd not really");
            EXPECT_EQ (lab.importedAudioFile, juce::File());
            EXPECT_EQ (lab.sourceBox.getSelectedId(), 100002); // the selection is not changed

            const auto first = lab.importedMidiFile;
            lab.sourceBox.setSelectedId (100003, juce::sendNotificationSync);
            lab.importFile (false);
            chooser.choose (midi);
            EXPECT_NE (lab.importedMidiFile, first);
            EXPECT_NE (lab.importedMidiFile.getFileName().substring (0, 8), first.getFileName().substring (0, 8));
            EXPECT_TRUE (first.existsAsFile());
            EXPECT_TRUE (lab.fileLabel.getText().endsWith ("source: " + lab.importedMidiFile.getFileName()));

            lab.sourceBox.setSelectedId (100002, juce::sendNotificationSync);
            lab.importFile (false);
            chooser.choose (wav);
            EXPECT_TRUE (isCopyName (lab.importedAudioFile.getFileName(), "tone.wav"));

            // Cancelled: no message, no copy, nothing replaced.
            lab.statusLabel.setText ("before", juce::dontSendNotification);
            const auto audio = lab.importedAudioFile;
            lab.importFile (false);
            chooser.choose ({});
            EXPECT_EQ (lab.statusLabel.getText(), "before");
            EXPECT_EQ (lab.importedAudioFile, audio);
            EXPECT_EQ (importsOf (storage).size(), 3);

            // Not Idle: the chooser does not open.
            const int opened = chooser.opened;
            lab.runState = MobileLab::RunState::Capturing;
            lab.importFile (true);
            EXPECT_EQ (chooser.opened, opened);
            lab.runState = MobileLab::RunState::Idle;
        });
}

// Files that cannot be read, names that give no file name and an imports folder that cannot be made
// are refused with the bare message; the slot and the sources stay.
TEST (ImportFile, UnreadableChoicesChangeNothing)
{
    TemporaryStorage storage;
    TempFolder outside;
    const auto big = outside.folder.getChildFile ("big.wav");
    fileOfSize (big, 67108865);
    const auto gone = outside.folder.getChildFile ("gone.wav");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            ChooserAnswer chooser (lab);
            const auto kept = outside.folder.getChildFile ("kept.wav");
            lab.importedAudioFile = kept;
            lab.sourceBox.setSelectedId (100002, juce::sendNotificationSync);

            lab.importFile (false);
            chooser.choose (big);
            EXPECT_EQ (lab.statusLabel.getText(), "File is empty or exceeds the import size limit");
            lab.importFile (false);
            chooser.choose (gone);
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot open the selected document");
            lab.importChosenFile (juce::URL ("file:///tmp/"), false, 0, false);
            EXPECT_EQ (lab.statusLabel.getText(), "Choose a named file");
            EXPECT_EQ (lab.importedAudioFile, kept);
            EXPECT_TRUE (importsOf (storage).isEmpty());

            storage.root.getChildFile ("imports").replaceWithText ("a file where the folder goes");
            lab.importFile (true);
            chooser.choose (outside.folder.getChildFile ("big.wav"));
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot create import folder");
            EXPECT_EQ (lab.slots[0].stateFile, juce::File());
            EXPECT_EQ (storage.root.getChildFile ("imports").loadFileAsString(), "a file where the folder goes");
        });
}

// A state for the slot being played live closes that instance (and its editor) before the state changes;
// a state for another slot leaves it open.
TEST (ImportFile, StateForTheEditedSlotClosesItsInstance)
{
    TemporaryStorage storage;
    TempFolder outside;
    const auto state = outside.folder.getChildFile ("preset.state");
    state.replaceWithText ("preset");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            ChooserAnswer chooser (lab);
            lab.instanceCountBox.setSelectedId (2, juce::sendNotificationSync);
            lab.liveProcessor = std::make_unique<TestProcessor>();
            lab.liveSlot = 1;
            lab.liveTarget = "builtin:synth";

            lab.importFile (true); // slot 1 is active
            chooser.choose (state);
            EXPECT_NE (lab.liveProcessor, nullptr);
            EXPECT_EQ (lab.liveTarget, "builtin:synth");

            lab.activeSlot = 1;
            lab.importFile (true);
            chooser.choose (state);
            EXPECT_EQ (lab.liveProcessor, nullptr);
            EXPECT_EQ (lab.pluginWindow, nullptr);
            EXPECT_TRUE (lab.liveTarget.isEmpty());
            EXPECT_EQ (lab.slots[1].stateFile.loadFileAsString(), "preset");
            EXPECT_EQ (lab.slotStateSummary (1), lab.slots[1].stateFile.getFileName());
        });
}
// A chosen FIFO is refused at once (its open would wait for a writer), and a linked "imports" is
// never written through.
TEST (ImportFile, AFifoOrALinkedImportsFolderIsRefused)
{
    TemporaryStorage storage;
    TempFolder outside;
    const auto fifo = outside.folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto good = outside.folder.getChildFile ("good.bin");
    good.replaceWithText ("state");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            ChooserAnswer chooser (lab);
            lab.importFile (true);
            chooser.choose (fifo);
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot open the selected document");
            EXPECT_TRUE (importsOf (storage).isEmpty());

            const auto elsewhere = outside.folder.getChildFile ("elsewhere");
            ASSERT_TRUE (elsewhere.createDirectory());
            storage.root.getChildFile ("imports").deleteRecursively();
            ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(),
                                  storage.root.getChildFile ("imports").getFullPathName().toRawUTF8()),
                       0);
            lab.importFile (true);
            chooser.choose (good);
            EXPECT_EQ (lab.statusLabel.getText(), "Storage folder 'imports' is a link and is not used");
            EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
            EXPECT_EQ (lab.slots[0].stateFile, juce::File());
        });
}
} // namespace lab::test
