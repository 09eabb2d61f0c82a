#pragma once

// FFT caches lent by a graph document to its spectrogram and frequency tile
// renders: one cache per worker slot, fetched under the bank's mutex so that
// several renders of one document may share it. Any thread.

#include "analysis/FftCache.h"

#include <mutex>
#include <vector>

namespace lab::mobile_analysis::detail
{

class FftBank final
{
public:
    explicit FftBank (int cacheCount);

    FftBank (const FftBank&) = delete;
    FftBank& operator= (const FftBank&) = delete;

    int cacheCount() const noexcept { return static_cast<int> (caches.size()); }

    // The transform of the slot's cache (slot clamped to the caches held).
    // The lock covers only the lookup; the transform runs without it.
    juce::dsp::FFT& get (int slot, int order);

    std::mutex mutex;
    std::vector<FftCache> caches;
};

} // namespace lab::mobile_analysis::detail
