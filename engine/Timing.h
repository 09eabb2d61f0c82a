// One timing record per processing call of a pass.
//
// Plain record written by the processing thread into lab::Engine::timings (reserved in advance) and
// read by the save worker after the pass is done.
#pragma once

#include <array>
#include <cstdint>

namespace lab
{

struct Timing
{
    static constexpr int maxInstances = 16;

    std::int64_t sample = 0;                       // frameCursor at the start of the call
    int frames = 0;                                // frames of the call
    double callbackMs = 0.0;                       // wall time of the call
    double arrivalGapMs = 0.0;                     // time since the previous call started; 0 for the first
    std::array<double, maxInstances> instanceMs{}; // time in each instance's processing; 0 past the count
};

} // namespace lab
