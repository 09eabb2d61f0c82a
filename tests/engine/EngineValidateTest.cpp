/*
 * Checks which manifests the engine's validate step accepts, the exact refusal text for the
 * others, and what the engine holds afterwards. JSON text becomes a juce::var, usually with
 * telemetry switched off, and an engine is built from it on the message thread. Validation then
 * runs on that thread too, and a thrown refusal comes back to the test as a string, empty on
 * success. Tests that read engine fields first assert an empty string, because those fields are
 * only compared after an accepted manifest. The manifest object stays shared between test and
 * engine, which the last test relies on.
 */
#include "engine/Engine.h"

#include "engine/Json.h"
#include "tests/support/MessageThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
// Only const, unlike inf, because std::nan is not a constexpr function in the standards JUCE code
// is commonly built with. It is read inside test bodies, after static initialisation has finished.
const double nan = std::nan ("");

// Malformed JSON parses to a void var, so the object check catches a typo in a test's own text
// before it can pass for an engine result. It has to be EXPECT: gtest's ASSERT macros return
// without a value and do not compile in a function that returns one.
juce::var parse (const char* json)
{
    auto value = juce::JSON::parse (juce::String (json));
    EXPECT_TRUE (lab::isObject (value)) << json;
    return value;
}

// A manifest without telemetry, so that the table does not start a sampler per case.
juce::var manifestFrom (const char* json)
{
    auto manifest = parse (json);
    // A telemetry object given in the text is kept; anything else under that key, or nothing, is
    // replaced by the disabled one.
    if (!lab::isObject (lab::get (manifest, "telemetry")))
        lab::put (manifest, "telemetry", parse (R"({"enabled": false})"));
    return manifest;
}

// Runs validate on the message thread; returns the refusal text, empty when accepted.
juce::String validateMessage (const std::shared_ptr<lab::Engine>& engine)
{
    juce::String message;
    // The lambda writes to a local by reference, so this depends on onMessageThread returning only
    // after the lambda has run.
    lab::test::onMessageThread (
        [&]
        {
            // The catch sits inside the lambda so that a refusal is turned into text on the
            // message thread instead of leaving the callback as an exception. Only
            // std::runtime_error and types derived from it count as refusals.
            try
            {
                engine->validate();
            }
            catch (const std::runtime_error& e)
            {
                message = e.what();
            }
        });
    return message;
}

// The engine gets an empty folder and a null trace. Copying a juce::var that holds an object
// copies a reference, so the caller's manifest and the engine's can be the same object.
std::shared_ptr<lab::Engine> makeEngine (const juce::var& manifest)
{
    std::shared_ptr<lab::Engine> engine;
    lab::test::onMessageThread ([&] { engine = std::make_shared<lab::Engine> (manifest, juce::File(), nullptr); });
    return engine;
}

struct Case
{
    const char* manifest;
    const char* expected; // empty: accepted
};

const Case cases[] = {
    {"{}", ""},
    {R"({"sample_rate": 768000})", ""},
    {R"({"sample_rate": 8000})", ""},
    {R"({"sample_rate": 7999})", "Sample rate must be 8000-768000"},
    {R"({"sample_rate": 768000.5})", "Sample rate must be 8000-768000"},
    {R"({"sample_rate": "fast"})", "Sample rate must be 8000-768000"},
    // A value that is not a JSON number is refused by the rule that wanted a number.
    {R"({"sample_rate": "44100"})", "Sample rate must be 8000-768000"},
    {R"({"sample_rate": true})", "Sample rate must be 8000-768000"},
    {R"({"block_size": "256"})", "Block size must be 16-8192"},
    {R"({"block_size": null})", "Block size must be 16-8192"},
    {R"({"duration": "8"})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"tail": false})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"instances": "16abc"})", "Instance count must be 1-16"},
    {R"({"instances": true})", "Instance count must be 1-16"},
    {R"({"instances": [2]})", "Instance count must be 1-16"},
    {R"({"routing": {"input_channels": ["1"]}})", "Channel routing must be 0-63"},
    {R"({"routing": {"output_channels": [0, true]}})", "Channel routing must be 0-63"},
    {R"({"tempo": {"bpm": "120"}})", "BPM must be 10-600"},
    // A duration shorter than half a sample at the rate is no duration.
    {R"({"duration": 1e-300})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"duration": 1e-300, "tail": 0})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"duration": 0.00001})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"duration": 0.00002, "tail": 0})", ""},
    {R"({"sample_rate": 1, "block_size": 1})", "Sample rate must be 8000-768000"},
    {R"({"block_size": 16})", ""},
    {R"({"block_size": 8192})", ""},
    {R"({"block_size": 8192.9})", ""},
    {R"({"block_size": 15.99})", "Block size must be 16-8192"},
    {R"({"block_size": 8193})", "Block size must be 16-8192"},
    {R"({"block_size": 1e300})", "Block size must be 16-8192"},
    {R"({"block_size": -1e300})", "Block size must be 16-8192"},
    {R"({"duration": 0})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"duration": -1})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"duration": 300, "tail": 30})", ""},
    {R"({"duration": 300.001})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"tail": 0})", ""},
    {R"({"tail": -0.0})", ""},
    {R"({"tail": -0.001})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"tail": 30.01})", "Duration must be 0-300 s and tail 0-30 s"},
    {R"({"instances": 0})", "Instance count must be 1-16"},
    {R"({"instances": 0.99})", "Instance count must be 1-16"},
    {R"({"instances": 16.9})", ""},
    {R"({"instances": 17})", "Instance count must be 1-16"},
    {R"({"instances": 1e19})", "Instance count must be 1-16"},
    {R"({"mode": "compare"})", "Unknown execution mode"},
    {R"({"mode": "Live"})", "Unknown execution mode"},
    {R"({"mode": "live"})", ""},
    {R"({"source": {"kind": "live_audio"}})",
     "Live input requires real-time recording; record a dry take before offline replay"},
    {R"({"mode": "live", "source": {"kind": "live_audio"}})", ""},
    {R"({"source": {"kind": "radio"}})", "Unknown source kind"},
    {R"({"mode": "live", "source": {"kind": "radio"}})", "Unknown source kind"},
    {R"({"source": {"kind": "none"}})", ""},
    {R"({"source": {"kind": "notes"}})", ""},
    {R"({"source": {"kind": "midi_file"}})", ""},
    {R"({"source": {"kind": "audio_file"}})", ""},
    {R"({"source": {"kind": "factory", "factory": "nope"}})", "Unknown factory MIDI sequence: nope"},
    {R"({"source": {"kind": "factory", "factory": "mpe_polyphony"}})", ""},
    {R"({"source": {"kind": "none", "factory": "nope"}})", ""},
    {R"({"capture": "dry"})", "Only master output capture is currently supported"},
    {R"({"routing": {"output_channels": [2]}})", ""},
    {R"({"routing": {"output_channels": [64]}})", "Channel routing must be 0-63"},
    {R"({"routing": {"input_channels": [-1]}})", "Channel routing must be 0-63"},
    {R"({"routing": {"input_channels": [0, 64]}})", "Channel routing must be 0-63"},
    {R"({"routing": {"output_channels": [0, 1e30]}})", "Channel routing must be 0-63"},
    {R"({"routing": {"input_channels": [], "output_channels": []}})", ""},
    {R"({"topology": "serial"})", ""},
    {R"({"topology": "ring"})", "Topology must be parallel or serial"},
    {R"({"tempo": {"mode": "swing"}})", "Tempo mode must be steady or variable"},
    {R"({"tempo": {"bpm": 9.99}})", "BPM must be 10-600"},
    // The first failing rule wins.
    {R"({"block_size": 1, "duration": 0, "mode": "x"})", "Block size must be 16-8192"},
    {R"({"topology": "ring", "tempo": {"bpm": 1}})", "Topology must be parallel or serial"},
};

TEST (EngineValidate, TableOfManifests)
{
    for (const auto& c : cases)
    {
        // A new engine for each row keeps one case's stored values out of the next.
        const auto engine = makeEngine (manifestFrom (c.manifest));
        EXPECT_EQ (validateMessage (engine), juce::String (c.expected)) << c.manifest;
    }
}

// JSON has no spelling for NaN or infinity, so these values are put into the parsed manifest as
// doubles. NaN needs its own rows because every ordered comparison with it is false: a check of
// the form "below minimum or above maximum" would let it through.
TEST (EngineValidate, NonFiniteNumbersAreRefusedWithTheRuleMessage)
{
    struct NumberCase
    {
        const char* key;
        double value;
        const char* expected;
    };
    const NumberCase numberCases[] = {
        {"sample_rate", nan, "Sample rate must be 8000-768000"},
        {"sample_rate", inf, "Sample rate must be 8000-768000"},
        {"block_size", nan, "Block size must be 16-8192"},
        {"block_size", inf, "Block size must be 16-8192"},
        {"block_size", -inf, "Block size must be 16-8192"},
        {"duration", nan, "Duration must be 0-300 s and tail 0-30 s"},
        {"duration", inf, "Duration must be 0-300 s and tail 0-30 s"},
        {"tail", nan, "Duration must be 0-300 s and tail 0-30 s"},
        {"tail", inf, "Duration must be 0-300 s and tail 0-30 s"},
        {"instances", nan, "Instance count must be 1-16"},
        {"instances", inf, "Instance count must be 1-16"},
        {"instances", -inf, "Instance count must be 1-16"},
    };
    for (const auto& c : numberCases)
    {
        // put changes the object in place, so each case starts from a fresh manifest and carries
        // just one bad value.
        auto manifest = manifestFrom ("{}");
        lab::put (manifest, c.key, c.value);
        EXPECT_EQ (validateMessage (makeEngine (manifest)), juce::String (c.expected)) << c.key << " " << c.value;
    }

    for (const double bad : {nan, inf, -inf})
    {
        auto manifest = manifestFrom ("{}");
        auto routing = lab::makeObject();
        // The bad value follows a valid 0, so a check that looked only at the first channel would
        // miss it.
        juce::Array<juce::var> channels{0, bad};
        lab::put (routing, "output_channels", channels);
        lab::put (manifest, "routing", routing);
        EXPECT_EQ (validateMessage (makeEngine (manifest)), "Channel routing must be 0-63") << bad;
    }
}

TEST (EngineValidate, EmptyManifestGivesTheDefaults)
{
    // Telemetry stays at its default here: the engine makes and starts its own trace.
    const auto engine = makeEngine (parse ("{}"));
    // ASSERT rather than EXPECT, since after a refusal the field checks below would only add
    // misleading failures.
    ASSERT_EQ (validateMessage (engine), "");
    EXPECT_EQ (engine->sampleRate, 48000.0);
    EXPECT_EQ (engine->blockSize, 256);
    EXPECT_EQ (engine->requestedSampleRate, 48000.0);
    // The requested block size is held as a juce::var, not an int, so it is compared with a var.
    EXPECT_EQ (engine->requestedBlockSize, juce::var (256));
    EXPECT_FALSE (engine->live);
    EXPECT_FALSE (engine->liveInput);
    EXPECT_FALSE (engine->serial);
    EXPECT_TRUE (engine->monitor);
    EXPECT_EQ (engine->sourceKind, "factory");
    EXPECT_EQ (engine->inputLeft, 0);
    EXPECT_EQ (engine->inputRight, 1);
    EXPECT_EQ (engine->outputLeft, 0);
    EXPECT_EQ (engine->outputRight, 1);
    EXPECT_NE (engine->trace, nullptr);
    // Lets go of the engine's trace on the message thread, before the engine itself goes out of
    // scope on the test's thread.
    lab::test::onMessageThread ([&] { engine->trace.reset(); });
}

TEST (EngineValidate, StoresWhatItRead)
{
    // Values are chosen to differ from the defaults, so a field that was never read shows up.
    // Block size 511.7 is used as 511 while the requested value keeps its fraction. Two input
    // channels map to left and right in order; the single output channel 2 serves both sides.
    const auto engine = makeEngine (manifestFrom (R"({"sample_rate": 96000, "block_size": 511.7, "mode": "live",
        "source": {"kind": "live_audio"}, "monitor": false, "topology": "serial",
        "routing": {"input_channels": [3, 5], "output_channels": [2]}})"));
    ASSERT_EQ (validateMessage (engine), "");
    EXPECT_EQ (engine->sampleRate, 96000.0);
    EXPECT_EQ (engine->blockSize, 511);
    EXPECT_EQ (engine->requestedBlockSize, juce::var (511.7));
    EXPECT_TRUE (engine->live);
    EXPECT_TRUE (engine->liveInput);
    EXPECT_FALSE (engine->monitor);
    EXPECT_TRUE (engine->serial);
    EXPECT_EQ (engine->sourceKind, "live_audio");
    EXPECT_EQ (engine->inputLeft, 3);
    EXPECT_EQ (engine->inputRight, 5);
    EXPECT_EQ (engine->outputLeft, 2);
    EXPECT_EQ (engine->outputRight, 2);
    // With telemetry disabled and no trace passed in, the engine has none, in contrast to the
    // defaults test.
    EXPECT_EQ (engine->trace, nullptr);
}

TEST (EngineValidate, ReadsTheSharedManifestAfreshOnEveryCall)
{
    // Kept in a named variable because the test edits it after the engine has been built from it.
    auto manifest = manifestFrom (R"({"sample_rate": 44100, "block_size": 128})");
    const auto engine = makeEngine (manifest);
    ASSERT_EQ (validateMessage (engine), "");
    EXPECT_EQ (engine->sampleRate, 44100.0);

    // The run controller writes the device's facts into the same object and validates again.
    lab::put (manifest, "sample_rate", 48000);
    // These edits reach the engine through the shared object, with no setter call. The next
    // validate must move the working rate from 44100 to 48000 and the block from 128 to 512, while
    // the requested pair keeps the first values.
    lab::put (manifest, "block_size", 512);
    ASSERT_EQ (validateMessage (engine), "");
    EXPECT_EQ (engine->sampleRate, 48000.0);
    EXPECT_EQ (engine->blockSize, 512);
    EXPECT_EQ (engine->requestedSampleRate, 44100.0); // taken at construction
    EXPECT_EQ (engine->requestedBlockSize, juce::var (128));

    // An earlier success must not be remembered: the same engine has passed twice and is still
    // refused once the mode is bad.
    lab::put (manifest, "mode", "compare");
    EXPECT_EQ (validateMessage (engine), "Unknown execution mode");
}

} // namespace
