// TestTrace: start, the sampler thread, filing of samples and the heartbeat.
#include "telemetry/TestTrace.h"

#include "engine/Json.h"
#include "telemetry/CpuPercent.h"
#include "telemetry/Performance.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>

namespace lab::telemetry
{

namespace
{
// Runs fn and turns any exception into one more count in failures. samplerLoop is noexcept, so an
// exception leaving a sample or a heartbeat would otherwise end the process.
template <typename Fn> void guarded (std::atomic<int32_t>& failures, Fn&& fn) noexcept
{
    try
    {
        fn();
    }
    catch (...)
    {
        failures.fetch_add (1);
    }
}
} // namespace

void TestTrace::start()
{
    bool expected = false;

    // Lets just one caller through: assigning a new thread over a sampler that is still joinable
    // would terminate the process.
    if (!started.compare_exchange_strong (expected, true))
        return;

    // A trace serves one pass: once finish has closed it, nothing restarts it.
    if (!accepting.load())
        return;

    // Must precede the thread's creation: samplerLoop tests it early and could otherwise skip
    // straight to its closing sample.
    running.store (true);
    mainThreadId = performance::currentThreadId();
    instant ("trace_capture_started");
    sampler = std::thread ([this] { samplerLoop(); });
}

// Takes one sample at entry, one after each full wait and one after running turns false, so even a
// very short trace makes two attempts.
void TestTrace::samplerLoop() noexcept
{
    performance::setUtilityQualityOfService();
    guarded (samplingFailures, [this] { collectSample(); });

    while (running.load())
    {
        guarded (samplingFailures, [this] { postHeartbeat(); });

        {
            std::unique_lock<std::mutex> lock (waitMutex);
            // Ends at the timeout or once running is seen false; the predicate keeps a spurious
            // wake from shortening the interval.
            wake.wait_for (lock, std::chrono::milliseconds (samplingIntervalMs), [this] { return !running.load(); });
        }

        if (running.load())
            guarded (samplingFailures, [this] { collectSample(); });
    }

    guarded (samplingFailures, [this] { collectSample(); });
}

void TestTrace::collectSample()
{
    const auto a = steadyMicros();
    auto sample = performance::captureSample();
    const auto b = steadyMicros();
    fileSample (std::move (sample), a, b);
}

void TestTrace::fileSample (juce::var sample, int64_t a, int64_t b)
{
    // A capture that returned no object becomes an empty one, so the attempt is still counted and
    // timed.
    if (sample.getDynamicObject() == nullptr)
        sample = juce::var (new juce::DynamicObject());

    auto* object = sample.getDynamicObject();
    ++sampleAttempts;

    object->setProperty ("elapsed_ms", static_cast<double> (b - originUs) / 1000.0);
    object->setProperty ("sampler_wall_ms", static_cast<double> (b - a) / 1000.0);

    double interval = 0.0;

    // Zero marks the first sample, which has no interval to report.
    if (previousSampleUs != 0)
    {
        interval = static_cast<double> (b - previousSampleUs) / 1000.0;
        object->setProperty ("interval_ms", interval);
    }
    else
    {
        object->setProperty ("interval_ms", juce::var());
    }

    const auto processCpu = object->getProperty ("process_cpu_seconds");
    const auto percent = detail::cpuPercent (previousProcessCpu, processCpu, interval);
    object->setProperty ("cpu_percent", percent);

    const auto cpuCount = object->getProperty ("logical_cpu_count");
    const int count = isFiniteJsonNumber (cpuCount) ? static_cast<int> (cpuCount) : 1;
    // At least 1, so the normalizing division below cannot divide by zero.
    logicalCpus = count < 2 ? 1 : count;

    const bool cpuValid = isFiniteJsonNumber (percent);
    object->setProperty ("cpu_percent_normalized",
                         cpuValid ? juce::var (static_cast<double> (percent) / logicalCpus) : juce::var());

    if (cpuValid)
    {
        const double c = percent;
        ++cpuSampleCount;
        // Weights each percentage by its interval: 50 % over 1000 ms and 100 % over 500 ms sum to
        // 100000 over 1500 ms, a mean of 66.7 rather than 75.
        cpuWeightedSum += c * interval;
        cpuIntervalSum += interval;
        cpuPeak = juce::jmax (cpuPeak, c);
    }

    const auto threadCount = object->getProperty ("thread_count");
    threadMax = juce::jmax (threadMax, isFiniteJsonNumber (threadCount) ? static_cast<int> (threadCount) : 0);

    if (!threadSamplingAvailable)
        threadSamplingAvailable = static_cast<bool> (object->getProperty ("thread_sampling_available"));

    auto* rows = object->getProperty ("threads").getArray();
    // Replaces previousThreadCpu as a whole, so threads gone from this sample leave no stale
    // baseline.
    std::map<juce::String, juce::var> seen;

    if (rows != nullptr)
    {
        for (auto& row : *rows)
        {
            auto* r = row.getDynamicObject();

            if (r == nullptr)
                continue;

            const auto id = r->getProperty ("id").toString();
            const auto cpuSeconds = r->getProperty ("cpu_seconds");
            const auto found = previousThreadCpu.find (id);
            r->setProperty ("cpu_percent", found != previousThreadCpu.end()
                                               ? detail::cpuPercent (found->second, cpuSeconds, interval)
                                               : juce::var());
            seen[id] = cpuSeconds;
        }
    }

    // Baselines advance even when the sample is dropped below, so the next interval still spans a
    // single step.
    previousThreadCpu = std::move (seen);
    previousProcessCpu = processCpu;
    previousSampleUs = b;

    if (firstSampleUs == 0)
        firstSampleUs = b;

    lastSampleUs = b;

    if (static_cast<size_t> (samples.size()) < sampleCapacity)
    {
        if (rows != nullptr)
        {
            // The smaller of the per-sample limit and the room left in the trace, never negative.
            // With a limit of 64 and room for 10, a list of 25 rows keeps 10 and counts 15 as
            // dropped. Percentages and baselines were taken above from the untrimmed list.
            const auto allowed = static_cast<int> (juce::jmax<int64_t> (
                0, juce::jmin<int64_t> (maxThreadRowsPerSample, threadRowCapacity - keptThreadRows)));
            const int removed = juce::jmax (0, rows->size() - allowed);
            rows->removeRange (allowed, removed);
            object->setProperty ("retention_dropped_thread_rows", removed);
            object->setProperty ("retained_thread_count", rows->size());
            keptThreadRows += rows->size();
            droppedThreadRows += removed;
        }

        samples.add (sample);
    }
    else
    {
        ++droppedSamples;
    }

    record ("resource_sampling", Span, a, juce::jmax<int64_t> (0, b - a), performance::currentThreadId(), 0, 0);
}

void TestTrace::postHeartbeat()
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    mainThreadMonitoring.store (true);

    // Only a weak reference: the sampler must never become an owner, or the
    // trace could be destroyed (and join itself) on this thread.
    std::weak_ptr<TestTrace> weak = weak_from_this();

    if (weak.expired())
        return;

    const auto t = steadyMicros();
    int64_t none = 0;

    // Zero means no heartbeat is waiting. While one is, nothing more is posted, so one long stall
    // is counted once.
    if (!heartbeatPendingSince.compare_exchange_strong (none, t))
        return;

    const bool posted = juce::MessageManager::callAsync (
        [weak, t]
        {
            if (auto trace = weak.lock())
                trace->answerHeartbeat (t, steadyMicros());
        });

    // Frees the slot; otherwise no later heartbeat could be posted.
    if (!posted)
        heartbeatPendingSince.store (0);
}

void TestTrace::answerHeartbeat (int64_t postedAt, int64_t now)
{
    if (!running.load())
        return;

    auto expected = postedAt;

    // Accepts the answer only if this very heartbeat is still the pending one, and frees the slot.
    if (!heartbeatPendingSince.compare_exchange_strong (expected, 0))
        return;

    const auto delay = now - postedAt;
    const auto clamped = juce::jmax<int64_t> (0, delay);
    heartbeatResponses.fetch_add (1);

    auto seen = queueDelayMax.load();

    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // the stored value is as large.
    while (clamped > seen && !queueDelayMax.compare_exchange_weak (seen, clamped))
    {
    }

    if (delay >= stallThresholdUs)
        stallCount.fetch_add (1);

    record ("main_thread_queue_delay", Span, postedAt, clamped, performance::currentThreadId(), 0, 0);
}

} // namespace lab::telemetry
