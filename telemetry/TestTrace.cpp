/*
 * Adds the calling thread, and where needed the current steady time, to events before handing them
 * to the lock-free record, and keeps the display interval statistics in atomics. It also shuts the
 * sampler thread down. Destruction goes through the same stop as finish, so the thread is joined
 * before the members it uses are destroyed.
 */
#include "telemetry/TestTrace.h"

#include "telemetry/Performance.h"

#include <cmath>

namespace lab::telemetry
{

TestTrace::TestTrace (size_t events_, size_t samples_)
    : eventCapacity (events_), sampleCapacity (samples_), events (std::make_unique<TraceEvent[]> (events_)),
      originUs (steadyMicros())
{
    // Reserves at most the default number of slots, so a very large sampleCapacity does not claim
    // its memory up front.
    samples.ensureStorageAllocated (static_cast<int> (juce::jmin (samples_, defaultSampleCapacity)));
}

TestTrace::~TestTrace()
{
    stopSampler();
}

void TestTrace::stopSampler()
{
    {
        // Under the sampler's mutex so the wake-up cannot fall between its
        // check of `running` and its wait.
        const std::lock_guard<std::mutex> lock (waitMutex);
        running.store (false);
    }

    wake.notify_all();

    // A trace that was not started, or was already stopped, has nothing to join, so repeated calls
    // are harmless.
    if (sampler.joinable())
        sampler.join();
}

void TestTrace::instant (const char* recordName) noexcept
{
    const auto at = steadyMicros();
    record (recordName, Instant, at, 0, performance::currentThreadId(), 0, 0);
}

void TestTrace::span (const char* recordName, int64_t startUs, int64_t endUs, int32_t argument) noexcept
{
    record (recordName, Span, startUs, juce::jmax<int64_t> (0, endUs - startUs), performance::currentThreadId(), 0,
            argument);
}

uint64_t TestTrace::newTaskId() noexcept
{
    return nextTaskId.fetch_add (1);
}

uint64_t TestTrace::queueTask (const char* recordName) noexcept
{
    const auto id = newTaskId();
    const auto at = steadyMicros();
    record (recordName, Queued, at, 0, performance::currentThreadId(), id, 0);
    return id;
}

void TestTrace::displayTick (double expectedIntervalMs) noexcept
{
    if (!running.load())
        return;

    const auto now = steadyMicros();
    const auto previous = displayLastTick.exchange (now);

    // The first tick has no predecessor and only leaves its time behind.
    if (previous == 0 || now - previous <= 0)
        return;

    const auto interval = now - previous;
    displayCount.fetch_add (1);
    displayTotal.fetch_add (interval);

    auto seen = displayMaxGap.load();

    // Raises the maximum; a failed exchange reloads seen, so the loop ends as soon as an equal or
    // larger gap is stored.
    while (interval > seen && !displayMaxGap.compare_exchange_weak (seen, interval))
    {
    }

    // The factor 1500 is 1.5 intervals converted to microseconds: with 16 ms expected, a gap above
    // 24000 is late.
    if (std::isfinite (expectedIntervalMs) && expectedIntervalMs > 0.0 &&
        static_cast<double> (interval) > expectedIntervalMs * 1500.0)
        displayLateCount.fetch_add (1);

    record ("ui_display_callback_interval", Span, previous, interval, performance::currentThreadId(), 0, 0);
}

} // namespace lab::telemetry
