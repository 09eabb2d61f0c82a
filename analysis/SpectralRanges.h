#pragma once

// Ties analysis frames to output columns: column-aligned frame ranges for
// parallel tasks, and the lookup that fills columns no frame fell into.
// Pure functions; any thread.

#include <cstdint>
#include <functional>
#include <vector>

namespace lab::mobile_analysis
{

// How one output column is filled from two columns that hold frames.
struct TimeLookupEntry final
{
    int lowerColumn = 0;
    int upperColumn = 0;
    double fraction = 0.0; // 0 to 1, weight of upperColumn
};

// columnSample[c]: sample of the frame that filled column c, or -1. Empty
// result when no interpolation is needed (all or no columns filled).
std::vector<TimeLookupEntry> buildSpectrogramTimeLookup (const std::vector<int>& columnSample, int span, int columns);

namespace detail
{

// A run of analysis frames [begin, end) handed to one task.
struct WindowRange final
{
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// Contiguous ranges covering every frame once; no column is split between two.
std::vector<WindowRange> splitWindowRangesByColumn (std::int64_t frameCount, int parts,
                                                    const std::function<std::int64_t (std::int64_t)>& columnOf);

} // namespace detail
} // namespace lab::mobile_analysis
