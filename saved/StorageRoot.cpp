/*
 * Finds the storage root from the environment or the application-data folder, and guards the way
 * down from it by refusing linked child folders and accepting only regular files inside a saved
 * test.
 */
#include "saved/StorageRoot.h"

#include "engine/Json.h"
#include "engine/StorageTree.h"

#include <cstdint>
#include <limits>

#include <sys/stat.h>

namespace lab
{
juce::File mobileStorageRoot()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("KELP_MOBILE_STORAGE", {});
    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto primary = appData.getChildFile ("KELP");
    const auto legacy = appData.getChildFile ("KELP-MobilePreview");
    return !primary.exists() && legacy.isDirectory() ? legacy : primary;
}

juce::File storageFolder (const juce::File& root, const juce::String& name)
{
    const auto folder = root.getChildFile (name);
    struct stat info
    {
    };
    // lstat examines the link itself, where stat would follow it. When it fails, as for a folder
    // not made yet, the path is returned so that the caller can create it.
    require (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISLNK (info.st_mode),
             "Storage folder '" + name + "' is a link and is not used");
    return folder;
}

bool holdsSavedFile (const juce::File& folder, const juce::String& path)
{
    return StorageTree::isRegularFileInside (folder.getChildFile (path), folder,
                                             std::numeric_limits<std::int64_t>::max());
}
} // namespace lab
