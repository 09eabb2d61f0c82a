#pragma once

// juce::dsp::FFT objects by order, made on first use and kept for the cache's
// life. No lock of its own: one cache serves one worker slot at a time.

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <unordered_map>

namespace lab::mobile_analysis::detail
{

class FftCache final
{
public:
    FftCache() = default;
    FftCache (FftCache&&) noexcept = default;
    FftCache& operator= (FftCache&&) noexcept = default;

    // The transform of 2^order points.
    juce::dsp::FFT& get (int order);

private:
    std::array<std::unique_ptr<juce::dsp::FFT>, 20> byOrder;
    std::unordered_map<int, std::unique_ptr<juce::dsp::FFT>> others;
};

} // namespace lab::mobile_analysis::detail
