/*
 * Finishes short engine passes and checks what comes out: the returned result JSON and the files
 * in the pass folder, such as recordings, events, timing, MIDI timeline and replay manifest. The
 * usual path is a manifest, makeEngine, configureEngine, then rendering offline or through
 * hand-made callbacks, then prepareFinish on the message thread followed by finish. Several tests
 * write engine fields directly before finishing, to reach conditions that a short pass would not
 * produce. Values are often checked both in the returned result and in the file read back, so the
 * two have to agree. Every test works in a temporary folder of its own.
 */
#include "engine/Engine.h"

#include "analysis/TimingEvidence.h"

#include "engine/Json.h"
#include "engine/MidiTimeline.h"
#include "telemetry/TestTrace.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace
{

using namespace lab::test;

// The reader takes ownership of the stream, and the final true also deletes the stream when the
// file cannot be opened as WAV. The result is then null, which is why callers assert on it before
// using it.
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (file), true));
}

using lab::test::keysOf;

// Finishing has two steps in a fixed order: prepareFinish on the message thread, then finish on
// the calling thread. Both must get the same keep value, as it decides whether the processors are
// released. The null first argument of finish means that there is no audio device; a test with a
// device makes the two calls itself.
juce::var finishOn (lab::Engine& engine, bool withTelemetry = false, bool keep = false)
{
    onMessageThread ([&] { engine.prepareFinish (keep); });
    return engine.finish (nullptr, withTelemetry, keep);
}

// A configured and rendered offline pass.
std::shared_ptr<lab::Engine> renderedPass (const juce::String& json, const juce::File& folder,
                                           std::vector<std::unique_ptr<juce::AudioProcessor>> preloaded = {})
{
    auto engine = makeEngine (engineManifest (json), folder);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one. A failed configuration is therefore reported, but
    // the render below still runs.
    EXPECT_EQ (configureEngine (*engine, std::move (preloaded)), "");
    renderOffline (*engine);
    return engine;
}

// A pass stopped before its first frame has to be refused by finish with an exception, and the
// refusal must not leave a recording or result behind.
TEST (EngineFinish, PassWithoutAudioWritesNothing)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = makeEngine (engineManifest (R"({"duration": 1})"), temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    // The stop is requested before the first callback, so the 256 frames offered next are not
    // captured.
    engine->stopRequested = true;
    engine->process (nullptr, 0, nullptr, 0, 256);
    juce::String message;
    try
    {
        // finish is called directly here, without prepareFinish, so that the exception reaches
        // this try block.
        engine->finish (nullptr, false, false);
    }
    catch (const std::runtime_error& e)
    {
        message = e.what();
    }
    // If finish returned normally the message would still be empty, so this line also proves that
    // it threw.
    EXPECT_EQ (message, "No audio captured");
    const auto files = temp.folder.findChildFiles (juce::File::findFiles, false);
    // The one file expected is the initial state of the single probe instance. Neither output.wav,
    // result.json nor state-0.bin may exist at this point.
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), "initial-state-0.bin");
}

// Follows one ordinary offline pass through all its output: result keys and values, warnings,
// artifact paths, the recording, the plug-in state, the MIDI timeline and the replay manifest.
TEST (EngineFinish, WritesEveryPassFileWithTheResultKeysInOrder)
{
    TempFolder temp;
    auto engine = renderedPass (R"({"duration": 1, "tail": 0.25, "target": "builtin:synth", "sample_rate": 44100,
        "block_size": 100, "custom_key": "kept"})",
                                temp.folder);
    const auto result = finishOn (*engine);

    // StringArray equality depends on order, so adding, dropping or moving a key in the result
    // fails here, even where a JSON reader would not notice the move.
    const juce::StringArray expectedKeys{"schema_version",
                                         "mode",
                                         "sample_rate",
                                         "block_size",
                                         "frames",
                                         "duration_seconds",
                                         "capture_tap",
                                         "instances",
                                         "plugins",
                                         "timing",
                                         "stopped",
                                         "midi_event_count",
                                         "source_kind",
                                         "telemetry_capacity_reached",
                                         "artifacts",
                                         "warnings",
                                         "requested_sample_rate",
                                         "requested_block_size",
                                         "timing_reference"};
    EXPECT_EQ (keysOf (result), expectedKeys);
    // The file must carry the same keys in the same order as the returned object, including the
    // three that follow the warnings.
    EXPECT_EQ (keysOf (lab::readJson (temp.folder.getChildFile ("result.json"))), expectedKeys);

    EXPECT_EQ ((int)result["schema_version"], 1);
    EXPECT_EQ (result["mode"].toString(), "offline");
    EXPECT_EQ ((double)result["sample_rate"], 44100.0);
    EXPECT_EQ ((int)result["block_size"], 100);
    // (1 + 0.25) s at 44100 Hz is 55125 frames. That is not a multiple of the block size of 100,
    // so a count rounded to whole blocks would show up here.
    EXPECT_EQ ((juce::int64)result["frames"], 55125);
    EXPECT_DOUBLE_EQ ((double)result["duration_seconds"], 1.25);
    EXPECT_EQ (result["capture_tap"].toString(), "master_output_pre_device");
    EXPECT_EQ ((int)result["instances"], 1);
    EXPECT_FALSE ((bool)result["stopped"]);
    EXPECT_EQ ((int)result["midi_event_count"], (int)engine->midiEvents.size());
    EXPECT_EQ (result["source_kind"].toString(), "factory");
    EXPECT_FALSE ((bool)result["telemetry_capacity_reached"]);
    EXPECT_EQ ((double)result["requested_sample_rate"], 44100.0);
    EXPECT_EQ ((int)result["requested_block_size"], 100);
    EXPECT_FALSE (result.getDynamicObject()->hasProperty ("device"));
    // Without a device the xrun count is null and not 0, so "not measured" stays distinct from
    // "none happened". The key itself is still present, as the key list in
    // TimingSummaryPercentiles shows.
    EXPECT_TRUE (result["timing"]["device_xruns"].isVoid());

    const auto& plugin = result["plugins"][0];
    EXPECT_EQ (plugin["name"].toString(), "Diagnostic Synth");
    EXPECT_EQ (plugin["format"].toString(), "Fixture");
    const auto pluginKeys = keysOf (plugin);
    // Guards the index arithmetic below. The three keys are looked up from the end because they
    // follow the plug-in's own description, whose length is not fixed here.
    ASSERT_GE (pluginKeys.size(), 3);
    EXPECT_EQ (pluginKeys[pluginKeys.size() - 3], "midi_channel");
    EXPECT_EQ (pluginKeys[pluginKeys.size() - 2], "mix_gain");
    EXPECT_EQ (pluginKeys[pluginKeys.size() - 1], "parameter_gestures");
    EXPECT_EQ (plugin["parameter_gestures"]["status"].toString(), "measured");

    const juce::StringArray warnings{"Capture is the stereo master bus before device output; it cannot certify "
                                     "downstream delivery.",
                                     "Parallel instances are summed at selected gains; automatic plug-in delay "
                                     "compensation is not applied.",
                                     "Automation is delivered by splitting processing at event samples; native "
                                     "format queue conformance is not tested."};
    // These three warnings come with an ordinary pass and stand first.
    // WarningsFollowTheirConditions relies on that: it looks for the first conditional warning at
    // index 3.
    ASSERT_EQ (result["warnings"].size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (result["warnings"][i].toString(), warnings[i]);

    const auto artifacts = result["artifacts"];
    // The artifacts object names fewer files than the folder holds: the state files, replay.json
    // and result.json are not in it, and are checked by name below.
    EXPECT_EQ (keysOf (artifacts), juce::StringArray ({"wav", "dry", "events", "midi_timeline", "timing"}));
    EXPECT_EQ (artifacts["wav"].toString(), temp.folder.getChildFile ("output.wav").getFullPathName());
    EXPECT_EQ (artifacts["midi_timeline"].toString(),
               temp.folder.getChildFile ("midi-timeline.json").getFullPathName());

    for (const char* name : {"output.wav", "dry.wav", "state-0.bin", "initial-state-0.bin", "timing.json",
                             "events.json", "midi-timeline.json", "replay.json", "result.json"})
        EXPECT_TRUE (temp.folder.getChildFile (name).existsAsFile()) << name;
    // No temporary file may remain once finish has returned.
    EXPECT_TRUE (temp.folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());

    // The recording on disk is the capture: 2 channels of 32-bit float, exactly the captured frames.
    auto reader = openWav (temp.folder.getChildFile ("output.wav"));
    // Asserted because the reader is dereferenced from the next line on.
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    // Asserted because the buffer and the loops below are sized for exactly this many frames.
    ASSERT_EQ (reader->lengthInSamples, 55125);
    juce::AudioBuffer<float> back (2, 55125);
    reader->read (&back, 0, 55125, 0, true, true);
    int differing = 0;
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 55125; ++i)
        {
            // Exact comparison is right here, since 32-bit float samples are stored without
            // rounding. Differences are counted, so a broken file gives one failure and not up to
            // 110250 of them.
            differing += back.getSample (c, i) != engine->capture.getSample (c, i) ? 1 : 0;
            peak = std::max (peak, std::abs (back.getSample (c, i)));
        }
    EXPECT_EQ (differing, 0);
    // Two silent buffers would also be equal, so the pass must have produced some sound for the
    // comparison to mean anything.
    EXPECT_GT (peak, 0.01f);

    // State files are the plug-in's own bytes; the fixture keeps JSON.
    EXPECT_TRUE (temp.folder.getChildFile ("state-0.bin").loadFileAsString().contains ("\"gain\""));

    // The MIDI timeline file reads back as valid, listing what was delivered.
    const auto timeline = lab::midi::loadTimeline (temp.folder.getChildFile ("midi-timeline.json"));
    EXPECT_TRUE (timeline.valid);
    EXPECT_EQ (timeline.frames, 55125);
    EXPECT_FALSE (timeline.markers.empty());
    EXPECT_EQ (timeline.markers.front().type, "note_on");
    // 0.125 s at 44100 Hz is sample 5512.5, and llround rounds halves away from zero, giving 5513.
    // Truncation would give 5512 and fail.
    EXPECT_EQ (timeline.markers.front().sample, std::llround (0.125 * 44100.0));

    // Replay: the whole manifest, the processing rate and block, and each instance's initial state.
    const auto replay = lab::readJson (temp.folder.getChildFile ("replay.json"));
    // A key that the engine has no use for must survive, so that the replay carries the manifest
    // as it was given.
    EXPECT_EQ (replay["custom_key"].toString(), "kept");
    EXPECT_EQ ((double)replay["sample_rate"], 44100.0);
    EXPECT_EQ (replay["instance_settings"].size(), 1);
    EXPECT_EQ (replay["instance_settings"][0]["target"].toString(), "builtin:synth");
    // The preset is initial-state-0.bin and not state-0.bin, so a replay starts from the state the
    // instance had before the pass, not from the one it ended with.
    EXPECT_EQ (replay["instance_settings"][0]["preset_path"].toString(),
               temp.folder.getChildFile ("initial-state-0.bin").getFullPathName());

    // The processors were released at the end.
    EXPECT_TRUE (engine->processorsReleased);
}

// A device that is only asked about itself: its name, latencies and over-/underrun count.
class DescribedDevice final : public juce::AudioIODevice
{
public:
    // The rate of 44100 and buffer of 100 reported below match the manifest of the test that uses
    // this device.
    DescribedDevice() : juce::AudioIODevice ("Bench Interface", "Bench") {}
    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {"L", "R"}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {100}; }
    int getDefaultBufferSize() override { return 100; }
    // In JUCE an empty string from open means success.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 100; }
    double getCurrentSampleRate() override { return 44100.0; }
    int getCurrentBitDepth() override { return 32; }
    // Read as bits, 3 sets bits 0 and 1, which makes the two named channels the active ones. The
    // same holds for the inputs below.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    // The output latency of 128, input latency of 64 and xrun count of 3 all differ, so a value
    // written under the wrong key is caught.
    int getOutputLatencyInSamples() override { return 128; }
    int getInputLatencyInSamples() override { return 64; }
    int getXRunCount() const noexcept override { return 3; }
};

// With a device, three more keys appear between "artifacts" and "warnings"; the rest of the order
// is the same as in an offline pass without one.
TEST (EngineFinish, WithADeviceTheResultNamesItAndItsLatenciesBeforeTheWarnings)
{
    TempFolder temp;
    auto engine = renderedPass (R"({"duration": 0.5, "tail": 0, "target": "builtin:synth", "sample_rate": 44100,
        "block_size": 100})",
                                temp.folder);
    DescribedDevice device;
    // Done by hand because finishOn passes a null device.
    onMessageThread ([&] { engine->prepareFinish (false); });
    const auto result = engine->finish (&device, false, false);

    const juce::StringArray expectedKeys{"schema_version",
                                         "mode",
                                         "sample_rate",
                                         "block_size",
                                         "frames",
                                         "duration_seconds",
                                         "capture_tap",
                                         "instances",
                                         "plugins",
                                         "timing",
                                         "stopped",
                                         "midi_event_count",
                                         "source_kind",
                                         "telemetry_capacity_reached",
                                         "artifacts",
                                         "device",
                                         "input_latency_samples",
                                         "output_latency_samples",
                                         "warnings",
                                         "requested_sample_rate",
                                         "requested_block_size",
                                         "timing_reference"};
    const auto written = lab::readJson (temp.folder.getChildFile ("result.json"));
    EXPECT_EQ (keysOf (result), expectedKeys);
    EXPECT_EQ (keysOf (written), expectedKeys);
    EXPECT_EQ (written["device"].toString(), "Bench Interface");
    // The type is checked as well as the value, because the int casts below would also accept a
    // number stored as a string or as a double.
    EXPECT_TRUE (written["input_latency_samples"].isInt() || written["input_latency_samples"].isInt64());
    EXPECT_EQ ((int)written["input_latency_samples"], 64);
    EXPECT_EQ ((int)written["output_latency_samples"], 128);
    // The same key that is null without a device now holds the device's own count.
    EXPECT_EQ ((int)written["timing"]["device_xruns"], 3);
}

// Runs the same pass with the evidence function installed and without it. The key must exist in
// both cases, and its content must be what the analysis computes from the rest of the result.
TEST (EngineFinish, TimingReferenceIsTheTimingEvidenceOfTheResultWithoutDeviceContext)
{
    // The analysis library installs its timing evidence where it is linked (the application, the
    // pass tool); without it the key is still written, as null.
    struct Restore
    {
        // The function pointer is static and shared by the whole process. Restoring it in a
        // destructor keeps later tests unaffected, even when an ASSERT leaves this one early.
        lab::Engine::TimingEvidenceFunction before = lab::Engine::timingEvidence.load();
        ~Restore() { lab::Engine::timingEvidence = before; }
    } restore;

    for (const bool installed : {true, false})
    {
        lab::Engine::timingEvidence = installed ? &lab::captureTimingEvidence : nullptr;
        TempFolder temp;
        auto engine = renderedPass (R"({"duration": 0.1, "tail": 0, "sample_rate": 48000, "block_size": 512,
            "source": {"kind": "none"}})",
                                    temp.folder);
        const auto result = finishOn (*engine);
        const auto onDisk = lab::readJson (temp.folder.getChildFile ("result.json"));
        if (!installed)
        {
            // Presence is tested apart from the value, because looking up a missing key also gives
            // a void var and the next line alone could not tell the two apart.
            EXPECT_TRUE (onDisk.getDynamicObject()->hasProperty ("timing_reference"));
            EXPECT_TRUE (onDisk["timing_reference"].isVoid());
            continue;
        }

        const auto evidence = onDisk["timing_reference"];
        ASSERT_TRUE (lab::isObject (evidence));
        EXPECT_EQ ((int)evidence["processing_block_size_samples"], 512);
        EXPECT_EQ ((int)evidence["requested_block_size_samples"], 512);
        // 512 frames at 48000 Hz last about 10.667 ms.
        EXPECT_DOUBLE_EQ ((double)evidence["processing_block_period_ms"], 512 * (1000.0 / 48000.0));
        // An offline pass has no device buffer to report, so the value is null and does not repeat
        // the block size.
        EXPECT_TRUE (evidence["backend_buffer_size_samples"].isVoid());
        EXPECT_EQ (evidence["device_latency_status"].toString(), "not_applicable_offline");

        // The same as the analysis gives for the result as it stood before the key was added.
        auto before = juce::JSON::parse (juce::JSON::toString (result));
        // Copying a juce::var shares the object it holds, so removing the key from a plain copy
        // would change the result too. Going through text gives an independent object.
        before.getDynamicObject()->removeProperty ("timing_reference");
        EXPECT_EQ (juce::JSON::toString (evidence), juce::JSON::toString (lab::captureTimingEvidence (before, {})));
    }
}

// Feeds hand-made timing records to finish and checks the summary in the result and the list in
// timing.json, including the cases of no record and one record.
TEST (EngineFinish, TimingSummaryPercentiles)
{
    struct Case
    {
        int records;
        // Traced for 7 records: p50 is element floor(6 x 0.5) = 3, which is 4 ms; p95, p99 and
        // p999 all land on element 5, which is 6 ms, so the 7 ms record appears only as max. For
        // 1000 records p95 is element floor(949.05) = 949, which is 950 ms.
        double p50, p95, p99, p999, max;
    };
    // Times 1..n ms: percentile q is element floor((n - 1) q) of the sorted list.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {1, 2.5, 2.5, 2.5, 2.5, 2.5},
        {1000, 500, 950, 990, 999, 1000},
        {7, 4, 6, 6, 6, 7},
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        ProbeLog log;
        auto engine = makeEngine (engineManifest (R"({"duration": 1, "block_size": 480})"), temp.folder);
        ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
        // Nothing is rendered in this test. The frame count is set by hand so that finish does not
        // refuse the pass for having no audio.
        engine->publishedFrames = 480;
        std::vector<double> times (static_cast<size_t> (c.records));
        // Fills in 1, 2, ... n. The single-record case is then changed to 2.5, which shows that a
        // fraction of a millisecond is kept.
        std::iota (times.begin(), times.end(), 1.0);
        if (c.records == 1)
            times[0] = 2.5;
        // The records arrive unsorted, so the summary has to sort them itself. The fixed seed
        // repeats the same order from run to run.
        std::shuffle (times.begin(), times.end(), std::mt19937 (7));
        for (size_t i = 0; i < times.size(); ++i)
        {
            lab::Timing t;
            t.sample = (std::int64_t)i * 480;
            // Record 0 has 0 frames, then the sizes go 481, 482, 480, 481 and so on. Seven records
            // are enough to contain both the smallest size, 480, and the largest, 482.
            t.frames = i == 0 ? 0 : 480 + (int)(i % 3); // one zero-frame record is left out of min/max
            t.callbackMs = times[i];
            // The gap equals the index, so the largest gap is the record count minus one.
            t.arrivalGapMs = (double)i;
            engine->timings.push_back (t);
        }
        // The result is a temporary, but the copied var holds a reference to the timing object and
        // keeps it alive.
        const auto timing = finishOn (*engine)["timing"];
        EXPECT_EQ (keysOf (timing),
                   juce::StringArray ({"callback_count", "p50_ms", "p95_ms", "p99_ms", "p999_ms", "max_ms",
                                       "nominal_period_ms", "over_budget_count", "arrival_gap_max_ms", "device_xruns",
                                       "callback_frames_min", "callback_frames_max"}));
        EXPECT_EQ ((int)timing["callback_count"], c.records);
        EXPECT_EQ ((double)timing["p50_ms"], c.p50) << c.records;
        EXPECT_EQ ((double)timing["p95_ms"], c.p95) << c.records;
        EXPECT_EQ ((double)timing["p99_ms"], c.p99) << c.records;
        EXPECT_EQ ((double)timing["p999_ms"], c.p999) << c.records;
        EXPECT_EQ ((double)timing["max_ms"], c.max) << c.records;
        // The nominal period is that of the configured block: 480 frames at 48000 Hz. It does not
        // follow the frame counts in the records, and is there even with no records.
        EXPECT_EQ ((double)timing["nominal_period_ms"], 10.0);
        EXPECT_EQ ((double)timing["arrival_gap_max_ms"], c.records > 0 ? c.records - 1.0 : 0.0);
        // With no records, or with the zero-frame one alone, there is no size to take a minimum or
        // maximum of, and both must be null, not 0.
        if (c.records < 2)
        {
            EXPECT_TRUE (timing["callback_frames_min"].isVoid());
            EXPECT_TRUE (timing["callback_frames_max"].isVoid());
        }
        else
        {
            EXPECT_EQ ((int)timing["callback_frames_min"], 480);
            EXPECT_EQ ((int)timing["callback_frames_max"], 482);
        }
        // Over budget: longer than frames x 1000 / rate (10 ms for 480 frames; 0 ms for 0 frames).
        int over = 0;
        for (const auto& t : engine->timings)
            over += t.callbackMs > t.frames * 1000.0 / 48000.0 ? 1 : 0;
        // For 7 records the count is 1: the zero-frame record has a budget of 0 ms and so exceeds
        // it, while the others take at most 7 ms of their 10 ms or more.
        EXPECT_EQ ((int)timing["over_budget_count"], over);

        const auto file = lab::readJson (temp.folder.getChildFile ("result.json"));
        EXPECT_EQ (juce::JSON::toString (file["timing"]), juce::JSON::toString (timing));
        const auto records = juce::JSON::parse (temp.folder.getChildFile ("timing.json"));
        // The list keeps one entry per record, including the zero-frame one that the size range
        // leaves out.
        ASSERT_EQ (records.size(), c.records);
        if (c.records > 0)
        {
            EXPECT_EQ (keysOf (records[0]),
                       juce::StringArray ({"sample", "frames", "callback_ms", "arrival_gap_ms", "instance_ms"}));
            // One time per plug-in instance, and this pass has a single probe.
            EXPECT_EQ (records[0]["instance_ms"].size(), 1);
        }
    }
}

// events.json is one flat array in three stretches: the MIDI events, then the parameter changes,
// then the traces of the fixture synth. The indices below depend on that order.
TEST (EngineFinish, EventsListMidiParameterAndFixtureEvents)
{
    TempFolder temp;
    auto engine = renderedPass (R"({"duration": 0.5, "tail": 0.5, "target": "builtin:synth",
        "source": {"kind": "notes", "notes": [{"start_beat": 0, "duration_beats": 0.5, "note": 60, "velocity": 0.75}]},
        "parameters": [{"instance": 0, "id": "gain", "value": 0.5, "time": 0.25}]})",
                                temp.folder);
    finishOn (*engine);
    const auto events = juce::JSON::parse (temp.folder.getChildFile ("events.json"));
    ASSERT_TRUE (events.isArray());
    const auto& first = events[0];
    EXPECT_EQ (keysOf (first), juce::StringArray ({"kind", "sample", "channel", "description", "raw_hex"}));
    EXPECT_EQ (first["kind"].toString(), "midi_requested");
    EXPECT_EQ ((int)first["sample"], 0);
    EXPECT_EQ ((int)first["channel"], 1);
    // The bytes are 90, note-on for channel 1; 3c, note 60; and 5f, velocity 95. The velocity
    // comes from 0.75 x 127 = 95.25, rounded to 95.
    EXPECT_EQ (first["raw_hex"].toString(), "903c5f");
    EXPECT_EQ (first["description"].toString(), juce::MidiMessage::noteOn (1, 60, (juce::uint8)95).getDescription());

    const int midiCount = (int)engine->midiEvents.size();
    // The MIDI events take indices 0 to midiCount - 1, so the single parameter change sits at
    // midiCount.
    const auto& parameter = events[midiCount];
    EXPECT_EQ (keysOf (parameter), juce::StringArray ({"kind", "sample", "instance", "id", "value"}));
    EXPECT_EQ (parameter["kind"].toString(), "parameter_requested");
    // 0.25 s at 48000 Hz.
    EXPECT_EQ ((int)parameter["sample"], 12000);
    EXPECT_EQ (parameter["id"].toString(), "gain");
    EXPECT_EQ ((double)parameter["value"], 0.5);

    // Makes sure that at least one trace follows the parameter before it is read.
    ASSERT_GT (events.size(), midiCount + 1);
    const auto& voice = events[midiCount + 1];
    EXPECT_EQ (keysOf (voice), juce::StringArray ({"kind", "sample", "instance", "voice", "note", "channel", "value"}));
    EXPECT_EQ (voice["kind"].toString(), "voice_allocated");
    EXPECT_EQ ((int)voice["note"], 60);
    // Nothing else may be in the array: the MIDI events, one parameter change and the recorded
    // traces account for its whole length.
    EXPECT_EQ (events.size(), midiCount + 1 + (int)engine->traces.size());
}

// Creates the condition for one extra warning at a time and checks its text, and for the audio
// file also that the warning stays away when the rates match.
TEST (EngineFinish, WarningsFollowTheirConditions)
{
    TempFolder temp;
    // Silence is enough, since the interpolation warning depends on the sample rate in the file
    // header and not on the content. The same buffer is written under both rates.
    juce::AudioBuffer<float> tone (1, 4410);
    tone.clear();
    const auto file44 = writeTestWav (temp.folder.getChildFile ("a44.wav"), tone, 44100.0);
    const auto file48 = writeTestWav (temp.folder.getChildFile ("a48.wav"), tone, 48000.0);
    const juce::String interpolation = "Audio-file sample-rate conversion uses linear interpolation; match source and "
                                       "processing rates for precision/aliasing tests.";

    for (const auto& [path, expectWarning] :
         {std::pair<juce::File, bool>{file44, true}, std::pair<juce::File, bool>{file48, false}})
    {
        // Each case gets its own pass folder, named after its file, so the two passes do not
        // overwrite each other's output.
        const auto folder = temp.folder.getChildFile (path.getFileNameWithoutExtension());
        auto manifest = engineManifest (R"({"duration": 0.2, "tail": 0, "target": "builtin:gain",
            "source": {"kind": "audio_file"}})");
        auto source = lab::get (manifest, "source");
        // The manifest changes too, because the var taken from it shares the same object. Setting
        // the path as a value also avoids escaping backslashes in JSON text.
        lab::put (source, "path", path.getFullPathName());
        auto engine = makeEngine (manifest, folder);
        ASSERT_EQ (configureEngine (*engine), "");
        renderOffline (*engine);
        const auto warnings = finishOn (*engine)["warnings"];
        EXPECT_EQ (warnings.getArray()->contains (interpolation), expectWarning) << path.getFileName();
        // The three standing warnings, plus the conversion warning for the 44100 Hz file.
        EXPECT_EQ (warnings.size(), expectWarning ? 4 : 3);
    }

    // MPE zone set up by the factory sequence: only the filtering instance is warned about.
    {
        auto engine = renderedPass (R"({"duration": 1, "tail": 0.1, "instances": 2,
            "source": {"kind": "factory", "factory": "mpe_glide"},
            "instance_settings": [{"midi_channel": 0}, {"midi_channel": 2}]})",
                                    temp.folder.getChildFile ("mpe"));
        const auto warnings = finishOn (*engine)["warnings"];
        ASSERT_EQ (warnings.size(), 4);
        // Instances are counted from 1 in the text, so "Instance 2" is the second entry of
        // instance_settings. The first has MIDI channel 0, lets every channel through and gets no
        // warning.
        EXPECT_EQ (warnings[3].toString(), "Instance 2 filters MIDI to channel 2, which drops MPE zone channels; set "
                                           "MIDI channel to 0 (Any) for MPE.");
    }

    // Full timing records leave a stop reason.
    {
        auto engine = renderedPass (R"({"duration": 0.1, "tail": 0})", temp.folder.getChildFile ("reason"));
        // Set after rendering, so the pass itself completes normally and just the reporting is
        // tested.
        engine->stopReason = 2;
        const auto warnings = finishOn (*engine)["warnings"];
        EXPECT_EQ (warnings[warnings.size() - 1].toString(), "Capture/telemetry error code: 2");
    }

    // A live pass that ran at another rate than requested.
    {
        auto manifest = engineManifest (R"({"mode": "live", "duration": 0.1, "tail": 0, "sample_rate": 48000})");
        auto engine = makeEngine (manifest, temp.folder.getChildFile ("live"));
        // Must come after makeEngine, which has by then taken 48000 as the requested rate, and
        // before configureEngine, which goes by the new one. In the other order both rates would
        // be 44100 and no warning would appear.
        lab::put (manifest, "sample_rate", 44100); // the device's actual rate
        ASSERT_EQ (configureEngine (*engine), "");
        // Null channel pointers with zero channels are accepted. The pass is 0.1 s at 44100 Hz,
        // which is 4410 frames or ten blocks of 441.
        while (!engine->done.load())
            engine->audioDeviceIOCallbackWithContext (nullptr, 0, nullptr, 0, 441, {});
        const auto result = finishOn (*engine);
        EXPECT_EQ (result["warnings"][3].toString(),
                   "Warning: Live audio device ran at 44100 Hz instead of requested 48000 Hz (hardware rate applied; "
                   "use Offline render or a 48000 Hz audio interface).");
        EXPECT_EQ ((double)result["requested_sample_rate"], 48000.0);
        EXPECT_EQ ((double)result["sample_rate"], 44100.0);
    }
}

// Live input cannot be captured twice, so the replay manifest must name the dry recording as an
// audio file in place of the live source, and must address the channels of that file.
TEST (EngineFinish, LiveInputReplayPlaysTheDryRecording)
{
    TempFolder temp;
    auto engine = makeEngine (engineManifest (R"({"mode": "live", "duration": 0.05, "tail": 0,
        "source": {"kind": "live_audio"}, "routing": {"input_channels": [3, 2], "output_channels": [0, 1]},
        "target": "builtin:gain", "extra": [1, 2]})"),
                              temp.folder);
    ASSERT_EQ (configureEngine (*engine), "");
    std::vector<float> silence (480, 0.0f), signal (480, 0.5f);
    // Only inputs 2 and 3 carry the signal, and those are the ones the routing selects. Recording
    // inputs 0 and 1 by mistake would give silence.
    const float* inputs[] = {silence.data(), silence.data(), signal.data(), signal.data()};
    // 0.05 s at 48000 Hz is 2400 frames, five blocks of 480.
    while (!engine->done.load())
        engine->process (nullptr, 0, inputs, 4, 480);
    finishOn (*engine);

    const auto replay = lab::readJson (temp.folder.getChildFile ("replay.json"));
    EXPECT_EQ (replay["source"]["kind"].toString(), "audio_file");
    EXPECT_EQ (replay["source"]["path"].toString(), temp.folder.getChildFile ("dry.wav").getFullPathName());
    // The channels were 3 and 2 on the device, but dry.wav holds just the selected pair, as its
    // channels 0 and 1. The old numbers would point past the end of the file.
    EXPECT_EQ (juce::JSON::toString (replay["routing"]["input_channels"], true), "[0, 1]");
    // The output routing has nothing to do with the recording and stays as requested.
    EXPECT_EQ (juce::JSON::toString (replay["routing"]["output_channels"], true), "[0, 1]");
    EXPECT_EQ (replay["mode"].toString(), "live");
    EXPECT_EQ (replay["extra"].size(), 2);
    // The routing object is changed in place; replaced or added keys go to the end.
    EXPECT_EQ (keysOf (replay),
               juce::StringArray ({"mode", "duration", "tail", "routing", "target", "extra", "telemetry", "sample_rate",
                                   "block_size", "instance_settings", "source"}));

    auto reader = openWav (temp.folder.getChildFile ("dry.wav"));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> dry (2, 2400);
    reader->read (&dry, 0, 2400, 0, true, true);
    EXPECT_EQ (dry.getSample (0, 100), 0.5f);
    // 2399 is the last frame of the pass, so the recording must cover the final block as well.
    EXPECT_EQ (dry.getSample (1, 2399), 0.5f);
}

// With telemetry enabled in the manifest and requested from finish, the result gains a performance
// object, and the artifacts name the two extra files.
TEST (EngineFinish, TelemetryIsFinishedIntoThePassFolderOnRequest)
{
    TempFolder temp;
    auto trace = std::make_shared<lab::telemetry::TestTrace>();
    auto engine = makeEngine (engineManifest (R"({"duration": 0.1, "tail": 0, "telemetry": {"enabled": true}})"),
                              temp.folder, trace);
    ASSERT_EQ (configureEngine (*engine), "");
    renderOffline (*engine);
    const auto result = finishOn (*engine, true);
    EXPECT_TRUE (lab::isObject (result["performance"]));
    EXPECT_EQ (result["artifacts"]["performance"].toString(),
               temp.folder.getChildFile ("performance.json").getFullPathName());
    EXPECT_EQ (result["artifacts"]["test_trace"].toString(),
               temp.folder.getChildFile ("test-trace.json").getFullPathName());
    EXPECT_TRUE (temp.folder.getChildFile ("test-trace.json").existsAsFile());
    EXPECT_TRUE (temp.folder.getChildFile ("performance.json").existsAsFile());
    EXPECT_TRUE (lab::isObject (lab::readJson (temp.folder.getChildFile ("result.json"))["performance"]));
    // Dropping the references here makes the destructors they trigger run on the message thread,
    // and not on the test's own at the end of the scope. The engine, which was given the trace,
    // goes first.
    onMessageThread (
        [&]
        {
            engine.reset();
            trace.reset();
        });
}

// With keep set, finish must write its output without releasing the processors, so that they can
// be handed to another pass. Whoever takes them then has to discard them.
TEST (EngineFinish, KeptProcessorsStayPreparedForTheNextPass)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = renderedPass (R"({"duration": 0.1, "tail": 0})", temp.folder, probes (log, 1));
    finishOn (*engine, false, true);
    EXPECT_FALSE (engine->processorsReleased);
    EXPECT_EQ (log.releases.load(), 0);
    std::vector<std::unique_ptr<juce::AudioProcessor>> kept;
    // Taking the processors empties the engine's own list, so from here on the vector is what owns
    // them.
    onMessageThread ([&] { kept = engine->takeProcessors(); });
    EXPECT_EQ (kept.size(), 1u);
    EXPECT_TRUE (engine->capturedPlugins.empty());
    onMessageThread ([&] { lab::Engine::discardProcessors (kept); });
    // Exactly one release in total: none from finish and one from discardProcessors.
    EXPECT_EQ (log.releases.load(), 1);
}

// Covers three things about writing a WAV: earlier content is fully replaced, the frame count
// asked for wins over the buffer length, and a failed write throws without creating the file.
TEST (EngineFinish, WriteFloatWavReplacesTheFileWithExactlyTheFramesAsked)
{
    TempFolder temp;
    const auto target = temp.folder.getChildFile ("take.wav");
    juce::AudioBuffer<float> big (2, 10000);
    big.clear();
    // A long file goes first: 10000 stereo float frames are 80000 bytes of samples, while the
    // largest case below needs 8000. Any remains of it would show in the size.
    lab::Engine::writeFloatWav (target, big, 10000, 48000.0);
    const auto bigSize = target.getSize();

    struct Case
    {
        int channels, length, frames;
    };
    // The cases are fewer frames than the buffer holds, the whole buffer, and a single frame with
    // more than two channels.
    for (const auto& c : {Case{1, 1000, 600}, Case{2, 1000, 1000}, Case{3, 64, 1}})
    {
        juce::AudioBuffer<float> audio (c.channels, c.length);
        // The value depends on both frame and channel, so a shifted or swapped sample is noticed.
        // In the first case the last frame written is 599, with a value of about 0.599.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.length; ++i)
                audio.setSample (ch, i, 0.001f * (float)i - 0.1f * (float)ch);
        lab::Engine::writeFloatWav (target, audio, c.frames, 96000.0);
        EXPECT_LT (target.getSize(), bigSize) << "the earlier, longer content is gone";
        auto reader = openWav (target);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int)reader->numChannels, c.channels);
        EXPECT_EQ (reader->lengthInSamples, c.frames);
        EXPECT_EQ (reader->sampleRate, 96000.0);
        EXPECT_TRUE (reader->usesFloatingPointData);
        juce::AudioBuffer<float> back (c.channels, c.frames);
        reader->read (&back, 0, c.frames, 0, true, true);
        // The last frame requested is the one compared, since a wrong frame count or offset would
        // show there.
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (back.getSample (ch, c.frames - 1), audio.getSample (ch, c.frames - 1));
    }
    EXPECT_TRUE (temp.folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());

    // A folder that does not exist: refused, and nothing appears under the name.
    const auto nowhere = temp.folder.getChildFile ("missing/take.wav");
    juce::String message;
    try
    {
        lab::Engine::writeFloatWav (nowhere, big, 10, 48000.0);
    }
    catch (const std::runtime_error& e)
    {
        message = e.what();
    }
    EXPECT_EQ (message, "Cannot create WAV");
    // The missing parent folder must not be created with the file, nor an empty file left under
    // the name.
    EXPECT_FALSE (nowhere.exists());
}

} // namespace
