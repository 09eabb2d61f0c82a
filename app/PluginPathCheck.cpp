/*
 * Accepts a path when the format itself does, or when an LV2 format is given a bundle folder.
 */
#include "app/PluginPathCheck.h"

#include "engine/Lv2Manifest.h"

namespace lab
{
bool formatMightHoldPlugin (juce::AudioPluginFormat& format, const juce::String& path)
{
    if (format.fileMightContainThisPluginType (path))
        return true;
    // The absolute-path test runs before the juce::File is built, because that class expects a
    // full path.
    return format.getName() == "LV2" && juce::File::isAbsolutePath (path) && Lv2Manifest::isBundle (juce::File (path));
}
} // namespace lab
