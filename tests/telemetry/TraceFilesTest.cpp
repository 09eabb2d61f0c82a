// Finishing a trace: test-trace.json, performance.json and the summary,
// read back from disk.
#include "telemetry/Performance.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

using lab::telemetry::Scope;
using lab::telemetry::TestTrace;

namespace
{
using lab::test::keysOf;

// A parse error is reported with the parser's message but does not end the test, because a fatal
// assertion cannot be used in a function that returns a value. The caller goes on with whatever
// was parsed.
juce::var parseFile (const juce::File& file)
{
    juce::var parsed;
    const auto result = juce::JSON::parse (file.loadFileAsString(), parsed);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return parsed;
}

// Hides the shared helper of the same name to fix the folder prefix, so a test just declares a
// TempFolder.
struct TempFolder final : lab::test::TempFolder
{
    TempFolder() : lab::test::TempFolder ("kelp-telemetry-") {}
};

// A document without an event array gives an empty result, so a wrong format shows up as a failed
// size check and not as a null dereference.
juce::Array<juce::var> eventsOf (const juce::var& traceDocument)
{
    if (auto* a = traceDocument["traceEvents"].getArray())
        return *a;

    return {};
}

// Keeps the order of the document; several tests index into the result and depend on it.
juce::Array<juce::var> eventsNamed (const juce::var& traceDocument, const juce::String& name)
{
    juce::Array<juce::var> out;

    for (const auto& e : eventsOf (traceDocument))
        if (e["name"].toString() == name)
            out.add (e);

    return out;
}

// Looks at the folder itself, not below it, and includes directories. The tests use it to show
// that finish leaves no half-written file behind.
juce::StringArray tmpFilesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*.tmp"))
        names.add (f.getFileName());

    return names;
}

// The arrays are compared element by element, so this list fixes the order of the summary keys as
// well as their presence. A new summary value has to be added here at the position where it is
// written.
const juce::StringArray summaryKeys{"schema_version",
                                    "cpu_average_one_core_percent",
                                    "cpu_peak_one_core_percent",
                                    "cpu_average_normalized_percent",
                                    "cpu_peak_normalized_percent",
                                    "logical_cpu_count",
                                    "thread_count_max",
                                    "thread_sampling_available",
                                    "retained_thread_rows",
                                    "dropped_thread_rows",
                                    "thread_row_capacity",
                                    "sampling_failures",
                                    "sampling_interval_ms",
                                    "sample_count",
                                    "sample_attempt_count",
                                    "cpu_valid_interval_count",
                                    "sample_coverage_ms",
                                    "main_thread_stall_threshold_ms",
                                    "main_thread_monitoring_available",
                                    "main_thread_response_count",
                                    "main_thread_stall_count",
                                    "main_thread_stall_max_ms",
                                    "main_thread_pending_at_stop_ms",
                                    "display_callback_interval_count",
                                    "display_callback_fps_average",
                                    "display_callback_fps_minimum",
                                    "display_callback_gap_max_ms",
                                    "display_callback_late_interval_count",
                                    "event_count",
                                    "event_capacity",
                                    "dropped_events",
                                    "dropped_samples",
                                    "trace_file",
                                    "performance_file",
                                    "unfinished_task_count",
                                    "unfinished_tasks_may_be_truncated"};

// The coverage object as made; the trace file's copy adds "unfinished_task_count".
const juce::StringArray coverageKeys{
    "clock",       "clock_origin_us", "cpu_convention",    "tasks",     "span_argument", "scheduler",
    "main_thread", "display",         "observer_overhead", "exclusions"};

juce::StringArray traceCoverageKeys()
{
    // Works on a copy and appends the extra key at the end, which is also where the trace document
    // must have it.
    auto keys = coverageKeys;
    keys.add ("unfinished_task_count");
    return keys;
}

// Builds a raw reading of the kind fileSample takes. The first argument is CPU time in
// milliseconds and is stored in seconds: 100.0 becomes 0.1. The thread count follows from the
// rows, and the returned var owns the new object.
juce::var sampleWithRows (double elapsedMsAt, const juce::Array<juce::var>& rows)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("process_cpu_seconds", elapsedMsAt / 1000.0);
    o->setProperty ("thread_count", rows.size());
    o->setProperty ("memory_bytes", juce::int64 (123456789));
    o->setProperty ("thread_sampling_available", true);
    o->setProperty ("threads", rows);
    return juce::var (o);
}

// Name and priority are passed as var so that a test can hand in a missing name, an empty one or a
// priority that is not a number, as a failed reading would.
juce::var row (const juce::String& id, const juce::var& name, double cpuSeconds, const juce::var& priority = 31)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("cpu_seconds", cpuSeconds);
    o->setProperty ("state", "waiting");
    o->setProperty ("state_code", 3);
    o->setProperty ("policy", 0);
    o->setProperty ("name", name);
    o->setProperty ("priority", priority);
    o->setProperty ("current_priority", 31);
    return juce::var (o);
}
} // namespace

TEST (TraceFiles, StartedTraceWithoutRecordsWritesBothDocuments)
{
    TempFolder temp;
    // Neither of the two levels exists yet, so finish has to create the whole path.
    const auto folder = temp.folder.getChildFile ("pass/nested");
    auto trace = std::make_shared<TestTrace>();
    // start runs on the message thread while finish runs on the test thread. The two capture
    // instants are checked further down for carrying the matching thread ids.
    lab::test::onMessageThread ([&] { trace->start(); });
    const auto summary = trace->finish (folder);

    const auto traceFile = folder.getChildFile ("test-trace.json");
    const auto perfFile = folder.getChildFile ("performance.json");
    ASSERT_TRUE (traceFile.existsAsFile());
    ASSERT_TRUE (perfFile.existsAsFile());
    EXPECT_TRUE (tmpFilesIn (folder).isEmpty());

    // The raw text is checked before parsing because a parser accepts any spacing and would hide a
    // line break. The document must be one compact line that opens with the events.
    const auto traceText = traceFile.loadFileAsString();
    EXPECT_TRUE (traceText.startsWith ("{\"traceEvents\":[{"));
    EXPECT_FALSE (traceText.containsChar ('\n'));
    EXPECT_TRUE (traceText.contains ("],\"displayTimeUnit\":\"ms\",\"otherData\":{"));
    EXPECT_TRUE (perfFile.loadFileAsString().startsWith ("{\"schema_version\":1,\"summary\":{"));

    const auto doc = parseFile (traceFile);
    EXPECT_EQ (keysOf (doc), juce::StringArray ({"traceEvents", "displayTimeUnit", "otherData"}));
    EXPECT_EQ (doc["displayTimeUnit"].toString(), "ms");
    EXPECT_EQ (keysOf (doc["otherData"]), traceCoverageKeys());
    EXPECT_EQ (static_cast<int> (doc["otherData"]["unfinished_task_count"]), 0);
    EXPECT_EQ (static_cast<juce::int64> (doc["otherData"]["clock_origin_us"]), trace->originUs);

    const auto started = eventsNamed (doc, "trace_capture_started");
    const auto stopped = eventsNamed (doc, "trace_capture_stopped");
    ASSERT_EQ (started.size(), 1);
    ASSERT_EQ (stopped.size(), 1);
    // The comparison covers the key order too. An instant has its scope key after the phase and an
    // args object that is present even when empty.
    EXPECT_EQ (keysOf (started[0]), juce::StringArray ({"name", "cat", "pid", "tid", "ts", "ph", "s", "args"}));
    EXPECT_EQ (started[0]["ph"].toString(), "i");
    EXPECT_EQ (started[0]["s"].toString(), "t");
    EXPECT_EQ (started[0]["cat"].toString(), "host.scheduled");
    EXPECT_EQ (static_cast<juce::int64> (started[0]["tid"]), static_cast<juce::int64> (trace->mainThreadId));
    EXPECT_TRUE (keysOf (started[0]["args"]).isEmpty());
    EXPECT_EQ (static_cast<juce::int64> (stopped[0]["tid"]),
               static_cast<juce::int64> (lab::performance::currentThreadId()));

    const auto perf = parseFile (perfFile);
    EXPECT_EQ (keysOf (perf), juce::StringArray ({"schema_version", "summary", "samples", "coverage"}));
    EXPECT_EQ (static_cast<int> (perf["schema_version"]), 1);
    EXPECT_EQ (keysOf (perf["summary"]), summaryKeys);
    EXPECT_EQ (keysOf (perf["coverage"]), coverageKeys);
    EXPECT_EQ (keysOf (summary), summaryKeys);
    EXPECT_EQ (static_cast<int> (summary["unfinished_task_count"]), 0);
    EXPECT_FALSE (static_cast<bool> (summary["unfinished_tasks_may_be_truncated"]));
    EXPECT_EQ (static_cast<int> (summary["dropped_events"]), 0);
    EXPECT_EQ (summary["trace_file"].toString(), "test-trace.json");
    EXPECT_EQ (summary["performance_file"].toString(), "performance.json");
    // The summary is made separately from the sample list, so its count is held against the rows
    // really written.
    EXPECT_EQ (perf["samples"].getArray()->size(), static_cast<int> (summary["sample_count"]));
    EXPECT_GE (static_cast<int> (summary["sample_count"]), 2); // the first and the final sample
    // Whether a heartbeat was unanswered when the trace stopped depends on timing, so both
    // outcomes are accepted: null for none, otherwise a floating-point figure.
    EXPECT_TRUE (summary["main_thread_pending_at_stop_ms"].isVoid() ||
                 summary["main_thread_pending_at_stop_ms"].isDouble());

    // Each retained sample gives one process counter.
    EXPECT_EQ (eventsNamed (doc, "process_resources").size(), static_cast<int> (summary["sample_count"]));
    EXPECT_FALSE (trace->running.load());
    EXPECT_FALSE (trace->isAccepting());
}

TEST (TraceFiles, SummaryValueTypesAndDerivedFigures)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (16, 4);
    // Four intervals over 80000 us average 20 ms, which gives 50 frames per second. The longest
    // gap of 40000 us gives the minimum of 25 and the gap figure of 40.0 ms.
    trace->displayCount = 4;
    trace->displayTotal = 80000;
    trace->displayMaxGap = 40000;
    trace->displayLateCount = 1;
    trace->heartbeatResponses = 3;
    // Kept in microseconds and reported in milliseconds, so 62500 comes out as 62.5.
    trace->queueDelayMax = 62500;
    trace->stallCount = 1;
    trace->mainThreadMonitoring = true;
    // The two readings lie 200 ms apart and the process used 100 ms of CPU between them, which is
    // 50 percent of one core. Two samples give one interval, so average and peak agree. As the
    // trace was never started, finish adds no sample of its own.
    trace->fileSample (sampleWithRows (0.0, {}), trace->originUs, trace->originUs + 1000);
    trace->fileSample (sampleWithRows (100.0, {}), trace->originUs + 200000, trace->originUs + 201000);

    const auto s = trace->finish (temp.folder);
    const auto fromDisk = parseFile (temp.folder.getChildFile ("performance.json"))["summary"];

    // Both the returned object and the one read back from disk are checked, because number types
    // can change on the way through JSON. A coverage of exactly 200.0 must be written so that it
    // is read as a floating-point value, not as an integer.
    for (const auto& summary : {s, fromDisk})
    {
        EXPECT_EQ (static_cast<int> (summary["schema_version"]), 1);
        EXPECT_NEAR (static_cast<double> (summary["cpu_average_one_core_percent"]), 50.0, 1e-9);
        EXPECT_NEAR (static_cast<double> (summary["cpu_peak_one_core_percent"]), 50.0, 1e-9);
        EXPECT_TRUE (summary["cpu_average_normalized_percent"].isDouble());
        EXPECT_TRUE (summary["logical_cpu_count"].isInt());
        EXPECT_TRUE (summary["thread_sampling_available"].isBool());
        EXPECT_EQ (static_cast<int> (summary["thread_count_max"]), 0);
        EXPECT_EQ (static_cast<int> (summary["thread_row_capacity"]), 32768);
        EXPECT_EQ (static_cast<int> (summary["sampling_interval_ms"]), 200);
        EXPECT_TRUE (summary["sampling_interval_ms"].isInt());
        EXPECT_EQ (static_cast<int> (summary["sample_count"]), 2);
        EXPECT_EQ (static_cast<int> (summary["cpu_valid_interval_count"]), 1);
        EXPECT_TRUE (summary["sample_coverage_ms"].isDouble());
        EXPECT_DOUBLE_EQ (static_cast<double> (summary["sample_coverage_ms"]), 200.0);
        EXPECT_EQ (static_cast<int> (summary["main_thread_stall_threshold_ms"]), 50);
        EXPECT_TRUE (static_cast<bool> (summary["main_thread_monitoring_available"]));
        EXPECT_EQ (static_cast<int> (summary["main_thread_response_count"]), 3);
        EXPECT_EQ (static_cast<int> (summary["main_thread_stall_count"]), 1);
        EXPECT_DOUBLE_EQ (static_cast<double> (summary["main_thread_stall_max_ms"]), 62.5);
        // Monitoring is on but no heartbeat is waiting, and that is reported as null, not as a
        // wait of zero.
        EXPECT_TRUE (summary["main_thread_pending_at_stop_ms"].isVoid());
        EXPECT_EQ (static_cast<int> (summary["display_callback_interval_count"]), 4);
        EXPECT_DOUBLE_EQ (static_cast<double> (summary["display_callback_fps_average"]), 50.0);
        EXPECT_DOUBLE_EQ (static_cast<double> (summary["display_callback_fps_minimum"]), 25.0);
        EXPECT_DOUBLE_EQ (static_cast<double> (summary["display_callback_gap_max_ms"]), 40.0);
        EXPECT_EQ (static_cast<int> (summary["display_callback_late_interval_count"]), 1);
        EXPECT_EQ (static_cast<int> (summary["event_capacity"]), 16);
    }
}

TEST (TraceFiles, EmptySummaryHasNullsAndZeros)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (16, 4);
    const auto s = trace->finish (temp.folder);

    // These figures have no meaning without a measurement, so they are null. A zero would read as
    // a measured value, such as an idle CPU or a display that stood still.
    for (const auto* key :
         {"cpu_average_one_core_percent", "cpu_peak_one_core_percent", "cpu_average_normalized_percent",
          "cpu_peak_normalized_percent", "thread_count_max", "main_thread_stall_max_ms",
          "main_thread_pending_at_stop_ms", "display_callback_fps_average", "display_callback_fps_minimum",
          "display_callback_gap_max_ms"})
        EXPECT_TRUE (s[key].isVoid()) << key;

    // The CPU count stands at 1 when nothing was sampled, so it remains a valid divisor for the
    // normalized figures.
    EXPECT_EQ (static_cast<int> (s["logical_cpu_count"]), 1);
    EXPECT_EQ (static_cast<int> (s["sample_count"]), 0);
    // Unlike the figures above, the covered time is known even without samples: it is zero, and it
    // keeps its floating-point type.
    EXPECT_DOUBLE_EQ (static_cast<double> (s["sample_coverage_ms"]), 0.0);
    EXPECT_TRUE (s["sample_coverage_ms"].isDouble());
    EXPECT_FALSE (static_cast<bool> (s["main_thread_monitoring_available"]));

    // Never started: only the stop instant is in the trace.
    const auto doc = parseFile (temp.folder.getChildFile ("test-trace.json"));
    ASSERT_EQ (eventsOf (doc).size(), 1);
    EXPECT_EQ (eventsOf (doc)[0]["name"].toString(), "trace_capture_stopped");
}

TEST (TraceFiles, RecordEventsByKind)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (64, 1);
    // Stored times are absolute and the export subtracts the origin, so o + 10 is expected as 10
    // in the file.
    const auto o = trace->originUs;
    trace->record ("offline_render_worker", lab::telemetry::Queued, o + 10, 0, 5, 7, 0);
    trace->record ("offline_render_worker", lab::telemetry::Started, o + 20, 0, 6, 7, 0);
    trace->record ("offline_render_worker", lab::telemetry::Completed, o + 30, 0, 6, 7, 0);
    trace->record ("save_audio_and_state", lab::telemetry::Queued, o + 40, 0, 6, 8, 0);
    trace->record ("save_audio_and_state", lab::telemetry::Started, o + 41, 0, 6, 8, 0);
    trace->record ("save_audio_and_state", lab::telemetry::Cancelled, o + 42, 0, 6, 8, 0);
    trace->record ("harness_failure", lab::telemetry::Instant, o + 50, 0, 6, 0, 0);
    trace->record ("audio_callback", lab::telemetry::Span, o + 60, 1234, 9, 0, 512);
    // Relative to the origin this would be -500. The export clamps it to 0, and the negative
    // argument passes through unchanged.
    trace->record ("midi_scheduled", lab::telemetry::Span, o - 500, 0, 9, 0, -3); // before the origin

    trace->finish (temp.folder);
    const auto events = eventsOf (parseFile (temp.folder.getChildFile ("test-trace.json")));
    // finish adds its own stop instant after these nine, so the document may hold more, but the
    // hand-written records come first and in slot order.
    ASSERT_GE (events.size(), 9);

    struct Expected
    {
        const char* ph;
        const char* cat;
        juce::int64 ts;
        juce::int64 tid;
        const char* extraKey;
        juce::var extra;
        const char* argsKey;
        juce::var argsValue;
    };
    // Queued opens an async event (b), Started is a step in it (n), and Completed and Cancelled
    // both close it (e), told apart by the lifecycle argument alone. Instants become i and spans
    // X. Task records and instants share one category; spans have another.
    const Expected expected[] = {
        {"b", "host.scheduled", 10, 5, "id", "7", "lifecycle", "queued"},
        {"n", "host.scheduled", 20, 6, "id", "7", "lifecycle", "started"},
        {"e", "host.scheduled", 30, 6, "id", "7", "lifecycle", "completed"},
        {"b", "host.scheduled", 40, 6, "id", "8", "lifecycle", "queued"},
        {"n", "host.scheduled", 41, 6, "id", "8", "lifecycle", "started"},
        {"e", "host.scheduled", 42, 6, "id", "8", "lifecycle", "cancelled"},
        {"i", "host.scheduled", 50, 6, "s", "t", nullptr, {}},
        {"X", "host.execution", 60, 9, "dur", 1234, "argument", 512},
        {"X", "host.execution", 0, 9, "dur", 0, "argument", -3},
    };

    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE (i);
        const auto& e = events[i];
        const auto& x = expected[i];
        EXPECT_EQ (keysOf (e), juce::StringArray ({"name", "cat", "pid", "tid", "ts", "ph", x.extraKey, "args"}));
        EXPECT_EQ (e["ph"].toString(), x.ph);
        EXPECT_EQ (e["cat"].toString(), x.cat);
        EXPECT_EQ (static_cast<int> (e["pid"]), 1);
        EXPECT_EQ (static_cast<juce::int64> (e["ts"]), x.ts);
        EXPECT_EQ (static_cast<juce::int64> (e["tid"]), x.tid);
        EXPECT_EQ (e[x.extraKey], x.extra);
        // Comparing two vars converts between types, so the text "7" would equal the number 7. The
        // id has to be text in the file, and the duration has to be a number, hence the separate
        // type check.
        EXPECT_EQ (e[x.extraKey].isString(), x.extra.isString());

        if (x.argsKey != nullptr)
        {
            EXPECT_EQ (keysOf (e["args"]), juce::StringArray (x.argsKey));
            EXPECT_EQ (e["args"][x.argsKey], x.argsValue);
        }
        else
        {
            EXPECT_TRUE (keysOf (e["args"]).isEmpty());
        }
    }
}

TEST (TraceFiles, OpenScopeAtFinishIsUnfinished)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (64, 1);
    {
        Scope done (trace, "engine_configure");
    }
    // Still open while finish runs, so just its Queued and Started records are in the store. Its
    // destructor runs after the buffer is closed, and the Completed record it tries to add is
    // refused.
    Scope open (trace, "save_and_analysis_worker");
    const auto s = trace->finish (temp.folder);
    // Two tasks were queued and one of them was closed, which leaves one unfinished.
    EXPECT_EQ (static_cast<int> (s["unfinished_task_count"]), 1);

    const auto doc = parseFile (temp.folder.getChildFile ("test-trace.json"));
    EXPECT_EQ (static_cast<int> (doc["otherData"]["unfinished_task_count"]), 1);
    // performance.json carries the count in its summary, not in its coverage.
    const auto perf = parseFile (temp.folder.getChildFile ("performance.json"));
    EXPECT_EQ (static_cast<int> (perf["summary"]["unfinished_task_count"]), 1);
    EXPECT_FALSE (perf["coverage"].getDynamicObject()->hasProperty ("unfinished_task_count"));

    juce::StringArray phases;

    for (const auto& e : eventsNamed (doc, "save_and_analysis_worker"))
        phases.add (e["ph"].toString());

    // The async event is opened and stepped but has no closing e: the export does not invent an
    // end for an unfinished task.
    EXPECT_EQ (phases, juce::StringArray ({"b", "n"}));
}

TEST (TraceFiles, CoverageObjectHoldsTheDocumentedNotes)
{
    // Every note of the coverage object, word for word, in its order.
    const std::pair<const char*, const char*> notes[] = {
        {"clock", "monotonic microseconds relative to capture creation"},
        {"cpu_convention", "100 percent equals one logical CPU; total process CPU may exceed 100 percent. Normalized "
                           "divides by logical CPU count."},
        {"tasks", "Instrumented host tasks only; queued/started/completed/cancelled share an ID. Unfinished tasks may "
                  "be pending at capture end."},
        {"span_argument", "Span args.argument is caller-defined: audio callback frames, plug-in instance index, or "
                          "scheduled event sample position, as named by the span."},
        {"scheduler", "Sampled current-process threads, not a kernel scheduler trace. Hidden plug-in task queues, "
                      "other processes, out-of-process AUv3 work, and OS-wide tasks are unavailable."},
        {"main_thread", "At most one heartbeat queued every 200 ms. Queue delay >=50 ms is a stall observation; an "
                        "unanswered final heartbeat is censored, not a completed stall."},
        {"display", "Display callback arrival intervals; these are not measured GPU/presented frames. No repaint or "
                    "fixed refresh rate is forced."},
        {"observer_overhead",
         "CPU includes sampling and trace overhead. Resource-sampling spans and sampler_wall_ms expose observer cost. "
         "Event/sample buffers are bounded; losses are counted. Event counts refer to recorded host records; export "
         "also synthesizes resource counters and thread names from retained samples."},
        {"exclusions", "Final trace serialization and subsequent report delivery lie outside the capture window; they "
                       "cannot recursively trace their own final export."},
    };

    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (64, 1);
    {
        Scope done (trace, "engine_configure");
    }
    trace->finish (temp.folder);
    const auto perf = parseFile (temp.folder.getChildFile ("performance.json"));
    const auto otherData = parseFile (temp.folder.getChildFile ("test-trace.json"))["otherData"];

    // Both documents carry the same notes, so both copies go through the same checks.
    for (const auto& coverage : {perf["coverage"], otherData})
    {
        // The origin is a number and therefore not in the table of texts. Its type and its place
        // as the second key are checked by themselves.
        EXPECT_EQ (keysOf (coverage)[1], "clock_origin_us");
        // The JSON reader chooses the integer width by the size of the value, so either one may
        // come back.
        EXPECT_TRUE (coverage["clock_origin_us"].isInt() || coverage["clock_origin_us"].isInt64());
        EXPECT_EQ (static_cast<juce::int64> (coverage["clock_origin_us"]), trace->originUs);
        juce::StringArray textKeys;
        for (const auto& [key, text] : notes)
        {
            textKeys.add (key);
            EXPECT_EQ (coverage[key].toString().toStdString(), std::string (text)) << key;
        }
        auto keys = keysOf (coverage);
        // With the two numeric keys taken out, what is left must match the notes in content and
        // order. Removing a key that is not there, as in the performance file, changes nothing.
        keys.removeString ("clock_origin_us");
        keys.removeString ("unfinished_task_count");
        EXPECT_EQ (keys, textKeys);
    }
    // Nine notes and the clock origin. The unfinished count belongs to the trace file's copy and
    // would make it eleven.
    EXPECT_EQ (keysOf (perf["coverage"]).size(), 10);
}

TEST (TraceFiles, DroppedRecordsAreReported)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (4, 1);

    // Ten spans for four slots: six are lost before finish is even called.
    for (int i = 0; i < 10; ++i)
        trace->span ("plugin_process", trace->originUs, trace->originUs + 1, i);

    const auto s = trace->finish (temp.folder);
    EXPECT_EQ (static_cast<int> (s["event_count"]), 4);
    EXPECT_EQ (static_cast<int> (s["event_capacity"]), 4);
    // event_count is what was kept and dropped_events is the rest of all attempts. Records that
    // finish itself tries to add are attempts as well, so the loss is compared with the live
    // counter and, below, with a lower bound of six.
    EXPECT_EQ (static_cast<juce::int64> (s["dropped_events"]), static_cast<juce::int64> (trace->eventCount.load()) - 4);
    EXPECT_GE (static_cast<int> (s["dropped_events"]), 6);
    // Once records were lost, a missing end may just be a dropped one, so the unfinished count is
    // flagged as unreliable even though no task was used here.
    EXPECT_TRUE (static_cast<bool> (s["unfinished_tasks_may_be_truncated"]));
    EXPECT_EQ (eventsNamed (parseFile (temp.folder.getChildFile ("test-trace.json")), "plugin_process").size(), 4);
}

TEST (TraceFiles, HeartbeatPendingAtStopIsCensored)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (16, 1);
    // A made-up id that differs from the test thread's, so the span added at stop can be seen to
    // use the main thread's id and not that of the caller of finish.
    trace->mainThreadId = 4242;
    // Puts the trace into the running state by hand, with no sampler thread that could post or
    // answer heartbeats of its own.
    trace->running = true;
    const auto postedAt = trace->originUs + 1000;
    // The heartbeat is dated 1 ms after the origin. At least 10 ms pass before finish looks at it,
    // so the wait must be 9 ms or more.
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
    trace->heartbeatPendingSince = postedAt;

    const auto s = trace->finish (temp.folder);
    // finish takes the pending time out of its slot. This is what makes a later answer find
    // nothing to match.
    EXPECT_EQ (trace->heartbeatPendingSince.load(), 0);
    EXPECT_GE (static_cast<double> (s["main_thread_pending_at_stop_ms"]), 9.0);

    const auto censored = eventsNamed (parseFile (temp.folder.getChildFile ("test-trace.json")),
                                       "main_thread_heartbeat_unanswered_at_stop");
    // The unanswered wait is exported as a span from the moment of posting to the stop, on the
    // main thread, with the same duration that the trace keeps as heartbeatPendingAtStop.
    ASSERT_EQ (censored.size(), 1);
    EXPECT_EQ (censored[0]["ph"].toString(), "X");
    EXPECT_EQ (static_cast<juce::int64> (censored[0]["tid"]), 4242);
    EXPECT_EQ (static_cast<juce::int64> (censored[0]["ts"]), postedAt - trace->originUs);
    EXPECT_EQ (static_cast<juce::int64> (censored[0]["dur"]), trace->heartbeatPendingAtStop);

    // The answer that arrives afterwards changes nothing.
    trace->answerHeartbeat (postedAt, postedAt + 100000);
    // Had the late answer been accepted, it would have added a response, and here also a 100 ms
    // delay, after the summary was already made.
    EXPECT_EQ (trace->heartbeatResponses.load(), 0);
}

TEST (TraceFiles, SampleCountersAndThreadNames)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (64, 8);
    const auto o = trace->originUs;
    // First sample: ids "100", "99" (no name read), "" (no id), "7" (empty name).
    trace->fileSample (sampleWithRows (0.0, {row ("100", "worker_a", 1.0), row ("99", {}, 1.0), row ("", "ghost", 1.0),
                                             row ("7", "", 1.0)}),
                       o + 1000, o + 1000);
    // 200 ms later: "100" renamed, "99" still unnamed, "7" named now, "100" priority not a number.
    trace->fileSample (sampleWithRows (200.0, {row ("100", "worker_b", 1.02, "n/a"), row ("99", "", 1.04),
                                               row ("", "ghost", 2.0), row ("7", "late_name", 1.0)}),
                       o + 201000, o + 201400);

    trace->finish (temp.folder);
    const auto doc = parseFile (temp.folder.getChildFile ("test-trace.json"));

    const auto process = eventsNamed (doc, "process_resources");
    ASSERT_EQ (process.size(), 2);
    EXPECT_EQ (keysOf (process[0]), juce::StringArray ({"name", "ph", "pid", "tid", "ts", "args"}));
    EXPECT_EQ (process[0]["ph"].toString(), "C");
    EXPECT_EQ (static_cast<int> (process[0]["tid"]), 0);
    EXPECT_EQ (static_cast<juce::int64> (process[0]["ts"]), 1000);
    // The second sample was given 201000 and 201400 as its times; the counter is placed at the
    // later one, when the reading was complete.
    EXPECT_EQ (static_cast<juce::int64> (process[1]["ts"]), 201400);
    // No CPU figure in the first sample; all three in the second.
    EXPECT_EQ (keysOf (process[0]["args"]), juce::StringArray ({"thread_count", "memory_bytes"}));
    EXPECT_EQ (keysOf (process[1]["args"]),
               juce::StringArray ({"cpu_percent_one_core", "thread_count", "memory_bytes"}));
    EXPECT_EQ (static_cast<juce::int64> (process[1]["args"]["memory_bytes"]), 123456789);

    const auto threads = eventsNamed (doc, "thread_resources");
    // A thread's CPU share needs an earlier reading to subtract, so the first sample gives no
    // thread events at all.
    ASSERT_EQ (threads.size(), 3); // second sample: 100, 99, 7 (the row without an id is skipped)
    EXPECT_EQ (static_cast<juce::int64> (threads[0]["tid"]), 100);
    // The priority of "100" was text in this sample, so the key is left out instead of being
    // exported as a wrong number. The next thread has a numeric priority and keeps it.
    EXPECT_EQ (keysOf (threads[0]["args"]), juce::StringArray ({"cpu_percent_one_core", "sampled_state_code"}));
    EXPECT_NEAR (static_cast<double> (threads[0]["args"]["cpu_percent_one_core"]), 9.95, 0.05);
    EXPECT_EQ (keysOf (threads[1]["args"]),
               juce::StringArray ({"cpu_percent_one_core", "priority", "sampled_state_code"}));
    EXPECT_EQ (static_cast<int> (threads[1]["args"]["sampled_state_code"]), 3);
    EXPECT_EQ (static_cast<juce::int64> (threads[1]["ts"]), 201400);

    const auto names = eventsNamed (doc, "thread_name");
    ASSERT_EQ (names.size(), 3);
    // Ascending text order of the id.
    EXPECT_EQ (static_cast<juce::int64> (names[0]["tid"]), 100);
    EXPECT_EQ (static_cast<juce::int64> (names[1]["tid"]), 7);
    EXPECT_EQ (static_cast<juce::int64> (names[2]["tid"]), 99);
    // The latest usable name wins: "100" takes its new name and "7" gets one although it was empty
    // at first. "99" never had a name in either sample and falls back to one made from its id.
    EXPECT_EQ (names[0]["args"]["name"].toString(), "worker_b");
    EXPECT_EQ (names[1]["args"]["name"].toString(), "late_name");
    EXPECT_EQ (names[2]["args"]["name"].toString(), "Thread 99");
    EXPECT_EQ (keysOf (names[0]), juce::StringArray ({"name", "ph", "pid", "tid", "args"}));
    EXPECT_EQ (names[0]["ph"].toString(), "M");

    // The row without an id must leave no mark anywhere in the file, including among the thread
    // names.
    for (const auto& e : eventsOf (doc))
        EXPECT_NE (e["args"]["name"].toString(), "ghost");
}

TEST (TraceFiles, FinishTwiceReturnsTheKeptSummaryAndWritesNothing)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (64, 4);
    trace->span ("audio_callback", trace->originUs, trace->originUs + 10, 64);
    const auto first = trace->finish (temp.folder);
    const auto traceText = temp.folder.getChildFile ("test-trace.json").loadFileAsString();
    const auto perfText = temp.folder.getChildFile ("performance.json").loadFileAsString();

    const auto other = temp.folder.getChildFile ("other");
    // The second call gets a different folder on purpose. If finish did its work again, that
    // folder would appear, and the summary could differ as well.
    const auto second = trace->finish (other);
    EXPECT_EQ (juce::JSON::toString (first, true), juce::JSON::toString (second, true));
    EXPECT_FALSE (other.exists());
    EXPECT_EQ (temp.folder.getChildFile ("test-trace.json").loadFileAsString(), traceText);
    EXPECT_EQ (temp.folder.getChildFile ("performance.json").loadFileAsString(), perfText);

    // The returned summary is a copy: changing it leaves the kept one alone.
    second.getDynamicObject()->setProperty ("event_count", 999);
    EXPECT_NE (static_cast<int> (trace->finish (other)["event_count"]), 999);
}

TEST (TraceFiles, FolderThatCannotBeCreated)
{
    TempFolder temp;
    // A plain file stands where the parent folder would have to be, so creating the folder below
    // it must fail.
    const auto blocker = temp.folder.getChildFile ("plain-file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    auto trace = std::make_shared<TestTrace> (64, 4);
    trace->span ("audio_callback", trace->originUs, trace->originUs + 10, 64);

    try
    {
        trace->finish (blocker.getChildFile ("pass"));
        FAIL() << "finish succeeded";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Cannot create telemetry directory");
    }

    // The failed call has already closed the buffer for good, but it does not mark the trace as
    // finished. That is what allows another attempt with the same records.
    EXPECT_FALSE (trace->finished);
    EXPECT_FALSE (trace->isAccepting());

    // A retry into a good folder writes the frozen records; the retry's own stop instant is not stored.
    const auto s = trace->finish (temp.folder.getChildFile ("retry"));
    const auto doc = parseFile (temp.folder.getChildFile ("retry/test-trace.json"));
    EXPECT_EQ (eventsNamed (doc, "audio_callback").size(), 1);
    EXPECT_EQ (eventsNamed (doc, "trace_capture_stopped").size(), 1);
    // The span and the stop instant of the failed attempt. Storing a second stop instant would
    // make it three.
    EXPECT_EQ (static_cast<int> (s["event_count"]), 2);
}

TEST (TraceFiles, WriteFailureNamesTheTargetAndLeavesNoTemporary)
{
    struct Case
    {
        const char* blocked;
        bool traceCommitted;
    };

    // The trace document is written first. When it is blocked nothing is committed, but when the
    // performance document is blocked the trace document is already in place and stays there.
    for (const auto& c : {Case{"test-trace.json", false}, Case{"performance.json", true}})
    {
        SCOPED_TRACE (c.blocked);
        TempFolder temp;
        // A non-empty directory where the document should go: the final move fails.
        const auto target = temp.folder.getChildFile (c.blocked);
        ASSERT_TRUE (target.getChildFile ("inside").create().wasOk());
        auto trace = std::make_shared<TestTrace> (64, 4);

        try
        {
            trace->finish (temp.folder);
            FAIL() << "finish succeeded";
        }
        catch (const std::runtime_error& e)
        {
            // The message gives the full path of the final document, not that of the temporary
            // file the text was first written to.
            EXPECT_EQ (juce::String (e.what()), "Cannot write telemetry: " + target.getFullPathName());
        }

        EXPECT_TRUE (tmpFilesIn (temp.folder).isEmpty());
        EXPECT_EQ (temp.folder.getChildFile ("test-trace.json").existsAsFile(), c.traceCommitted);
        // A failed write leaves the trace unfinished, just as a missing folder does, so the caller
        // may try again.
        EXPECT_FALSE (trace->finished);
    }
}

TEST (TraceFiles, LiveTraceEndToEnd)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace>();
    lab::test::onMessageThread ([&] { trace->start(); });
    const auto startedMs = juce::Time::getMillisecondCounterHiRes();

    std::thread worker (
        [trace]
        {
            // The scope ends with the thread, and the thread is joined well before finish, so this
            // task must not count as unfinished.
            Scope scope (trace, "offline_render_worker");

            for (int i = 0; i < 1000; ++i)
            {
                const auto t0 = lab::telemetry::steadyMicros();
                trace->span ("offline_block", t0, lab::telemetry::steadyMicros(), 256);
            }
        });
    worker.join();

    for (int i = 0; i < 5; ++i)
    {
        // Five ticks give four intervals. They are about 100 ms apart, but an expected interval of
        // 0.0 turns the late check off, so the late count stays at zero.
        lab::test::onMessageThread ([&] { trace->displayTick (0.0); });
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    // A loaded machine may delay the sampler: give it a full second, then bound what it covered.
    while (juce::Time::getMillisecondCounterHiRes() - startedMs < 1000.0)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    juce::var summary;
    // finish is run from a thread that is neither the message thread nor the one that started the
    // test. The summary is read after the join, which is what makes the write from the other
    // thread visible here.
    std::thread finisher ([&] { summary = trace->finish (temp.folder); });
    finisher.join();

    EXPECT_TRUE (summary["cpu_average_one_core_percent"].isDouble());
    EXPECT_GE (static_cast<int> (summary["thread_count_max"]), 3);
    EXPECT_TRUE (static_cast<bool> (summary["thread_sampling_available"]));
    EXPECT_TRUE (static_cast<bool> (summary["main_thread_monitoring_available"]));
    EXPECT_GE (static_cast<int> (summary["main_thread_response_count"]), 1);
    EXPECT_EQ (static_cast<int> (summary["display_callback_interval_count"]), 4);
    EXPECT_EQ (static_cast<int> (summary["display_callback_late_interval_count"]), 0);
    EXPECT_EQ (static_cast<int> (summary["unfinished_task_count"]), 0);
    // Taken after finish has returned, so it is an upper bound for the covered time however long
    // the final sample took. The lower bound of 200 ms is one sampling interval.
    const auto wallMs = juce::Time::getMillisecondCounterHiRes() - startedMs;
    EXPECT_GE (static_cast<double> (summary["sample_coverage_ms"]), 200.0);
    EXPECT_LE (static_cast<double> (summary["sample_coverage_ms"]), wallMs);
    EXPECT_GT (static_cast<int> (summary["retained_thread_rows"]), 0);

    const auto doc = parseFile (temp.folder.getChildFile ("test-trace.json"));
    // The default array has far more room than this run needs, so all 1000 spans must have been
    // kept.
    EXPECT_EQ (eventsNamed (doc, "offline_block").size(), 1000);
    EXPECT_EQ (eventsNamed (doc, "ui_display_callback_interval").size(), 4);
    EXPECT_GT (eventsNamed (doc, "thread_resources").size(), 0);
    EXPECT_GE (eventsNamed (doc, "thread_name").size(), 3);

    // The message thread is named in the metadata.
    bool mainNamed = false;

    // The entries are ordered by the text of their id, so the main thread can be at any position
    // and has to be searched for.
    for (const auto& e : eventsNamed (doc, "thread_name"))
        mainNamed = mainNamed || static_cast<juce::int64> (e["tid"]) == static_cast<juce::int64> (trace->mainThreadId);

    EXPECT_TRUE (mainNamed);

    const auto perf = parseFile (temp.folder.getChildFile ("performance.json"));
    const auto& samples = *perf["samples"].getArray();
    ASSERT_GE (samples.size(), 3);
    // The first sample has nothing before it to measure against, so its interval is null. The CPU
    // figure starts with the second sample.
    EXPECT_TRUE (samples[0]["interval_ms"].isVoid());
    EXPECT_TRUE (samples[1]["cpu_percent"].isDouble());
    // Fixes a detail of the key order: the thread rows stand directly before the elapsed time.
    EXPECT_EQ (keysOf (samples[1]).indexOf ("threads"), keysOf (samples[1]).indexOf ("elapsed_ms") - 1);
}

TEST (TraceFiles, FinishedTraceIsNeverRestarted)
{
    TempFolder temp;
    auto trace = std::make_shared<TestTrace> (16, 1);
    trace->finish (temp.folder);
    // The buffer is closed and the summary is kept by now, so a second start must do nothing: no
    // running flag, no sampler thread and no further start instant.
    trace->start();
    EXPECT_FALSE (trace->running.load());
    EXPECT_FALSE (trace->sampler.joinable());
    EXPECT_EQ (trace->eventCount.load(), 1u); // only the stop instant
}

TEST (TraceFiles, StaleTemporaryAndOldDocumentsAreReplacedNotAppended)
{
    TempFolder temp;
    // The stale file has the obvious temporary name and invalid content. If the writer appended to
    // it or moved it into place, the trace document would no longer parse.
    ASSERT_TRUE (temp.folder.getChildFile ("test-trace.json.tmp").replaceWithText ("{\"stale\": true} junk"));
    ASSERT_TRUE (temp.folder.getChildFile ("performance.json").replaceWithText ("old document that is much longer"));
    ASSERT_TRUE (temp.folder.getChildFile ("test-trace.json").replaceWithText ("old"));

    auto trace = std::make_shared<TestTrace> (16, 1);
    trace->finish (temp.folder);

    // The stale temporary is not this writer's: left alone, and none of its own stays behind.
    EXPECT_EQ (tmpFilesIn (temp.folder), juce::StringArray{"test-trace.json.tmp"});
    // Text left over from an old document, before or after the new one, would break the parse. The
    // check on the opening characters also rules out that the old content stayed in front.
    EXPECT_TRUE (parseFile (temp.folder.getChildFile ("test-trace.json")).getDynamicObject() != nullptr);
    EXPECT_TRUE (parseFile (temp.folder.getChildFile ("performance.json")).getDynamicObject() != nullptr);
    EXPECT_TRUE (temp.folder.getChildFile ("test-trace.json").loadFileAsString().startsWith ("{\"traceEvents\":["));
}
