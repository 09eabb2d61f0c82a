// MobileLab: the run manifest built from the setup controls, and two readers of any manifest.
#include "app/MobileLab.h"
#include "engine/Engine.h"
#include "engine/FactoryMidi.h"
#include "engine/Json.h"
#include "engine/TempoText.h"

namespace lab
{
namespace
{
// Copying a juce::var that holds an object or array copies only a reference, so both would share
// one object. clone copies the nested contents too, which lets makeManifest write into its copy,
// as it does with "instance", without changing the slot or prepared value it came from.
juce::var deepCopy (const juce::var& value)
{
    return value.clone();
}

// Any mode id other than 2 gives a steady tempo, including 0, which a combo box returns when
// nothing is selected. In variable mode the map text must parse; otherwise it is refused with the
// parser's own message and no tempo object is returned.
juce::var tempoObject (juce::ComboBox& modeBox, juce::TextEditor& mapEditor, juce::Slider& bpmSlider)
{
    auto tempo = makeObject();
    if (modeBox.getSelectedId() != 2)
    {
        put (tempo, "mode", "steady");
        put (tempo, "bpm", bpmSlider.getValue());
        return tempo;
    }
    const auto parsed = tempo::parseText (mapEditor.getText());
    require (parsed.ok, parsed.error);
    put (tempo, "mode", "variable");
    // The single "bpm" value of a variable tempo comes from the map only when the map starts
    // exactly at beat 0. Points at beats 0 and 8 with 90 and 120 bpm give 90; a map whose first
    // point is at beat 4 gives the slider value. The empty test must come first because front() on
    // an empty list is undefined.
    const bool firstAtZero = !parsed.points.empty() && parsed.points.front().beat == 0.0;
    put (tempo, "bpm", firstAtZero ? parsed.points.front().bpm : bpmSlider.getValue());
    juce::Array<juce::var> points;
    for (const auto& point : parsed.points)
    {
        auto entry = makeObject();
        put (entry, "beat", point.beat);
        put (entry, "bpm", point.bpm);
        put (entry, "curve", point.ramp ? "linear" : "step");
        points.add (entry);
    }
    put (tempo, "points", points);
    return tempo;
}
} // namespace

// Reads the controls and slots, so it has to run on the message thread. Objects taken from slots
// and prepared values are cloned, so the finished manifest keeps its contents when those are
// edited later.
juce::var MobileLab::makeManifest()
{
    JUCE_ASSERT_MESSAGE_THREAD
    syncProgrammaticTarget();
    // This count indexes slots in both loops below, so it is clamped first: an empty selection has
    // id 0 and gives one instance, and an id of 20 would give 16.
    const int instances =
        instanceCountBox.getSelectedId() > 0 ? juce::jlimit (1, 16, instanceCountBox.getSelectedId()) : 1;

    auto manifest = makeObject();
    put (manifest, "schema_version", 1);
    // The first slot's target also stands at the top level, where passTargets falls back to it for
    // an instance whose settings name no target.
    put (manifest, "target", slotTarget (0));
    put (manifest, "start_mode", startModeBox.getSelectedId() == 2 ? "warm" : "cold");
    const int execution = executionBox.getSelectedId();
    put (manifest, "mode", execution == 3 ? "compare" : (execution == 2 ? "live" : "offline"));
    put (manifest, "instances", instances);
    put (manifest, "topology", routingBox.getSelectedId() == 2 ? "serial" : "parallel");
    put (manifest, "duration", durationSlider.getValue());
    put (manifest, "tail", tailSlider.getValue());
    put (manifest, "sample_rate", sampleRateBox.getSelectedId());
    put (manifest, "block_size", blockSizeBox.getSelectedId());
    put (manifest, "monitor", monitorToggle.getToggleState());
    put (manifest, "capture", "master");
    if (isObject (preparedRouting))
        put (manifest, "routing", deepCopy (preparedRouting));
    auto telemetry = makeObject();
    put (telemetry, "enabled", telemetryToggle.getToggleState());
    put (manifest, "telemetry", telemetry);
    put (manifest, "tempo", tempoObject (tempoModeBox, tempoMapEditor, bpmSlider));

    auto source = makeObject();
    const int sourceId = sourceBox.getSelectedId();
    const auto& entries = factory_midi::allEntries();
    // Factory ids start at 1 because a combo box keeps 0 for no selection, so id 3 picks
    // entries[2]. The range test keeps that index valid and lets larger ids fall through to the
    // other kinds of source.
    if (sourceId >= 1 && sourceId <= static_cast<int> (entries.size()))
    {
        put (source, "kind", "factory");
        put (source, "factory", entries[static_cast<size_t> (sourceId - 1)].id);
    }
    else if (sourceId == 100002)
    {
        put (source, "kind", "audio_file");
        // With no file chosen the kind stays "audio_file" and the path is empty; it does not turn
        // into "none".
        put (source, "path", importedAudioFile == juce::File() ? juce::String() : importedAudioFile.getFullPathName());
    }
    else if (sourceId == 100003)
    {
        put (source, "kind", "midi_file");
        put (source, "path", importedMidiFile == juce::File() ? juce::String() : importedMidiFile.getFullPathName());
    }
    else if (sourceId == 100004)
        put (source, "kind", "live_audio");
    else if (sourceId == 100005 && isObject (preparedSource))
        source = deepCopy (preparedSource);
    else
        put (source, "kind", "none");
    // Stored after the branches because a prepared source replaces the whole object. Stored
    // earlier, the manifest would still hold the first, empty one.
    put (manifest, "source", source);

    // Flattens the automation of the instances in use into one list, in slot order and then in
    // each slot's own order. Slots beyond the count add nothing.
    juce::Array<juce::var> scheduled;
    for (int i = 0; i < instances; ++i)
        for (const auto& change : slots[static_cast<size_t> (i)].automation)
        {
            auto copy = deepCopy (change);
            if (auto* object = copy.getDynamicObject())
            {
                const auto previous = object->getProperty ("instance");
                if (previous.isObject() || previous.isArray())
                    object->removeProperty ("instance");
            }
            // The owning slot decides the index, whatever the change carried before: one taken
            // from slots[2] is scheduled for instance 2.
            put (copy, "instance", i);
            scheduled.add (copy);
        }
    if (!scheduled.isEmpty())
        put (manifest, "parameters", scheduled);

    // One entry per instance, in index order. passTargets looks entries up by position, so none
    // may be skipped or moved.
    juce::Array<juce::var> settings;
    for (int i = 0; i < instances; ++i)
    {
        const auto& slot = slots[static_cast<size_t> (i)];
        auto entry = makeObject();
        put (entry, "target", slotTarget (i));
        put (entry, "gain", juce::jlimit (0.0, 4.0, slot.gain));
        put (entry, "midi_channel", juce::jlimit (0, 16, slot.midiChannel));
        if (isObject (slot.parameters))
            put (entry, "parameters", deepCopy (slot.parameters));
        // The path is recorded only if the file exists at this moment; a preset that was moved or
        // deleted leaves the entry without "preset_path".
        if (slot.stateFile != juce::File() && slot.stateFile.existsAsFile())
            put (entry, "preset_path", slot.stateFile.getFullPathName());
        settings.add (entry);
    }
    put (manifest, "instance_settings", settings);
    return manifest;
}

// The result keeps instance order and duplicates, since startPass compares whole lists to decide
// whether retained processors fit the next pass.
juce::StringArray MobileLab::passTargets (const juce::var& manifest) const
{
    // Runs before validate, on any manifest: a count of none or less lists no target, and anything a
    // pass could not hold is refused before it sizes the list.
    const auto count = number (manifest, "instances", 1.0) < 1.0 ? 0 : Engine::instanceCount (manifest);
    const auto settings = get (manifest, "instance_settings");
    const auto fallback = string (manifest, "target", {});
    juce::StringArray targets;
    // With three instances, settings for two of them naming A and B, and a top-level target of A,
    // the list is A, B, A.
    for (int i = 0; i < count; ++i)
        targets.add (settings.isArray() && i < settings.size() ? string (settings[i], "target", fallback) : fallback);
    return targets;
}

// Tries three places in turn: the instance settings, a "targets" array, then the single target. A
// later place is read only if the earlier ones gave no name, and "Plug-in" is the last resort.
juce::String MobileLab::configPluginDisplayName (const juce::var& manifest) const
{
    juce::StringArray names;
    auto offer = [&] (const juce::String& rawTarget)
    {
        const auto target = rawTarget.trim();
        if (target.isEmpty())
            return;
        // Duplicates are dropped by display name rather than by target, so instances showing
        // Reverb, Reverb and Delay become "Reverb + Delay".
        const auto name = targetDisplayName (target);
        if (name.isNotEmpty() && !names.contains (name))
            names.add (name);
    };
    const auto settings = get (manifest, "instance_settings");
    if (settings.isArray())
        for (const auto& entry : *settings.getArray())
            offer (string (entry, "target", {}));
    if (names.isEmpty())
    {
        const auto targets = get (manifest, "targets");
        if (targets.isArray())
            for (const auto& entry : *targets.getArray())
                offer (entry.toString());
    }
    if (names.isEmpty())
        offer (string (manifest, "target", {}));
    return names.isEmpty() ? juce::String ("Plug-in") : names.joinIntoString (" + ");
}
} // namespace lab
