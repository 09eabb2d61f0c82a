// A task span on a telemetry trace: opening records Queued and Started,
// closing records Completed, or Cancelled when an exception is unwinding
// through it. An empty trace pointer makes a scope that records nothing.
// A Scope belongs to the thread that opened it; only the trace is shared.
#pragma once

#include "telemetry/TestTrace.h"

#include <cstdint>
#include <memory>

namespace lab::telemetry
{

class Scope final
{
public:
    // Opens a new task: a new id, Queued, then Started.
    Scope (std::shared_ptr<TestTrace> trace, const char* name);
    // Runs a split task queued elsewhere (see queue): records Started for the
    // given id. An id of 0 (nothing was queued) records nothing.
    Scope (std::shared_ptr<TestTrace> trace, const char* name, uint64_t queuedTaskId);
    ~Scope();

    // The submitting half of a split task: a new id and its Queued record on
    // the calling thread; 0 when there is no trace.
    static uint64_t queue (const std::shared_ptr<TestTrace>& trace, const char* name) noexcept;

    std::shared_ptr<TestTrace> trace; // may be empty
    const char* name = nullptr;       // static literal
    uint64_t taskId = 0;              // 0 until a record is made
    int uncaughtAtOpen = 0;           // std::uncaught_exceptions() at opening

private:
    JUCE_DECLARE_NON_COPYABLE (Scope)
};

} // namespace lab::telemetry
