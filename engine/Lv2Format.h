#pragma once

#include "engine/Lv2PluginNames.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lab
{
// The framework's LV2 format, naming each plug-in by the name its bundle declares: the framework's
// own format gives the URI as the name. The URI stays the identifier. Names come from the folders
// the format searches (its default locations and every folder searched since), read again after a
// search. Message thread, like every plug-in format.
class Lv2Format final : public juce::LV2PluginFormat
{
public:
    // The declared name, or the identifier itself (the framework's answer) when there is none.
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;

    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch, bool recursive,
                                             bool allowPluginsWhichRequireAsynchronousInstantiation) override;

private:
    juce::Array<juce::File> searchedFolders;
    std::unique_ptr<Lv2PluginNames> names; // made on the first name asked after a search
};
} // namespace lab
