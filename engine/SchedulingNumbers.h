// Number conversions shared by the engine's MIDI and automation scheduling. Any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace lab::scheduling
{

// llround that saturates instead of overflowing, so an absurd position can never wrap to a small
// or negative sample (NaN gives the lowest value, which every window check drops).
inline std::int64_t roundToSample (double value) noexcept
{
    constexpr double limit = 9.2e18;
    if (std::isnan (value) || value <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    return std::llround (value);
}

// Truncates toward zero; values no int can hold become INT_MIN, which every range check refuses.
inline int truncated (double value) noexcept
{
    if (!(std::abs (value) < 2147483647.0))
        return std::numeric_limits<int>::min();
    return static_cast<int> (value);
}

} // namespace lab::scheduling
