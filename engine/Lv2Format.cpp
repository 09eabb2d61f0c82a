/*
 * Resolves plug-in names through a table that is built on the first lookup and dropped at each
 * search, so the next lookup reads the folders again. The two methods share that table and the
 * growing list of searched folders.
 */
#include "engine/Lv2Format.h"

namespace lab
{
juce::String Lv2Format::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (names == nullptr)
    {
        // A copy, so the default locations join this table without entering the member.
        auto folders = searchedFolders;
        const auto defaults = getDefaultLocationsToSearch();
        for (int i = 0; i < defaults.getNumPaths(); ++i)
            folders.addIfNotAlreadyThere (defaults[i]);
        names = std::make_unique<Lv2PluginNames> (folders);
    }
    const auto name = names->nameOf (fileOrIdentifier);
    return name.isNotEmpty() ? name : fileOrIdentifier;
}

juce::StringArray Lv2Format::searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch, bool recursive,
                                                    bool allowPluginsWhichRequireAsynchronousInstantiation)
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (int i = 0; i < directoriesToSearch.getNumPaths(); ++i)
        searchedFolders.addIfNotAlreadyThere (directoriesToSearch[i]);
    names.reset(); // bundles may have been added or removed since the names were read
    return juce::LV2PluginFormat::searchPathsForPlugins (directoriesToSearch, recursive,
                                                         allowPluginsWhichRequireAsynchronousInstantiation);
}
} // namespace lab
