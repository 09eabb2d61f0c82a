#pragma once

#include <juce_core/juce_core.h>

// Temporary folders and scratch files for the test binaries; any thread.
namespace lab::test
{
// A fresh folder under the temporary directory, named prefix plus a unique id, removed with all it
// holds when the object goes.
struct TempFolder
{
    explicit TempFolder (const juce::String& prefix = "kelp-test-")
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (prefix + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

// The file of the given name in a fixed folder under the temporary directory, made if missing and
// kept between runs.
inline juce::File scratchFile (const juce::String& folderName, const juce::String& name)
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (folderName);
    dir.createDirectory();
    return dir.getChildFile (name);
}
} // namespace lab::test
