#include "telemetry/CpuPercent.h"

#include <cmath>

namespace lab::telemetry::detail
{

namespace
{
bool finiteNumber (const juce::var& v, double& out)
{
    if (!(v.isInt() || v.isInt64() || v.isDouble()))
        return false;

    out = static_cast<double> (v);
    return std::isfinite (out);
}
} // namespace

juce::var cpuPercent (const juce::var& previous, const juce::var& current, double intervalMs)
{
    double before = 0.0, now = 0.0;

    if (!finiteNumber (previous, before) || !finiteNumber (current, now))
        return {};

    if (!std::isfinite (intervalMs) || intervalMs < 1.0 || before > now)
        return {};

    const double percent = (now - before) * 100000.0 / intervalMs;
    return std::isfinite (percent) ? juce::var (percent) : juce::var();
}

} // namespace lab::telemetry::detail
