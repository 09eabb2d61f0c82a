// MobileLab: the configuration of the active saved test, with its inputs pointed at the frozen copies, and
// replaying it as a new run. Message thread.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "engine/StorageTree.h"
#include "run/SavedNumbers.h"

#include <cstdint>
#include <limits>

namespace lab
{
juce::var MobileLab::savedReplayConfig (bool allowManifestFallback) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto mode = string (activeReport, "mode", "offline");
    require (mode == "offline" || mode == "live" || mode == "compare", "Select a recorded test with a plug-in setup");
    const auto passFolder = mode == "compare" ? runFolder.getChildFile ("online") : runFolder;
    // A file of the saved test is used only as a regular file inside the run folder, never through a
    // link (which could name a private file elsewhere) and never a FIFO (whose reading waits for ever).
    const auto isSavedFile = [this] (const juce::File& file)
    { return StorageTree::isRegularFileInside (file, runFolder, std::numeric_limits<std::int64_t>::max()); };
    const auto replayFile = passFolder.getChildFile ("replay.json");
    const bool haveReplay = isSavedFile (replayFile);

    // Saved documents are outside input: only a bare name inside the saved test is used, never a path of
    // their own, so nothing outside the run folder is read.
    const auto resolve = [&] (juce::var& object, const juce::String& key)
    {
        const auto value = string (object, key, {}).replaceCharacter ('\\', '/');
        if (value.isEmpty())
            return;
        const auto name = value.fromLastOccurrenceOf ("/", false, false);
        require (name.isNotEmpty() && name != "." && name != ".." && !name.containsChar (':'),
                 "Invalid saved input filename");
        const auto dir = ("/" + value).upToLastOccurrenceOf ("/", false, false);
        juce::File candidate;
        if (dir.isEmpty())
            candidate = passFolder.getChildFile (name);
        else if (dir.endsWith ("/inputs"))
            candidate = runFolder.getChildFile ("inputs").getChildFile (name);
        else if (dir.endsWith ("/" + passFolder.getFileName()) || haveReplay)
            candidate = passFolder.getChildFile (name);
        require (candidate != juce::File() && isSavedFile (candidate), "Missing saved input: " + name);
        put (object, key, candidate.getFullPathName());
    };

    juce::var config;
    if (!allowManifestFallback || haveReplay)
    {
        require (haveReplay, "File not found: " + replayFile.getFullPathName());
        config = readJson (replayFile);
    }
    else
    {
        if (isSavedFile (passFolder.getChildFile ("manifest.json")))
            config = readJson (passFolder.getChildFile ("manifest.json"));
        else if (isSavedFile (runFolder.getChildFile ("manifest.json")))
            config = readJson (runFolder.getChildFile ("manifest.json"));
        else
            config = get (activeReport, "manifest").clone();
        require (isObject (config) && (config.hasProperty ("target") || config.hasProperty ("instance_settings")),
                 "No saved plug-in setup is available");
        int count = 0;
        require (savedWholeNumber (config, "instances", 1.0, 1, slotCount, count), "Invalid saved instance count");
        auto settings = get (config, "instance_settings");
        juce::Array<juce::var> list;
        if (settings.isArray())
            list = *settings.getArray();
        while (list.size() < count)
            list.add (makeObject());
        for (int i = 0; i < list.size(); ++i)
        {
            const auto state = passFolder.getChildFile ("initial-state-" + juce::String (i) + ".bin");
            if (isSavedFile (state) && isObject (list.getReference (i)))
                put (list.getReference (i), "preset_path", state.getFullPathName());
        }
        put (config, "instance_settings", juce::var (list));
        const auto dry = passFolder.getChildFile ("dry.wav");
        if (string (get (config, "source"), "kind", {}) == "live_audio" && isSavedFile (dry))
            useDryRecordingAsInput (config, dry, true);
    }
    require (isObject (config), "No saved plug-in setup is available");
    put (config, "mode", mode);
    // The saved pass's instances are not the new run's: its pass records its own.
    config.getDynamicObject()->removeProperty ("instance_lifecycle");
    auto source = get (config, "source");
    const auto kind = string (source, "kind", {});
    if (isObject (source) && (kind == "audio_file" || kind == "midi_file"))
        resolve (source, "path");
    const auto settings = get (config, "instance_settings");
    if (settings.isArray())
        for (auto& element : *settings.getArray())
            if (isObject (element))
                resolve (element, "preset_path");
    return config;
}

void MobileLab::replaySaved()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle || !runFolder.isDirectory())
        return;
    try
    {
        auto config = savedReplayConfig (false);
        // replay.json is outside input: its count is checked before anything changes
        (void)Engine::instanceCount (config);
        put (config, "start_mode", startModeBox.getSelectedId() == 2 ? "warm" : "cold");
        stopLivePlayback();
        pluginWindow.reset();
        liveProcessor.reset();
        liveTarget.clear();
        requestRun (config, true);
    }
    catch (const std::exception& e)
    {
        statusLabel.setText (juce::String ("Cannot replay: ") + e.what(), juce::dontSendNotification);
    }
}
} // namespace lab
