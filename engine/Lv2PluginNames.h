#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lab
{
// The names LV2 plug-ins declare (doap:name), read from the Turtle data of the bundles in a set of
// folders through the framework's own lilv. Only data files are read, no plug-in binary is loaded.
// The framework's LV2 format names every plug-in by its URI; this gives discovery the real names.
// Names are outside data: nameOf returns only text that checkedName accepts.
// Message thread (it serves a plug-in format).
class Lv2PluginNames final
{
public:
    // Longest name kept, in characters; longer ones are cut.
    static constexpr int maxNameCharacters = 100;
    // Longest declared name looked at, in bytes; a longer one counts as no name.
    static constexpr size_t maxNameBytes = 1024;

    // Reads the bundles of every folder (the parent folders of bundles, as LV2 paths list them).
    // A folder whose path holds ':' or '$' is skipped: lilv would split or expand it.
    explicit Lv2PluginNames (const juce::Array<juce::File>& folders);
    ~Lv2PluginNames();

    // The checked name the plug-in with this URI declares; empty when it is unknown or has none.
    juce::String nameOf (const juce::String& uri) const;

    // A declared name as shown: valid UTF-8 of at most maxNameBytes, control characters turned into
    // blanks, trimmed and cut to maxNameCharacters; empty for anything else. Any thread.
    static juce::String checkedName (const char* utf8);

private:
    struct World;
    std::unique_ptr<World> world;

    JUCE_DECLARE_NON_COPYABLE (Lv2PluginNames)
};
} // namespace lab
