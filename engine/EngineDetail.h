// Small helpers shared by the engine's sources (any thread unless noted).
//
// Values that the engine needs as integers are checked as doubles first, so that infinities, NaN and
// huge values are refused instead of being cast (which is undefined behaviour).
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>

namespace lab::engine_detail
{

// True when value is finite and its truncation toward zero lies in [low, high]; stores the result.
inline bool truncatedInRange (double value, std::int64_t low, std::int64_t high, std::int64_t& result) noexcept
{
    if (!std::isfinite (value))
        return false;
    const double whole = std::trunc (value);
    if (whole < static_cast<double> (low) || whole > static_cast<double> (high))
        return false;
    result = static_cast<std::int64_t> (whole);
    return true;
}

inline bool truncatedInRange (double value, int low, int high, int& result) noexcept
{
    std::int64_t wide = 0;
    if (!truncatedInRange (value, static_cast<std::int64_t> (low), static_cast<std::int64_t> (high), wide))
        return false;
    result = static_cast<int> (wide);
    return true;
}

// Steady clock in milliseconds as a double; never 0 in practice (the clock counts from boot).
double steadyMilliseconds() noexcept;

// Creates the target's folder and writes the bytes through lab::AtomicFile, so the file under its
// final name is complete or the earlier one. Not for the processing thread.
bool replaceFileWith (const juce::File& target, const juce::MemoryBlock& data);

} // namespace lab::engine_detail
