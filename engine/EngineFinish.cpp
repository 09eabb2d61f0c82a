/*
 * Turns a completed capture into the files of the pass folder: two WAV files, plug-in states,
 * timing, events, a replay manifest and result.json. The descriptions and states of the plug-ins
 * are collected first into capturedPlugins, so the processors can be released before the JSON is
 * written. That collection may be done ahead of time; otherwise writeEvidence does it after the
 * audio is saved. Telemetry is added to the result last, and an error there is thrown on only
 * after result.json exists.
 */
#include "engine/Engine.h"

#include "engine/AtomicFile.h"
#include "engine/EngineDetail.h"
#include "engine/Json.h"
#include "engine/ParameterGestureAudit.h"
#include "engine/PluginTargets.h"
#include "engine/SampleRateMismatch.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace lab
{

namespace
{

// Expects ascending values and picks an existing one without interpolation, at index floor((n - 1)
// * q). For 100 values and q = 0.95 that is floor(94.05) = 94, the 95th smallest. An empty list
// gives 0.
juce::var percentile (const std::vector<double>& sorted, double q)
{
    if (sorted.empty())
        return 0.0;
    const auto index = static_cast<size_t> (std::floor (static_cast<double> (sorted.size() - 1) * q));
    return sorted[std::min (index, sorted.size() - 1)];
}

juce::var intArray (std::initializer_list<int> values)
{
    juce::Array<juce::var> list;
    for (const int v : values)
        list.add (v);
    return list;
}

// True when the delivered MIDI sets up an MPE zone (a complete 7-bit RPN 6 with 1 to 15 members on
// channel 1 or 16).
bool deliversMpeConfiguration (const std::vector<MidiEvent>& events, size_t delivered)
{
    // The detector remembers the controllers seen so far, so one object has to see the messages in
    // order. On channel 1, controller 101 = 0, 100 = 6 and then 6 = 15 completes RPN 6 with value
    // 15 and returns true. A value of 0 switches a zone off and does not count.
    juce::MidiRPNDetector detector;
    for (size_t i = 0; i < std::min (delivered, events.size()); ++i)
    {
        const auto& message = events[i].message;
        if (!message.isController())
            continue;
        const int channel = message.getChannel();
        if (channel != 1 && channel != 16)
            continue;
        juce::MidiRPNMessage rpn{};
        if (detector.parseControllerMessage (channel, message.getControllerNumber(), message.getControllerValue(),
                                             rpn) &&
            !rpn.isNRPN && !rpn.is14BitValue && rpn.parameterNumber == 6 && rpn.value >= 1 && rpn.value <= 15)
            return true;
    }
    return false;
}

} // namespace

// Writes at most the frames the buffer holds as 32-bit samples, which this writer stores as float.
// Each failure throws, and then nothing has been committed under the final name.
void Engine::writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, int frames, double rate)
{
    // Whatever was there before is replaced as a whole, and only by a complete file.
    AtomicFile out (file);
    if (!out.opened())
        throw std::runtime_error ("Cannot create WAV");

    juce::WavAudioFormat wav;
    const int channels = std::max (1, buffer.getNumChannels());
    auto stream = out.lendStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (channels), 32, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("Cannot create float WAV writer");
    // createWriterFor takes over the stream only when it succeeds. Releasing before the null test
    // would leak the stream on failure, and not releasing at all would delete it twice.
    stream.release(); // the writer owns the stream now

    // A count of 0 skips the write and leaves a WAV with a header and no samples.
    const int count = std::clamp (frames, 0, buffer.getNumSamples());
    bool ok = true;
    if (count > 0 && buffer.getNumChannels() > 0)
        ok = writer->writeFromAudioSampleBuffer (buffer, 0, count);
    ok = ok && writer->flush();
    // The writer completes the header and closes its stream when destroyed, so this has to come
    // before commit.
    writer.reset(); // completes the header

    // After a failed write or flush the first test is enough and commit is not called.
    if (!ok || out.commit() != AtomicFile::Outcome::written)
        throw std::runtime_error ("WAV write failed");
}

// Collects what the evidence needs from the live processors, once; later calls return at once. It
// has to run before the processors are released, since neither description nor state can be read
// afterwards.
void Engine::prepareFinish (bool keep)
{
    if (finishPrepared)
        return;

    // Drops the entries of an earlier call that threw half way, so that no plug-in is listed
    // twice.
    capturedPlugins.clear();
    for (auto& instance : instances)
    {
        if (instance.processor == nullptr)
            continue;
        auto description = describe (*instance.processor, instance.target);
        put (description, "midi_channel", instance.midiChannel);
        put (description, "mix_gain", static_cast<double> (instance.gain));
        put (description, "parameter_gestures", instance.audit != nullptr ? instance.audit->summary() : juce::var());
        CapturedPlugin captured;
        captured.description = description;
        instance.processor->getStateInformation (captured.state);
        capturedPlugins.push_back (std::move (captured));
    }
    // Set before the release, so an exception from there does not cause a second collection from
    // processors that may be gone.
    finishPrepared = true;

    // With keep set the processors stay alive, as warm reuse by another engine needs.
    if (!keep && !processorsReleased)
        releaseAllProcessors();
}

juce::var Engine::finish (juce::AudioIODevice* device, bool withTelemetry, bool keep)
{
    auto result = writeEvidence (device, keep);
    // The telemetry error is held back so that result.json is written first; the caller still gets
    // the exception afterwards.
    std::exception_ptr telemetryError;
    if (withTelemetry)
    {
        try
        {
            finishTelemetry (result);
        }
        catch (...)
        {
            telemetryError = std::current_exception(); // reported after the evidence is described
        }
    }
    writeJson (passFolder.getChildFile ("result.json"), result);
    if (telemetryError)
        std::rethrow_exception (telemetryError);
    return result;
}

juce::var Engine::writeEvidence (juce::AudioIODevice* device, bool keep)
{
    telemetry::Scope scope (trace, "save_audio_and_state");

    // The count is read once, so both WAV files and the result use the same length. It is then
    // limited to what the capture buffer can hold.
    const auto captured = publishedFrames.load();
    require (captured >= 1, "No audio captured");
    const int frames = static_cast<int> (std::min<std::int64_t> (captured, capture.getNumSamples()));

    const auto wavFile = passFolder.getChildFile ("output.wav");
    const auto dryFile = passFolder.getChildFile ("dry.wav");
    passFolder.createDirectory();
    // The audio is saved before prepareFinish calls into the plug-ins, so a failure there cannot
    // cost the recording.
    writeFloatWav (wavFile, capture, frames, sampleRate);
    writeFloatWav (dryFile, dryCapture, frames, sampleRate);

    if (!finishPrepared)
        prepareFinish (keep);

    juce::Array<juce::var> plugins;
    juce::StringArray unwrittenStates;
    for (size_t k = 0; k < capturedPlugins.size(); ++k)
    {
        plugins.add (capturedPlugins[k].description);
        // A state file that cannot be written does not stop the pass output; result.json says so.
        const auto stateFile = passFolder.getChildFile ("state-" + juce::String (static_cast<int> (k)) + ".bin");
        if (!engine_detail::replaceFileWith (stateFile, capturedPlugins[k].state))
            unwrittenStates.add ("Cannot write plug-in state file: " + stateFile.getFullPathName());
    }

    // Timing records and their summary.
    const int instanceCount = static_cast<int> (std::min<size_t> (instances.size(), Timing::maxInstances));
    juce::Array<juce::var> timingList;
    std::vector<double> times;
    times.reserve (timings.size());
    int framesMin = 0, framesMax = 0;
    // Marks whether a callback with at least one frame was seen. Without it the starting 0 would
    // always win as the minimum; if none was seen, both values are written as null.
    bool anyFrames = false;
    double maxMs = 0.0, maxGap = 0.0;
    int overBudget = 0;
    for (const auto& t : timings)
    {
        auto object = makeObject();
        put (object, "sample", static_cast<juce::int64> (t.sample));
        put (object, "frames", t.frames);
        put (object, "callback_ms", t.callbackMs);
        put (object, "arrival_gap_ms", t.arrivalGapMs);
        juce::Array<juce::var> perInstance;
        for (int k = 0; k < instanceCount; ++k)
            perInstance.add (t.instanceMs[static_cast<size_t> (k)]);
        put (object, "instance_ms", perInstance);
        timingList.add (object);

        times.push_back (t.callbackMs);
        maxMs = std::max (maxMs, t.callbackMs);
        maxGap = std::max (maxGap, t.arrivalGapMs);
        if (t.frames >= 1)
        {
            framesMin = anyFrames ? std::min (framesMin, t.frames) : t.frames;
            framesMax = anyFrames ? std::max (framesMax, t.frames) : t.frames;
            anyFrames = true;
        }
        // The budget follows the frames of this callback, not the nominal block: 512 frames at
        // 48000 Hz allow 10.67 ms, so 11 ms counts as over and 10 ms does not.
        if (t.callbackMs > t.frames * 1000.0 / sampleRate)
            ++overBudget;
    }
    // percentile needs ascending order; timingList above keeps the order of the callbacks.
    std::sort (times.begin(), times.end());

    auto timingSummary = makeObject();
    put (timingSummary, "callback_count", static_cast<juce::int64> (timings.size()));
    put (timingSummary, "p50_ms", percentile (times, 0.5));
    put (timingSummary, "p95_ms", percentile (times, 0.95));
    put (timingSummary, "p99_ms", percentile (times, 0.99));
    put (timingSummary, "p999_ms", percentile (times, 0.999));
    put (timingSummary, "max_ms", maxMs);
    put (timingSummary, "nominal_period_ms", blockSize * 1000.0 / sampleRate);
    put (timingSummary, "over_budget_count", overBudget);
    put (timingSummary, "arrival_gap_max_ms", maxGap);
    // JUCE reports -1 when a device cannot count xruns, and a pass without a device uses the same
    // value. Both become null, so an unknown count is not mistaken for 0.
    const int xruns = device != nullptr ? device->getXRunCount() : -1;
    put (timingSummary, "device_xruns", xruns >= 0 ? juce::var (xruns) : juce::var());
    put (timingSummary, "callback_frames_min", anyFrames ? juce::var (framesMin) : juce::var());
    put (timingSummary, "callback_frames_max", anyFrames ? juce::var (framesMax) : juce::var());

    const auto timingFile = passFolder.getChildFile ("timing.json");
    writeJson (timingFile, timingList);

    // Requested MIDI, requested parameter changes, fixture events.
    juce::Array<juce::var> events;
    for (const auto& event : midiEvents)
    {
        auto object = makeObject();
        put (object, "kind", "midi_requested");
        put (object, "sample", static_cast<juce::int64> (event.sample));
        put (object, "channel", event.message.getChannel());
        put (object, "description", event.message.getDescription());
        // A group size of 0 gives digits without spaces: the bytes 90 3c 64 become "903c64".
        put (object, "raw_hex",
             juce::String::toHexString (event.message.getRawData(), event.message.getRawDataSize(), 0));
        events.add (object);
    }
    for (const auto& change : automation)
    {
        auto object = makeObject();
        put (object, "kind", "parameter_requested");
        put (object, "sample", static_cast<juce::int64> (change.sample));
        put (object, "instance", change.instance);
        // Uses the stored id because the parameter itself may have been destroyed with its
        // processor by now.
        put (object, "id", change.parameterId);
        put (object, "value", static_cast<double> (change.value));
        events.add (object);
    }
    for (const auto& record : traces)
    {
        auto object = makeObject();
        put (object, "kind", juce::String (record.kind != nullptr ? record.kind : ""));
        put (object, "sample", static_cast<juce::int64> (record.sample));
        put (object, "instance", record.instance);
        put (object, "voice", record.voice);
        put (object, "note", record.note);
        put (object, "channel", record.channel);
        put (object, "value", static_cast<double> (record.value));
        events.add (object);
    }
    const auto eventsFile = passFolder.getChildFile ("events.json");
    writeJson (eventsFile, events);

    writeMidiTimeline (frames);

    auto result = makeResultHead (live, sampleRate, blockSize, static_cast<juce::int64> (frames));
    put (result, "duration_seconds", frames / sampleRate);
    put (result, "capture_tap", "master_output_pre_device");
    put (result, "instances", static_cast<int> (instances.size()));
    put (result, "plugins", plugins);
    put (result, "timing", timingSummary);
    put (result, "stopped", stopRequested.load());
    put (result, "midi_event_count", static_cast<juce::int64> (midiEvents.size()));
    put (result, "source_kind", sourceKind);
    put (result, "telemetry_capacity_reached", traces.size() >= traceCapacity);

    // Replay manifest: a deep copy that starts every instance from its initial state.
    auto replay = juce::JSON::parse (juce::JSON::toString (manifest, true));
    if (!isObject (replay))
        replay = makeObject();
    // The rate and block size actually used replace the requested ones, so a replay runs under the
    // same conditions.
    put (replay, "sample_rate", sampleRate);
    put (replay, "block_size", blockSize);
    const auto settingsList = get (replay, "instance_settings");
    juce::Array<juce::var> replaySettings;
    for (size_t k = 0; k < instances.size(); ++k)
    {
        const int index = static_cast<int> (k);
        // Falls back to an empty object in the same way as configure, so each instance gets an
        // entry with at least a target and a state path.
        auto settings = settingsList.isArray() && index < settingsList.size() ? settingsList[index] : juce::var();
        if (!isObject (settings))
            settings = makeObject();
        put (settings, "target", instances[k].target);
        put (settings, "preset_path",
             passFolder.getChildFile ("initial-state-" + juce::String (index) + ".bin").getFullPathName());
        replaySettings.add (settings);
    }
    put (replay, "instance_settings", replaySettings);
    // Live input cannot be repeated, so the replay reads the dry recording of this take instead.
    if (liveInput)
        useDryRecordingAsInput (replay, dryFile, false);
    writeJson (passFolder.getChildFile ("replay.json"), replay);

    auto artifacts = makeObject();
    put (artifacts, "wav", wavFile.getFullPathName());
    put (artifacts, "dry", dryFile.getFullPathName());
    put (artifacts, "events", eventsFile.getFullPathName());
    put (artifacts, "midi_timeline", passFolder.getChildFile ("midi-timeline.json").getFullPathName());
    put (artifacts, "timing", timingFile.getFullPathName());
    put (result, "artifacts", artifacts);

    juce::Array<juce::var> warnings;
    warnings.add ("Capture is the stereo master bus before device output; it cannot certify downstream delivery.");
    warnings.add (
        "Parallel instances are summed at selected gains; automatic plug-in delay compensation is not applied.");
    warnings.add (
        "Automation is delivered by splitting processing at event samples; native format queue conformance is "
        "not tested.");
    // Live passes only: 44100 requested and 48000 obtained gives a warning, while a difference
    // below 1 Hz does not.
    if (live && std::isfinite (requestedSampleRate) && requestedSampleRate > 0.0 && std::isfinite (sampleRate) &&
        sampleRate > 0.0 && std::abs (requestedSampleRate - sampleRate) >= 1.0)
        warnings.add (sampleRateMismatchReportLine ({true, requestedSampleRate, sampleRate}).trim());
    if (sourceSampleRate > 0.0 && std::abs (sourceSampleRate - sampleRate) > 0.1)
        warnings.add ("Audio-file sample-rate conversion uses linear interpolation; match source and processing rates "
                      "for precision/aliasing tests.");
    // Only the first nextMidi events are examined, so a zone set-up that a stopped pass never
    // reached gives no warning. Instances are numbered from 1 in the text.
    if (deliversMpeConfiguration (midiEvents, nextMidi))
        for (size_t k = 0; k < instances.size(); ++k)
            if (instances[k].midiChannel != 0)
                warnings.add ("Instance " + juce::String (static_cast<int> (k) + 1) + " filters MIDI to channel " +
                              juce::String (instances[k].midiChannel) +
                              ", which drops MPE zone channels; set MIDI channel to 0 (Any) for MPE.");
    if (const int reason = stopReason.load(); reason != 0)
        warnings.add ("Capture/telemetry error code: " + juce::String (reason));
    for (const auto& line : unwrittenStates)
        warnings.add (line);

    if (device != nullptr)
    {
        put (result, "device", device->getName());
        put (result, "input_latency_samples", device->getInputLatencyInSamples());
        put (result, "output_latency_samples", device->getOutputLatencyInSamples());
    }
    put (result, "warnings", warnings);
    put (result, "requested_sample_rate", requestedSampleRate);
    put (result, "requested_block_size", requestedBlockSize);
    // Loaded into a local so that the null test and the call use the same function. It is called
    // late, when the result already holds timing, artifacts, device and warnings.
    const auto evidence = timingEvidence.load();
    put (result, "timing_reference", evidence != nullptr ? evidence (result, {}) : juce::var());

    // Covers the case where prepareFinish ran earlier with keep set and so left the processors
    // alive.
    if (!keep && !processorsReleased)
        releaseAllProcessors();
    return result;
}

// Without a trace the result stays as it is. Otherwise the trace is closed first, and the two
// paths are added to the artifacts only if that did not throw.
void Engine::finishTelemetry (juce::var& result)
{
    if (trace == nullptr)
        return;
    put (result, "performance", trace->finish (passFolder));
    // Extends the artifacts written by writeEvidence, or starts a new object if there are none,
    // which is why it is put back below.
    auto artifacts = get (result, "artifacts", makeObject());
    put (artifacts, "performance", passFolder.getChildFile ("performance.json").getFullPathName());
    put (artifacts, "test_trace", passFolder.getChildFile ("test-trace.json").getFullPathName());
    put (result, "artifacts", artifacts);
}

// Holds the fields that describe how the pass was run; the caller adds everything else to the
// returned object.
juce::var makeResultHead (bool live, double sampleRate, int blockSize, juce::int64 frames)
{
    auto result = makeObject();
    put (result, "schema_version", 1);
    put (result, "mode", live ? "live" : "offline");
    put (result, "sample_rate", sampleRate);
    put (result, "block_size", blockSize);
    put (result, "frames", frames);
    return result;
}

// Changes config in place so that its source is the given recording, read on channels 0 and 1.
// These match the two channels of the dry capture.
void useDryRecordingAsInput (juce::var& config, const juce::File& dry, bool routingToEnd)
{
    auto source = makeObject();
    put (source, "kind", "audio_file");
    put (source, "path", dry.getFullPathName());
    put (config, "source", source);
    // A juce::var holding an object shares it by reference, so the channels put into routing below
    // also appear in config. Other routing entries are kept.
    auto routing = get (config, "routing");
    if (!isObject (routing))
    {
        routing = makeObject();
        put (config, "routing", routing);
    }
    put (routing, "input_channels", intArray ({0, 1}));
    if (routingToEnd)
        put (config, "routing", routing);
}

} // namespace lab
