// Process snapshots, the filing of samples (CPU percentages, retention
// bounds), the sampler thread and the main-thread heartbeat.
#include "engine/Json.h"
#include "telemetry/CpuPercent.h"
#include "telemetry/Performance.h"
#include "telemetry/TaskInfo.h"
#include "telemetry/TestTrace.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestJson.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <condition_variable>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

using lab::telemetry::TestTrace;

namespace
{
using lab::test::keysOf;

// Keeps the message thread busy from construction until release(), so that what is posted meanwhile waits.
class MessageThreadHold final
{
public:
    // Returns only once the posted callback is running, so whatever is posted next is sure to wait
    // behind it. It must be built off the message thread: there the spin below would block the
    // very callback it waits for.
    MessageThreadHold()
    {
        juce::MessageManager::callAsync (
            [this]
            {
                holding = true;
                while (!letGo.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            });

        while (!holding.load())
            std::this_thread::yield();
    }

    ~MessageThreadHold()
    {
        // The callback reads members through this, so the object may not go while the callback
        // still loops. An earlier release() has already waited for it to end; otherwise that wait
        // happens here.
        if (!letGo.load())
            release();
    }

    // Lets the message thread go and waits until it has run what was posted before this call.
    void release()
    {
        // The flag has to be set before the empty job is handed over. In the other order the job
        // would queue behind the looping callback and this thread would wait for it forever.
        letGo = true;
        lab::test::onMessageThread ([] {});
    }

private:
    // Each flag is written by one thread and polled by the other: holding by the message thread,
    // letGo by the thread that owns this object.
    std::atomic<bool> holding{false}, letGo{false};

    JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
};

struct Row
{
    juce::String id;
    juce::var cpuSeconds;
};

// A sample as captureSample shapes it, with chosen CPU figures.
juce::var makeSample (const juce::var& processCpu, const std::vector<Row>& rows, int logicalCpus = 4)
{
    auto* o = new juce::DynamicObject();
    // The var takes a counted reference to the new object at once and so owns it. The raw pointer
    // stays usable for adding properties while the var lives.
    juce::var sample (o);
    o->setProperty ("scope", "current_process");
    o->setProperty ("logical_cpu_count", logicalCpus);
    o->setProperty ("process_cpu_seconds", processCpu);
    o->setProperty ("thread_count", static_cast<int> (rows.size()));
    o->setProperty ("thread_sampling_available", true);
    juce::Array<juce::var> threads;

    for (const auto& r : rows)
    {
        auto* row = new juce::DynamicObject();
        row->setProperty ("id", r.id);
        row->setProperty ("cpu_seconds", r.cpuSeconds);
        threads.add (juce::var (row));
    }

    o->setProperty ("sampled_thread_count", threads.size());
    o->setProperty ("threads", threads);
    return sample;
}

// Ids count up from 1000, so a test can tell which rows were kept: 80 rows run from "1000" to
// "1079".
std::vector<Row> manyRows (int n, double cpu = 0.0)
{
    std::vector<Row> rows;

    for (int i = 0; i < n; ++i)
        rows.push_back ({juce::String (1000 + i), cpu});

    return rows;
}

// The pointer leads into the array the sample holds, so the sample has to outlive it. An unknown
// id, or a sample without a threads array, gives null.
const juce::var* findRow (const juce::var& sample, const juce::String& id)
{
    if (auto* rows = sample.getProperty ("threads", {}).getArray())
        for (auto& row : *rows)
            if (row.getProperty ("id", {}).toString() == id)
                return &row;

    return nullptr;
}

// Starts a thread that names itself, runs its work and parks; samples this process while it waits.
struct ParkedSample
{
    juce::var sample;
    uint64_t id = 0;
};

// A two-way handshake around one capture: the helper reports ready and waits, this thread samples,
// then lets it go and joins it. The helper therefore exists for the whole capture, and its name
// and work are finished before it.
ParkedSample sampleBesideParkedThread (const char* name, const std::function<void()>& work)
{
    std::mutex m;
    std::condition_variable cv;
    bool ready = false, release = false;
    ParkedSample result;
    std::thread named (
        [&]
        {
            // Linux takes at most 15 bytes for a thread name, and the return value is not looked
            // at, so names passed in have to be short. "kelp_probe" has 10.
            pthread_setname_np (pthread_self(), name);
            work();
            std::unique_lock<std::mutex> lock (m);
            // Written under the mutex before ready is set, so the sampling thread sees the id once
            // its own wait is over.
            result.id = lab::performance::currentThreadId();
            ready = true;
            cv.notify_all();
            cv.wait (lock, [&] { return release; });
        });
    {
        std::unique_lock<std::mutex> lock (m);
        // The mutex becomes free for this thread only when the helper gives it up inside its wait,
        // so ready also means the helper has got that far.
        cv.wait (lock, [&] { return ready; });
    }
    // Let it reach its wait.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    result.sample = lab::performance::captureSample();
    {
        // Setting the flag under the mutex keeps it from changing between the helper's check of it
        // and its going to sleep. The notification could otherwise be missed and the join would
        // hang.
        const std::lock_guard<std::mutex> lock (m);
        release = true;
    }
    cv.notify_all();
    named.join();
    return result;
}

// Threads parked on a condition variable until released.
struct ParkedThreads
{
    // The threads start while the vector is still growing, which is fine because they touch just
    // the mutex, the condition variable and the flag, all constructed before this body runs.
    explicit ParkedThreads (int n)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back (
                [this]
                {
                    std::unique_lock<std::mutex> lock (mutex);
                    cv.wait (lock, [this] { return release; });
                });
    }

    // Joins every thread before the members they use are destroyed. A std::thread that is
    // destroyed while still joinable ends the whole program.
    ~ParkedThreads()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            release = true;
        }
        cv.notify_all();

        for (auto& t : threads)
            t.join();
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::thread> threads;
};
} // namespace

TEST (CpuPercent, Table)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        juce::var previous, current;
        double intervalMs;
        bool valid;
        double expected;
    };
    // The percentage is CPU seconds gained, divided by the interval in seconds, times 100: 0.1 s
    // in 200 ms is 50. It can pass 100 because several cores may work at once: 0.004 s in 1 ms is
    // 400. Integer counters count as numbers, so 2 to 3 in 1000 ms is 100.
    const Case cases[] = {
        {1.0, 1.1, 200.0, true, 50.0},   {juce::var (juce::int64 (2)), juce::var (3), 1000.0, true, 100.0},
        {1.0, 1.0, 200.0, true, 0.0},    {0.0, 0.004, 1.0, true, 400.0}, // 1 ms is the shortest interval
        {0.0, 0.004, 0.999, false, 0.0},                                 // below 1 ms
        {{}, 1.0, 200.0, false, 0.0},                                    // no previous reading
        {1.0, {}, 200.0, false, 0.0},                                    // no current reading
        {"1.0", 2.0, 200.0, false, 0.0},                                 // text is not a number
        {2.0, 1.0, 200.0, false, 0.0},                                   // counter went backwards
        {nan, 1.0, 200.0, false, 0.0},   {1.0, inf, 200.0, false, 0.0},
        {1.0, 2.0, inf, false, 0.0},     {1.0, 2.0, nan, false, 0.0},
        {0.0, 1.0e308, 1.0, false, 0.0}, // result not finite
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.previous.toString() + " " + c.current.toString() + " " + juce::String (c.intervalMs));
        const auto result = lab::telemetry::detail::cpuPercent (c.previous, c.current, c.intervalMs);
        // An unusable reading has to come back void and not as 0.0, which would look the same as a
        // process that did nothing, the valid third case.
        EXPECT_EQ (result.isDouble(), c.valid);
        EXPECT_EQ (result.isVoid(), !c.valid);

        if (c.valid)
        {
            EXPECT_NEAR (static_cast<double> (result), c.expected, 1e-9);
        }
    }
}

TEST (CaptureSample, KeysInOrderAndThisProcessMeasured)
{
    const auto sample = lab::performance::captureSample();
    const juce::StringArray expected{"scope",
                                     "cpu_counter",
                                     "logical_cpu_count",
                                     "process_cpu_seconds",
                                     "memory_bytes",
                                     "memory_metric",
                                     "thread_count",
                                     "thread_sampling_available",
                                     "truncated_thread_count",
                                     "failed_thread_reads",
                                     "limitations",
                                     "sampled_thread_count",
                                     "threads"};
    // The comparison includes the order, so moving a key in the sample fails here even when its
    // value is right.
    EXPECT_EQ (keysOf (sample), expected);
    EXPECT_EQ (sample["scope"].toString(), "current_process");
    EXPECT_EQ (sample["cpu_counter"].toString(), "cumulative_user_plus_system_seconds");
    EXPECT_EQ (sample["memory_metric"].toString(), "resident_size");
    EXPECT_GE (static_cast<int> (sample["logical_cpu_count"]), 1);
    EXPECT_TRUE (sample["process_cpu_seconds"].isDouble());
    EXPECT_GT (static_cast<double> (sample["process_cpu_seconds"]), 0.0);
    // The memory figure has to be a 64-bit value, as a 32-bit int ends just below 2 GiB. The bound
    // on the next line is 1 MiB, which rules out a figure counted in kilobytes or pages for a
    // small process.
    EXPECT_TRUE (sample["memory_bytes"].isInt64());
    EXPECT_GT (static_cast<juce::int64> (sample["memory_bytes"]), 1 << 20);
    EXPECT_TRUE (static_cast<bool> (sample["thread_sampling_available"]));
    EXPECT_GE (static_cast<int> (sample["thread_count"]), 2); // message thread and test thread
    EXPECT_EQ (static_cast<int> (sample["truncated_thread_count"]), 0);
    EXPECT_TRUE (sample["limitations"].toString().startsWith ("Samples cover this host process only."));

    const auto* rows = sample["threads"].getArray();
    ASSERT_NE (rows, nullptr);
    EXPECT_EQ (static_cast<int> (sample["sampled_thread_count"]), rows->size());
    // Each listed thread either gives a row or counts as a failed read. The sum holds without a
    // further term because truncation was checked to be 0 above.
    EXPECT_EQ (rows->size() + static_cast<int> (sample["failed_thread_reads"]),
               static_cast<int> (sample["thread_count"]));

    const auto* mine = findRow (sample, juce::String (lab::performance::currentThreadId()));
    ASSERT_NE (mine, nullptr);
    const juce::StringArray rowKeys{"id",     "cpu_seconds", "state",    "state_code",
                                    "policy", "name",        "priority", "current_priority"};
    EXPECT_EQ (keysOf (*mine), rowKeys);
    EXPECT_EQ ((*mine)["state"].toString(), "running"); // it is reading its own row
    EXPECT_EQ (static_cast<int> ((*mine)["state_code"]), 1);
    EXPECT_EQ (static_cast<int> ((*mine)["policy"]), SCHED_OTHER);
    EXPECT_TRUE ((*mine)["cpu_seconds"].isDouble());
    EXPECT_TRUE ((*mine)["name"].isString());
    EXPECT_TRUE ((*mine)["priority"].isInt());
    EXPECT_TRUE ((*mine)["current_priority"].isInt());
}

TEST (CaptureSample, ThreadRowsReportNameStatePriorityAndCpu)
{
    double ownCpu = 0.0;
    // This clock counts the CPU time of the thread that reads it, so the lambda has to be called
    // on the probe thread and not on the one that samples.
    auto threadCpu = []
    {
        timespec ts{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double> (ts.tv_sec) + static_cast<double> (ts.tv_nsec) * 1.0e-9;
    };
    const auto [sample, id] = sampleBesideParkedThread ("kelp_probe",
                                                        [&]
                                                        {
                                                            lab::performance::setUtilityQualityOfService();
                                                            // Burn CPU until this thread's own clock shows 20 ms.
                                                            volatile double sink = 0.0;
                                                            // sink is volatile so that the compiler has to keep
                                                            // the additions. The loop runs on CPU time and not
                                                            // wall time, so a busy machine makes it longer but
                                                            // does not change what is burnt.
                                                            while (threadCpu() < 0.02)
                                                                sink = sink + 1.0;
                                                            ownCpu = threadCpu();
                                                        });

    const auto* row = findRow (sample, juce::String (id));
    ASSERT_NE (row, nullptr);
    EXPECT_EQ ((*row)["name"].toString(), "kelp_probe");
    EXPECT_EQ ((*row)["state"].toString(), "waiting");
    EXPECT_EQ (static_cast<int> ((*row)["state_code"]), 3);
    EXPECT_EQ (static_cast<int> ((*row)["priority"]), 10); // the utility stand-in: nice 10
    // ownCpu was read before the thread parked, so the sampled counter can only be equal or
    // higher. The next line allows 10 ms for the way into the wait: after 0.020 s, anything below
    // 0.030 s passes.
    EXPECT_GE (static_cast<double> ((*row)["cpu_seconds"]), ownCpu);
    EXPECT_LT (static_cast<double> ((*row)["cpu_seconds"]), ownCpu + 0.01);
}

TEST (CaptureSample, RunStateLetters)
{
    // The letters are Linux task states, and several share a code: both stopped forms give 2,
    // sleeping and idle give 3, zombie and dead give 5. A letter that is not known gives 0. The
    // codes 1 and 3 are the ones the tests above see as "running" and "waiting".
    const std::pair<char, int> table[] = {{'R', 1}, {'T', 2}, {'t', 2}, {'S', 3}, {'I', 3},
                                          {'D', 4}, {'Z', 5}, {'X', 5}, {'?', 0}};

    for (const auto& [letter, state] : table)
        EXPECT_EQ (lab::performance::detail::runStateFromLetter (letter), state) << letter;
}

TEST (CaptureSample, MoreThan256ThreadsAreTruncated)
{
    // The threads must stay alive until the capture is over. They count as soon as they are
    // created, so it does not matter whether each has reached its wait.
    ParkedThreads parked (300);
    const auto sample = lab::performance::captureSample();
    // The 300 parked threads and the test's own make at least 301. With 302 listed, 46 are
    // expected to be reported as truncated.
    const int listed = sample["thread_count"];
    EXPECT_GE (listed, 301);
    EXPECT_EQ (static_cast<int> (sample["truncated_thread_count"]), listed - 256);
    EXPECT_LE (sample["threads"].getArray()->size(), 256);
    // A failed read uses up one of the 256 places and is not made up for by a thread further down
    // the list.
    EXPECT_EQ (sample["threads"].getArray()->size() + static_cast<int> (sample["failed_thread_reads"]), 256);
}

TEST (FileSample, FirstSampleHasNullRatesAndKeysFollowInOrder)
{
    auto trace = std::make_shared<TestTrace> (16, 8);
    const auto a = trace->originUs + 1000;
    trace->fileSample (makeSample (1.0, {{"11", 0.5}, {"12", 0.25}}), a, a + 1500);

    ASSERT_EQ (trace->samples.size(), 1);
    const auto& s = trace->samples.getReference (0);
    const juce::StringArray tail{"elapsed_ms",           "sampler_wall_ms",        "interval_ms",
                                 "cpu_percent",          "cpu_percent_normalized", "retention_dropped_thread_rows",
                                 "retained_thread_count"};
    auto keys = keysOf (s);
    // Keeps the last seven keys. makeSample writes seven of its own first, so this checks that
    // filing adds its keys behind them and in this order.
    keys.removeRange (0, keys.size() - tail.size());
    EXPECT_EQ (keys, tail);
    // Elapsed time runs from the trace's origin to the end of the capture: 1000 + 1500 us is 2.5
    // ms. The wall time below is the capture alone, 1500 us.
    EXPECT_DOUBLE_EQ (static_cast<double> (s["elapsed_ms"]), 2.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (s["sampler_wall_ms"]), 1.5);
    EXPECT_TRUE (s["interval_ms"].isVoid());
    EXPECT_TRUE (s["cpu_percent"].isVoid());
    EXPECT_TRUE (s["cpu_percent_normalized"].isVoid());

    for (const auto& row : *s["threads"].getArray())
    {
        // The key has to be there with a void value, so a reader finds the same row layout in the
        // first sample as in later ones.
        EXPECT_TRUE (row.getDynamicObject()->hasProperty ("cpu_percent"));
        EXPECT_TRUE (row["cpu_percent"].isVoid());
    }

    EXPECT_EQ (trace->sampleAttempts, 1);
    EXPECT_EQ (trace->cpuSampleCount, 0);
    EXPECT_EQ (trace->logicalCpus, 4);
    EXPECT_EQ (trace->threadMax, 2);
    EXPECT_TRUE (trace->threadSamplingAvailable);
    EXPECT_EQ (trace->firstSampleUs, a + 1500);

    ASSERT_EQ (trace->eventCount.load(), 1u);
    EXPECT_STREQ (trace->events[0].name, "resource_sampling");
    // The event starts where the capture began, while firstSampleUs above holds where it ended;
    // start plus duration gives that end.
    EXPECT_EQ (trace->events[0].ts, a);
    EXPECT_EQ (trace->events[0].dur, 1500);
}

TEST (FileSample, RatesFromConsecutiveSamples)
{
    auto trace = std::make_shared<TestTrace> (16, 8);
    const auto t0 = trace->originUs;
    trace->fileSample (makeSample (1.0, {{"11", 0.5}, {"12", 0.25}, {"13", 0.1}}), t0, t0 + 10);
    // 200 ms later: process +0.1 s (50 %), thread 11 +0.02 s (10 %), 12 went backwards, 14 is new, 13 gone.
    trace->fileSample (makeSample (1.1, {{"11", 0.52}, {"12", 0.2}, {"14", 0.3}}), t0 + 200000, t0 + 200010);

    const auto& s = trace->samples.getReference (1);
    // Both samples take 10 us, so the interval is 200 ms whether measured from start to start or
    // from end to end.
    EXPECT_DOUBLE_EQ (static_cast<double> (s["interval_ms"]), 200.0);
    EXPECT_NEAR (static_cast<double> (s["cpu_percent"]), 50.0, 1e-9);
    // The normalised figure is shared out over the logical CPUs: 50 % over the 4 that makeSample
    // reports by default is 12.5 %.
    EXPECT_NEAR (static_cast<double> (s["cpu_percent_normalized"]), 12.5, 1e-9);
    EXPECT_NEAR (static_cast<double> ((*findRow (s, "11"))["cpu_percent"]), 10.0, 1e-9);
    EXPECT_TRUE ((*findRow (s, "12"))["cpu_percent"].isVoid());
    EXPECT_TRUE ((*findRow (s, "14"))["cpu_percent"].isVoid());
    EXPECT_EQ (trace->previousThreadCpu.count ("13"), 0u); // forgotten when not listed

    // Under 1 ms after the previous sample: no rates.
    trace->fileSample (makeSample (1.2, {{"11", 0.6}}), t0 + 200500, t0 + 200900);
    // The gap is 890 us from end to end and 500 us from start to start, both below the 1 ms that
    // cpuPercent needs. The sample is still retained, as the third one.
    const auto& fast = trace->samples.getReference (2);
    EXPECT_TRUE (fast["cpu_percent"].isVoid());
    EXPECT_TRUE ((*findRow (fast, "11"))["cpu_percent"].isVoid());

    // Of the three samples only the second has a rate: the first has nothing before it and the
    // third came too soon. Peak and mean therefore both equal that one 50 %.
    EXPECT_EQ (trace->cpuSampleCount, 1);
    EXPECT_NEAR (trace->cpuPeak, 50.0, 1e-9);
    EXPECT_NEAR (trace->cpuWeightedSum / trace->cpuIntervalSum, 50.0, 1e-9);
    // The time of the last sample moves on even when the sample gave no rate.
    EXPECT_EQ (trace->lastSampleUs, t0 + 200900);
}

TEST (FileSample, SingleCpuAndMissingObjects)
{
    auto trace = std::make_shared<TestTrace> (16, 8);
    trace->fileSample (makeSample (1.0, {}, 0), trace->originUs, trace->originUs);
    // A reported count of 0 is expected to be stored as 1, which leaves the normalised percentage
    // a usable divisor.
    EXPECT_EQ (trace->logicalCpus, 1);

    // A failed capture is replaced by an empty object and still filed.
    trace->fileSample (juce::var(), trace->originUs + 300000, trace->originUs + 300000);
    ASSERT_EQ (trace->samples.size(), 2);
    const auto& s = trace->samples.getReference (1);
    EXPECT_TRUE (s.getDynamicObject() != nullptr);
    // The 300 ms gap would be long enough for a rate; it is the missing CPU counter that makes
    // this void.
    EXPECT_TRUE (s["cpu_percent"].isVoid());
    EXPECT_FALSE (s.getDynamicObject()->hasProperty ("retained_thread_count")); // no threads array
    EXPECT_EQ (trace->sampleAttempts, 2);
}

TEST (FileSample, ThreadRowRetentionBounds)
{
    struct Case
    {
        int64_t keptBefore;
        int rows;
        int retained;
    };

    // Two limits meet here: 64 rows for one sample and 32768 for the whole trace. With 32748 rows
    // already kept, 20 places are left, so 80 rows are cut to 20 and 60 count as dropped. With the
    // total used up, none are kept.
    for (const auto& c :
         {Case{0, 80, 64}, Case{0, 10, 10}, Case{32768 - 20, 80, 20}, Case{32768, 80, 0}, Case{0, 64, 64}})
    {
        SCOPED_TRACE (juce::String (c.keptBefore) + "/" + juce::String (c.rows));
        auto trace = std::make_shared<TestTrace> (16, 8);
        // Sets the running total directly, which reaches the trace-wide limit without filing
        // hundreds of full samples first.
        trace->keptThreadRows = c.keptBefore;
        trace->fileSample (makeSample (1.0, manyRows (c.rows)), trace->originUs, trace->originUs);

        ASSERT_EQ (trace->samples.size(), 1); // retained even when it keeps no rows
        const auto& s = trace->samples.getReference (0);
        EXPECT_EQ (static_cast<int> (s["retained_thread_count"]), c.retained);
        EXPECT_EQ (static_cast<int> (s["retention_dropped_thread_rows"]), c.rows - c.retained);
        EXPECT_EQ (s["threads"].getArray()->size(), c.retained);

        if (c.retained > 0)
        {
            EXPECT_EQ ((*s["threads"].getArray())[0]["id"].toString(), "1000"); // the first rows stay
        }

        EXPECT_EQ (trace->keptThreadRows, c.keptBefore + c.retained);
        EXPECT_EQ (trace->droppedThreadRows, c.rows - c.retained);
    }
}

TEST (FileSample, SamplesBeyondCapacityCountButAreNotRetained)
{
    auto trace = std::make_shared<TestTrace> (4096, 1800);
    const auto t0 = trace->originUs;

    // Each step adds 0.01 s of CPU in 200 ms, a steady 5 %, which is why the peak is checked to be
    // under 6 below. The largest offset, 1800 * 200000 = 360000000, still fits in an int.
    for (int i = 0; i < 1800; ++i)
        trace->fileSample (makeSample (i * 0.01, {{"5", 0.0}}), t0 + i * 200000, t0 + i * 200000);

    EXPECT_EQ (trace->samples.size(), 1800);
    EXPECT_EQ (trace->droppedSamples, 0);
    const auto peakBefore = trace->cpuPeak;

    // The 1801st: 0.5 s of CPU in 200 ms = 250 %.
    trace->fileSample (makeSample (17.99 + 0.5, {{"5", 0.0}}), t0 + 1800 * 200000, t0 + 1800 * 200000);
    EXPECT_EQ (trace->samples.size(), 1800);
    EXPECT_EQ (trace->droppedSamples, 1);
    EXPECT_EQ (trace->sampleAttempts, 1801);
    // 1801 samples give 1800 rates because the first has none. The sample that was not retained is
    // counted here and also sets the peak, so the totals cover more than the stored list.
    EXPECT_EQ (trace->cpuSampleCount, 1800);
    EXPECT_LT (peakBefore, 6.0);
    EXPECT_NEAR (trace->cpuPeak, 250.0, 1e-6);
    // One row for each retained sample; the dropped one adds nothing to the kept rows.
    EXPECT_EQ (trace->keptThreadRows, 1800);
}

TEST (Heartbeat, AnswerTable)
{
    struct Case
    {
        int64_t delay;
        bool matching;
        bool running;
        int64_t responses, stalls, max;
        bool stillPending;
    };
    // A delay of 50000 us already counts as a stall and 49999 does not. A negative delay, possible
    // if the clock readings are out of order, is taken as 0. An answer to another post, or one
    // that arrives when the trace is not running, changes nothing and leaves the heartbeat
    // pending.
    const Case cases[] = {
        {50000, true, true, 1, 1, 50000, false}, {49999, true, true, 1, 0, 49999, false},
        {-20, true, true, 1, 0, 0, false},       {120000, false, true, 0, 0, 0, true},
        {120000, true, false, 0, 0, 0, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delay);
        auto trace = std::make_shared<TestTrace> (16, 1);
        trace->running.store (c.running);
        const int64_t postedAt = trace->originUs + 1000;
        // A pending time 1 us away from the posted one stands for a different heartbeat, so the
        // answer must not be taken for it.
        trace->heartbeatPendingSince.store (c.matching ? postedAt : postedAt + 1);
        trace->answerHeartbeat (postedAt, postedAt + c.delay);

        EXPECT_EQ (trace->heartbeatResponses.load(), c.responses);
        EXPECT_EQ (trace->stallCount.load(), c.stalls);
        EXPECT_EQ (trace->queueDelayMax.load(), c.max);
        EXPECT_EQ (trace->heartbeatPendingSince.load() != 0, c.stillPending);
        ASSERT_EQ (trace->eventCount.load(), c.responses == 1 ? 1u : 0u);

        if (c.responses == 1)
        {
            EXPECT_STREQ (trace->events[0].name, "main_thread_queue_delay");
            EXPECT_EQ (trace->events[0].ts, postedAt);
            EXPECT_EQ (trace->events[0].dur, c.max);
        }
    }
}

TEST (Heartbeat, PostedMessageIsAnsweredOnTheMessageThread)
{
    auto trace = std::make_shared<TestTrace> (64, 1);
    trace->running.store (true);
    uint64_t messageThread = 0;
    // The id has to be fetched before the hold starts. Afterwards this call would wait behind the
    // held callback, which only this thread can release.
    lab::test::onMessageThread ([&] { messageThread = lab::performance::currentThreadId(); });

    // Hold the message thread so the heartbeat stays pending, and check a second post is refused.
    MessageThreadHold hold;

    trace->postHeartbeat();
    const auto pending = trace->heartbeatPendingSince.load();
    EXPECT_NE (pending, 0);
    EXPECT_TRUE (trace->mainThreadMonitoring.load());
    trace->postHeartbeat();
    // An unchanged time shows that the second post was refused: a new one would have moved the
    // start and hidden part of the delay.
    EXPECT_EQ (trace->heartbeatPendingSince.load(), pending);

    // 60 ms is past the 50 ms stall limit, so the one answer must also count as a stall.
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    hold.release(); // the heartbeat was queued before it

    EXPECT_EQ (trace->heartbeatPendingSince.load(), 0);
    EXPECT_EQ (trace->heartbeatResponses.load(), 1);
    EXPECT_EQ (trace->stallCount.load(), 1);
    EXPECT_GE (trace->queueDelayMax.load(), 50000);
    ASSERT_EQ (trace->eventCount.load(), 1u);
    EXPECT_EQ (trace->events[0].tid, messageThread);
    // The event starts at the time of posting and not at the time of the answer, so its length is
    // the whole wait in the queue.
    EXPECT_EQ (trace->events[0].ts, pending);
}

TEST (Heartbeat, TraceGoneBeforeTheMessageRunsIsNotTouched)
{
    MessageThreadHold hold;

    std::weak_ptr<TestTrace> weak;
    {
        auto trace = std::make_shared<TestTrace> (16, 1);
        trace->running.store (true);
        weak = trace;
        // The hold keeps this message from running before the trace's only owner goes out of
        // scope.
        trace->postHeartbeat();
        EXPECT_NE (trace->heartbeatPendingSince.load(), 0);
    }

    // Expiry while the message is still queued shows that the message does not keep the trace
    // alive.
    EXPECT_TRUE (weak.expired());
    // Only now does the queued message run, with its trace already gone.
    hold.release();

    // A trace not owned by a shared_ptr posts nothing.
    TestTrace unowned (16, 1);
    // Marked as running so that the missing shared owner is the one thing left to stop the post.
    unowned.running.store (true);
    unowned.postHeartbeat();
    EXPECT_EQ (unowned.heartbeatPendingSince.load(), 0);
}

TEST (Sampler, StartOnceSamplesUntilDestroyed)
{
    auto trace = std::make_shared<TestTrace> (4096, 64);
    lab::test::onMessageThread (
        [&]
        {
            // The second call must change nothing; the count of "trace_capture_started" events
            // checks that below. Both calls run on the message thread, so that event carries its
            // id.
            trace->start();
            trace->start();
        });

    EXPECT_TRUE (trace->started.load());
    EXPECT_TRUE (trace->running.load());
    std::this_thread::sleep_for (std::chrono::milliseconds (700));

    // Stop and join the way finish does, then inspect what the sampler filed.
    {
        // The flag is cleared under the mutex the sampler waits with, so the change cannot fall
        // between its check and its sleep and leave the wake-up unheard.
        const std::lock_guard<std::mutex> lock (trace->waitMutex);
        trace->running.store (false);
    }
    trace->wake.notify_all();
    // The samples and several counters are plain members, so they may be read only after the
    // sampler has ended.
    trace->sampler.join();

    int started = 0, sampling = 0, heartbeats = 0;
    uint64_t samplerTid = 0;

    // The loop is bounded by the capacity as well as the count, so it stays inside the event
    // storage even if more events were counted than fit.
    for (uint64_t i = 0; i < std::min<uint64_t> (trace->eventCount.load(), trace->eventCapacity); ++i)
    {
        const auto& e = trace->events[i];
        const juce::String name (e.name);
        started += name == "trace_capture_started" ? 1 : 0;
        heartbeats += name == "main_thread_queue_delay" ? 1 : 0;

        if (name == "resource_sampling")
        {
            ++sampling;
            samplerTid = e.tid;
        }

        if (name == "trace_capture_started")
        {
            EXPECT_EQ (e.tid, trace->mainThreadId);
        }
    }

    EXPECT_EQ (started, 1);
    // First sample, about three cycles, and the final one at stop.
    EXPECT_GE (trace->samples.size(), 3);
    // Each filed sample leaves exactly one event. None may have been dropped either, as the
    // attempts must equal the retained samples.
    EXPECT_EQ (sampling, trace->samples.size());
    EXPECT_EQ (trace->sampleAttempts, trace->samples.size());
    EXPECT_GE (heartbeats, 1);
    EXPECT_EQ (trace->samplingFailures.load(), 0);
    // At least three samples are expected and the first has no rate, which leaves two or more.
    EXPECT_GE (trace->cpuSampleCount, 2);
    EXPECT_GE (static_cast<double> (trace->samples.getReference (1)["interval_ms"]), 200.0);
    EXPECT_NE (samplerTid, trace->mainThreadId);

    // The sampler runs at the utility stand-in priority, visible in its own row.
    const auto* row = findRow (trace->samples.getReference (0), juce::String (samplerTid));
    // The sampler has to appear in the very first sample it takes, so its priority must already be
    // lowered by then.
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (static_cast<int> ((*row)["priority"]), 10);
}

TEST (Sampler, DestructionStopsARunningSampler)
{
    auto trace = std::make_shared<TestTrace> (256, 4);
    trace->start();
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    // Taken after the start, so expiry below also shows that the sampler thread kept no owning
    // reference of its own.
    std::weak_ptr<TestTrace> weak = trace;
    trace.reset(); // joins the sampler; a hang here fails by time-out
    EXPECT_TRUE (weak.expired());
}

namespace
{
// Runs a started trace for about a second beside a thread named "kelp-probe",
// spinning or parked, and returns the filed samples and the probe's kernel id.
struct ProbeRun
{
    juce::Array<juce::var> samples;
    juce::String probeId;
};

ProbeRun runTraceBesideProbe (bool spin)
{
    std::atomic<bool> stop{false};
    std::atomic<long> tid{0};
    std::thread probe (
        [&]
        {
            pthread_setname_np (pthread_self(), "kelp-probe");
            // The id is set after the name, so once the loop below sees a value other than 0, the
            // first sample cannot catch the thread unnamed. It has to be read here because gettid
            // gives the id of the calling thread.
            tid = static_cast<long> (gettid());
            volatile double x = 1.0;
            while (!stop.load())
            {
                if (spin)
                    x = x * 1.0000001 + 1e-9;
                else
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    while (tid.load() == 0)
        std::this_thread::yield();

    auto trace = std::make_shared<TestTrace> (4096, 64);
    lab::test::onMessageThread ([&] { trace->start(); });
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    {
        const std::lock_guard<std::mutex> lock (trace->waitMutex);
        trace->running.store (false);
    }
    trace->wake.notify_all();
    trace->sampler.join();
    // The probe is stopped only after the sampler has been joined, so even the final sample taken
    // at the stop still lists it.
    stop = true;
    probe.join();
    return {trace->samples, juce::String (tid.load())};
}

// A plain mean over the samples that have a rate; void ones, such as the first, are left out and
// not counted as 0. It gives -1 when there are none, which the caller can tell from a real 0 %.
double meanCpu (const juce::Array<juce::var>& samples)
{
    double sum = 0.0;
    int n = 0;
    for (const auto& s : samples)
        if (const auto c = s.getProperty ("cpu_percent", {}); c.isDouble() || c.isInt())
        {
            sum += static_cast<double> (c);
            ++n;
        }
    return n > 0 ? sum / n : -1.0;
}
} // namespace

TEST (Sampler, SecondOfSamplingSeesThisProcessNamedThreadAndBusyCpu)
{
    const auto idle = runTraceBesideProbe (false);

    // About five cycles of 200 ms, plus the first and the final sample.
    ASSERT_GE (idle.samples.size(), 4);
    ASSERT_LE (idle.samples.size(), 8);
    // Starts at 1 because the first sample has no interval, and leaves out the last because the
    // stop can cut its interval short. With 7 samples, 1 to 5 are checked.
    for (int i = 1; i + 1 < idle.samples.size(); ++i) // the last one is taken at stop
    {
        const double interval = idle.samples.getReference (i)["interval_ms"];
        EXPECT_GE (interval, 190.0) << i;
        EXPECT_LE (interval, 450.0) << i; // loaded machines wake late, never early
    }
    for (const auto& s : idle.samples)
    {
        EXPECT_EQ (s["scope"].toString(), "current_process");
        const auto* row = findRow (s, idle.probeId);
        ASSERT_NE (row, nullptr) << "the named thread is one of this process's rows";
        EXPECT_EQ ((*row)["name"].toString(), "kelp-probe");
    }

    const auto busy = runTraceBesideProbe (true);
    const double idleCpu = meanCpu (idle.samples);
    const double busyCpu = meanCpu (busy.samples);
    // A mean of -1, meaning no rates at all, stops the test here; it would otherwise make the
    // comparison below easier to pass.
    ASSERT_GE (idleCpu, 0.0);
    // A spinning thread can take up to one whole core, about 100 points. Asking for 25 leaves room
    // for a loaded machine that gives it less.
    EXPECT_GT (busyCpu, idleCpu + 25.0) << "idle " << idleCpu << "% busy " << busyCpu << "%";
}

// Thread names are set by any code in the process, plug-ins included: bytes that are not UTF-8, or
// control characters, must still give a row whose name writes and reads back as JSON.
TEST (ResourceSampling, ForeignThreadNamesBecomeSafeText)
{
    // \xe0 opens a three-byte UTF-8 sequence, but the byte after it cannot continue one. \x07 is
    // valid UTF-8 but a control character. The name thus covers both kinds of bad byte, and it
    // needs no work on the thread.
    const auto [sample, id] = sampleBesideParkedThread ("\xe0\x07kelp", [] {});
    const auto* row = findRow (sample, juce::String (id));
    ASSERT_NE (row, nullptr);
    const auto name = (*row)["name"].toString();
    // The broken byte becomes the Unicode replacement character and the control character becomes
    // "?", one for one, while the readable rest stays as it was.
    EXPECT_EQ (name, juce::String::charToString (0xfffd) + "?kelp");
    const auto text = lab::jsonText (*row);
    EXPECT_TRUE (juce::JSON::parse (text).isObject()) << text;
}
