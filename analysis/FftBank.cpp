/*
 * Lends transforms from a fixed set of caches, never fewer than one, holding the mutex only while
 * a transform is found or built.
 */
#include "analysis/FftBank.h"

#include <algorithm>

namespace lab::mobile_analysis::detail
{

FftBank::FftBank (int cacheCount) : caches (static_cast<size_t> (std::max (cacheCount, 1))) {}

juce::dsp::FFT& FftBank::get (int slot, int order)
{
    const int index = std::clamp (slot, 0, static_cast<int> (caches.size()) - 1);
    std::lock_guard<std::mutex> lock (mutex);
    return caches[static_cast<size_t> (index)].get (order);
}

} // namespace lab::mobile_analysis::detail
