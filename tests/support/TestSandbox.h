// The private folder every test program runs in: TestMain.cpp points KELP_MOBILE_STORAGE and HOME (and the
// XDG folders) into it before the first test, puts them back there around every test, and removes it at exit,
// so no test can reach the storage root or home of the user who runs the suite. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab::test
{
struct TestSandbox
{
    juce::File folder;        // fresh folder under the temporary directory, removed at exit
    juce::File home;          // HOME of every test
    juce::File storage;       // KELP_MOBILE_STORAGE of every test
    juce::String callersHome; // HOME the program was started with (never used by a test)
};

const TestSandbox& testSandbox();
} // namespace lab::test
