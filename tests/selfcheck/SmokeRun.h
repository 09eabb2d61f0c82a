#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>

// Starts the built KELP program with --smoke-<mode> under the test display, with a private storage
// root, and collects what it prints and returns. Test thread only (it waits for the process).
namespace lab::test
{
struct SmokeResult
{
    int exitCode = -1;
    juce::StringArray outLines; // non-empty lines of standard output
    juce::String err;           // standard error without library chatter (stderr.txt has all)
    juce::File root;            // holds the storage root "store" and the captured output
    juce::File store;           // KELP_MOBILE_STORAGE of the run

    // The lines of standard output that hold a JSON object.
    juce::StringArray jsonLines() const;
    // The run folders the program left in its storage root.
    juce::Array<juce::File> runFolders() const;
    // Removes the root with everything the run wrote.
    void remove() const { root.deleteRecursively(); }
};

// prepare runs on the storage root (already created) before the program starts; environment adds
// variables to the program's environment.
SmokeResult runSmoke (const juce::String& mode, const std::function<void (const juce::File& store)>& prepare = {},
                      const juce::StringPairArray& environment = {});

// Makes a checks folder unusable for a failure case: with an empty name the folder itself becomes a
// file, otherwise the named entry inside it becomes a directory (so writing that file fails).
void blockInFolder (const juce::File& folder, const juce::String& name);

// A check's folder made unusable (see blockInFolder) and the message the check then prints.
struct BlockedFolderCase
{
    const char* blocked;   // the entry made a directory; empty: the folder itself is a file
    const char* errorText; // the check's message on standard error
};

// Runs the mode with the store's folder blocked as the case says.
SmokeResult runBlocked (const juce::String& mode, const juce::String& folder, const BlockedFolderCase& c);

// A check that failed: return value 1, no JSON line, and a line of standard error ending in errorText.
::testing::AssertionResult failedWith (const SmokeResult& r, const juce::String& errorText);

// True when a display for the program's window is set.
bool haveDisplay();

// The PNG image in the file, or an invalid image.
juce::Image loadPng (const juce::File& file);
} // namespace lab::test
