// CPU percentage of one logical CPU between two cumulative CPU-second
// readings. Pure function; any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab::telemetry::detail
{

// (current - previous) x 100000 / intervalMs as a double var, or void when
// either reading is not a finite number, the interval is below 1 ms or not
// finite, the counter went backwards, or the result is not finite.
juce::var cpuPercent (const juce::var& previous, const juce::var& current, double intervalMs);

} // namespace lab::telemetry::detail
