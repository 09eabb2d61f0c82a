// Process and thread statistics of this host process for the telemetry
// sampler, and the thread identity every trace record carries.
// currentThreadId: any thread (a thread-local read after the first call).
// captureSample, setUtilityQualityOfService: any thread; they read /proc and
// may allocate, so never call them on the audio thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lab::performance
{

// The system's 64-bit id of the calling thread (the kernel thread id, as in
// /proc/self/task), or 0 when it cannot be read.
uint64_t currentThreadId() noexcept;

// A new sample object of the current process: CPU time, resident memory and
// up to 256 threads, with fixed keys in a fixed order.
juce::var captureSample();

// Lowers the calling thread to the background "utility" class: nice 10 for
// this thread only. Returns false when the system refused.
bool setUtilityQualityOfService() noexcept;

} // namespace lab::performance
