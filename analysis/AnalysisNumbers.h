#pragma once

// The number checks every analysis shares: a usable sample rate, a finite JSON number, a double
// written as JSON only when it is finite, and the correlation of raw pair sums. Pure functions:
// any thread.

#include <juce_core/juce_core.h>

#include <optional>

namespace lab::mobile_analysis
{

// A sample rate the analyses can use: a finite number above 0.
bool usableRate (double rate) noexcept;

// A JSON number (an integer or a double, never a boolean) whose value is finite.
bool isFiniteNumber (const juce::var& value);

// x as a JSON number when it is finite, else null.
juce::var finiteOrNull (double x);

// Raw sums of n (left, right) pairs, as the one-pass readers gather them.
struct PairSums final
{
    double n = 0.0;                      // pairs summed
    double l = 0.0, r = 0.0;             // sums of the values
    double l2 = 0.0, r2 = 0.0, lr = 0.0; // sums of the squares and of the products
};

// The Pearson correlation of the pairs, clamped to -1..1; none when there are no pairs or the
// product of the two standard deviations is at most 1e-15 (a silent or constant channel).
std::optional<double> correlationFromSums (const PairSums& sums);

} // namespace lab::mobile_analysis
