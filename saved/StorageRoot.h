// Where everything kept between runs lives. Reads the environment on every call; any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{
// KELP_MOBILE_STORAGE when absolute, else "KELP" in the application-data folder (or an existing
// legacy "KELP-MobilePreview" directory while nothing named "KELP" exists). Nothing is created.
juce::File mobileStorageRoot();

// The root's own folder of that name ("runs", "recycled", "imports", "exports"). A link there is never
// followed: it throws "Storage folder '<name>' is a link and is not used", so nothing is listed from,
// written to, moved into or deleted from wherever it points. Nothing is created.
juce::File storageFolder (const juce::File& root, const juce::String& name);

// True when the saved test's folder holds path (relative, '/' separated) as a regular file reached
// with no link on the way: the only way a file of a saved test is opened, read or copied.
bool holdsSavedFile (const juce::File& folder, const juce::String& path);
} // namespace lab
