/*
 * Appends the LXVST_PATH folders to the framework's own VST2 search path, skipping those already
 * listed.
 */
#include "engine/LinuxVstFormat.h"

namespace lab
{
juce::FileSearchPath LinuxVstFormat::getDefaultLocationsToSearch()
{
    auto paths = juce::VSTPluginFormat::getDefaultLocationsToSearch();
    const auto lxvst =
        juce::SystemStats::getEnvironmentVariable ("LXVST_PATH", "~/.lxvst:/usr/local/lib/lxvst:/usr/lib/lxvst");
    // FileSearchPath separates folders with semicolons, so the colon-separated list is converted
    // first.
    const juce::FileSearchPath extra (lxvst.replace (":", ";"));

    for (int i = 0; i < extra.getNumPaths(); ++i)
        paths.addIfNotAlreadyThere (extra[i]);

    return paths;
}
} // namespace lab
