/*
 * Finds or builds the transform of an order, using an array for orders 0 to 19 and a map for
 * others, so references stay valid as entries are added.
 */
#include "analysis/FftCache.h"

namespace lab::mobile_analysis::detail
{

juce::dsp::FFT& FftCache::get (int order)
{
    if (order >= 0 && order < static_cast<int> (byOrder.size()))
    {
        auto& slot = byOrder[static_cast<size_t> (order)];
        if (slot == nullptr)
            slot = std::make_unique<juce::dsp::FFT> (order);
        return *slot;
    }

    auto& slot = others[order];
    if (slot == nullptr)
        slot = std::make_unique<juce::dsp::FFT> (order);
    return *slot;
}

} // namespace lab::mobile_analysis::detail
