// The telemetry trace of one pass: a fixed-capacity, lock-free event store
// that any thread (the audio thread included) appends to, a sampler thread
// that snapshots the process every 200 ms, a main-thread heartbeat, display
// interval statistics, and the writer of test-trace.json / performance.json.
//
// Always owned through std::shared_ptr (std::make_shared<TestTrace>()).
// Threads:
//   record, instant, span, newTaskId, queueTask: any thread; never lock,
//     allocate or throw.
//   displayTick: message thread (the display callback).
//   start: message thread, once.
//   collectSample, fileSample, postHeartbeat: sampler thread (tests may call
//     them on a trace that was never started).
//   finish: a worker thread; serialised by finishMutex.
#pragma once

#include "telemetry/TraceEvent.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace lab::telemetry
{

class TestTrace final : public std::enable_shared_from_this<TestTrace>
{
public:
    static constexpr size_t defaultEventCapacity = 131072;
    static constexpr size_t defaultSampleCapacity = 1800;
    static constexpr int samplingIntervalMs = 200;
    static constexpr int64_t stallThresholdUs = 50000;
    static constexpr int maxThreadRowsPerSample = 64;
    static constexpr int64_t threadRowCapacity = 32768;

    explicit TestTrace (size_t eventCapacity = defaultEventCapacity, size_t sampleCapacity = defaultSampleCapacity);
    ~TestTrace();

    // Appends one record; drops (and counts) it when the array is full, stores
    // nothing once the buffer is closed. Wait-free.
    void record (const char* recordName, TraceEventKind kind, int64_t ts, int64_t dur, uint64_t tid,
                 uint64_t recordTaskId, int32_t argument) noexcept
    {
        if (!accepting.load())
            return;

        writersInFlight.fetch_add (1);

        if (accepting.load())
        {
            const auto slot = eventCount.fetch_add (1);

            if (slot < eventCapacity)
            {
                auto& e = events[static_cast<size_t> (slot)];
                e.name = recordName;
                e.ts = ts;
                e.dur = dur;
                e.tid = tid;
                e.taskId = recordTaskId;
                e.argument = argument;
                e.kind = kind;
                e.valid = true;
            }
        }

        writersInFlight.fetch_sub (1);
    }

    // An Instant record now, on the calling thread.
    void instant (const char* recordName) noexcept;
    // A Span from startUs to endUs (duration clamped at 0) on the calling thread.
    void span (const char* recordName, int64_t startUs, int64_t endUs, int32_t argument) noexcept;
    // Hands out the next task id (ids start at 1).
    uint64_t newTaskId() noexcept;
    // First half of a split task: a new id and its Queued record; pass the id
    // to the thread that runs the work (Scope's split-task constructor).
    uint64_t queueTask (const char* recordName) noexcept;
    // True while records are still stored.
    bool isAccepting() const noexcept { return accepting.load(); }

    // One display-callback interval; expected interval in ms (0 = none).
    void displayTick (double expectedIntervalMs) noexcept;

    // Starts the trace once: records "trace_capture_started", starts the sampler.
    void start();
    // Takes one process snapshot and files it (sampler thread).
    void collectSample();
    // Files a snapshot taken between steady times a and b (steps after the
    // capture of collectSample). Sampler thread, or tests on an unstarted trace.
    void fileSample (juce::var sample, int64_t a, int64_t b);
    // Posts one heartbeat to the message thread unless one is pending.
    void postHeartbeat();
    // The message-thread half of a heartbeat posted at postedAt, answered at now.
    void answerHeartbeat (int64_t postedAt, int64_t now);

    // Stops the trace and writes test-trace.json and performance.json into the
    // folder; returns the summary. A second call returns the kept summary.
    // Throws std::runtime_error on failure.
    juce::var finish (const juce::File& folder);
    // The summary object without the two unfinished-task keys.
    juce::var makeSummary() const;
    // The coverage object without "unfinished_task_count".
    juce::var coverageDescription() const;

    // ---- event store (lock-free) ----
    const size_t eventCapacity;
    const size_t sampleCapacity;
    std::unique_ptr<TraceEvent[]> events;
    const int64_t originUs;
    std::atomic<uint64_t> eventCount{0};     // slots handed out, also past capacity
    std::atomic<int64_t> writersInFlight{0}; // writers between their two checks
    std::atomic<uint64_t> nextTaskId{1};
    std::atomic<bool> accepting{true};
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};

    // ---- display intervals (microseconds except the counts) ----
    std::atomic<int64_t> displayLastTick{0};
    std::atomic<int64_t> displayCount{0};
    std::atomic<int64_t> displayTotal{0};
    std::atomic<int64_t> displayMaxGap{0};
    std::atomic<int64_t> displayLateCount{0};

    // ---- sampler (touched by the sampler thread until finish joined it) ----
    std::atomic<int32_t> samplingFailures{0};
    std::thread sampler;
    std::mutex waitMutex;
    std::condition_variable wake;
    juce::Array<juce::var> samples;
    uint64_t mainThreadId = 0;
    juce::var previousProcessCpu;
    std::map<juce::String, juce::var> previousThreadCpu;
    int64_t previousSampleUs = 0;
    int64_t firstSampleUs = 0;
    int64_t lastSampleUs = 0;
    int64_t sampleAttempts = 0;
    int64_t droppedSamples = 0;
    int64_t keptThreadRows = 0;
    int64_t droppedThreadRows = 0;
    double cpuWeightedSum = 0.0;
    double cpuIntervalSum = 0.0;
    double cpuPeak = 0.0;
    int logicalCpus = 1;
    int threadMax = 0;
    int cpuSampleCount = 0;
    bool threadSamplingAvailable = false;

    // ---- heartbeat ----
    std::atomic<int64_t> heartbeatPendingSince{0}; // 0 = none pending
    std::atomic<int64_t> queueDelayMax{0};
    std::atomic<int64_t> stallCount{0};
    std::atomic<int64_t> heartbeatResponses{0};
    std::atomic<bool> mainThreadMonitoring{false};

    // ---- finish ----
    std::mutex finishMutex;
    int64_t heartbeatPendingAtStop = 0;
    bool finished = false;
    juce::var summary;

private:
    void samplerLoop() noexcept;
    void stopSampler();
    void writeTraceFile (const juce::File& target, juce::var& summaryCandidate);
    void writePerformanceFile (const juce::File& target, const juce::var& summaryObject);

    JUCE_DECLARE_NON_COPYABLE (TestTrace)
};

// The audio thread records through these: they must never fall back to a lock.
static_assert (std::atomic<uint64_t>::is_always_lock_free, "trace slot counters must be lock-free");
static_assert (std::atomic<int64_t>::is_always_lock_free, "trace counters must be lock-free");
static_assert (std::atomic<bool>::is_always_lock_free, "trace flags must be lock-free");

} // namespace lab::telemetry
