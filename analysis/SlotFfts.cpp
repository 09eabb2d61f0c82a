/*
 * Forwards each lookup to the shared bank when one was given, and otherwise serves it from a cache
 * owned by this object.
 */
#include "analysis/SlotFfts.h"

#include <algorithm>

namespace lab::mobile_analysis::detail
{

SlotFfts::SlotFfts (FftBank* bankToUse, int slots) : bank (bankToUse)
{
    if (bank == nullptr)
        own.resize (static_cast<size_t> (std::max (slots, 1)));
}

juce::dsp::FFT& SlotFfts::get (int slot, int order)
{
    if (bank != nullptr)
        return bank->get (slot, order);

    // Slots past either end share the first or last cache.
    const int index = std::clamp (slot, 0, static_cast<int> (own.size()) - 1);
    return own[static_cast<size_t> (index)].get (order);
}

} // namespace lab::mobile_analysis::detail
