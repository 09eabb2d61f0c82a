// Numbers read from a saved or imported document (manifest.json, replay.json, mobile-report.json) are
// outside input: each is checked as a finite double inside its range before it becomes an integer,
// because casting 1e300 or an infinity is undefined and a huge count would size a loop. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{
// True, with the number truncated toward zero in result, when the object's number under key (fallback
// when absent) is finite and its truncation lies in low to high; false and result unchanged otherwise.
bool savedWholeNumber (const juce::var& object, const juce::String& key, double fallback, int low, int high,
                       int& result);
} // namespace lab
