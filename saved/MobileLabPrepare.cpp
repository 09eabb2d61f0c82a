// MobileLab: loading the setup of the active saved test back into the controls and the sixteen slots,
// with its inputs copied into a private folder first, so the next run freezes copies that cannot change
// under it. Message thread.
#include "app/MobileLab.h"
#include "engine/FactoryMidi.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/RegularFileCopy.h"
#include "engine/StorageTree.h"
#include "engine/TempoText.h"
#include "run/SavedNumbers.h"

#include <cmath>
#include <utility>

namespace lab
{
namespace
{
// A saved number as the tempo map writes it: "2" rather than "2.0".
juce::String numberText (const juce::var& value)
{
    // Only one trailing ".0" is cut, so "120.0" becomes "120" while "92.5" passes unchanged.
    auto text = value.toString();
    if (text.endsWith (".0"))
        text = text.dropLastCharacters (2);
    return text;
}

// True when value lies a whole number of steps above start.
bool onStepGrid (double value, double start, double step)
{
    // The tolerance counts in steps, not in the value's own unit, so it absorbs floating-point
    // noise from the division. With start 1 and step 1, 8 gives 7 steps and passes, while 12.5
    // gives 11.5 and fails.
    const double steps = (value - start) / step;
    return std::abs (steps - std::round (steps)) <= 1e-10;
}

// Gives the slider a range holding the value, then the value, without notification.
void showSaved (juce::Slider& slider, double low, double high, double step, double value)
{
    // The range comes first because a JUCE slider clamps and snaps a value to the range it has at
    // that moment; the other order could alter the saved value.
    slider.setRange (low, high, step);
    slider.setValue (value, juce::dontSendNotification);
}

// Selecting an id that the box does not hold would leave it without a selection, so a saved number
// that is not among the stock choices is first added as its own item. The number itself serves as
// the item id, which JUCE requires to be non-zero.
void selectOrAdd (juce::ComboBox& box, int id, const juce::String& suffix)
{
    bool present = false;
    for (int i = 0; i < box.getNumItems() && !present; ++i)
        present = box.getItemId (i) == id;
    if (!present)
        box.addItem (juce::String (id) + suffix, id);
    box.setSelectedId (id, juce::dontSendNotification);
}
} // namespace

// Whatever can be refused is read into locals first (working, inputs, the two file copies,
// mapText), and only then are members and controls overwritten from them. Keep new checks in the
// first part. Nothing happens unless the run state is Idle and a saved test is active, and an
// exception ends as text in the status label.
void MobileLab::prepareSaved()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle || !runFolder.isDirectory())
        return;
    try
    {
        // Phase 1: read and check everything; nothing visible changes, and a failure takes the new
        // inputs folder (and every copy in it) with it.
        const auto config = savedReplayConfig (true);
        const auto reportManifest = get (activeReport, "manifest");

        int count = 0;
        // A missing count means 1. The checked count later bounds both slot loops and the
        // automation index.
        require (savedWholeNumber (config, "instances", 1.0, 1, slotCount, count), "Invalid saved instance count");

        // TemporaryFile only picks an unused name here. The folder is made by the first copy, so a
        // test without file inputs creates none.
        auto inputs = std::make_unique<juce::TemporaryFile>();
        const auto folder = inputs->getFile();
        // Every input lies in the saved test (the configuration points only there): it is copied only
        // as a regular file inside the run folder, never through a link nor from a FIFO, and the copy
        // counts only when every byte reached the disk.
        const auto copySavedInput =
            [&folder, savedTest = runFolder] (const juce::String& path, const juce::String& name, juce::int64 limit)
        {
            // JUCE does not accept a relative path in this constructor, so such a path becomes an
            // empty File and is refused by the next check.
            const auto source = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
            require (StorageTree::isRegularFileInside (source, savedTest, limit),
                     "Missing or oversized saved input: " + path.fromLastOccurrenceOf ("/", false, false));
            const auto copy = folder.getChildFile (name);
            // createDirectory also succeeds when the folder exists, so each copy can call it
            // without knowing whether it is the first.
            require (folder.createDirectory().wasOk() && folder.isDirectory() &&
                         RegularFileCopy::copy (source, copy, limit),
                     "Cannot copy saved input: " + name);
            return copy;
        };

        const auto topTarget = string (config, "target", "builtin:synth");
        // Built apart from slots, so that a bad entry halfway through leaves the present setup
        // untouched. Slots past the saved count also start with the top-level target.
        std::array<InstanceSlot, slotCount> working;
        for (auto& slot : working)
            slot.target = topTarget;
        // The count check above is the rule; every write into the slots checks its index again.
        const auto workingSlot = [&working] (double index) -> InstanceSlot&
        {
            require (index >= 0.0 && index < static_cast<double> (working.size()), "Invalid saved instance count");
            return working[static_cast<size_t> (index)];
        };

        const auto settings = get (config, "instance_settings");
        for (int i = 0; i < count; ++i)
        {
            const auto entry = element (settings, i);
            auto& slot = workingSlot (i);
            // An entry without a target of its own takes the top-level one.
            slot.target = string (entry, "target", topTarget);
            slot.ownTarget = i != 0;
            // Gain is fetched as a raw var because a var holding text converts to a double without
            // complaint; isJsonNumber can then reject it.
            const auto gain = get (entry, "gain", 1.0);
            const double channel = number (entry, "midi_channel", 0.0);
            require (isJsonNumber (gain) && static_cast<double> (gain) >= 0.0 && static_cast<double> (gain) <= 4.0 &&
                         channel >= 0.0 && channel < 17.0,
                     "Invalid gain or MIDI channel in saved slot " + juce::String (i + 1));
            slot.gain = static_cast<double> (gain);
            // The bound of 17 is exclusive and the cast cuts the fraction, so 16.5 is accepted as
            // 16 and the result stays within 0 to 16.
            slot.midiChannel = static_cast<int> (channel);
            // A var shares its object by reference, so without the deep clone an edit in the slot
            // would also change config.
            slot.parameters = get (entry, "parameters").clone();
            const auto preset = string (entry, "preset_path", {});
            // The slot index in the copy's name keeps two presets with the same file name from
            // overwriting each other in the one inputs folder.
            if (preset.isNotEmpty())
                slot.stateFile = copySavedInput (preset, "state-" + juce::String (i) + ".bin",
                                                 static_cast<juce::int64> (maxStateBytes));
        }

        // Saved automation is one flat list for the whole test; each change is handed to the slot
        // named by its "instance", or to slot 0 when it names none.
        const auto automation = get (config, "parameters");
        for (int k = 0; k < arraySize (automation); ++k)
        {
            const auto change = element (automation, k);
            const double slotValue = number (change, "instance", 0.0);
            // Tighter than the check in workingSlot, which knows only the array size: with 2 saved
            // instances, index 5 would fit the array but belongs to no instance in use.
            require (slotValue >= 0.0 && slotValue < count, "Invalid saved automation slot");
            workingSlot (slotValue).automation.add (change.clone());
        }

        const auto source = get (config, "source");
        const auto kind = string (source, "kind", "factory");
        // Zero means not found, as combo box ids start at 1. Factory entries use their list
        // position plus one, so the entry at index 2 has id 3, and the other kinds use fixed ids
        // from 100001 up.
        int sourceId = 0;
        juce::File audioCopy, midiCopy;
        if (kind == "factory")
        {
            const auto factory = string (source, "factory", "envelope");
            const auto& entries = factory_midi::allEntries();
            for (size_t i = 0; i < entries.size() && sourceId == 0; ++i)
                if (entries[i].id == factory)
                    sourceId = static_cast<int> (i) + 1;
            require (sourceId != 0, "Saved factory MIDI is unavailable: " + factory);
        }
        else if (kind == "audio_file" || kind == "midi_file")
        {
            const auto path = string (source, "path", {});
            require (path.isNotEmpty(), "Missing saved source file");
            const auto copy = copySavedInput (path, path.fromLastOccurrenceOf ("/", false, false), maxSourceFileBytes);
            (kind == "audio_file" ? audioCopy : midiCopy) = copy;
            sourceId = kind == "audio_file" ? 100002 : 100003;
        }
        else if (kind == "live_audio")
            sourceId = 100004;
        else if (kind == "notes")
            sourceId = 100005;
        else if (kind == "none")
            sourceId = 100001;
        else
            require (false, "Unsupported saved source: " + kind);

        const auto tempo = get (config, "tempo");
        const bool variable = string (tempo, "mode", "steady") == "variable";
        const double bpm = number (tempo, "bpm", 120.0);
        const double duration = number (config, "duration", 8.0);
        const double tail = number (config, "tail", 1.0);
        // Written as what must hold, so that NaN, which fails every comparison, is refused too.
        require (duration > 0.0 && duration <= 300.0 && tail >= 0.0 && tail <= 30.0 && bpm >= 10.0 && bpm <= 600.0,
                 "Invalid saved duration, release tail or tempo");

        juce::StringArray mapLines;
        const auto points = get (tempo, "points");
        for (int k = 0; k < arraySize (points); ++k)
        {
            const auto point = element (points, k);
            // One line per point, with ">" marking a linear curve: beat 4.0 at 90.0 bpm, linear,
            // becomes "4:90>".
            mapLines.add (numberText (get (point, "beat")) + ":" + numberText (get (point, "bpm")) +
                          (string (point, "curve", {}) == "linear" ? ">" : ""));
        }
        // Without points the editor still gets a usable map of one line: a saved bpm of 120.0
        // gives "0:120".
        if (mapLines.isEmpty())
            mapLines.add ("0:" + numberText (get (tempo, "bpm", 120.0)));
        const auto mapText = mapLines.joinIntoString ("\n");
        if (variable)
        {
            // The rebuilt text goes through the parser now, so a bad variable map is refused
            // before any control changes.
            const auto parsed = tempo::parseText (mapText);
            require (parsed.ok, parsed.error);
        }

        // The values in the report's manifest win over the configured ones, and the last defaults
        // are 48000 and 256.
        const double rateValue = number (reportManifest, "sample_rate", number (config, "sample_rate", 48000.0));
        const double blockValue = number (reportManifest, "block_size", number (config, "block_size", 256.0));
        // The upper bounds are exclusive because the casts below cut fractions: 8192.5 passes and
        // becomes 8192.
        require (rateValue >= 8000.0 && rateValue < 768001.0 && blockValue >= 16.0 && blockValue < 8193.0,
                 "Invalid saved sample rate or buffer size");
        const int sampleRate = static_cast<int> (rateValue);
        const int blockSize = static_cast<int> (blockValue);

        // Phase 2: apply, in order.
        stopLivePlayback();
        stopPlayback();
        // Done while slots still holds the old setup, before the new array is moved in.
        closeEditedInstance();
        discardRetained();

        bool added = false;
        for (int i = 0; i < count; ++i)
        {
            const auto target = workingSlot (i).target;
            bool discovered = false;
            for (const auto& entry : targetEntries)
                discovered = discovered || entry.id == target;
            // Skips a target that is already listed, is no absolute path (such as
            // "builtin:synth"), is gone from disk or was added before. The last test also covers
            // two slots sharing one plug-in, which is then added once.
            if (discovered || !juce::File::isAbsolutePath (target) || !juce::File (target).exists() ||
                customPluginPaths.contains (target))
                continue;
            customPluginPaths.add (target);
            added = true;
        }
        // One scan after the loop serves all added paths.
        if (added)
            scanTargets();

        slots = std::move (working); // a moved MemoryBlock is not copied: JUCE memcpys from null when empty
        activeSlot = 0;
        // Comes after the slots are replaced, so no slot still names a state file in the old
        // folder when it is deleted.
        preparedInputs = std::move (inputs); // deletes the previous inputs folder with its contents
        importedAudioFile = audioCopy;
        importedMidiFile = midiCopy;
        preparedRouting = get (config, "routing").clone();
        // Kept for notes alone, since that source has no file and no factory entry to be found by;
        // for other kinds it is emptied.
        preparedSource = kind == "notes" ? source.clone() : juce::var();

        bool haveNotesItem = false;
        for (int i = 0; i < sourceBox.getNumItems() && !haveNotesItem; ++i)
            haveNotesItem = sourceBox.getItemId (i) == 100005;
        if (kind == "notes" && !haveNotesItem)
            sourceBox.addItem ("Saved MIDI notes", 100005);
        // Once added, the notes item stays in the list. It is disabled when the prepared test has
        // another kind of source, as preparedSource is then empty.
        if (kind == "notes" || haveNotesItem)
            sourceBox.setItemEnabled (100005, kind == "notes");
        sourceBox.setSelectedId (sourceId, juce::dontSendNotification);

        instanceCountBox.setSelectedId (count, juce::dontSendNotification);
        // Cleared before the filter is applied, so that an old search does not hide the target of
        // the prepared slot.
        searchEditor.setText ({}, false);
        applyTargetFilter();

        const auto mode = string (config, "mode", "offline");
        // The mode was checked and written by savedReplayConfig, so id 1 here stands for
        // "offline".
        executionBox.setSelectedId (mode == "compare" ? 3 : (mode == "live" ? 2 : 1), juce::dontSendNotification);
        startModeBox.setSelectedId (string (config, "start_mode", {}) == "warm" ? 2 : 1, juce::dontSendNotification);
        routingBox.setSelectedId (string (config, "topology", {}) == "serial" ? 2 : 1, juce::dontSendNotification);

        // The range stretches to take in the saved value: 0.5 lowers the start to 0.5 and 90
        // raises the end to 90. A value off the grid gets interval 0, which turns snapping off;
        // with step 1 a saved 12.5 would become 13.
        const double durationStart = juce::jmin (1.0, duration);
        showSaved (durationSlider, durationStart, juce::jmax (60.0, duration),
                   onStepGrid (duration, durationStart, 1.0) ? 1.0 : 0.0, duration);
        // For example, 0.75 is off the half-second grid and would snap to 1.0, so it gets interval
        // 0.
        showSaved (tailSlider, 0.0, juce::jmax (5.0, tail), onStepGrid (tail, 0.0, 0.5) ? 0.5 : 0.0, tail);
        // The earlier check keeps bpm within 10 to 600, so these limits come out as 10 and 600 and
        // only the step varies: 92.5 gets 0.
        const double bpmStart = juce::jmin (10.0, bpm);
        showSaved (bpmSlider, bpmStart, juce::jmax (600.0, bpm), onStepGrid (bpm, bpmStart, 1.0) ? 1.0 : 0.0, bpm);

        tempoModeBox.setSelectedId (variable ? 2 : 1, juce::dontSendNotification);
        bpmCaption.setText (variable ? "INITIAL TEMPO (BEAT 0)" : "STEADY TEMPO", juce::dontSendNotification);
        tempoMapEditor.setText (mapText, false);
        tempoMapEdited = variable;
        tempoPresetBox.setSelectedId (1, juce::dontSendNotification);
        refreshTempoSummary();

        // An unlisted rate such as 44056 appears as "44056 Hz" rather than being rounded to a
        // stock one.
        selectOrAdd (sampleRateBox, sampleRate, " Hz");
        selectOrAdd (blockSizeBox, blockSize, " frames");

        monitorToggle.setToggleState (static_cast<bool> (get (config, "monitor", true)), juce::dontSendNotification);
        telemetryToggle.setToggleState (static_cast<bool> (get (get (config, "telemetry"), "enabled", true)),
                                        juce::dontSendNotification);

        selectInstanceSlot (0);

        viewTab = ViewTab::Prepare;
        // Before a first layout the stored bounds are empty, so the component's own bounds are
        // used instead.
        const bool laidOut = layoutBounds.getWidth() > 0 && layoutBounds.getHeight() > 0;
        layoutWithin (laidOut ? layoutBounds : getLocalBounds());
        mainViewport.setViewPosition (0, 0);

        statusLabel.setText ("Prepared / " + pluginDisplayNameFromReport (activeReport, "Plug-in") +
                                 " / edit the setup, then run",
                             juce::dontSendNotification);
    }
    catch (const std::exception& e)
    {
        statusLabel.setText (juce::String ("Cannot prepare: ") + e.what(), juce::dontSendNotification);
    }
}
} // namespace lab
