/*
 * Reduces two saved reports to flat sets of metrics and lists how the second differs from the
 * first. Each report is read key by key into one object, where per-channel arrays shrink to their
 * largest element and unusable numbers become null. A fixed table then drives the comparison,
 * pairing the two objects by key. A missing value therefore never drops a row; it only leaves that
 * side and the difference null.
 */
#include "analysis/SavedRunComparison.h"

#include "analysis/AnalysisNumbers.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"

#include <cmath>

namespace lab
{
namespace
{
// One compared metric. The key must equal a name that metricsOf writes, or both sides of the row
// come out null.
struct MetricRow
{
    const char* key;
    const char* label;
    const char* unit;
};

// The order here is the order of the rows in the output. Plug-in name and mode are absent because
// they have no numeric difference.
constexpr MetricRow metricRows[] = {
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

// A finite JSON number (not a boolean) as a double, else null.
juce::var numeric (const juce::var& v)
{
    // Integers and floating-point values both become doubles, so later code handles a single
    // number type.
    return mobile_analysis::isFiniteNumber (v) ? juce::var (static_cast<double> (v)) : juce::var();
}

// Follows the keys one level down at a time, as in "timing" then "p99_ms", and filters only the
// final value, so text or a boolean at the end yields null.
juce::var path (const juce::var& root, std::initializer_list<const char*> keys)
{
    juce::var at = root;
    for (const char* key : keys)
        at = get (at, key);
    return numeric (at);
}

// Largest finite element of an array (or the single number), optionally of absolute values.
juce::var largest (const juce::var& value, bool absolute)
{
    // Applies the same filter and optional sign removal to an array element and to a lone number.
    const auto measure = [absolute] (const juce::var& v) -> juce::var
    {
        const juce::var n = numeric (v);
        if (n.isVoid())
            return {};
        const double x = static_cast<double> (n);
        return absolute ? std::abs (x) : x;
    };
    if (const auto* array = value.getArray())
    {
        // Starts as null rather than 0, because 0 would beat ordinary negative dBFS levels: peaks
        // of -6 and -3 must give -3. An array without a usable number stays null.
        juce::var best;
        for (const auto& element : *array)
        {
            const juce::var m = measure (element);
            if (!m.isVoid() && (best.isVoid() || static_cast<double> (m) > static_cast<double> (best)))
                best = m;
        }
        return best;
    }
    return measure (value);
}

// A flat value for the metrics object: nested objects and arrays are not carried over.
bool isPlain (const juce::var& v)
{
    // Null counts as plain, so callers that need a real value must test for that separately.
    return !v.isArray() && v.getDynamicObject() == nullptr && !v.isObject() && !v.isMethod() && !v.isBinaryData();
}

juce::var modeOf (const juce::var& report)
{
    const juce::var own = get (report, "mode");
    // An empty text in the report's own field does not count, and the manifest's mode is used
    // instead.
    if (isPlain (own) && own.toString().isNotEmpty())
        return own;
    const juce::var fromManifest = get (get (report, "manifest"), "mode");
    return isPlain (fromManifest) ? fromManifest : juce::var();
}
} // namespace

namespace saved_metrics
{
juce::var metricsOf (const juce::var& report)
{
    const juce::var result = get (report, "result");
    const juce::var analysis = get (report, "analysis");

    juce::var out = makeObject();
    put (out, "plugin_name", pluginDisplayNameFromReport (report, "Plug-in"));
    put (out, "mode", modeOf (report));
    put (out, "sample_rate", path (result, {"sample_rate"}));
    put (out, "block_size", path (result, {"block_size"}));
    put (out, "duration_seconds", path (analysis, {"duration_seconds"}));
    put (out, "peak_dbfs", largest (get (analysis, "peak_dbfs"), false));
    put (out, "rms_dbfs", largest (get (analysis, "rms_dbfs"), false));
    // Offsets are compared by size, so -0.02 and 0.01 give 0.02; the signed maximum would hide the
    // larger one.
    put (out, "dc_max_abs", largest (get (analysis, "dc"), true));
    put (out, "stereo_correlation", path (analysis, {"stereo", "correlation"}));
    put (out, "click_candidate_count", path (analysis, {"click_candidate_count"}));
    put (out, "p99_ms", path (result, {"timing", "p99_ms"}));
    put (out, "max_ms", path (result, {"timing", "max_ms"}));
    put (out, "over_budget_count", path (result, {"timing", "over_budget_count"}));
    put (out, "device_xruns", path (result, {"timing", "device_xruns"}));
    put (out, "cpu_average_one_core_percent", path (result, {"performance", "cpu_average_one_core_percent"}));
    put (out, "cpu_peak_one_core_percent", path (result, {"performance", "cpu_peak_one_core_percent"}));
    put (out, "main_thread_stall_count", path (result, {"performance", "main_thread_stall_count"}));
    return out;
}
} // namespace saved_metrics

juce::var compareSavedReportMetrics (const juce::var& reference, const juce::var& candidate)
{
    const juce::var referenceMetrics = saved_metrics::metricsOf (reference);
    const juce::var candidateMetrics = saved_metrics::metricsOf (candidate);

    juce::Array<juce::var> deltas;
    for (const auto& row : metricRows)
    {
        // Looks values up by the row's key and filters them again, so only finite numbers enter
        // the subtraction.
        const juce::var r = numeric (get (referenceMetrics, row.key));
        const juce::var c = numeric (get (candidateMetrics, row.key));
        juce::var delta;
        if (!r.isVoid() && !c.isVoid())
        {
            // Candidate minus reference, so a positive figure means an increase: a p99 going from
            // 0.8 to 1.1 ms gives about 0.3.
            const double d = static_cast<double> (c) - static_cast<double> (r);
            // The difference of two finite doubles can still overflow to infinity; the delta then
            // stays null.
            if (std::isfinite (d))
                delta = d;
        }
        // An entry is added even when both sides are null, so the list keeps the table's length
        // and order for every pair of reports.
        juce::var entry = makeObject();
        put (entry, "key", row.key);
        put (entry, "label", row.label);
        put (entry, "unit", row.unit);
        put (entry, "reference", r);
        put (entry, "candidate", c);
        put (entry, "delta", delta);
        deltas.add (entry);
    }

    // The full metric objects go out beside the differences, which keeps the plug-in name and mode
    // of both runs available.
    juce::var out = makeObject();
    put (out, "reference", referenceMetrics);
    put (out, "candidate", candidateMetrics);
    put (out, "metrics_delta", deltas);
    return out;
}

} // namespace lab
