/*
 * Turns an object's lifetime into records that share one task id. A constructor either takes a
 * fresh id or adopts one that queue handed out on the submitting side, and the destructor closes
 * that same id. With a null trace nothing is recorded.
 */
#include "telemetry/Scope.h"

#include "telemetry/Performance.h"

#include <exception>
#include <utility>

namespace lab::telemetry
{

Scope::Scope (std::shared_ptr<TestTrace> t, const char* n)
    : trace (std::move (t)), name (n), taskId (0), uncaughtAtOpen (std::uncaught_exceptions())
{
    if (trace == nullptr)
        return;

    const auto id = trace->newTaskId();
    const auto queuedAt = steadyMicros();
    const auto tid = performance::currentThreadId();
    trace->record (name, Queued, queuedAt, 0, tid, id, 0);
    taskId = id;
    trace->record (name, Started, steadyMicros(), 0, tid, id, 0);
}

Scope::Scope (std::shared_ptr<TestTrace> t, const char* n, uint64_t queuedTaskId)
    : trace (std::move (t)), name (n), taskId (0), uncaughtAtOpen (std::uncaught_exceptions())
{
    if (trace == nullptr)
        return;

    // The submitter had no trace: this side records nothing either.
    if (queuedTaskId == 0)
    {
        // Dropping the trace also silences the destructor, which tests this pointer.
        trace.reset();
        return;
    }

    const auto at = steadyMicros();
    trace->record (name, Started, at, 0, performance::currentThreadId(), queuedTaskId, 0);
    taskId = queuedTaskId;
}

Scope::~Scope()
{
    if (trace != nullptr)
    {
        // Compares counts instead of testing for nonzero, so a scope opened while an exception is
        // already unwinding still ends as Completed (1 against 1); 0 at opening and 1 here gives
        // Cancelled.
        const auto kind = std::uncaught_exceptions() > uncaughtAtOpen ? Cancelled : Completed;
        const auto at = steadyMicros();
        trace->record (name, kind, at, 0, performance::currentThreadId(), taskId, 0);
    }

    trace.reset();
}

uint64_t Scope::queue (const std::shared_ptr<TestTrace>& trace, const char* name) noexcept
{
    return trace != nullptr ? trace->queueTask (name) : 0;
}

} // namespace lab::telemetry
