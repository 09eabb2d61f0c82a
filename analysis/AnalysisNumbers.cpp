/*
 * Rejects numbers that cannot be used and turns one-pass sums into a correlation, giving null or
 * an empty result instead of NaN.
 */
#include "analysis/AnalysisNumbers.h"

#include "engine/Json.h"

#include <algorithm>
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

std::optional<double> correlationFromSums (const PairSums& sums)
{
    // The negated test also turns away a NaN count.
    if (!(sums.n > 0.0))
        return std::nullopt;
    const double meanL = sums.l / sums.n;
    const double meanR = sums.r / sums.n;
    // Rounding can leave a constant channel slightly below zero here, and the square root would
    // then give NaN.
    const double varL = std::max (sums.l2 / sums.n - meanL * meanL, 0.0);
    const double varR = std::max (sums.r2 / sums.n - meanR * meanR, 0.0);
    const double d = std::sqrt (varL * varR);
    if (!(d > 1e-15))
        return std::nullopt;
    return std::clamp ((sums.lr / sums.n - meanL * meanR) / d, -1.0, 1.0);
}

} // namespace lab::mobile_analysis
