/*
 * Checks how two parsed run reports are reduced to metric values and compared. The tests parse
 * JSON text, pass a reference and a candidate to compareSavedReportMetrics, and read back the two
 * value objects plus the metrics_delta rows, which a helper looks up by key. One full report
 * serves as the baseline and is compared with itself, with an edited second parse, or with broken
 * reports. The last tests turn to documents that are not reports at all and to the choice of
 * plug-in name and mode.
 */
#include "analysis/SavedRunComparison.h"

#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

namespace
{
using lab::test::keysOf;
using lab::test::parseJson;

// The delta entry of a metric key.
juce::var row (const juce::var& comparison, const char* key)
{
    // The array pointer is dereferenced unchecked, so the comparison passed in must hold a
    // metrics_delta array.
    for (const auto& entry : *comparison["metrics_delta"].getArray())
        if (entry["key"].toString() == key)
            return entry;
    // Records a failure without stopping the test. The void returned next has void fields too, so
    // an isVoid check alone would pass on a missing row.
    ADD_FAILURE() << "no row " << key;
    return {};
}

// All fifteen metrics have a usable value here, so a void next to it comes from the other report.
// The per-channel arrays reduce to one number each: peak -6, RMS -12.5 and DC 0.005.
const char* const fullReport = R"({
  "mode": "offline", "plugin_name": "Echo Box",
  "manifest": {"mode": "offline", "sample_rate": 48000},
  "result": {"sample_rate": 48000.0, "block_size": 256,
             "timing": {"p99_ms": 0.5, "max_ms": 1.25, "over_budget_count": 0, "device_xruns": 2},
             "performance": {"cpu_average_one_core_percent": 12.5, "cpu_peak_one_core_percent": 40,
                             "main_thread_stall_count": 3}},
  "analysis": {"duration_seconds": 9.0, "peak_dbfs": [null, -6.0], "rms_dbfs": [-30.0, -12.5],
               "dc": [0.005, 0.0], "stereo": {"correlation": 0.75}, "click_candidate_count": 4}
})";
} // namespace

TEST (SavedRunComparison, TableRowsAndMetricsInOrder)
{
    const auto reference = parseJson (fullReport);
    const auto comparison = lab::compareSavedReportMetrics (reference, reference);
    EXPECT_EQ (keysOf (comparison).joinIntoString (","), "reference,candidate,metrics_delta");
    // Seventeen keys against fifteen rows: plugin_name and mode are text and get no delta row.
    EXPECT_EQ (keysOf (comparison["reference"]).joinIntoString (","),
               "plugin_name,mode,sample_rate,block_size,duration_seconds,peak_dbfs,rms_dbfs,dc_max_abs,"
               "stereo_correlation,click_candidate_count,p99_ms,max_ms,over_budget_count,device_xruns,"
               "cpu_average_one_core_percent,cpu_peak_one_core_percent,main_thread_stall_count");

    const char* const table[][3] = {
        {"sample_rate", "Sample rate", "Hz"},
        {"block_size", "Block size", "frames"},
        {"duration_seconds", "Duration", "s"},
        {"peak_dbfs", "Peak level (max ch)", "dBFS"},
        {"rms_dbfs", "RMS level (max ch)", "dBFS"},
        {"dc_max_abs", "DC offset (max abs)", ""},
        {"stereo_correlation", "Stereo correlation", ""},
        {"click_candidate_count", "Transition candidates", "count"},
        {"p99_ms", "Processing p99", "ms"},
        {"max_ms", "Processing max", "ms"},
        {"over_budget_count", "Over-budget callbacks", "count"},
        {"device_xruns", "Device xruns", "count"},
        {"cpu_average_one_core_percent", "CPU avg (1 core)", "%"},
        {"cpu_peak_one_core_percent", "CPU peak (1 core)", "%"},
        {"main_thread_stall_count", "UI stalls (50ms+)", "count"},
    };
    const auto* rows = comparison["metrics_delta"].getArray();
    ASSERT_NE (rows, nullptr);
    ASSERT_EQ (rows->size(), 15);
    for (int i = 0; i < 15; ++i)
    {
        const auto& entry = rows->getReference (i);
        EXPECT_EQ (keysOf (entry).joinIntoString (","), "key,label,unit,reference,candidate,delta");
        EXPECT_EQ (entry["key"].toString(), table[i][0]);
        EXPECT_EQ (entry["label"].toString(), table[i][1]);
        EXPECT_EQ (entry["unit"].toString(), table[i][2]);
        // toString gives an empty string for a void value too, so this tells the empty unit of
        // dc_max_abs and stereo_correlation from a missing one.
        EXPECT_TRUE (entry["unit"].isString());
        // A void delta would also convert to 0.0 below; requiring a reference value shows that the
        // metric was really read.
        EXPECT_FALSE (entry["reference"].isVoid()) << table[i][0];
        EXPECT_DOUBLE_EQ (static_cast<double> (entry["delta"]), 0.0) << table[i][0];
    }

    const auto& metrics = comparison["reference"];
    EXPECT_EQ (metrics["plugin_name"].toString(), "Echo Box");
    EXPECT_EQ (metrics["mode"].toString(), "offline");
    EXPECT_DOUBLE_EQ (static_cast<double> (metrics["peak_dbfs"]), -6.0); // the silent channel's null skipped
    EXPECT_DOUBLE_EQ (static_cast<double> (metrics["rms_dbfs"]), -12.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (metrics["stereo_correlation"]), 0.75);
    // Integers are held as doubles.
    EXPECT_TRUE (metrics["main_thread_stall_count"].isDouble());
    EXPECT_DOUBLE_EQ (static_cast<double> (metrics["main_thread_stall_count"]), 3.0);
    EXPECT_TRUE (metrics["block_size"].isDouble());
}

TEST (SavedRunComparison, DeltasAreCandidateMinusReference)
{
    auto reference = parseJson (fullReport);
    // Parsed a second time rather than copied: a juce::var shares its object by reference count,
    // so edits to a copy would change the reference as well.
    auto candidate = parseJson (fullReport);
    auto* analysis = candidate["analysis"].getDynamicObject();
    // The negative entry has the larger magnitude, so the candidate becomes 0.02 and the delta
    // 0.02 - 0.005 = 0.015. A plain signed maximum would pick 0.01.
    analysis->setProperty ("dc", parseJson ("[-0.02, 0.01]"));
    analysis->setProperty ("peak_dbfs", -3.5); // a single number is accepted too
    candidate["result"]["timing"].getDynamicObject()->setProperty ("p99_ms", 0.75);

    const auto comparison = lab::compareSavedReportMetrics (reference, candidate);
    EXPECT_DOUBLE_EQ (static_cast<double> (row (comparison, "dc_max_abs")["reference"]), 0.005);
    EXPECT_DOUBLE_EQ (static_cast<double> (row (comparison, "dc_max_abs")["candidate"]), 0.02);
    EXPECT_DOUBLE_EQ (static_cast<double> (row (comparison, "dc_max_abs")["delta"]), 0.015);
    // -3.5 - (-6.0) = 2.5, so a louder candidate gives a positive delta.
    EXPECT_DOUBLE_EQ (static_cast<double> (row (comparison, "peak_dbfs")["delta"]), 2.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (row (comparison, "p99_ms")["delta"]), 0.25);
}

TEST (SavedRunComparison, MissingOrMalformedValuesAreNull)
{
    struct Case
    {
        const char* name;
        const char* candidate;
        // The keys to check, not a full list: the first case also lacks duration_seconds without
        // naming it.
        std::vector<const char*> nullKeys;
    };
    const Case cases[] = {
        {"telemetry off: no performance",
         R"({"result": {"sample_rate": 48000, "block_size": 256}, "analysis": {}})",
         {"cpu_average_one_core_percent", "cpu_peak_one_core_percent", "main_thread_stall_count", "peak_dbfs"}},
        {"mono run", R"({"analysis": {"stereo": {"correlation": null}}})", {"stereo_correlation"}},
        {"booleans and text",
         R"({"result": {"sample_rate": true, "block_size": "256"},
                                  "analysis": {"peak_dbfs": [true, "x", null, {}], "dc": "0.5"}})",
         {"sample_rate", "block_size", "peak_dbfs", "dc_max_abs"}},
        {"wrong container types",
         R"({"result": [1, 2, 3], "analysis": "text"})",
         {"sample_rate", "p99_ms", "duration_seconds", "click_candidate_count"}},
        {"nested junk",
         R"({"result": {"timing": [{"p99_ms": 1}], "performance": {"cpu_peak_one_core_percent":
                           {"value": 5}}}, "analysis": {"stereo": [0.5], "rms_dbfs": [[1], {"a": 2}]}})",
         {"p99_ms", "cpu_peak_one_core_percent", "stereo_correlation", "rms_dbfs"}},
        {"empty arrays", R"({"analysis": {"peak_dbfs": [], "dc": []}})", {"peak_dbfs", "dc_max_abs"}},
    };
    const auto reference = parseJson (fullReport);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto comparison = lab::compareSavedReportMetrics (reference, parseJson (c.candidate));
        for (const char* key : c.nullKeys)
        {
            SCOPED_TRACE (key);
            EXPECT_TRUE (comparison["candidate"][key].isVoid());
            // The value appears both in the candidate object and in its row, and both must be
            // null. One missing side makes the delta null rather than zero, while the reference
            // keeps its own value.
            EXPECT_TRUE (row (comparison, key)["candidate"].isVoid());
            EXPECT_TRUE (row (comparison, key)["delta"].isVoid());
            EXPECT_FALSE (row (comparison, key)["reference"].isVoid());
        }
    }
}

TEST (SavedRunComparison, AnyDocumentShapeGivesFifteenRows)
{
    // None of these holds a number where a metric looks for one, so in all 81 pairings the deltas
    // are void.
    const juce::var shapes[] = {
        juce::var(),
        juce::var (3.5),
        juce::var ("mobile-report"),
        juce::var (true),
        parseJson ("[1, {\"result\": {}}, null]"),
        parseJson ("{}"),
        parseJson ("{\"mode\": {\"deep\": [1]}, \"manifest\": [\"mode\"], \"plugin_name\": 7}"),
        parseJson ("{\"result\": null, \"analysis\": null, \"manifest\": null}"),
        parseJson ("{\"result\": {\"plugins\": \"x\"}, \"manifest\": {\"instance_settings\": 5, \"targets\": {}}}"),
    };
    for (const auto& reference : shapes)
        for (const auto& candidate : shapes)
        {
            const auto comparison = lab::compareSavedReportMetrics (reference, candidate);
            ASSERT_EQ (comparison["metrics_delta"].size(), 15);
            EXPECT_EQ (keysOf (comparison["candidate"]).size(), 17);
            for (const auto& entry : *comparison["metrics_delta"].getArray())
                EXPECT_TRUE (entry["delta"].isVoid());
            EXPECT_FALSE (comparison["reference"]["plugin_name"].toString().isEmpty());
            // The stored document is plain JSON.
            EXPECT_TRUE (juce::JSON::parse (juce::JSON::toString (comparison, true)).isObject());
        }
}

TEST (SavedRunComparison, PluginNameAndMode)
{
    struct Case
    {
        const char* report;
        const char* name;
        const char* mode;
    };
    // Names are trimmed, and a repeat is dropped with the order kept: A, B, A gives "A + B". A
    // path is cut to its file name without extension, the AudioUnit: prefix is removed, and
    // builtin targets get display names. An empty mode gives way to the manifest's mode.
    const Case cases[] = {
        {R"({"plugin_name": "  Echo Box ", "mode": "live"})", "Echo Box", "live"},
        {R"({"result": {"plugins": [{"name": "A"}, {"name": " B "}, {"name": "A"}]}})", "A + B", nullptr},
        {R"({"online": {"plugins": [{"name": "Online"}]}, "mode": "", "manifest": {"mode": "compare"}})", "Online",
         "compare"},
        {R"({"manifest": {"instance_settings": [{"target": "/plug/Echo Box.vst3"}, {"target": "builtin:gain"}]}})",
         "Echo Box + Diagnostic Gain", nullptr},
        {R"({"manifest": {"targets": ["AudioUnit:Delay"]}})", "Delay", nullptr},
        {R"({"manifest": {"target": "builtin:synth"}})", "Diagnostic Synth", nullptr},
        {R"({"manifest": {}})", "Plug-in", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.report);
        // The comparison is a temporary, but metrics is a var of its own that keeps the
        // "reference" object alive.
        const auto metrics = lab::compareSavedReportMetrics (parseJson (c.report), {})["reference"];
        EXPECT_EQ (metrics["plugin_name"].toString(), c.name);
        // A null mode in the table stands for an expected void, which differs from an empty
        // string.
        if (c.mode == nullptr)
            EXPECT_TRUE (metrics["mode"].isVoid());
        else
            EXPECT_EQ (metrics["mode"].toString(), c.mode);
    }
}
