#pragma once

// The FFT source of one render's worker slots. Used by the render's own
// threads; the bank (when given) is shared and locked per lookup.

#include "analysis/FftBank.h"

#include <vector>

namespace lab::mobile_analysis::detail
{

// One FFT source per render: the bank's caches when a bank is given, else the
// render's own caches, one per worker slot.
class SlotFfts final
{
public:
    SlotFfts (FftBank* bankToUse, int slots);

    juce::dsp::FFT& get (int slot, int order);

private:
    FftBank* bank = nullptr;
    std::vector<FftCache> own;
};

} // namespace lab::mobile_analysis::detail
