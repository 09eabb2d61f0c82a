/*
 * Checks which MobileLab controls can be used in a given situation. The tests write state straight
 * into the component, call updateEnabled() and read isEnabled() back, so no run is started and no
 * plug-in is opened. Boxes are changed without notifications, which leaves updateEnabled() as the
 * step that applies the rules, and it has to follow the change it should see. State builds up
 * inside one withMainComponent() callback, so later checks in a test lean on what earlier ones
 * left behind.
 */
#include "AppTestSupport.h"

#include <cstdlib>

namespace
{
using lab::MobileLab;
using State = MobileLab::RunState;

// Holds one expected value, for the stop button; what the run button should be is derived from the
// state being Idle.
struct StateCase
{
    State state;
    bool stop;
};

TEST (MobileLabEnable, RunStateTable)
{
    // Run and stop are not opposites: AwaitingMicrophone, Saving and Exporting leave both of them
    // off.
    const StateCase cases[] = {{State::Idle, false},   {State::AwaitingMicrophone, false},
                               {State::Loading, true}, {State::Capturing, true},
                               {State::Saving, false}, {State::Exporting, false}};
    lab::test::withMainComponent (
        [&] (MobileLab& lab)
        {
            for (const auto& c : cases)
            {
                lab.runState = c.state;
                lab.updateEnabled();
                const bool idle = c.state == State::Idle;
                SCOPED_TRACE (static_cast<int> (c.state));
                EXPECT_EQ (lab.runButton.isEnabled(), idle);
                EXPECT_EQ (lab.stopButton.isEnabled(), c.stop);
                // The casts give the braced list a single element type; pointers to different
                // component classes would not deduce one.
                for (auto* control :
                     {static_cast<juce::Component*> (&lab.searchEditor), static_cast<juce::Component*> (&lab.targetBox),
                      static_cast<juce::Component*> (&lab.refreshTargetsButton),
                      static_cast<juce::Component*> (&lab.playLiveButton),
                      static_cast<juce::Component*> (&lab.durationSlider),
                      static_cast<juce::Component*> (&lab.telemetryToggle)})
                    EXPECT_EQ (control->isEnabled(), idle) << control->getName();
                // Never switched by the rules.
                EXPECT_TRUE (lab.aboutButton.isEnabled());
                // JUCE's isEnabled() is also false when a parent is disabled, so these checks also
                // fail if the rules switch off a whole container instead of single controls.
                EXPECT_TRUE (lab.viewTabs[2].isEnabled());
                EXPECT_TRUE (lab.reportEditor.isEnabled());
                // Not live: keyboard and all-notes-off stay off in every state.
                EXPECT_FALSE (lab.keyboard.isEnabled());
                EXPECT_FALSE (lab.allNotesOffButton.isEnabled());
                EXPECT_EQ (lab.playLiveButton.getButtonText(), "Play plug-in live");
            }
            // A lower bound, so that adding a section control does not break the test while an
            // unfilled list does.
            EXPECT_EQ (lab.sectionControls.size() > 40, true);
        });
}

TEST (MobileLabEnable, SourceAndTempoRules)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            struct Case
            {
                int source, tempoMode;
                // tempoMap is the expectation for both the map editor and the preset box.
                bool chooseFile, tempoMap, fromMidi;
            };
            // Box ids start at 1, as JUCE keeps 0 for no selection, so the count used as an id
            // picks the last entry.
            const int embedded = static_cast<int> (lab::factory_midi::allEntries().size()); // the last one is a file
            // Mode 2 opens the tempo map whatever the source is. Choosing a file depends on the
            // source alone: 100002 and 100003 allow it in both modes. Loading from MIDI needs
            // both, so the embedded file gets it in mode 2 but not in mode 1, and 100003 does not
            // get it here because no file has been imported yet.
            const Case cases[] = {
                {100001, 1, false, false, false}, {100002, 1, true, false, false},    {100003, 1, true, false, false},
                {100003, 2, true, true, false},   {100002, 2, true, true, false},     {1, 2, false, true, false},
                {embedded, 2, false, true, true}, {embedded, 1, false, false, false}, {100004, 2, false, true, false}};
            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (c.source) + " / " + juce::String (c.tempoMode));
                lab.sourceBox.setSelectedId (c.source, juce::dontSendNotification);
                lab.tempoModeBox.setSelectedId (c.tempoMode, juce::dontSendNotification);
                lab.updateEnabled();
                EXPECT_EQ (lab.chooseSourceButton.isEnabled(), c.chooseFile);
                EXPECT_EQ (lab.tempoMapEditor.isEnabled(), c.tempoMap);
                EXPECT_EQ (lab.tempoPresetBox.isEnabled(), c.tempoMap);
                EXPECT_EQ (lab.tempoFromMidiButton.isEnabled(), c.fromMidi);
            }

            // An imported MIDI file that exists enables "Load from MIDI".
            juce::TemporaryFile midi (".mid");
            // TemporaryFile just picks a name, so the file has to be written to exist. One letter
            // is no valid MIDI, which shows that the button depends on existence and not on
            // parsing.
            ASSERT_TRUE (midi.getFile().replaceWithText ("x"));
            lab.importedMidiFile = midi.getFile();
            lab.sourceBox.setSelectedId (100003, juce::dontSendNotification);
            lab.tempoModeBox.setSelectedId (2, juce::dontSendNotification);
            lab.updateEnabled();
            EXPECT_TRUE (lab.tempoFromMidiButton.isEnabled());
            // Source, mode and file still fit, so the run state must be what turns the button off.
            lab.runState = State::Capturing;
            lab.updateEnabled();
            EXPECT_FALSE (lab.tempoFromMidiButton.isEnabled());
        });
}

TEST (MobileLabEnable, SavedTestRules)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // Used for its unique path; createDirectory() below turns that path into a folder.
            const juce::TemporaryFile rootHolder;
            const auto root = rootHolder.getFile();
            // The storage root comes from the environment when absolute.
            ::setenv ("KELP_MOBILE_STORAGE", root.getFullPathName().toRawUTF8(), 1);
            // Stops here if the storage is not redirected, before folders are created and later
            // deleted below root.
            ASSERT_EQ (lab.storage(), root);
            const auto saved = root.getChildFile ("runs").getChildFile ("20260101-000000-Synth-abcdef12");
            // Sits under the same root but not in "runs", and gets the same report file, so that
            // the location is the one difference from the saved folder.
            const auto outside = root.getChildFile ("elsewhere").getChildFile ("run");
            ASSERT_TRUE (saved.createDirectory());
            ASSERT_TRUE (outside.createDirectory());
            ASSERT_TRUE (saved.getChildFile ("mobile-report.json").replaceWithText ("{}"));
            ASSERT_TRUE (outside.getChildFile ("mobile-report.json").replaceWithText ("{}"));

            struct Case
            {
                juce::File folder;
                juce::String mode;
                // replay is the expectation for both the replay and the prepare button.
                bool exportZip, replay, recycle;
            };
            // Rows one and two share a folder, so "compare_runs" alone takes replay away. The
            // outside folder loses recycling but keeps export and replay. A missing folder and an
            // empty path turn everything off, even with a mode that allowed replay one row
            // earlier.
            const Case cases[] = {{saved, "offline", true, true, true},
                                  {saved, "compare_runs", true, false, true},
                                  {outside, "live", true, true, false},
                                  {root.getChildFile ("missing"), "live", false, false, false},
                                  {juce::File(), "", false, false, false}};
            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.folder.getFullPathName() + " " + c.mode);
                lab.runFolder = c.folder;
                lab.activeReport = lab::makeObject();
                lab::put (lab.activeReport, "mode", c.mode);
                lab.updateEnabled();
                EXPECT_EQ (lab.exportZipButton.isEnabled(), c.exportZip);
                EXPECT_EQ (lab.replaySavedButton.isEnabled(), c.replay);
                EXPECT_EQ (lab.prepareSavedButton.isEnabled(), c.replay);
                EXPECT_EQ (lab.recycleSavedButton.isEnabled(), c.recycle);
            }

            // Compare boxes need two saved tests; the button needs both selections.
            lab.compareFolders = {"a"};
            lab.updateEnabled();
            EXPECT_FALSE (lab.compareReferenceBox.isEnabled());
            EXPECT_FALSE (lab.compareCandidateBox.isEnabled());
            lab.compareFolders = {"a", "b"};
            for (auto* box : {&lab.compareReferenceBox, &lab.compareCandidateBox})
            {
                // An id without an item reads back as 0 in JUCE, so the items must be there before
                // a selection can count.
                box->addItem ("a", 1);
                box->addItem ("b", 2);
            }
            lab.updateEnabled();
            EXPECT_TRUE (lab.compareReferenceBox.isEnabled());
            EXPECT_FALSE (lab.compareButton.isEnabled());
            lab.compareReferenceBox.setSelectedId (1, juce::dontSendNotification);
            lab.compareCandidateBox.setSelectedId (2, juce::dontSendNotification);
            lab.updateEnabled();
            EXPECT_TRUE (lab.compareButton.isEnabled());

            // Recycle bin: the box and purge need entries, restore also a selection.
            lab.recycledFolders = {"x"};
            // recycledFolders decides about the box and the purge, while this item is needed for
            // the selection that restore asks for.
            lab.recycledBox.addItem ("x", 1);
            lab.updateEnabled();
            EXPECT_TRUE (lab.recycledBox.isEnabled());
            EXPECT_TRUE (lab.emptyRecycleBinButton.isEnabled());
            EXPECT_FALSE (lab.restoreRecycledButton.isEnabled());
            lab.recycledBox.setSelectedId (1, juce::dontSendNotification);
            lab.updateEnabled();
            EXPECT_TRUE (lab.restoreRecycledButton.isEnabled());

            // Recordings enable audition, reveal and the recording list.
            EXPECT_FALSE (lab.auditionButton.isEnabled());
            // This file is never written, so an entry in the list is enough. runFolder is still
            // the empty path from the last table row.
            lab.recordings.add (saved.getChildFile ("output.wav"));
            lab.updateEnabled();
            EXPECT_TRUE (lab.auditionButton.isEnabled());
            EXPECT_TRUE (lab.revealButton.isEnabled());
            EXPECT_TRUE (lab.auditionBox.isEnabled());
            ::unsetenv ("KELP_MOBILE_STORAGE");
            // TemporaryFile would not remove a filled folder. The environment is shared by the
            // whole process, so the variable is cleared before other tests run.
            root.deleteRecursively();
        });
}

TEST (MobileLabEnable, SlotRules)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            EXPECT_FALSE (lab.applySlotToAllButton.isEnabled());
            // onInstanceCountChanged() is not called, so the rule has to take the count from the
            // box itself.
            lab.instanceCountBox.setSelectedId (2, juce::dontSendNotification);
            lab.updateEnabled();
            EXPECT_TRUE (lab.applySlotToAllButton.isEnabled());

            EXPECT_FALSE (lab.resetSlotStateButton.isEnabled());
            // An object without properties already counts as a starting state.
            lab.slots[0].parameters = lab::makeObject();
            lab.updateEnabled();
            EXPECT_TRUE (lab.resetSlotStateButton.isEnabled());
            // Clears the parameters so that the state block is judged on its own.
            lab.slots[0].parameters = juce::var();
            lab.slots[0].state.setSize (10);
            lab.slots[0].stateTarget = "builtin:gain"; // state of another target does not count
            lab.updateEnabled();
            EXPECT_FALSE (lab.resetSlotStateButton.isEnabled());
            // Now equal to the slot's default target, so the same 10 bytes count.
            lab.slots[0].stateTarget = "builtin:synth";
            lab.updateEnabled();
            EXPECT_TRUE (lab.resetSlotStateButton.isEnabled());
        });
}
} // namespace
