// The lock-free event store, task scopes, split tasks and display intervals.
#include "telemetry/Performance.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using lab::telemetry::Scope;
using lab::telemetry::TestTrace;
using lab::telemetry::TraceEvent;
using lab::telemetry::TraceEventKind;

namespace
{
// Returns the kept records in slot order. eventCount goes on counting after the array is full, so
// it is clamped to the capacity before indexing, and a slot not marked valid is skipped. The tests
// here call it once their writer threads are joined.
std::vector<TraceEvent> storedRecords (const TestTrace& trace)
{
    std::vector<TraceEvent> out;
    const auto n = std::min<uint64_t> (trace.eventCount.load(), trace.eventCapacity);

    for (uint64_t i = 0; i < n; ++i)
        if (trace.events[i].valid)
            out.push_back (trace.events[i]);

    return out;
}

// Closes the buffer the way finish does, without writing files.
void closeBuffer (TestTrace& trace)
{
    // The flag drops before the wait: from then on new records are turned away, so the wait is
    // just for writers already inside. Waiting first would let another writer enter after the
    // count reached zero.
    trace.accepting.exchange (false);

    while (trace.writersInFlight.load() != 0)
        std::this_thread::yield();
}
} // namespace

TEST (TestTraceStore, DefaultCapacitiesAndZeroedArray)
{
    auto trace = std::make_shared<TestTrace>();
    EXPECT_EQ (trace->eventCapacity, 131072u);
    EXPECT_EQ (trace->sampleCapacity, 1800u);
    EXPECT_TRUE (trace->accepting.load());
    EXPECT_FALSE (trace->running.load());
    EXPECT_FALSE (trace->started.load());
    EXPECT_EQ (trace->nextTaskId.load(), 1u);
    EXPECT_GT (trace->originUs, 0);

    // The stride spreads 32 probes over the 131072 slots, the last at 127069, instead of asserting
    // on every slot.
    for (size_t i = 0; i < trace->eventCapacity; i += 4099)
    {
        EXPECT_FALSE (trace->events[i].valid);
        EXPECT_EQ (trace->events[i].name, nullptr);
    }
}

TEST (TestTraceStore, RecordStoresEveryFieldInSlotOrder)
{
    TestTrace trace (8, 4);
    // The arguments after the kind are time, duration, thread id, task id and argument, so this
    // span starts at 100, lasts 25 and belongs to no task (id 0).
    trace.record ("audio_callback", lab::telemetry::Span, 100, 25, 77, 0, 512);
    trace.record ("pass_device_setup", lab::telemetry::Queued, 130, 0, 78, 9, 0);

    const auto records = storedRecords (trace);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_STREQ (records[0].name, "audio_callback");
    EXPECT_EQ (records[0].ts, 100);
    EXPECT_EQ (records[0].dur, 25);
    EXPECT_EQ (records[0].tid, 77u);
    EXPECT_EQ (records[0].taskId, 0u);
    EXPECT_EQ (records[0].argument, 512);
    EXPECT_EQ (records[0].kind, lab::telemetry::Span);
    EXPECT_EQ (records[1].kind, lab::telemetry::Queued);
    EXPECT_EQ (records[1].taskId, 9u);
}

TEST (TestTraceStore, FullArrayKeepsFirstSlotsAndCountsTheRest)
{
    struct Case
    {
        size_t capacity;
        int written;
    };

    // The cases cover four losses out of five, an exact fit, one record too many, and a long
    // overrun: 1000 slots and 4321 writes lose 3321.
    for (const auto& c : {Case{1, 5}, Case{16, 16}, Case{16, 17}, Case{1000, 4321}})
    {
        SCOPED_TRACE (c.capacity);
        TestTrace trace (c.capacity, 1);

        for (int i = 0; i < c.written; ++i)
            trace.record ("offline_block", lab::telemetry::Span, i, 1, 1, 0, i);

        // The counter includes the records that found no slot, which is how a loss can be worked
        // out: 17 written into 16 slots means one dropped.
        EXPECT_EQ (trace.eventCount.load(), static_cast<uint64_t> (c.written));
        const auto records = storedRecords (trace);
        ASSERT_EQ (records.size(), std::min<size_t> (c.capacity, static_cast<size_t> (c.written)));

        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ (records[i].argument, static_cast<int32_t> (i)); // never overwritten by later writers
    }
}

TEST (TestTraceStore, DefaultCapacityDropsBeyond131072)
{
    auto trace = std::make_shared<TestTrace>();

    // Ten writes more than there are slots. The last slot must still hold argument 131071, the
    // write that filled it, and not one of the ten that came later.
    for (int i = 0; i < 131072 + 10; ++i)
        trace->record ("plugin_process", lab::telemetry::Span, i, 0, 1, 0, i);

    EXPECT_EQ (trace->eventCount.load(), 131082u);
    EXPECT_EQ (trace->events[131071].argument, 131071);
    EXPECT_TRUE (trace->events[131071].valid);
}

TEST (TestTraceStore, RecordsAfterCloseAreNeitherStoredNorCounted)
{
    TestTrace trace (8, 1);
    trace.record ("a", lab::telemetry::Instant, 1, 0, 1, 0, 0);
    closeBuffer (trace);
    // Both calls are refused before they claim a slot. If they were counted, late records would
    // show up as dropped ones in the summary.
    trace.record ("b", lab::telemetry::Instant, 2, 0, 1, 0, 0);
    trace.instant ("c");
    EXPECT_EQ (trace.eventCount.load(), 1u);
    EXPECT_FALSE (trace.events[1].valid);
    EXPECT_FALSE (trace.isAccepting());
}

TEST (TestTraceStore, RecordingNeverAllocates)
{
    auto trace = std::make_shared<TestTrace> (64, 1);
    // First use on this thread may query the system id; do it outside the counted region.
    (void)lab::performance::currentThreadId();

    // The scope opens after make_shared, which allocates by itself. From here on neither an
    // allocation nor a free may happen, since count() covers both.
    lab::test::AllocationScope allocations;

    // Three records a round against 64 slots fill the array in the 22nd round, so both the storing
    // path and the full path are measured. The scopes further down then run against a full array.
    for (int i = 0; i < 200; ++i) // also past capacity
    {
        const auto start = lab::telemetry::steadyMicros();
        trace->record ("audio_callback", lab::telemetry::Span, start, 3, lab::performance::currentThreadId(), 0, 256);
        trace->span ("plugin_process", start, lab::telemetry::steadyMicros(), 0);
        trace->instant ("midi_delivered");
    }

    {
        Scope scope (trace, "engine_configure");
        const auto id = Scope::queue (trace, "offline_render_worker");
        Scope worker (trace, "offline_render_worker", id);
    }

    EXPECT_EQ (allocations.count(), 0u);
}

// Backs up the test above: a counter that is not hooked into the allocator would also report zero
// there. One allocation and its free must give a count of at least two.
TEST (TestTraceStore, AllocationCounterSeesAnAllocation)
{
    lab::test::AllocationScope allocations;
    lab::test::allocateAndFreeOnce();
    EXPECT_EQ (allocations.allocations(), 1u);
    EXPECT_EQ (allocations.frees(), 1u);
    EXPECT_GE (allocations.count(), 2u);
}

TEST (TestTraceStore, ConcurrentWritersClaimDistinctSlotsAndNothingIsTorn)
{
    constexpr int writers = 8;
    constexpr int perWriter = 20000;
    // The store keeps the name pointer rather than a copy of the text, which the pointer
    // comparison below relies on. The names therefore have to outlive the trace, hence static
    // storage.
    static const char* const names[writers] = {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7"};

    // The first capacity holds exactly the 160000 records. The second makes the writers race past
    // the end and lose 110000.
    for (const size_t capacity : {size_t (writers * perWriter), size_t (50000)})
    {
        SCOPED_TRACE (capacity);
        auto trace = std::make_shared<TestTrace> (capacity, 1);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};

        for (int w = 0; w < writers; ++w)
        {
            threads.emplace_back (
                [&, w]
                {
                    // The threads spin here until the last one has been created, so that their
                    // writes really overlap. Without the gate the first writer could be done
                    // before the last one starts.
                    while (!go.load())
                        std::this_thread::yield();

                    // Every field is derived from (w, i) so a torn record is detectable.
                    for (int i = 0; i < perWriter; ++i)
                        trace->record (names[w], lab::telemetry::Span, w * 1000000 + i, i * 2,
                                       static_cast<uint64_t> (w + 1), static_cast<uint64_t> (i + 7), i);
                });
        }

        go.store (true);

        for (auto& t : threads)
            t.join();

        EXPECT_EQ (trace->eventCount.load(), static_cast<uint64_t> (writers * perWriter));
        closeBuffer (*trace);

        const auto records = storedRecords (*trace);
        ASSERT_EQ (records.size(), std::min<size_t> (capacity, writers * perWriter));
        std::vector<std::set<int>> seen (writers);

        for (const auto& r : records)
        {
            const int w = static_cast<int> (r.tid) - 1;
            ASSERT_GE (w, 0);
            ASSERT_LT (w, writers);
            EXPECT_EQ (r.name, names[w]);
            EXPECT_EQ (r.ts, w * 1000000 + r.argument);
            EXPECT_EQ (r.dur, r.argument * 2);
            EXPECT_EQ (r.taskId, static_cast<uint64_t> (r.argument + 7));
            EXPECT_TRUE (seen[static_cast<size_t> (w)].insert (r.argument).second); // no slot shared
        }

        // With room for everything, each writer must have all its 20000 records. At 50000 slots
        // the share of each writer depends on scheduling, so nothing can be said about it.
        if (capacity == size_t (writers * perWriter))
        {
            for (const auto& s : seen)
                EXPECT_EQ (s.size(), static_cast<size_t> (perWriter));
        }
    }
}

TEST (TestTraceStore, ConcurrentScopesGetUniqueTaskIds)
{
    // Six threads with 1000 scopes and three records per scope make 18000 records, well below the
    // capacity, so no lifecycle is cut short by a full array.
    auto trace = std::make_shared<TestTrace> (100000, 1);
    std::vector<std::thread> threads;

    for (int w = 0; w < 6; ++w)
        threads.emplace_back (
            [trace]
            {
                for (int i = 0; i < 1000; ++i)
                    Scope scope (trace, "controller_timer");
            });

    for (auto& t : threads)
        t.join();

    // Records of different scopes interleave, but one scope writes its three from a single thread
    // and so claims rising slots. Grouping by id in slot order therefore keeps each lifecycle in
    // sequence.
    std::map<uint64_t, std::vector<int32_t>> byTask;

    for (const auto& r : storedRecords (*trace))
        byTask[r.taskId].push_back (r.kind);

    // 6000 distinct ids with 1 as the lowest and 6000 as the highest leave no room for a gap or a
    // duplicate.
    ASSERT_EQ (byTask.size(), 6000u);
    EXPECT_EQ (byTask.begin()->first, 1u);
    EXPECT_EQ (byTask.rbegin()->first, 6000u);

    for (const auto& [id, kinds] : byTask)
        EXPECT_EQ (kinds,
                   (std::vector<int32_t>{lab::telemetry::Queued, lab::telemetry::Started, lab::telemetry::Completed}))
            << id;
}

TEST (TestTraceScope, LifecyclesAndTaskIds)
{
    auto trace = std::make_shared<TestTrace> (64, 1);
    const auto tid = lab::performance::currentThreadId();

    {
        // A scope opened without an id draws a new one and records Queued and Started at once; its
        // destructor records the end.
        Scope first (trace, "engine_configure");
        EXPECT_EQ (first.taskId, 1u);
        EXPECT_EQ (first.trace, trace);
    }

    try
    {
        // The exception leaves through this scope, so its destructor runs during unwinding and
        // records Cancelled in place of Completed.
        Scope failing (trace, "save_audio_and_state");
        EXPECT_EQ (failing.taskId, 2u);
        throw std::runtime_error ("boom");
    }
    catch (const std::runtime_error&)
    {
    }

    // A split task: queue records Queued here and returns the id, and the scope given that id on
    // the other thread adds Started and Completed without queueing again.
    const auto split = Scope::queue (trace, "save_and_analysis_worker");
    EXPECT_EQ (split, 3u);
    std::thread ([trace, split] { Scope worker (trace, "save_and_analysis_worker", split); }).join();
    // Ids come from one sequence. Getting 4 shows that the worker scope reused 3 and did not draw
    // an id of its own.
    EXPECT_EQ (trace->newTaskId(), 4u);

    const auto records = storedRecords (*trace);
    struct Expected
    {
        const char* name;
        int32_t kind;
        uint64_t task;
        bool thisThread;
    };
    const Expected expected[] = {
        {"engine_configure", lab::telemetry::Queued, 1, true},
        {"engine_configure", lab::telemetry::Started, 1, true},
        {"engine_configure", lab::telemetry::Completed, 1, true},
        {"save_audio_and_state", lab::telemetry::Queued, 2, true},
        {"save_audio_and_state", lab::telemetry::Started, 2, true},
        {"save_audio_and_state", lab::telemetry::Cancelled, 2, true},
        {"save_and_analysis_worker", lab::telemetry::Queued, 3, true},
        {"save_and_analysis_worker", lab::telemetry::Started, 3, false},
        {"save_and_analysis_worker", lab::telemetry::Completed, 3, false},
    };
    ASSERT_EQ (records.size(), std::size (expected));

    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_STREQ (records[i].name, expected[i].name);
        EXPECT_EQ (records[i].kind, expected[i].kind);
        EXPECT_EQ (records[i].taskId, expected[i].task);
        EXPECT_EQ (records[i].dur, 0);
        EXPECT_EQ (records[i].argument, 0);
        EXPECT_EQ (records[i].tid == tid, expected[i].thisThread);
        EXPECT_NE (records[i].tid, 0u);

        if (i > 0)
        {
            // The join puts the worker's records strictly after the earlier ones, so time cannot
            // run backwards. Equal times are fine, as two records can fall into the same
            // microsecond.
            EXPECT_GE (records[i].ts, records[i - 1].ts);
        }
    }
}

TEST (TestTraceScope, ScopeOpenedAndClosedDuringUnwindingCompletes)
{
    auto trace = std::make_shared<TestTrace> (64, 1);

    struct ClosesInDestructor
    {
        std::shared_ptr<TestTrace> t;
        // The exception is already in flight when this scope opens and it does not leave through
        // the scope, so the end counts as Completed. Merely asking whether an exception is in
        // flight would wrongly give Cancelled.
        ~ClosesInDestructor() { Scope inner (t, "stop_requested"); }
    };

    try
    {
        ClosesInDestructor guard{trace};
        throw std::runtime_error ("unwind");
    }
    catch (const std::runtime_error&)
    {
    }

    const auto records = storedRecords (*trace);
    ASSERT_EQ (records.size(), 3u);
    EXPECT_EQ (records[2].kind, lab::telemetry::Completed);
}

TEST (TestTraceScope, EmptyTraceRecordsNothing)
{
    Scope scope (nullptr, "ui_layout");
    EXPECT_EQ (scope.taskId, 0u);
    EXPECT_EQ (scope.trace, nullptr);
    EXPECT_EQ (Scope::queue (nullptr, "offline_render_worker"), 0u);

    // A split task whose submitter had no trace records nothing on the running side.
    auto trace = std::make_shared<TestTrace> (8, 1);
    {
        // Id 0 means there is no task. It must not be taken as a request for a new id, or the
        // trace would show a task nobody queued; nextTaskId staying at 1 proves that.
        Scope worker (trace, "offline_render_worker", 0);
        EXPECT_EQ (worker.taskId, 0u);
    }
    EXPECT_EQ (trace->eventCount.load(), 0u);
    EXPECT_EQ (trace->nextTaskId.load(), 1u);
}

TEST (TestTraceDisplay, TicksBeforeStartAreIgnored)
{
    auto trace = std::make_shared<TestTrace> (16, 1);
    // While running is false a tick does not even note its time. Otherwise the first tick after a
    // start would measure a gap reaching back before the capture.
    trace->displayTick (16.0);
    trace->displayTick (16.0);
    EXPECT_EQ (trace->displayLastTick.load(), 0);
    EXPECT_EQ (trace->displayCount.load(), 0);
    EXPECT_EQ (trace->eventCount.load(), 0u);
}

TEST (TestTraceDisplay, IntervalsSpansAndLateCounts)
{
    struct Case
    {
        double expectedMs;
        int sleepMs;
        bool late;
    };

    // 16 ms expected: late above 24,000 us. 0 never counts late.
    for (const auto& c : {Case{16.0, 40, true}, Case{0.0, 40, false}, Case{1000.0, 5, false}, Case{-16.0, 40, false},
                          Case{std::numeric_limits<double>::infinity(), 40, false}})
    {
        SCOPED_TRACE (c.expectedMs);
        auto trace = std::make_shared<TestTrace> (16, 1);
        trace->running.store (true); // as start does, without a sampler thread

        trace->displayTick (c.expectedMs);
        EXPECT_EQ (trace->eventCount.load(), 0u); // the first tick only notes its time
        const auto firstTick = trace->displayLastTick.load();
        EXPECT_GT (firstTick, 0);

        std::this_thread::sleep_for (std::chrono::milliseconds (c.sleepMs));
        trace->displayTick (c.expectedMs);

        ASSERT_EQ (trace->eventCount.load(), 1u);
        const auto& span = trace->events[0];
        EXPECT_STREQ (span.name, "ui_display_callback_interval");
        EXPECT_EQ (span.kind, lab::telemetry::Span);
        // The span runs from the previous tick to the newest one, and the newest becomes the start
        // of the next, so intervals join without gaps.
        EXPECT_EQ (span.ts, firstTick);
        EXPECT_EQ (span.dur, trace->displayLastTick.load() - firstTick);
        EXPECT_GE (span.dur, c.sleepMs * 1000);
        EXPECT_EQ (trace->displayCount.load(), 1);
        EXPECT_EQ (trace->displayTotal.load(), span.dur);
        EXPECT_EQ (trace->displayMaxGap.load(), span.dur);
        EXPECT_EQ (trace->displayLateCount.load(), c.late ? 1 : 0);
    }
}

TEST (TestTraceDisplay, MaxGapOnlyGrows)
{
    auto trace = std::make_shared<TestTrace> (16, 1);
    trace->running.store (true);
    trace->displayTick (0.0);
    // The long gap comes first, so the short one after it would lower the maximum if the value
    // were simply overwritten. Three ticks give two intervals.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    trace->displayTick (0.0);
    const auto big = trace->displayMaxGap.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (2));
    trace->displayTick (0.0);
    EXPECT_EQ (trace->displayMaxGap.load(), big);
    EXPECT_EQ (trace->displayCount.load(), 2);
    EXPECT_EQ (trace->displayLateCount.load(), 0);

    trace->running.store (false); // after finish cleared it
    trace->displayTick (0.0);
    EXPECT_EQ (trace->displayCount.load(), 2);
}
