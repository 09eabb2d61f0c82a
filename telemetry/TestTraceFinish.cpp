// TestTrace: stopping the trace, the summary and coverage objects, and the
// streaming writers of test-trace.json and performance.json.
#include "telemetry/TestTrace.h"

#include "engine/Json.h"
#include "telemetry/JsonWriter.h"
#include "telemetry/Performance.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

namespace lab::telemetry
{

namespace
{
// Size at which writeTraceFile hands its text to the writer. The test follows the append, so a
// chunk can exceed this by part of one record; the reserve there leaves room for that.
constexpr size_t chunkBytes = 32768;

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}

// The var must already hold a DynamicObject, as those from newObject do. Copies of such a var
// share the object, so a property set here is visible through each of them.
void set (juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

// A null name becomes an empty JSON string, so the record stays well formed.
juce::String quoted (const char* text)
{
    return "\"" + juce::JSON::escapeString (juce::String::fromUTF8 (text != nullptr ? text : "")) + "\"";
}

// The caller passes only the four task kinds, so the default branch stands for Cancelled.
const char* lifecycleName (int32_t kind)
{
    switch (kind)
    {
    case Queued:
        return "queued";
    case Started:
        return "started";
    case Completed:
        return "completed";
    default:
        return "cancelled";
    }
}

// One stored record as a trace-event object, in the serialiser's one-line
// form, appended to out. Names are static literals, so their escaped form is
// cached per pointer.
void appendRecordEvent (std::string& out, const TraceEvent& e, int64_t originUs,
                        std::unordered_map<const char*, std::string>& quotedNames)
{
    // The key is the pointer, not the text. Equal literals at two addresses merely get two
    // entries, but a reused buffer would keep printing the first name it held, which is why names
    // must be static.
    auto found = quotedNames.find (e.name);

    if (found == quotedNames.end())
        found = quotedNames.emplace (e.name, quoted (e.name).toStdString()).first;

    out += "{\"name\": ";
    out += found->second;
    // Only spans measure execution; instants share the second category with the task records.
    out += e.kind == Span ? ", \"cat\": \"host.execution\"" : ", \"cat\": \"host.scheduled\"";
    out += ", \"pid\": 1, \"tid\": ";
    out += std::to_string (static_cast<long long> (e.tid));
    out += ", \"ts\": ";
    // Times are relative to the trace's creation: with an origin of 5000000, a stamp of 5001250 is
    // written as 1250. A span that began before the trace existed is moved to 0.
    out += std::to_string (static_cast<long long> (juce::jmax<int64_t> (0, e.ts - originUs)));
    out += ", \"ph\": ";

    switch (e.kind)
    {
    case Queued:
    case Started:
    case Completed:
    case Cancelled:
        // In the trace-event format b opens, n marks and e closes an asynchronous event, and the
        // id joins them even across threads. Completed and Cancelled both close it, so only the
        // lifecycle argument tells them apart.
        out += e.kind == Queued ? "\"b\"" : e.kind == Started ? "\"n\"" : "\"e\"";
        out += ", \"id\": \"";
        out += std::to_string (static_cast<unsigned long long> (e.taskId));
        out += "\", \"args\": {\"lifecycle\": \"";
        out += lifecycleName (e.kind);
        out += "\"}}";
        break;
    case Instant:
        // Scope t limits the instant's mark to its own thread's row.
        out += "\"i\", \"s\": \"t\", \"args\": {}}";
        break;
    default:
        // X is a complete event carrying its own duration, so a span needs no separate end record.
        out += "\"X\", \"dur\": ";
        out += std::to_string (static_cast<long long> (e.dur));
        out += ", \"args\": {\"argument\": ";
        out += std::to_string (e.argument);
        out += "}}";
        break;
    }
}

juce::var counterEvent (const char* name, juce::int64 tid, juce::int64 ts, const juce::var& args)
{
    auto event = newObject();
    set (event, "name", name);
    set (event, "ph", "C");
    set (event, "pid", 1);
    set (event, "tid", tid);
    set (event, "ts", ts);
    set (event, "args", args);
    return event;
}
} // namespace

// The order is fixed: join the sampler, add the last records, close the buffer, wait for writers,
// then read everything and write the files. If a step throws, finished stays false and a later
// call can try again with the same data; by then the sampler is joined and the buffer closed, so
// those steps change nothing.
juce::var TestTrace::finish (const juce::File& folder)
{
    // Held through the writing too, so a second caller waits and then gets the kept summary.
    const std::lock_guard<std::mutex> lock (finishMutex);

    // A deep copy, so a caller that edits its result does not alter the kept one.
    if (finished)
        return summary.clone();

    // samples and the other sampler fields are plain members without a lock; they may be read here
    // only once that thread has been joined.
    stopSampler();

    // Takes the pending time and clears it in one step, so a retry after a failure does not report
    // the same heartbeat twice.
    const auto pending = heartbeatPendingSince.exchange (0);

    if (pending != 0)
    {
        heartbeatPendingAtStop = juce::jmax<int64_t> (0, steadyMicros() - pending);
        // Filed under the main thread's id instead of the caller's, because that is the thread
        // that did not answer. It has to come before the buffer closes or it would be discarded.
        record ("main_thread_heartbeat_unanswered_at_stop", Span, pending, heartbeatPendingAtStop, mainThreadId, 0, 0);
    }

    instant ("trace_capture_stopped");

    accepting.exchange (false);

    // record raises this count before it checks accepting a second time. Once the flag is down and
    // the count reads zero, no writer is still filling a slot, and a later one sees the closed
    // flag and stores nothing. Without the wait, the plain event fields could be read while half
    // written.
    while (writersInFlight.load() != 0)
        std::this_thread::yield();

    if (!folder.createDirectory().wasOk() || !folder.isDirectory())
        throw std::runtime_error ("Cannot create telemetry directory");

    // Built after the buffer has closed, so the event counts are final. The trace file must be
    // written first: it adds the two unfinished-task keys to candidate, which the performance file
    // then includes.
    auto candidate = makeSummary();
    writeTraceFile (folder.getChildFile ("test-trace.json"), candidate);
    writePerformanceFile (folder.getChildFile ("performance.json"), candidate);

    // Kept only once both files are written.
    summary = candidate;
    finished = true;
    return summary.clone();
}

void TestTrace::writeTraceFile (const juce::File& target, juce::var& candidate)
{
    detail::JsonWriter writer (target);
    writer.write ("{\"traceEvents\":[");

    bool first = true;
    // Puts a comma before each array element but the first. The record loop shares the flag but
    // adds its commas to chunk, because that text reaches the writer later.
    auto separate = [&]
    {
        if (!first)
            writer.write (",");

        first = false;
    };

    // Maps a task id to whether it is still open.
    std::map<uint64_t, bool> open;
    std::unordered_map<const char*, std::string> quotedNames;
    std::string chunk;
    chunk.reserve (chunkBytes + 512);
    // eventCount keeps rising after the array is full, so it is capped: 131080 claims on 131072
    // slots leave 131072 to read.
    const auto stored = static_cast<size_t> (juce::jmin<uint64_t> (eventCount.load(), eventCapacity));

    for (size_t i = 0; i < stored; ++i)
    {
        const auto& e = events[i];

        if (!e.valid)
            continue;

        // The last record in slot order decides. Queued, Started, Completed for task 7 leaves it
        // closed; a lone Queued for task 8 leaves it open, giving an unfinished count of 1.
        if (e.kind == Queued || e.kind == Started)
            open[e.taskId] = true;
        else if (e.kind == Completed || e.kind == Cancelled)
            open[e.taskId] = false;

        if (!first)
            chunk += ',';

        first = false;
        appendRecordEvent (chunk, e, originUs, quotedNames);

        // Streamed in chunks: the document never exists as one string.
        if (chunk.size() >= chunkBytes)
        {
            writer.writeBytes (chunk);
            chunk.clear();
        }
    }

    // The remainder must go out before the counter events below, which are written straight to the
    // writer; otherwise elements and commas would be out of order.
    writer.writeBytes (chunk);

    int unfinished = 0;

    for (const auto& entry : open)
        unfinished += entry.second ? 1 : 0;

    set (candidate, "unfinished_task_count", unfinished);
    // Once records were dropped, a task's closing record may be among them, so a finished task can
    // be counted as open.
    set (candidate, "unfinished_tasks_may_be_truncated", eventCount.load() > eventCapacity);

    std::map<juce::String, juce::String> threadNames;

    for (const auto& sample : samples)
    {
        // Milliseconds to whole microseconds: 200.4 becomes 200400.
        const auto ts = static_cast<juce::int64> (
            std::llround (static_cast<double> (sample.getProperty ("elapsed_ms", 0.0)) * 1000.0));
        auto args = newObject();

        // Each pair gives the sample's key and the name it gets in the trace. A missing or
        // non-finite value is left out instead of being written as null or 0.
        for (auto [from, to] : {std::pair<const char*, const char*>{"cpu_percent", "cpu_percent_one_core"},
                                {"thread_count", "thread_count"},
                                {"memory_bytes", "memory_bytes"}})
        {
            const auto value = sample.getProperty (from, {});

            if (isFiniteJsonNumber (value))
                set (args, to, value);
        }

        separate();
        writer.writeValue (counterEvent ("process_resources", 0, ts, args));

        // A sample without a thread list gives a null pointer here and contributes just its
        // process counters.
        if (auto* rows = sample.getProperty ("threads", {}).getArray())
        {
            for (const auto& row : *rows)
            {
                const auto id = row.getProperty ("id", {}).toString();

                if (id.isEmpty())
                    continue;

                const auto nameValue = row.getProperty ("name", {});
                const auto name = nameValue.isString() ? nameValue.toString() : juce::String();
                const auto known = threadNames.find (id);

                // The latest non-empty name wins, so a thread that is renamed shows its newest
                // name and an empty reading does not erase a known one. This comes before the CPU
                // check, so a thread without a CPU figure still gets its name event.
                if (known == threadNames.end())
                    threadNames.emplace (id, name);
                else if (name.isNotEmpty())
                    known->second = name;

                const auto cpu = row.getProperty ("cpu_percent", {});

                // A thread with no CPU figure gets no counter event for this sample, even if its
                // priority or state is known.
                if (!isFiniteJsonNumber (cpu))
                    continue;

                auto threadArgs = newObject();
                set (threadArgs, "cpu_percent_one_core", cpu);

                for (auto [from, to] : {std::pair<const char*, const char*>{"priority", "priority"},
                                        {"state_code", "sampled_state_code"}})
                {
                    const auto value = row.getProperty (from, {});

                    if (isFiniteJsonNumber (value))
                        set (threadArgs, to, value);
                }

                separate();
                writer.writeValue (counterEvent ("thread_resources", id.getLargeIntValue(), ts, threadArgs));
            }
        }
    }

    // One metadata event per thread seen in the samples, labelling that thread's row in a viewer.
    for (const auto& [id, name] : threadNames)
    {
        auto event = newObject();
        set (event, "name", "thread_name");
        set (event, "ph", "M");
        set (event, "pid", 1);
        set (event, "tid", id.getLargeIntValue());
        auto args = newObject();
        // A thread whose name was empty in each sample is labelled by id, such as Thread 4242.
        set (args, "name", name.isNotEmpty() ? name : "Thread " + id);
        set (event, "args", args);
        separate();
        writer.writeValue (event);
    }

    // Each call builds a new object, so the count added here does not show up in the performance
    // file's coverage.
    auto coverage = coverageDescription();
    set (coverage, "unfinished_task_count", unfinished);
    writer.write ("],\"displayTimeUnit\":\"ms\",\"otherData\":");
    writer.writeValue (coverage);
    writer.write ("}");
    writer.commit();
}

// Needs the summary after writeTraceFile has completed it. The samples are written one by one, so
// this document is not built as a single string either.
void TestTrace::writePerformanceFile (const juce::File& target, const juce::var& summaryObject)
{
    detail::JsonWriter writer (target);
    writer.write ("{\"schema_version\":1,\"summary\":");
    writer.writeValue (summaryObject);
    writer.write (",\"samples\":[");

    for (int i = 0; i < samples.size(); ++i)
    {
        if (i > 0)
            writer.write (",");

        writer.writeValue (samples.getReference (i));
    }

    // Only the trace file's coverage carries the unfinished-task count; this
    // document has it in its summary.
    writer.write ("],\"coverage\":");
    writer.writeValue (coverageDescription());
    writer.write ("}");
    writer.commit();
}

// Reads the sampler's plain fields, so that thread must be stopped. A measure without data becomes
// null, which keeps "not measured" distinct from a real 0.
juce::var TestTrace::makeSummary() const
{
    auto s = newObject();
    const bool cpuKnown = cpuSampleCount > 0;
    // Also guards the division: with no measured interval the averages are reported as null.
    const bool averageKnown = cpuIntervalSum > 0.0;
    const double average = averageKnown ? cpuWeightedSum / cpuIntervalSum : 0.0;
    const auto responses = heartbeatResponses.load();
    const auto count = displayCount.load();
    const auto total = displayTotal.load();
    const auto maxGap = displayMaxGap.load();
    const auto claimed = eventCount.load();
    const juce::var null;

    set (s, "schema_version", 1);
    set (s, "cpu_average_one_core_percent", averageKnown ? juce::var (average) : null);
    set (s, "cpu_peak_one_core_percent", cpuKnown ? juce::var (cpuPeak) : null);
    // Share of the whole machine: 150 percent of one core on 8 logical CPUs is 18.75.
    set (s, "cpu_average_normalized_percent", averageKnown ? juce::var (average / logicalCpus) : null);
    set (s, "cpu_peak_normalized_percent", cpuKnown ? juce::var (cpuPeak / logicalCpus) : null);
    set (s, "logical_cpu_count", logicalCpus);
    set (s, "thread_count_max", threadSamplingAvailable ? juce::var (threadMax) : null);
    set (s, "thread_sampling_available", threadSamplingAvailable);
    set (s, "retained_thread_rows", static_cast<juce::int64> (keptThreadRows));
    set (s, "dropped_thread_rows", static_cast<juce::int64> (droppedThreadRows));
    set (s, "thread_row_capacity", static_cast<juce::int64> (threadRowCapacity));
    set (s, "sampling_failures", samplingFailures.load());
    set (s, "sampling_interval_ms", samplingIntervalMs);
    set (s, "sample_count", samples.size());
    set (s, "sample_attempt_count", static_cast<juce::int64> (sampleAttempts));
    set (s, "cpu_valid_interval_count", cpuSampleCount);
    // A first time of 0 means no sample was taken. From 1000000 to 3500000 microseconds the
    // coverage is 2500.0 ms.
    set (s, "sample_coverage_ms",
         firstSampleUs != 0 ? static_cast<double> (lastSampleUs - firstSampleUs) / 1000.0 : 0.0);
    set (s, "main_thread_stall_threshold_ms", static_cast<int> (stallThresholdUs / 1000));
    set (s, "main_thread_monitoring_available", mainThreadMonitoring.load());
    set (s, "main_thread_response_count", static_cast<juce::int64> (responses));
    set (s, "main_thread_stall_count", static_cast<juce::int64> (stallCount.load()));
    // Without a single answered heartbeat there is no delay to report, so a maximum of 0 would
    // mislead.
    set (s, "main_thread_stall_max_ms",
         responses > 0 ? juce::var (static_cast<double> (queueDelayMax.load()) / 1000.0) : null);
    set (s, "main_thread_pending_at_stop_ms",
         heartbeatPendingAtStop != 0 ? juce::var (static_cast<double> (heartbeatPendingAtStop) / 1000.0) : null);
    set (s, "display_callback_interval_count", static_cast<juce::int64> (count));
    // Intervals per second of measured time: 120 intervals over 2000000 microseconds give 60.
    set (s, "display_callback_fps_average",
         count >= 1 && total >= 1 ? juce::var (static_cast<double> (count) * 1000000.0 / static_cast<double> (total))
                                  : null);
    // The longest gap sets the lowest rate: 50000 microseconds is 20 per second, and 50.0 ms in
    // the next entry.
    set (s, "display_callback_fps_minimum", maxGap >= 1 ? juce::var (1000000.0 / static_cast<double> (maxGap)) : null);
    set (s, "display_callback_gap_max_ms", maxGap >= 1 ? juce::var (static_cast<double> (maxGap) / 1000.0) : null);
    set (s, "display_callback_late_interval_count", static_cast<juce::int64> (displayLateCount.load()));
    set (s, "event_count", static_cast<juce::int64> (juce::jmin<uint64_t> (claimed, eventCapacity)));
    set (s, "event_capacity", static_cast<juce::int64> (eventCapacity));
    // The comparison keeps the unsigned subtraction from wrapping when the array is not full.
    // 131080 claims on 131072 slots report 8 dropped and an event_count of 131072.
    set (s, "dropped_events", static_cast<juce::int64> (claimed > eventCapacity ? claimed - eventCapacity : 0));
    set (s, "dropped_samples", static_cast<juce::int64> (droppedSamples));
    // These names must match the ones finish passes to the two writers.
    set (s, "trace_file", "test-trace.json");
    set (s, "performance_file", "performance.json");
    return s;
}

juce::var TestTrace::coverageDescription() const
{
    auto c = newObject();
    set (c, "clock", "monotonic microseconds relative to capture creation");
    // This is the value subtracted from each record's time; adding it back gives the original
    // steady-clock time.
    set (c, "clock_origin_us", static_cast<juce::int64> (originUs));
    set (c, "cpu_convention",
         "100 percent equals one logical CPU; total process CPU may exceed 100 percent. Normalized divides by "
         "logical CPU count.");
    set (c, "tasks",
         "Instrumented host tasks only; queued/started/completed/cancelled share an ID. Unfinished tasks may be "
         "pending at capture end.");
    set (c, "span_argument",
         "Span args.argument is caller-defined: audio callback frames, plug-in instance index, or scheduled event "
         "sample position, as named by the span.");
    set (c, "scheduler",
         "Sampled current-process threads, not a kernel scheduler trace. Hidden plug-in task queues, other "
         "processes, out-of-process AUv3 work, and OS-wide tasks are unavailable.");
    // The 200 ms and 50 ms are plain text here; a change to samplingIntervalMs or stallThresholdUs
    // has to be repeated in this sentence.
    set (c, "main_thread",
         "At most one heartbeat queued every 200 ms. Queue delay >=50 ms is a stall observation; an unanswered "
         "final heartbeat is censored, not a completed stall.");
    set (c, "display",
         "Display callback arrival intervals; these are not measured GPU/presented frames. No repaint or fixed "
         "refresh rate is forced.");
    set (c, "observer_overhead",
         "CPU includes sampling and trace overhead. Resource-sampling spans and sampler_wall_ms expose observer "
         "cost. Event/sample buffers are bounded; losses are counted. Event counts refer to recorded host records; "
         "export also synthesizes resource counters and thread names from retained samples.");
    // This holds because finish closes the event buffer before it opens either file.
    set (c, "exclusions",
         "Final trace serialization and subsequent report delivery lie outside the capture window; they cannot "
         "recursively trace their own final export.");
    return c;
}

} // namespace lab::telemetry
