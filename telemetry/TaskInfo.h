// Linux readers of process and thread statistics (from getrusage, /proc and
// the scheduler calls) in the shape the telemetry sampler expects: a basic,
// an identifier and an extended information query per thread.
// Any thread except the audio thread (they read files and may allocate).
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lab::performance::detail
{

struct ThreadBasicInfo final
{
    double cpuSeconds = 0.0; // user plus system CPU time
    bool cpuValid = false;   // cpuSeconds was read
    int runState = 0;        // 1 running, 2 stopped, 3 waiting, 4 uninterruptible, 5 halted, 0 unknown
    int policy = 0;          // scheduling policy number (SCHED_OTHER 0, SCHED_BATCH 3, ...)
};

struct ThreadExtendedInfo final
{
    juce::String name;       // the kernel's thread name (comm)
    int priority = 0;        // base priority: the thread's nice value
    int currentPriority = 0; // the kernel's current priority of the thread
};

// User plus system CPU seconds of the whole process.
bool processCpuSeconds (double& seconds) noexcept;
// Resident set size of the process in bytes (VmRSS).
bool residentBytes (int64_t& bytes) noexcept;
// CPU time, run state and policy of one thread of this process.
bool threadBasicInfo (int tid, ThreadBasicInfo& info) noexcept;
// The 64-bit system id of a listed thread.
bool threadIdentifier (int tid, uint64_t& id) noexcept;
// Name and priorities of one thread of this process.
bool threadExtendedInfo (int tid, ThreadExtendedInfo& info);
// Maps a /proc state letter to the run-state numbers above.
int runStateFromLetter (char letter) noexcept;

} // namespace lab::performance::detail
