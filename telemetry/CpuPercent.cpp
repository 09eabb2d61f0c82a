/*
 * Turns two CPU-second readings into a percentage, or a void var when they cannot give one.
 */
#include "telemetry/CpuPercent.h"

#include "engine/Json.h"

#include <cmath>

namespace lab::telemetry::detail
{

juce::var cpuPercent (const juce::var& previous, const juce::var& current, double intervalMs)
{
    if (!isFiniteJsonNumber (previous) || !isFiniteJsonNumber (current))
        return {};

    const double before = static_cast<double> (previous), now = static_cast<double> (current);

    if (!std::isfinite (intervalMs) || intervalMs < 1.0 || before > now)
        return {};

    // 100000 is 1000 ms per second times 100 percent: 0.25 s more over 500 ms gives 50, and
    // several busy threads can pass 100.
    const double percent = (now - before) * 100000.0 / intervalMs;
    return std::isfinite (percent) ? juce::var (percent) : juce::var();
}

} // namespace lab::telemetry::detail
