// Saved run folders written straight to disk under a private storage root, in the layout the run
// controller leaves (mobile-report.json, replay.json, inputs/, output.wav beside midi-timeline.json),
// so the saved-test actions can be driven without running a test first. Message thread or any.
#pragma once

#include "engine/Engine.h"
#include "tests/run/RunTestSupport.h"

#include <filesystem>

namespace lab::test
{
// A stereo tone of the given length, or silence when level is 0.
inline juce::AudioBuffer<float> tone (int frames, double rate, float level = 0.25f, int channels = 2)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, level * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));
    return buffer;
}

// Makes a file of exactly `bytes` bytes (sparse, so large ones cost nothing).
inline void fileOfSize (const juce::File& file, juce::int64 bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ({});
    std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t)bytes);
}

struct SavedRun
{
    juce::File folder;
    juce::var report;

    juce::File file (const juce::String& relative) const { return folder.getChildFile (relative); }

    // Writes a recording (32-bit float WAV) at a path inside the run folder.
    void writeAudio (const juce::String& relative, const juce::AudioBuffer<float>& audio, double rate) const
    {
        file (relative).getParentDirectory().createDirectory();
        Engine::writeFloatWav (file (relative), audio, audio.getNumSamples(), rate);
    }

    void writeReport() const { writeJson (file ("mobile-report.json"), report); }
};

// A storage root holding saved runs.
struct SavedStorage : TemporaryStorage
{
    // A saved run named `name` in "runs" whose report has the mode and plug-in name; no other files.
    SavedRun makeRun (const juce::String& name, const juce::String& mode, const juce::String& plugin) const
    {
        SavedRun run;
        run.folder = root.getChildFile ("runs").getChildFile (name);
        run.folder.createDirectory();
        run.report = makeObject();
        put (run.report, "schema_version", 1);
        put (run.report, "mode", mode);
        put (run.report, "status", "measured");
        put (run.report, "plugin_name", plugin);
        run.writeReport();
        return run;
    }

    // Makes the run active as choosing it in the saved list does.
    static void choose (MobileLab& lab, const SavedRun& run)
    {
        lab.runFolder = run.folder;
        lab.activeReport = readJson (run.file ("mobile-report.json"));
    }
};

// A plain replay configuration: one Diagnostic Synth on the factory sequence for 1 s.
inline juce::var basicReplay()
{
    auto config = makeObject();
    put (config, "schema_version", 1);
    put (config, "target", "builtin:synth");
    put (config, "mode", "offline");
    put (config, "instances", 1);
    put (config, "duration", 1.0);
    put (config, "tail", 0.5);
    auto source = makeObject();
    put (source, "kind", "factory");
    put (source, "factory", factory_midi::allEntries().front().id);
    put (config, "source", source);
    auto settings = juce::Array<juce::var>();
    auto first = makeObject();
    put (first, "target", "builtin:synth");
    put (first, "gain", 1.0);
    put (first, "midi_channel", 0);
    settings.add (first);
    put (config, "instance_settings", settings);
    return config;
}

// Lets `edit` change a deep copy of the configuration (objects nested in it included).
template <typename Edit> juce::var edited (const juce::var& config, Edit&& edit)
{
    auto copy = config.clone();
    edit (copy);
    return copy;
}

inline juce::var& settingAt (juce::var& config, int index)
{
    return config.getDynamicObject()->getProperty ("instance_settings").getArray()->getReference (index);
}

inline juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace lab::test
