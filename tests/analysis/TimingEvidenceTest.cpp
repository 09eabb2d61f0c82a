/*
 * Passes pairs of JSON documents, the result of a pass and the context of its device, to
 * `captureTimingEvidence` and checks the flat object it returns. That object has the same keys in
 * the same order whatever comes in; a value that is absent, invalid or not applicable is null,
 * seen here as a void var. Device figures are filled in when the mode is exactly "live", and for
 * the requested size and the latencies a key in the context goes before the same key in the
 * result. The last test covers the two helpers for lookup and scaling.
 */
#include "analysis/TimingEvidence.h"

#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using lab::test::keysOf;
using lab::test::parseJson;

// Compared as one joined string, so a missing, extra or reordered key fails. A new key has to be
// added here in its place.
const char* const evidenceKeys =
    "midi_reference,audio_reference,device_output_in_waveform_offset,physical_keypress_timestamp_recorded,"
    "physical_round_trip_latency_ms,requested_block_size_samples,processing_block_size_samples,"
    "processing_block_period_ms,backend_buffer_size_samples,session_io_buffer_duration_ms,"
    "observed_callback_frames_min,observed_callback_frames_max,reported_input_latency_samples,"
    "reported_output_latency_samples,reported_input_latency_ms,reported_output_latency_ms,device_latency_status";

// Null unless the pass is live, even when the documents carry values for them.
const char* const liveOnlyKeys[] = {"backend_buffer_size_samples",    "session_io_buffer_duration_ms",
                                    "observed_callback_frames_min",   "observed_callback_frames_max",
                                    "reported_input_latency_samples", "reported_output_latency_samples",
                                    "reported_input_latency_ms",      "reported_output_latency_ms"};
} // namespace

TEST (TimingEvidence, OfflinePass)
{
    // Both documents hold device figures on purpose: the callback minimum, the buffer size and
    // both input latencies must be ignored offline.
    const auto evidence =
        lab::captureTimingEvidence (parseJson (R"({"mode": "offline", "block_size": 512, "sample_rate": 48000,
                  "timing": {"callback_frames_min": 512}, "input_latency_samples": 64})"),
                                    parseJson (R"({"actual_buffer_size": 256, "input_latency_samples": 32})"));
    EXPECT_EQ (keysOf (evidence).joinIntoString (","), evidenceKeys);
    EXPECT_EQ (evidence["midi_reference"].toString(), "scheduled_host_input_samples");
    EXPECT_EQ (evidence["audio_reference"].toString(), "master_output_pre_device");
    EXPECT_FALSE (static_cast<bool> (evidence["device_output_in_waveform_offset"]));
    EXPECT_FALSE (static_cast<bool> (evidence["physical_keypress_timestamp_recorded"]));
    EXPECT_TRUE (evidence["physical_round_trip_latency_ms"].isVoid());
    EXPECT_EQ (static_cast<int> (evidence["processing_block_size_samples"]), 512);
    // Neither document names a requested size, so the block size of 512 is used and not the
    // context's buffer of 256.
    EXPECT_EQ (static_cast<int> (evidence["requested_block_size_samples"]), 512);
    // 512 frames at 48 kHz last about 10.67 ms.
    EXPECT_DOUBLE_EQ (static_cast<double> (evidence["processing_block_period_ms"]), 512.0 * (1000.0 / 48000.0));
    for (const char* key : liveOnlyKeys)
        EXPECT_TRUE (evidence[key].isVoid()) << key;
    EXPECT_EQ (evidence["device_latency_status"].toString(), "not_applicable_offline");
}

TEST (TimingEvidence, LivePassWithDeviceContext)
{
    const auto result = parseJson (R"({"mode": "live", "block_size": 256, "sample_rate": 48000,
                                  "requested_block_size": 512, "output_latency_samples": 480,
                                  "timing": {"callback_frames_min": 128, "callback_frames_max": 256}})");
    const auto context = parseJson (R"({"actual_buffer_size": 256, "input_latency_samples": 0,
                                   "io_buffer_duration_seconds": 0.005})");
    const auto evidence = lab::captureTimingEvidence (result, context);
    EXPECT_EQ (static_cast<int> (evidence["backend_buffer_size_samples"]), 256);
    EXPECT_EQ (static_cast<int> (evidence["requested_block_size_samples"]), 512);
    // The zero comes from the context and counts as a reported value, not as a missing one.
    EXPECT_EQ (static_cast<int> (evidence["reported_input_latency_samples"]), 0);
    EXPECT_DOUBLE_EQ (static_cast<double> (evidence["reported_input_latency_ms"]), 0.0);
    // A void var converts to 0.0, so the comparison above would pass for null as well; this line
    // tells the two apart.
    EXPECT_FALSE (evidence["reported_input_latency_ms"].isVoid());
    // The context lacks the output latency, so the result's is used.
    EXPECT_EQ (static_cast<int> (evidence["reported_output_latency_samples"]), 480);
    // 480 / 48000 s is 10 ms. The rate comes from the result, whichever document gave the latency.
    EXPECT_DOUBLE_EQ (static_cast<double> (evidence["reported_output_latency_ms"]), 10.0);
    // The context gives seconds: 0.005 s becomes 5 ms.
    EXPECT_DOUBLE_EQ (static_cast<double> (evidence["session_io_buffer_duration_ms"]), 5.0);
    EXPECT_EQ (static_cast<int> (evidence["observed_callback_frames_min"]), 128);
    EXPECT_EQ (static_cast<int> (evidence["observed_callback_frames_max"]), 256);
    EXPECT_EQ (evidence["device_latency_status"].toString(), "backend_reported");

    // Without any context the block size stands in for the backend buffer.
    const auto bare = lab::captureTimingEvidence (parseJson (R"({"mode": "live", "block_size": 256})"), {});
    EXPECT_EQ (static_cast<int> (bare["backend_buffer_size_samples"]), 256);
    EXPECT_TRUE (bare["session_io_buffer_duration_ms"].isVoid());
    // Neither document reports a latency, so a live pass alone is not enough for
    // "backend_reported".
    EXPECT_EQ (bare["device_latency_status"].toString(), "unavailable");
    // The block size is known, but without a sample rate it has no duration.
    EXPECT_TRUE (bare["processing_block_period_ms"].isVoid());
}

TEST (TimingEvidence, ValuesAreValidated)
{
    // One row checks one key of the output for one pair of documents.
    struct Case
    {
        const char* name;
        const char* result;
        const char* context;
        const char* key;
        double expected; // NaN: null
    };
    // NaN can stand for null because no row expects a NaN as a value.
    const double null = std::numeric_limits<double>::quiet_NaN();
    // Sizes must be positive whole numbers of a numeric type: 512.0 passes, while 512.5, true and
    // "512" give null. A key present in the context hides the result's even when its value is
    // unusable, so "x" gives null and not 64. The buffer size differs: an invalid 0 falls back to
    // the block of 256. The 1e300 row needs whole numbers to be kept as doubles, as it fits no
    // integer type.
    const Case cases[] = {
        {"fractional block", R"({"block_size": 512.5, "sample_rate": 48000})", "{}", "processing_block_size_samples",
         null},
        {"fractional block period", R"({"block_size": 512.5, "sample_rate": 48000})", "{}",
         "processing_block_period_ms", null},
        {"negative block", R"({"block_size": -512, "sample_rate": 48000})", "{}", "processing_block_size_samples",
         null},
        {"zero block", R"({"block_size": 0})", "{}", "processing_block_size_samples", null},
        {"boolean block", R"({"block_size": true})", "{}", "processing_block_size_samples", null},
        {"text block", R"({"block_size": "512"})", "{}", "processing_block_size_samples", null},
        {"whole double block", R"({"block_size": 512.0})", "{}", "processing_block_size_samples", 512},
        {"rate 0", R"({"block_size": 512, "sample_rate": 0})", "{}", "processing_block_period_ms", null},
        {"text rate", R"({"block_size": 512, "sample_rate": "48000"})", "{}", "processing_block_period_ms", null},
        {"rate 0 latency ms", R"({"mode": "live", "sample_rate": 0})", R"({"output_latency_samples": 64})",
         "reported_output_latency_ms", null},
        {"requested from result", R"({"requested_block_size": 1024, "block_size": 512})", "{}",
         "requested_block_size_samples", 1024},
        {"requested from context", R"({"requested_block_size": 1024, "block_size": 512})",
         R"({"requested_block_size": 128})", "requested_block_size_samples", 128},
        {"present null request wins", R"({"requested_block_size": 1024})", R"({"requested_block_size": null})",
         "requested_block_size_samples", null},
        {"negative latency", R"({"mode": "live"})", R"({"input_latency_samples": -1})",
         "reported_input_latency_samples", null},
        {"fractional latency", R"({"mode": "live"})", R"({"input_latency_samples": 1.5})",
         "reported_input_latency_samples", null},
        {"context latency shadows result", R"({"mode": "live", "input_latency_samples": 64})",
         R"({"input_latency_samples": "x"})", "reported_input_latency_samples", null},
        {"bad buffer falls back to block", R"({"mode": "live", "block_size": 256})", R"({"actual_buffer_size": 0})",
         "backend_buffer_size_samples", 256},
        {"negative io duration", R"({"mode": "live"})", R"({"io_buffer_duration_seconds": -0.01})",
         "session_io_buffer_duration_ms", null},
        {"mode not text", R"({"mode": ["live"], "block_size": 256})", R"({"actual_buffer_size": 128})",
         "backend_buffer_size_samples", null},
        {"mode in other case", R"({"mode": "Live", "block_size": 256})", "{}", "backend_buffer_size_samples", null},
        {"huge whole callback size", R"({"mode": "live", "timing": {"callback_frames_max": 1e300}})", "{}",
         "observed_callback_frames_max", 1e300},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto evidence = lab::captureTimingEvidence (parseJson (c.result), parseJson (c.context));
        const auto value = evidence[c.key];
        // NaN equals nothing, itself included, so it has to be tested for. The numbers expected in
        // the other rows are nonzero, so a null, which converts to 0.0, would fail them.
        if (std::isnan (c.expected))
            EXPECT_TRUE (value.isVoid()) << juce::JSON::toString (value);
        else
            EXPECT_DOUBLE_EQ (static_cast<double> (value), c.expected);
    }
}

// Documents of any shape, as read from outside files: no exception, every key present.
TEST (TimingEvidence, AnyDocumentShape)
{
    // Used as result and as context, which makes 49 pairs. They cover a void, a number, a text, an
    // array, members of the wrong type, nulls and numbers near the limit of a double.
    const juce::var shapes[] = {
        juce::var(),
        juce::var (42),
        juce::var ("result.json"),
        parseJson ("[1, 2, {\"mode\": \"live\"}]"),
        parseJson ("{\"mode\": \"live\", \"timing\": [1], \"block_size\": {\"x\": 1}}"),
        parseJson ("{\"mode\": null, \"sample_rate\": -1e308, \"block_size\": 1e308}"),
        parseJson ("{\"mode\": \"live\", \"timing\": {\"callback_frames_min\": null}}"),
    };
    for (const auto& result : shapes)
        for (const auto& context : shapes)
        {
            const auto evidence = lab::captureTimingEvidence (result, context);
            EXPECT_EQ (keysOf (evidence).joinIntoString (","), evidenceKeys);
            const auto status = evidence["device_latency_status"].toString();
            // No shape holds a latency, so "backend_reported" would mean that one was made up.
            EXPECT_TRUE (status == "not_applicable_offline" || status == "unavailable") << status;
            // Written on one line and read back: the values must survive as valid JSON, even those
            // worked out from 1e308.
            EXPECT_TRUE (juce::JSON::parse (juce::JSON::toString (evidence, true)).isObject());
        }
}

TEST (TimingEvidence, DetailHelpers)
{
    using lab::timingEvidenceDetail::property;
    using lab::timingEvidenceDetail::scaled;
    // A null that is present is returned as it is; the fallback of 7 is for a missing key or a
    // source that is not an object, such as an array or a void var.
    const auto object = parseJson (R"({"a": 5, "n": null})");
    EXPECT_EQ (static_cast<int> (property (object, "a", 7)), 5);
    EXPECT_TRUE (property (object, "n", 7).isVoid());
    EXPECT_EQ (static_cast<int> (property (object, "missing", 7)), 7);
    EXPECT_EQ (static_cast<int> (property (parseJson ("[1]"), "a", 7)), 7);
    EXPECT_EQ (static_cast<int> (property (juce::var(), "a", 7)), 7);

    EXPECT_DOUBLE_EQ (static_cast<double> (scaled (512, 0.5)), 256.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (scaled (0, 3.0)), 0.0);
    // Zero is a valid amount. As a void var also converts to 0.0, the line above can't show that
    // alone.
    EXPECT_FALSE (scaled (0, 3.0).isVoid());
    EXPECT_TRUE (scaled (juce::var(), 1.0).isVoid());
    // A factor that is not finite gives null, so a period worked out from a rate of 0 can't reach
    // the output as infinity.
    EXPECT_TRUE (scaled (512, std::numeric_limits<double>::infinity()).isVoid());
    EXPECT_TRUE (scaled (512, std::numeric_limits<double>::quiet_NaN()).isVoid());
    EXPECT_TRUE (scaled (-1, 1.0).isVoid());
    // Both inputs are finite, but 1e309 is beyond a double and becomes infinity, so the product
    // has to be checked as well as the inputs.
    EXPECT_TRUE (scaled (1e308, 10.0).isVoid());
}
