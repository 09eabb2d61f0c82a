/*
 * Builds the timing object of a pass from its result and device context. Input values are looked
 * up with property or firstPresent, then pass a filter that turns anything malformed into void, so
 * later steps need only test for void. Device values are gathered for a live pass alone; otherwise
 * they stay void, but their keys are still written. scaled does the unit conversions and lets void
 * through as void.
 */
#include "analysis/TimingEvidence.h"

#include "analysis/AnalysisNumbers.h"
#include "engine/Json.h"

#include <cmath>

namespace lab
{
namespace timingEvidenceDetail
{
// A value that is not an object gives the fallback, so lookups can be chained: with no "timing"
// object, the callback sizes simply come out void.
juce::var property (const juce::var& value, const juce::String& key, const juce::var& fallback)
{
    if (auto* object = value.getDynamicObject())
        if (key.isNotEmpty() && object->hasProperty (key))
            return object->getProperty (key);
    return fallback;
}

juce::var scaled (const juce::var& value, double factor)
{
    // Only numbers scale: text or booleans here would be a malformed document, not a count.
    if (!std::isfinite (factor) || !mobile_analysis::isFiniteNumber (value))
        return {};
    const double product = static_cast<double> (value) * factor;
    // Two finite inputs can still overflow to infinity when multiplied, hence the second check.
    if (!std::isfinite (product) || product < 0.0)
        return {};
    return product;
}
} // namespace timingEvidenceDetail

namespace
{
using timingEvidenceDetail::property;
using timingEvidenceDetail::scaled;

bool hasKey (const juce::var& object, const char* key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty (key);
}

// A finite JSON number (integer or double, not a boolean), else NaN.
double finiteNumber (const juce::var& v)
{
    return mobile_analysis::isFiniteNumber (v) ? static_cast<double> (v) : std::nan ("");
}

// 512 and 512.0 both give the integer 512; 512.5, -1 and text give void. Zero passes only with
// allowZero.
juce::var wholeCount (const juce::var& v, bool allowZero)
{
    const double x = finiteNumber (v);
    if (std::isnan (x) || x != std::floor (x) || x < 0.0 || (!allowZero && x == 0.0))
        return {};
    // The limit lies below the largest 64-bit integer, about 9.22e18, so the cast cannot overflow.
    if (x <= 9.0e18)
        return juce::var (static_cast<juce::int64> (x));
    return x; // whole but beyond 64-bit integers: keep the value
}

juce::var positiveInteger (const juce::var& v)
{
    return wholeCount (v, false);
}

juce::var nonNegativeInteger (const juce::var& v)
{
    return wholeCount (v, true);
}

juce::var positiveNumber (const juce::var& v)
{
    const double x = finiteNumber (v);
    return (!std::isnan (x) && x > 0.0) ? juce::var (x) : juce::var();
}

// The first of the objects that holds the key gives the value (even a null one).
juce::var firstPresent (std::initializer_list<std::pair<const juce::var*, const char*>> sources)
{
    for (const auto& [object, key] : sources)
        if (hasKey (*object, key))
            return property (*object, key, {});
    return {};
}
} // namespace

juce::var captureTimingEvidence (const juce::var& result, const juce::var& deviceContext)
{
    const bool live = property (result, "mode", {}).isString() && property (result, "mode", {}).toString() == "live";
    const juce::var block = positiveInteger (property (result, "block_size", {}));
    const juce::var rate = positiveNumber (property (result, "sample_rate", {}));
    // Without a valid rate this is NaN, which scaled rejects, so the millisecond fields become
    // void. At 48000 Hz a block of 480 samples lasts 480 x 1000 / 48000 = 10 ms.
    const double msPerSample = rate.isVoid() ? std::nan ("") : 1000.0 / static_cast<double> (rate);
    // Presence decides, not validity: a null or malformed requested_block_size in the device
    // context ends the search and gives void, even if the result holds a good one.
    const juce::var requested = positiveInteger (firstPresent (
        {{&deviceContext, "requested_block_size"}, {&result, "requested_block_size"}, {&result, "block_size"}}));

    juce::var backendBuffer, sessionBuffer, callbackMin, callbackMax, inputLatency, outputLatency;
    if (live)
    {
        backendBuffer = positiveInteger (property (deviceContext, "actual_buffer_size", {}));
        // Here validity decides: a missing, zero or malformed buffer size is replaced by the
        // processing block size.
        if (backendBuffer.isVoid())
            backendBuffer = block;
        // Seconds to milliseconds: 0.005 becomes 5. A duration of zero counts as not given.
        sessionBuffer = scaled (positiveNumber (property (deviceContext, "io_buffer_duration_seconds", {})), 1000.0);
        const juce::var timing = property (result, "timing", {});
        callbackMin = positiveInteger (property (timing, "callback_frames_min", {}));
        callbackMax = positiveInteger (property (timing, "callback_frames_max", {}));
        // Zero is kept as a reported latency, unlike the sizes above, where zero becomes void.
        inputLatency = nonNegativeInteger (
            firstPresent ({{&deviceContext, "input_latency_samples"}, {&result, "input_latency_samples"}}));
        outputLatency = nonNegativeInteger (
            firstPresent ({{&deviceContext, "output_latency_samples"}, {&result, "output_latency_samples"}}));
    }

    const char* latencyStatus = "not_applicable_offline";
    // One usable latency, input or output, is enough for "backend_reported"; the other may still
    // be null.
    if (live)
        latencyStatus = inputLatency.isVoid() && outputLatency.isVoid() ? "unavailable" : "backend_reported";

    juce::var out = makeObject();
    put (out, "midi_reference", "scheduled_host_input_samples");
    put (out, "audio_reference", "master_output_pre_device");
    put (out, "device_output_in_waveform_offset", false);
    put (out, "physical_keypress_timestamp_recorded", false);
    // Void on every call: the reported latencies are not added up to stand in for a measured round
    // trip.
    put (out, "physical_round_trip_latency_ms", juce::var());
    put (out, "requested_block_size_samples", requested);
    put (out, "processing_block_size_samples", block);
    put (out, "processing_block_period_ms", scaled (block, msPerSample));
    put (out, "backend_buffer_size_samples", backendBuffer);
    put (out, "session_io_buffer_duration_ms", sessionBuffer);
    put (out, "observed_callback_frames_min", callbackMin);
    put (out, "observed_callback_frames_max", callbackMax);
    put (out, "reported_input_latency_samples", inputLatency);
    put (out, "reported_output_latency_samples", outputLatency);
    put (out, "reported_input_latency_ms", scaled (inputLatency, msPerSample));
    put (out, "reported_output_latency_ms", scaled (outputLatency, msPerSample));
    put (out, "device_latency_status", latencyStatus);
    return out;
}

} // namespace lab
