#pragma once

// Two double lanes for sums of two channels side by side (left and right, mid and side). Each
// lane does exactly the scalar operations of its channel, so two independent running sums
// overlap without changing any figure. Plain values: any thread.

#include <cstdint>
#include <limits>

namespace lab::mobile_analysis::detail
{
typedef double Lanes __attribute__ ((vector_size (16)));

/** abs() of each lane. */
inline Lanes magnitude (Lanes x) noexcept
{
    typedef int64_t Bits __attribute__ ((vector_size (16)));
    const Bits noSign = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()};
    return reinterpret_cast<Lanes> (reinterpret_cast<Bits> (x) & noSign);
}

/** std::max (a, b) of each lane. */
inline Lanes larger (Lanes a, Lanes b) noexcept
{
    return a < b ? b : a;
}

/** True when every sample of data[from, to) is at most limit in size, never for NaN (a null
    pointer reads as silence). */
inline bool allWithin (const float* data, int from, int to, float limit) noexcept
{
    if (data == nullptr)
        return true;
    int within = 1;
    for (int i = from; i < to; ++i)
        within &= static_cast<int> ((data[i] < 0.0f ? -data[i] : data[i]) <= limit); // false for NaN
    return within != 0;
}

/** True when every sample of data[from, to) is finite (a null pointer reads as silence). */
inline bool allFinite (const float* data, int from, int to) noexcept
{
    return allWithin (data, from, to, std::numeric_limits<float>::max());
}

/** True when every sample of data[0, count) is finite. */
inline bool allFinite (const float* data, int count) noexcept
{
    return allFinite (data, 0, count);
}
} // namespace lab::mobile_analysis::detail
