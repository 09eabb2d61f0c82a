#pragma once

// The number checks every analysis shares: a usable sample rate, a finite JSON number, and a
// double written as JSON only when it is finite. Pure functions: any thread.

#include <juce_core/juce_core.h>

namespace lab::mobile_analysis
{

// A sample rate the analyses can use: a finite number above 0.
bool usableRate (double rate) noexcept;

// A JSON number (an integer or a double, never a boolean) whose value is finite.
bool isFiniteNumber (const juce::var& value);

// x as a JSON number when it is finite, else null.
juce::var finiteOrNull (double x);

} // namespace lab::mobile_analysis
