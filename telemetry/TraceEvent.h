// One record of the telemetry trace's preallocated event array, and the
// clock every trace time is taken from. Plain data: any thread may fill a
// record it claimed; records are read only after the trace has closed.
#pragma once

#include <chrono>
#include <cstdint>

namespace lab::telemetry
{

// Kind of a trace record; 0 to 3 are the lifecycle of one task id.
enum TraceEventKind : int32_t
{
    Queued = 0,    // handed to the thread that will run it
    Started = 1,   // began to run
    Completed = 2, // ended normally
    Cancelled = 3, // ended because an exception left it
    Instant = 4,   // a point event
    Span = 5       // a complete span with a duration
};

struct TraceEvent final
{
    const char* name = nullptr; // static literal, never copied or freed
    int64_t ts = 0;             // steady microseconds of the event or span start
    int64_t dur = 0;            // span duration in microseconds, else 0
    uint64_t tid = 0;           // system thread id of the writer
    uint64_t taskId = 0;        // lifecycle task id, 0 for instants and spans
    int32_t argument = 0;       // meaning fixed by the span's name
    int32_t kind = 0;           // TraceEventKind
    bool valid = false;         // set last by the writer
};

// Steady clock in whole microseconds (nanoseconds / 1000, truncated). Any thread.
inline int64_t steadyMicros() noexcept
{
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return static_cast<int64_t> (ns / 1000);
}

} // namespace lab::telemetry
