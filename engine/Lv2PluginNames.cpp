/*
 * Loads plug-in descriptions into a private lilv world once, in the constructor, and answers later
 * lookups from it. The folder option has to be set before the load. If the world cannot be created
 * or no folder is usable, lookups simply give an empty name.
 */
#include "engine/Lv2PluginNames.h"

#include "engine/Utf8Check.h"

#include <lilv/lilv.h>

#include <cstring>

namespace lab
{
struct Lv2PluginNames::World
{
    LilvWorld* const lilv = lilv_world_new();

    ~World()
    {
        if (lilv != nullptr)
            lilv_world_free (lilv);
    }
};

Lv2PluginNames::Lv2PluginNames (const juce::Array<juce::File>& folders) : world (std::make_unique<World>())
{
    if (world->lilv == nullptr)
        return;

    juce::StringArray usable;
    for (const auto& folder : folders)
    {
        const auto path = folder.getFullPathName();
        if (path.isNotEmpty() && !path.containsAnyOf (":$") && !usable.contains (path))
            usable.add (path);
    }
    // The option would stay unset here, so nothing is loaded.
    if (usable.isEmpty())
        return;

    // lilv reads its folders from this option, never from the environment, once it is set.
    LilvNode* const path = lilv_new_string (world->lilv, usable.joinIntoString (":").toRawUTF8());
    lilv_world_set_option (world->lilv, LILV_OPTION_LV2_PATH, path);
    lilv_node_free (path);
    lilv_world_load_all (world->lilv);
}

// Defined here because unique_ptr needs the complete World to delete it.
Lv2PluginNames::~Lv2PluginNames() = default;

juce::String Lv2PluginNames::nameOf (const juce::String& uri) const
{
    if (world->lilv == nullptr || uri.isEmpty())
        return {};

    LilvNode* const node = lilv_new_uri (world->lilv, uri.toRawUTF8());
    if (node == nullptr)
        return {};

    juce::String result;
    // The plug-in belongs to the world and is not freed, unlike the name and the URI node.
    if (const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world->lilv), node))
    {
        if (LilvNode* const name = lilv_plugin_get_name (plugin))
        {
            if (lilv_node_is_string (name))
                result = checkedName (lilv_node_as_string (name));
            lilv_node_free (name);
        }
    }
    lilv_node_free (node);
    return result;
}

juce::String Lv2PluginNames::checkedName (const char* utf8)
{
    if (utf8 == nullptr)
        return {};

    // Looks at one byte over the limit at most: 1024 passes, and anything longer gives 1025 and is
    // refused.
    const auto bytes = strnlen (utf8, maxNameBytes + 1);
    if (bytes > maxNameBytes || !Utf8Check::isValid (utf8, bytes))
        return {};

    juce::String shown;
    for (auto c : juce::String::fromUTF8 (utf8, static_cast<int> (bytes)))
        shown << juce::String::charToString (c < 0x20 || (c >= 0x7f && c < 0xa0) ? juce::juce_wchar (' ') : c);
    // The second trim removes a blank left at the end by the cut.
    return shown.trim().substring (0, maxNameCharacters).trim();
}
} // namespace lab
