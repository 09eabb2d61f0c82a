#include "analysis/AnalysisNumbers.h"

#include "engine/Json.h"

#include <cmath>

namespace lab::mobile_analysis
{

bool usableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}

bool isFiniteNumber (const juce::var& value)
{
    return isFiniteJsonNumber (value);
}

juce::var finiteOrNull (double x)
{
    return std::isfinite (x) ? juce::var (x) : juce::var();
}

} // namespace lab::mobile_analysis
