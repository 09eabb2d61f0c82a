// Preparing a saved test: its setup comes back into the controls and slots, its inputs are copied
// into a private folder, and damaged or oversized saved input changes nothing.
#include "SavedRunFixture.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestProcessor.h"

namespace lab::test
{
namespace
{
// The report's mode is taken from the replay, so both records of the run agree; without a mode in
// the replay it is "offline". The replay is written as given, with no check, and the run is
// returned so that a test can add input files before preparing it. Tests that need several runs
// pass their own names.
SavedRun savedWithReplay (const SavedStorage& storage, const juce::var& replay,
                          const juce::String& name = "20260101-000001-a")
{
    auto run = storage.makeRun (name, string (replay, "mode", "offline"), "Diagnostic Synth");
    writeJson (run.file ("replay.json"), replay);
    return run;
}

// Reads by index and not by id, so an item that is disabled but still in the box is listed too;
// SavedNotesItem depends on that.
juce::StringArray itemTexts (juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));
    return texts;
}
} // namespace

// A real run made by the controller prepares back into the controls, and running the prepared setup
// makes a second run of the same setup from private copies.
TEST (PrepareSaved, RealRunComesBackAndRunsAgain)
{
    TemporaryStorage storage;
    // One component lives through all three blocks below. The waits stand between the blocks, and
    // the later blocks still see the run folder and controls left by the earlier ones.
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            // These values differ from the ones set after the run (7.0 s, one instance, routing 1,
            // gain 2.0), so a control that is not restored shows up as a wrong number.
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.5, juce::sendNotificationSync);
            lab.instanceCountBox.setSelectedId (2, juce::sendNotificationSync);
            lab.slots[1].gain = 0.5;
            lab.slots[1].midiChannel = 3;
            lab.routingBox.setSelectedId (2, juce::sendNotificationSync);
            lab.onRunClicked();
        });
    // Preparing does nothing outside Idle, so the first run has to be over before the next block
    // calls prepareSaved.
    ASSERT_TRUE (waitForIdle (held));

    juce::File first;
    held.run (
        [&] (MobileLab& lab)
        {
            ASSERT_EQ (storage.runFolders().size(), 1);
            first = storage.runFolders()[0];
            // prepareSaved works on lab.runFolder. A finished run is already the current one, so
            // nothing has to be picked from the saved list first.
            ASSERT_EQ (lab.runFolder, first);
            // Change everything the saved test will restore.
            lab.durationSlider.setValue (7.0, juce::sendNotificationSync);
            lab.instanceCountBox.setSelectedId (1, juce::sendNotificationSync);
            lab.routingBox.setSelectedId (1, juce::sendNotificationSync);
            lab.slots[1].gain = 2.0;
            // Starting from the Saved tab gives the later check for the Prepare tab something to
            // prove.
            lab.viewTab = MobileLab::ViewTab::Saved;

            lab.prepareSaved();
            EXPECT_EQ (lab.statusLabel.getText(), "Prepared / Diagnostic Synth / edit the setup, then run");
            EXPECT_EQ (lab.viewTab, MobileLab::ViewTab::Prepare);
            EXPECT_DOUBLE_EQ (lab.durationSlider.getValue(), 1.0);
            EXPECT_DOUBLE_EQ (lab.tailSlider.getValue(), 0.5);
            EXPECT_EQ (lab.instanceCountBox.getSelectedId(), 2);
            EXPECT_EQ (lab.routingBox.getSelectedId(), 2);
            // Execution id 1 is the offline run; RestoresEveryControlFromPrivateCopies gets 2 for
            // a live one, and NullTestAndManifestFallback gets 3 for a null test.
            EXPECT_EQ (lab.executionBox.getSelectedId(), 1);
            EXPECT_EQ (lab.activeSlot, 0);
            EXPECT_DOUBLE_EQ (lab.slots[1].gain, 0.5);
            EXPECT_EQ (lab.slots[1].midiChannel, 3);
            // The second slot comes back marked as having its own target, while the first follows
            // the top-level target and is not marked.
            EXPECT_TRUE (lab.slots[1].ownTarget);
            EXPECT_FALSE (lab.slots[0].ownTarget);
            EXPECT_EQ (lab.slots[0].target, "builtin:synth");
            // The ids of the rate and buffer boxes are the values themselves, so 48000 is both the
            // id and the rate in Hz.
            EXPECT_EQ (lab.sampleRateBox.getSelectedId(), 48000);
            EXPECT_EQ (lab.blockSizeBox.getSelectedId(), 256);
            ASSERT_NE (lab.preparedInputs, nullptr);
            lab.onRunClicked();
        });
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [&] (MobileLab& lab)
        {
            // The second run gets a folder of its own; the saved test it was prepared from is not
            // written over.
            ASSERT_EQ (storage.runFolders().size(), 2);
            EXPECT_NE (lab.runFolder, first);
            // The second run is judged by the manifest inside its report and not by the controls,
            // which shows that the restored values reached the run itself.
            const auto manifest = readJson (lab.runFolder.getChildFile ("mobile-report.json"));
            const auto runManifest = get (manifest, "manifest");
            EXPECT_EQ ((int)number (runManifest, "instances", 0), 2);
            EXPECT_EQ (string (runManifest, "topology", {}), "serial");
            // Entries of instance_settings count from 0, so entry 1 belongs to slots[1], whose
            // gain was saved as 0.5 and then changed to 2.0 before preparing.
            EXPECT_DOUBLE_EQ (number (element (get (runManifest, "instance_settings"), 1), "gain", 0), 0.5);
            EXPECT_DOUBLE_EQ (number (runManifest, "duration", 0), 1.0);
        });
}

// Every setting of a saved configuration reaches its control; the inputs are private copies.
TEST (PrepareSaved, RestoresEveryControlFromPrivateCopies)
{
    SavedStorage storage;
    auto replay =
        edited (basicReplay(),
                [] (juce::var& c)
                {
                    put (c, "mode", "live");
                    put (c, "instances", 3);
                    put (c, "start_mode", "warm");
                    put (c, "topology", "serial");
                    put (c, "duration", 2.5);
                    put (c, "tail", 0.75);
                    put (c, "monitor", false);
                    auto telemetry = makeObject();
                    put (telemetry, "enabled", false);
                    put (c, "telemetry", telemetry);
                    auto tempo = makeObject();
                    put (tempo, "mode", "variable");
                    put (tempo, "bpm", 90.5);
                    // The curve name decides the mark in the editor text: a "linear" point ends in
                    // ">", a "step" point has none. The two points below therefore read "0:90.5>"
                    // and "8:140".
                    auto point = [] (double beat, double bpm, const char* curve)
                    {
                        auto p = makeObject();
                        put (p, "beat", beat);
                        put (p, "bpm", bpm);
                        put (p, "curve", curve);
                        return p;
                    };
                    put (tempo, "points", juce::Array<juce::var>{point (0, 90.5, "linear"), point (8, 140, "step")});
                    put (c, "tempo", tempo);
                    put (c, "sample_rate", 22050);
                    put (c, "block_size", 100);
                    auto source = makeObject();
                    put (source, "kind", "audio_file");
                    // No such folder exists here, as after a move from another place. The file is
                    // still found, because it is looked up in the run's own "inputs" folder and
                    // the saved leading folders do not count.
                    put (source, "path", "/somewhere/else/inputs/source.wav");
                    put (c, "source", source);
                    auto& first = settingAt (c, 0);
                    // The highest gain that is accepted; BadSavedInputChangesNothing has 4.01
                    // refused.
                    put (first, "gain", 4.0);
                    put (first, "preset_path", "/old/place/inputs/state-0.bin");
                    auto values = makeObject();
                    put (values, "cutoff", 0.25);
                    put (first, "parameters", values);
                    auto second = makeObject();
                    put (second, "target", "builtin:gain");
                    // Channel 16 and gain 0.0 are the far ends of their ranges. A saved 0.0 must
                    // come back as 0.0 and not turn into the 1.0 that a slot without settings
                    // gets.
                    put (second, "midi_channel", 16);
                    put (second, "gain", 0.0);
                    // This is a copy of the array, so the longer list has to be put back below.
                    // The dereference needs basicReplay to hold instance_settings as an array.
                    auto list = *get (c, "instance_settings").getArray();
                    list.add (second);
                    put (c, "instance_settings", list);
                    auto change = makeObject();
                    // The instance number counts from 0, so this change belongs to the second slot
                    // and is looked for in slots[1].automation.
                    put (change, "instance", 1);
                    put (change, "parameter", "gain");
                    put (change, "at", 0.5);
                    put (c, "parameters", juce::Array<juce::var>{change});
                });
    auto run = savedWithReplay (storage, replay);
    run.file ("inputs").createDirectory();
    run.file ("inputs/state-0.bin").replaceWithText ("state of slot one");
    run.writeAudio ("inputs/source.wav", tone (480, 48000.0), 48000.0);
    // The report's manifest carries the same rate and buffer size as the replay, so the two
    // records of the run do not contradict each other.
    auto manifest = makeObject();
    put (manifest, "sample_rate", 22050);
    put (manifest, "block_size", 100);
    put (run.report, "manifest", manifest);
    run.writeReport();

    withMainComponent (
        [&] (MobileLab& lab)
        {
            // Makes this run the current one; without a run folder prepareSaved returns without a
            // message.
            SavedStorage::choose (lab, run);
            lab.prepareSaved();
            ASSERT_EQ (lab.statusLabel.getText(), "Prepared / Diagnostic Synth / edit the setup, then run");

            EXPECT_EQ (lab.executionBox.getSelectedId(), 2);
            EXPECT_EQ (lab.startModeBox.getSelectedId(), 2);
            EXPECT_EQ (lab.routingBox.getSelectedId(), 2);
            EXPECT_EQ (lab.instanceCountBox.getSelectedId(), 3);
            EXPECT_FALSE (lab.monitorToggle.getToggleState());
            EXPECT_FALSE (lab.telemetryToggle.getToggleState());

            // 2.5 s lies off the 1 s grid from 1: continuous; 0.75 s is no multiple of 0.5: continuous.
            EXPECT_DOUBLE_EQ (lab.durationSlider.getValue(), 2.5);
            // An interval of 0 makes a JUCE slider continuous. On the 1 s grid that starts at 1, a
            // value of 2.5 would be snapped to 3, so the interval has to change for the saved
            // duration to survive.
            EXPECT_DOUBLE_EQ (lab.durationSlider.getInterval(), 0.0);
            EXPECT_DOUBLE_EQ (lab.tailSlider.getValue(), 0.75);
            EXPECT_DOUBLE_EQ (lab.tailSlider.getInterval(), 0.0);
            EXPECT_DOUBLE_EQ (lab.bpmSlider.getValue(), 90.5);
            EXPECT_DOUBLE_EQ (lab.bpmSlider.getInterval(), 0.0);

            EXPECT_EQ (lab.tempoModeBox.getSelectedId(), 2);
            EXPECT_EQ (lab.bpmCaption.getText(), "INITIAL TEMPO (BEAT 0)");
            // The map is written back as text, one "beat:bpm" point to a line, with ">" after a
            // point whose curve is linear.
            EXPECT_EQ (lab.tempoMapEditor.getText(), "0:90.5>\n8:140");
            // A map from a saved variable tempo counts as edited; SteppedValuesKeepTheirGrid shows
            // that the text made from a steady tempo does not.
            EXPECT_TRUE (lab.tempoMapEdited);
            EXPECT_EQ (lab.tempoPresetBox.getSelectedId(), 1);

            EXPECT_EQ (lab.sampleRateBox.getSelectedId(), 22050);
            // The text is the number with its unit, and the id is the same number, as for the
            // buffer size below.
            EXPECT_EQ (lab.sampleRateBox.getText(), "22050 Hz");
            EXPECT_EQ (lab.blockSizeBox.getSelectedId(), 100);
            EXPECT_EQ (lab.blockSizeBox.getText(), "100 frames");

            EXPECT_EQ (lab.sourceBox.getSelectedId(), 100002);
            ASSERT_NE (lab.preparedInputs, nullptr);
            // The path is kept by value because preparing again replaces preparedInputs; it is
            // needed later to check that this first folder is gone.
            const auto inputs = lab.preparedInputs->getFile();
            EXPECT_EQ (lab.importedAudioFile, inputs.getChildFile ("source.wav"));
            // The saved source is an audio file, so the MIDI side holds no file.
            EXPECT_EQ (lab.importedMidiFile, juce::File());
            EXPECT_EQ (contentsOf (lab.importedAudioFile), contentsOf (run.file ("inputs/source.wav")));
            EXPECT_EQ (lab.slots[0].stateFile, inputs.getChildFile ("state-0.bin"));
            EXPECT_EQ (lab.slots[0].stateFile.loadFileAsString(), "state of slot one");
            // The copies live outside the saved test, so the prepared setup does not depend on the
            // run folder staying as it is.
            EXPECT_FALSE (inputs.isAChildOf (run.folder));

            EXPECT_DOUBLE_EQ (lab.slots[0].gain, 4.0);
            EXPECT_DOUBLE_EQ (number (lab.slots[0].parameters, "cutoff", 0), 0.25);
            // The second saved entry names a target that differs from the top-level one, so the
            // slot takes it and is marked as having its own.
            EXPECT_EQ (lab.slots[1].target, "builtin:gain");
            EXPECT_TRUE (lab.slots[1].ownTarget);
            EXPECT_EQ (lab.slots[1].midiChannel, 16);
            EXPECT_DOUBLE_EQ (lab.slots[1].gain, 0.0);
            ASSERT_EQ (lab.slots[1].automation.size(), 1);
            EXPECT_EQ (string (lab.slots[1].automation[0], "parameter", {}), "gain");
            // The third slot had no saved settings; the rest are new slots on the top-level target.
            EXPECT_EQ (lab.slots[2].target, "builtin:synth");
            EXPECT_DOUBLE_EQ (lab.slots[2].gain, 1.0);
            // Index 15 is the last of 16 slots. Slots beyond the three instances in use are reset
            // to the top-level target as well, so nothing from an earlier setup waits there.
            EXPECT_EQ (lab.slots[15].target, "builtin:synth");
            EXPECT_FALSE (lab.slots[15].ownTarget);

            // The saved test's own files changing later does not reach the prepared copies.
            run.file ("inputs/state-0.bin").replaceWithText ("changed");
            EXPECT_EQ (lab.slots[0].stateFile.loadFileAsString(), "state of slot one");

            // Preparing again replaces the private folder: the first one is gone with its files.
            lab.prepareSaved();
            ASSERT_NE (lab.preparedInputs, nullptr);
            EXPECT_FALSE (inputs.exists());
            EXPECT_TRUE (lab.preparedInputs->getFile().getChildFile ("state-0.bin").existsAsFile());
            // The second preparation copies from the run again, so it picks up the text that was
            // changed above and not the first copy.
            EXPECT_EQ (lab.slots[0].stateFile.loadFileAsString(), "changed");

            // The manifest the next run would start from points at the private copies.
            const auto next = lab.makeManifest();
            // The path in the new manifest is the full path of the copy, not the "/somewhere/else"
            // path from the saved test.
            EXPECT_EQ (string (get (next, "source"), "path", {}), lab.importedAudioFile.getFullPathName());
            EXPECT_EQ ((int)number (next, "instances", 0), 3);
        });
}

// Grid steps are kept when the saved values sit on them; whole numbers come back without ".0".
TEST (PrepareSaved, SteppedValuesKeepTheirGrid)
{
    SavedStorage storage;
    auto run = savedWithReplay (storage, edited (basicReplay(),
                                                 [] (juce::var& c)
                                                 {
                                                     // 3.0 is two steps of 1 above the slider's start at
                                                     // 1, and 1.5 is three steps of 0.5, so both sliders
                                                     // can keep their grids.
                                                     put (c, "duration", 3.0);
                                                     put (c, "tail", 1.5);
                                                     auto tempo = makeObject();
                                                     put (tempo, "mode", "steady");
                                                     // Gives 600.0, the highest tempo that is accepted;
                                                     // 601 is refused in BadSavedInputChangesNothing.
                                                     put (tempo, "bpm", 700.0 - 100.0);
                                                     put (c, "tempo", tempo);
                                                 }));
    withMainComponent (
        [&] (MobileLab& lab)
        {
            SavedStorage::choose (lab, run);
            lab.prepareSaved();
            ASSERT_TRUE (lab.statusLabel.getText().startsWith ("Prepared / ")) << lab.statusLabel.getText();
            EXPECT_DOUBLE_EQ (lab.durationSlider.getInterval(), 1.0);
            EXPECT_DOUBLE_EQ (lab.tailSlider.getInterval(), 0.5);
            EXPECT_DOUBLE_EQ (lab.bpmSlider.getInterval(), 1.0);
            EXPECT_DOUBLE_EQ (lab.bpmSlider.getValue(), 600.0);
            EXPECT_EQ (lab.tempoModeBox.getSelectedId(), 1);
            EXPECT_EQ (lab.bpmCaption.getText(), "STEADY TEMPO");
            // A steady tempo is shown as a map with a single point at beat 0, and it does not
            // count as edited.
            EXPECT_EQ (lab.tempoMapEditor.getText(), "0:600");
            EXPECT_FALSE (lab.tempoMapEdited);
            EXPECT_EQ (lab.sourceBox.getSelectedId(), 1);
            // The holder is set even when the test has no inputs, which is why getFile can be
            // called here; the folder itself does not exist.
            EXPECT_EQ (lab.preparedInputs->getFile().exists(), false); // nothing to copy: no folder made
        });
}

// Bad saved input is refused with its message and leaves every control, slot and the previous private
// inputs exactly as they were.
TEST (PrepareSaved, BadSavedInputChangesNothing)
{
    SavedStorage storage;
    using Edit = std::function<void (juce::var&, const SavedRun&)>;
    // One damaged setup. The edit may change the replay in memory, put files into the run, or
    // write replay.json itself; "what" names the case when a check fails.
    struct Case
    {
        const char* what;
        Edit edit;
        juce::String message; // after "Cannot prepare: "; a trailing '*' means "starts with"
    };
    // Holds no state, so the cases below can capture it by copy and keep it inside their
    // std::function.
    const auto setSource = [] (juce::var& c, const char* kind, const juce::String& path)
    {
        auto source = makeObject();
        put (source, "kind", kind);
        put (source, "path", path);
        put (c, "source", source);
    };
    const std::vector<Case> cases = {
        {"gain above 4", [] (juce::var& c, const SavedRun&) { put (settingAt (c, 0), "gain", 4.01); },
         "Invalid gain or MIDI channel in saved slot 1"},
        {"gain as text", [] (juce::var& c, const SavedRun&) { put (settingAt (c, 0), "gain", "loud"); },
         "Invalid gain or MIDI channel in saved slot 1"},
        {"channel 17 in slot 2",
         [] (juce::var& c, const SavedRun&)
         {
             // The message counts slots from 1 while the list counts from 0: the bad channel sits
             // in entry 1 and is reported as slot 2.
             put (c, "instances", 2);
             auto second = makeObject();
             put (second, "midi_channel", 17);
             auto list = *get (c, "instance_settings").getArray();
             list.add (second);
             put (c, "instance_settings", list);
         },
         "Invalid gain or MIDI channel in saved slot 2"},
        {"no instances", [] (juce::var& c, const SavedRun&) { put (c, "instances", 0); },
         "Invalid saved instance count"},
        {"17 instances", [] (juce::var& c, const SavedRun&) { put (c, "instances", 17); },
         "Invalid saved instance count"},
        // Text and truth values are no numbers, whatever they would convert to.
        {"instances as text", [] (juce::var& c, const SavedRun&) { put (c, "instances", "2abc"); },
         "Invalid saved instance count"},
        {"instances as true", [] (juce::var& c, const SavedRun&) { put (c, "instances", true); },
         "Invalid saved instance count"},
        {"channel as text", [] (juce::var& c, const SavedRun&) { put (settingAt (c, 0), "midi_channel", "3"); },
         "Invalid gain or MIDI channel in saved slot 1"},
        {"duration as text", [] (juce::var& c, const SavedRun&) { put (c, "duration", "8"); },
         "Invalid saved duration, release tail or tempo"},
        {"rate as text", [] (juce::var& c, const SavedRun&) { put (c, "sample_rate", "48000"); },
         "Invalid saved sample rate or buffer size"},
        {"automation of a missing slot",
         [] (juce::var& c, const SavedRun&)
         {
             // The basic replay has one instance, number 0, so instance 1 is the first number that
             // names no slot.
             auto change = makeObject();
             put (change, "instance", 1);
             put (c, "parameters", juce::Array<juce::var>{change});
         },
         "Invalid saved automation slot"},
        {"state file gone",
         [] (juce::var& c, const SavedRun&) { put (settingAt (c, 0), "preset_path", "/x/inputs/state-0.bin"); },
         "Missing saved input: state-0.bin"},
        {"state one byte over 16 MiB",
         [] (juce::var& c, const SavedRun& run)
         {
             // The limit is 16 * 1024 * 1024 = 16777216 bytes for a state, and this file has one
             // more. The message gives the bare file name, without the folders of the saved path.
             fileOfSize (run.file ("inputs/state-0.bin"), 16777217);
             put (settingAt (c, 0), "preset_path", "/x/inputs/state-0.bin");
         },
         "Missing or oversized saved input: state-0.bin"},
        {"source one byte over 64 MiB",
         [setSource] (juce::var& c, const SavedRun& run)
         {
             // The limit for a source is 64 * 1024 * 1024 = 67108864 bytes, four times that for a
             // state, and this file is one byte over.
             fileOfSize (run.file ("inputs/big.wav"), 67108865);
             setSource (c, "audio_file", "/x/inputs/big.wav");
         },
         "Missing or oversized saved input: big.wav"},
        {"source without a path", [setSource] (juce::var& c, const SavedRun&) { setSource (c, "midi_file", ""); },
         "Missing saved source file"},
        {"unknown factory sequence",
         [] (juce::var& c, const SavedRun&)
         {
             auto source = makeObject();
             put (source, "kind", "factory");
             put (source, "factory", "no-such-sequence");
             put (c, "source", source);
         },
         "Saved factory MIDI is unavailable: no-such-sequence"},
        {"unknown source kind", [setSource] (juce::var& c, const SavedRun&) { setSource (c, "radio", ""); },
         "Unsupported saved source: radio"},
        {"zero duration", [] (juce::var& c, const SavedRun&) { put (c, "duration", 0.0); },
         "Invalid saved duration, release tail or tempo"},
        {"tail over 30 s", [] (juce::var& c, const SavedRun&) { put (c, "tail", 30.5); },
         "Invalid saved duration, release tail or tempo"},
        {"tempo 601",
         [] (juce::var& c, const SavedRun&)
         {
             // This tempo has no mode, so the range check also applies where the mode is left out.
             auto tempo = makeObject();
             put (tempo, "bpm", 601);
             put (c, "tempo", tempo);
         },
         "Invalid saved duration, release tail or tempo"},
        {"rate 7999", [] (juce::var& c, const SavedRun&) { put (c, "sample_rate", 7999); },
         "Invalid saved sample rate or buffer size"},
        {"buffer 8193", [] (juce::var& c, const SavedRun&) { put (c, "block_size", 8193); },
         "Invalid saved sample rate or buffer size"},
        {"variable tempo that does not parse",
         [] (juce::var& c, const SavedRun&)
         {
             auto tempo = makeObject();
             put (tempo, "mode", "variable");
             auto point = makeObject();
             // Beat -4 at 120 is the point that "-4:120" describes as text. The expected message
             // is the parser's own error for that text, so its wording is not repeated here.
             put (point, "beat", -4);
             put (point, "bpm", 120);
             put (tempo, "points", juce::Array<juce::var>{point});
             put (c, "tempo", tempo);
         },
         tempo::parseText ("-4:120").error},
        {"damaged replay.json",
         [] (juce::var&, const SavedRun& run) { run.file ("replay.json").replaceWithText ("{\"target\": "); },
         "Invalid JSON: *"},
        {"no setup anywhere", [] (juce::var&, const SavedRun& run) { run.file ("replay.json").deleteFile(); },
         "No saved plug-in setup is available"},
    };
    // Guards the tempo case above: if the parser took this text, the message expected there would
    // not be a real refusal.
    ASSERT_FALSE (tempo::parseText ("-4:120").ok);

    // A good prepared test first, so that there are private inputs and controls to keep.
    auto good = savedWithReplay (storage,
                                 edited (basicReplay(),
                                         [] (juce::var& c)
                                         {
                                             // The value that the duration slider has to keep
                                             // through every refused attempt below.
                                             put (c, "duration", 5.0);
                                             put (settingAt (c, 0), "preset_path", "inputs/state-0.bin");
                                         }),
                                 "20260101-000000-good");
    // The state file must be in place before prepareSaved runs, or this good test would itself be
    // refused for a missing input.
    good.file ("inputs").createDirectory();
    good.file ("inputs/state-0.bin").replaceWithText ("kept");

    withMainComponent (
        [&] (MobileLab& lab)
        {
            SavedStorage::choose (lab, good);
            lab.prepareSaved();
            ASSERT_TRUE (lab.statusLabel.getText().startsWith ("Prepared / ")) << lab.statusLabel.getText();
            // An edit made by hand after preparing. A refused attempt that rebuilt the slots would
            // lose it, even if it put the good test's saved values back.
            lab.slots[0].gain = 2.0;
            // Both paths are kept by value, so they can be compared after each attempt with
            // whatever the component then holds.
            const auto keptInputs = lab.preparedInputs->getFile();
            const auto keptState = lab.slots[0].stateFile;

            int index = 0;
            for (const auto& c : cases)
            {
                // Each case gets a fresh run folder so that files from one case cannot reach the
                // next. The index is padded to two digits: case 7 becomes "20260102-000007".
                auto run = storage.makeRun ("20260102-0000" + juce::String (index++).paddedLeft ('0', 2), "offline",
                                            "Diagnostic Synth");
                auto replay = basicReplay();
                // The edit runs before replay.json is written, since it changes the object that
                // goes into the file.
                c.edit (replay, run);
                // The damaged replay.json is already there and must stay as the case wrote it, and
                // the case without a setup must not get one. In the other cases the edited replay
                // is written now.
                if (!run.file ("replay.json").exists() && c.message != "No saved plug-in setup is available" &&
                    !c.message.startsWith ("Invalid JSON"))
                    writeJson (run.file ("replay.json"), replay);
                SavedStorage::choose (lab, run);
                lab.prepareSaved();
                const auto status = lab.statusLabel.getText();
                // The text of a JSON parse error is not fixed here, so for that case the star is
                // dropped and just the beginning of the message is compared.
                if (c.message.endsWith ("*"))
                    EXPECT_TRUE (status.startsWith ("Cannot prepare: " + c.message.dropLastCharacters (1)))
                        << c.what << ": " << status;
                else
                    EXPECT_EQ (status, "Cannot prepare: " + c.message) << c.what;

                // The path alone would not show that the folder still holds its files, so the
                // content of the kept state is read as well. Together they show that the earlier
                // inputs are not dropped until a new test is accepted.
                EXPECT_EQ (lab.preparedInputs->getFile(), keptInputs) << c.what;
                EXPECT_EQ (lab.slots[0].stateFile, keptState) << c.what;
                EXPECT_EQ (keptState.loadFileAsString(), "kept") << c.what;
                EXPECT_DOUBLE_EQ (lab.slots[0].gain, 2.0) << c.what;
                EXPECT_DOUBLE_EQ (lab.durationSlider.getValue(), 5.0) << c.what;
                EXPECT_EQ (lab.instanceCountBox.getSelectedId(), 1) << c.what;
                // The saved test itself is untouched.
                EXPECT_TRUE (run.file ("mobile-report.json").existsAsFile()) << c.what;
            }
        });
}

// A failure after some inputs were copied takes the refused attempt's private folder with it.
TEST (PrepareSaved, RefusedAttemptLeavesNoCopies)
{
    SavedStorage storage;
    // The fresh Uuid makes the content unique, so folders left in the shared temporary directory
    // by other tests or processes are not counted.
    const auto marker = "state " + juce::Uuid().toString();
    auto run = savedWithReplay (storage, edited (basicReplay(),
                                                 [] (juce::var& c)
                                                 {
                                                     // The state is small and valid while the source is
                                                     // too big, so the attempt gets as far as copying
                                                     // before it is refused.
                                                     put (settingAt (c, 0), "preset_path", "inputs/state-0.bin");
                                                     auto source = makeObject();
                                                     put (source, "kind", "audio_file");
                                                     put (source, "path", "inputs/big.wav");
                                                     put (c, "source", source);
                                                 }));
    run.file ("inputs").createDirectory();
    run.file ("inputs/state-0.bin").replaceWithText (marker);
    fileOfSize (run.file ("inputs/big.wav"), 67108865);
    // Counts the folders directly inside the temporary directory whose name begins with "temp_"
    // and which hold a state-0.bin with exactly the marker text.
    const auto copiesOfMarker = [&marker]
    {
        int found = 0;
        for (const auto& dir : juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .findChildFiles (juce::File::findDirectories, false, "temp_*"))
            if (dir.getChildFile ("state-0.bin").existsAsFile() &&
                dir.getChildFile ("state-0.bin").loadFileAsString() == marker)
                ++found;
        return found;
    };
    withMainComponent (
        [&] (MobileLab& lab)
        {
            SavedStorage::choose (lab, run);
            lab.prepareSaved();
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot prepare: Missing or oversized saved input: big.wav");
            EXPECT_EQ (copiesOfMarker(), 0);
            // Nothing was prepared before this attempt, so there are no earlier inputs to keep and
            // the holder stays null.
            EXPECT_EQ (lab.preparedInputs, nullptr);
            EXPECT_EQ (lab.importedAudioFile, juce::File());

            // The same test with a source in bounds prepares, and its copy is the one found.
            fileOfSize (run.file ("inputs/big.wav"), 1024);
            // The run is still the current one, so it can be prepared again without being chosen
            // again.
            lab.prepareSaved();
            // This also backs the count of 0 above: the search does find a private folder when
            // there is one, so 0 means that the copy was removed and not that the search looked in
            // the wrong place.
            EXPECT_EQ (copiesOfMarker(), 1);
            EXPECT_EQ (lab.importedAudioFile.getSize(), 1024);
        });
}

// A null test prepares from its "online" pass; a live-input test without replay.json becomes an
// imported-audio test of its recorded dry signal, and its initial states become slot states.
TEST (PrepareSaved, NullTestAndManifestFallback)
{
    SavedStorage storage;
    auto nullTest = storage.makeRun ("20260101-000001-null", "compare", "Diagnostic Synth");
    // The run folder itself gets no replay.json; the setup is found one level down, in "online".
    nullTest.file ("online").createDirectory();
    writeJson (nullTest.file ("online/replay.json"),
               edited (basicReplay(), [] (juce::var& c) { put (c, "mode", "live"); }));

    auto live = storage.makeRun ("20260101-000002-live", "live", "Diagnostic Synth");
    auto manifest = basicReplay();
    auto source = makeObject();
    put (source, "kind", "live_audio");
    put (manifest, "source", source);
    put (manifest, "mode", "live");
    // The setup is stored as manifest.json and there is no replay.json yet, which is what leads to
    // the recorded dry signal.
    writeJson (live.file ("manifest.json"), manifest);
    live.writeAudio ("dry.wav", tone (256, 48000.0), 48000.0);
    // The number in the name is the slot index, so this file becomes the state of slots[0].
    live.file ("initial-state-0.bin").replaceWithText ("initial");

    withMainComponent (
        [&] (MobileLab& lab)
        {
            SavedStorage::choose (lab, nullTest);
            lab.prepareSaved();
            ASSERT_TRUE (lab.statusLabel.getText().startsWith ("Prepared / ")) << lab.statusLabel.getText();
            // The replay says "live", which alone would give 2. The "compare" mode of the report
            // wins and gives 3.
            EXPECT_EQ (lab.executionBox.getSelectedId(), 3);

            SavedStorage::choose (lab, live);
            lab.prepareSaved();
            ASSERT_TRUE (lab.statusLabel.getText().startsWith ("Prepared / ")) << lab.statusLabel.getText();
            EXPECT_EQ (lab.executionBox.getSelectedId(), 2);
            // 100002 is the same id that a saved audio file gets, although the saved source here
            // was live input.
            EXPECT_EQ (lab.sourceBox.getSelectedId(), 100002);
            EXPECT_EQ (lab.importedAudioFile.getFileName(), "dry.wav");
            EXPECT_EQ (contentsOf (lab.importedAudioFile), contentsOf (live.file ("dry.wav")));
            EXPECT_EQ (lab.slots[0].stateFile.loadFileAsString(), "initial");
            // The routing is filled in with two input channels. Channel numbers count from 0, so
            // the second entry is 1.
            const auto channels = get (lab.preparedRouting, "input_channels");
            ASSERT_EQ (arraySize (channels), 2);
            EXPECT_EQ ((int)element (channels, 1), 1);

            // With a replay.json the same test prepares as live input.
            writeJson (live.file ("replay.json"), manifest);
            // The manifest is unchanged; it is now also stored as replay.json, and that file's
            // presence alone turns the source back into live input.
            lab.prepareSaved();
            EXPECT_EQ (lab.sourceBox.getSelectedId(), 100004);
            // The previous preparation had set dry.wav here, so an empty file shows that the old
            // source was let go.
            EXPECT_EQ (lab.importedAudioFile, juce::File());
        });
}

// "Saved MIDI notes" is added once for a notes source and disabled, not removed, for any other.
TEST (PrepareSaved, SavedNotesItem)
{
    SavedStorage storage;
    auto notes = savedWithReplay (storage,
                                  edited (basicReplay(),
                                          [] (juce::var& c)
                                          {
                                              auto source = makeObject();
                                              put (source, "kind", "notes");
                                              // An empty list of notes is accepted; the kind
                                              // decides which source item is selected.
                                              put (source, "notes", juce::Array<juce::var>{});
                                              put (c, "source", source);
                                          }),
                                  "20260101-000001-notes");
    auto plain = savedWithReplay (storage, basicReplay(), "20260101-000002-plain");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            SavedStorage::choose (lab, notes);
            lab.prepareSaved();
            // The second call is the point of the count below: the item must be found again, not
            // added again.
            lab.prepareSaved();
            const auto texts = itemTexts (lab.sourceBox);
            int notesItems = 0;
            for (const auto& text : texts)
                notesItems += text == "Saved MIDI notes" ? 1 : 0;
            EXPECT_EQ (notesItems, 1);
            EXPECT_EQ (lab.sourceBox.getSelectedId(), 100005);
            EXPECT_TRUE (lab.sourceBox.isItemEnabled (100005));
            // The saved source object is kept in preparedSource, and makeManifest then gives a
            // source of the same kind for the next run.
            EXPECT_EQ (string (lab.preparedSource, "kind", {}), "notes");
            EXPECT_EQ (string (get (lab.makeManifest(), "source"), "kind", {}), "notes");

            SavedStorage::choose (lab, plain);
            lab.prepareSaved();
            EXPECT_TRUE (itemTexts (lab.sourceBox).contains ("Saved MIDI notes"));
            EXPECT_FALSE (lab.sourceBox.isItemEnabled (100005));
            // The kept notes are dropped along with the selection, so they cannot slip into a run
            // of the plain test.
            EXPECT_TRUE (lab.preparedSource.isVoid());
        });
}

// Outside Idle, without a run folder, or on a comparison bundle nothing happens or it is refused.
TEST (PrepareSaved, RefusedWhereItDoesNotApply)
{
    SavedStorage storage;
    auto run = savedWithReplay (storage, basicReplay());
    auto bundle = storage.makeRun ("20260101-000009-Compare", "compare_runs", "A vs B");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            // A known text, so that the checks below can tell a silent return from a refusal with
            // a message.
            lab.statusLabel.setText ("before", juce::dontSendNotification);
            lab.prepareSaved(); // no run folder
            EXPECT_EQ (lab.statusLabel.getText(), "before");
            SavedStorage::choose (lab, run);
            // The state is set directly, without a real run. It goes back to Idle below because
            // the remaining checks need prepareSaved to get past that test.
            lab.runState = MobileLab::RunState::Saving;
            lab.prepareSaved();
            EXPECT_EQ (lab.statusLabel.getText(), "before");
            EXPECT_EQ (lab.preparedInputs, nullptr);
            lab.runState = MobileLab::RunState::Idle;

            SavedStorage::choose (lab, bundle);
            // Called here so that the button reflects the bundle that was just chosen.
            lab.updateEnabled();
            EXPECT_FALSE (lab.prepareSavedButton.isEnabled());
            // Called directly, past the disabled button: the method makes its own check and says
            // why it refuses.
            lab.prepareSaved();
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot prepare: Select a recorded test with a plug-in setup");
        });
}
// Preparing lets go of the edited and the kept warm instances, and a saved plug-in path that exists but
// was not discovered is added to the plug-in paths and scanned.
TEST (PrepareSaved, ReleasesInstancesAndAddsUndiscoveredPlugins)
{
    SavedStorage storage;
    TempFolder outside;
    // An empty folder is enough, because the check is whether the path exists; it holds no plug-in
    // that could load.
    const auto bundle = outside.folder.getChildFile ("Saved Elsewhere.vst3");
    ASSERT_TRUE (bundle.createDirectory());
    // Never created, so the second slot names a plug-in that is gone.
    const auto missing = outside.folder.getChildFile ("Gone.vst3");
    auto replay = edited (basicReplay(),
                          [&] (juce::var& c)
                          {
                              put (c, "instances", 2);
                              put (settingAt (c, 0), "target", bundle.getFullPathName());
                              auto second = makeObject();
                              put (second, "target", missing.getFullPathName());
                              auto list = *get (c, "instance_settings").getArray();
                              list.add (second);
                              put (c, "instance_settings", list);
                          });
    auto run = storage.makeRun ("20260101-000001-a", "offline", "Saved Elsewhere");
    writeJson (run.file ("replay.json"), replay);
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.liveProcessor = std::make_unique<TestProcessor>();
            lab.liveTarget = "builtin:synth";
            // The kept instances are spread over three lists, with one entry in each for the same
            // instance. They have to be emptied together, or targets and ids would be left for
            // processors that no longer exist.
            lab.retainedProcessors.push_back (std::make_unique<TestProcessor>());
            lab.retainedTargets.add ("builtin:synth");
            lab.retainedInstanceIds.add (1);

            SavedStorage::choose (lab, run);
            lab.prepareSaved();
            // A plug-in that is gone does not stop the preparation; the slot keeps its path.
            ASSERT_TRUE (lab.statusLabel.getText().startsWith ("Prepared / ")) << lab.statusLabel.getText();
            EXPECT_EQ (lab.liveProcessor, nullptr);
            EXPECT_TRUE (lab.liveTarget.isEmpty());
            EXPECT_TRUE (lab.retainedProcessors.empty());
            EXPECT_TRUE (lab.retainedTargets.isEmpty());
            EXPECT_TRUE (lab.retainedInstanceIds.isEmpty());
            // The list holds the existing bundle and not the missing path, which would have
            // nothing to scan.
            EXPECT_EQ (lab.customPluginPaths, juce::StringArray (bundle.getFullPathName()));
            EXPECT_EQ (lab.slots[0].target, bundle.getFullPathName());
            // The missing path still stays in the slot as its target, so the saved setup is not
            // changed to another plug-in without notice.
            EXPECT_EQ (lab.slots[1].target, missing.getFullPathName());
            EXPECT_EQ (lab.slotTarget (0), bundle.getFullPathName());

            lab.prepareSaved(); // already known: added once
            EXPECT_EQ (lab.customPluginPaths.size(), 1);
        });
}
} // namespace lab::test
