#pragma once

#include <functional>

// The test binaries run the JUCE message loop on the main thread and the tests on another
// thread (TestMain.cpp). Work that must happen on the message thread (plug-in loading,
// components) goes through onMessageThread, which waits for it and rethrows its exception.
namespace lab::test
{
void onMessageThread (const std::function<void()>& work);

// Runs the message loop's pending work for roughly the given time, from the test thread:
// lets posted messages and timers fire before the test looks at their effects.
void pumpMessages (int milliseconds);
} // namespace lab::test
