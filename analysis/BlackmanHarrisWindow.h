#pragma once

// Periodic 4-term Blackman-Harris windows, built once per length and shared
// for the life of the process. Safe to call from any thread.

#include <memory>
#include <vector>

namespace lab::mobile_analysis::detail
{

struct BlackmanHarrisWindow final
{
    int length = 0;            // number of points
    double sum = 0.0;          // sum of the float values, for amplitude normalisation
    std::vector<float> values; // length values
};

// Null for length <= 0; the same object for every call with one length.
std::shared_ptr<const BlackmanHarrisWindow> cachedBlackmanHarrisWindow (int length);

} // namespace lab::mobile_analysis::detail
