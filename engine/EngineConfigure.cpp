/*
 * Turns the manifest into an engine that is ready to process: it fixes rate, block size and take
 * length, allocates the capture and timing memory, then builds the instances one by one and
 * decodes the source file if there is one. MIDI and automation are scheduled last, because
 * automation looks up parameters in the finished instances. Limits are checked before the memory
 * they bound is allocated, and a failed check leaves by exception. Two scope guards then release
 * the processor under construction and the preloaded ones not yet taken over. The work is done
 * once per engine, on the message thread.
 */
#include "engine/Engine.h"

#include "engine/EngineDetail.h"
#include "engine/FileLimits.h"
#include "engine/Fixture.h"
#include "engine/Json.h"
#include "engine/ParameterGestureAudit.h"
#include "engine/PluginFailure.h"
#include "engine/PluginTargets.h"
#include "engine/RecordingFile.h"
#include "engine/Timeline.h"
#include "telemetry/Performance.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"

#include <algorithm>
#include <cmath>

namespace lab
{

namespace
{

constexpr int maxPluginChannels = 32;
constexpr int instanceMidiReserveBytes = 131072;

} // namespace

// Releases the processor of the instance under construction unless it reached `instances`.
struct Engine::ProcessorGuard
{
    // The guard must be declared after the instance it refers to, so that it is destroyed first
    // and still finds the processor alive.
    explicit ProcessorGuard (Instance& i) : instance (i) {}
    ~ProcessorGuard()
    {
        // A null processor means that loading failed or a preloaded slot was empty, so there is
        // nothing to release.
        if (committed || instance.processor == nullptr)
            return;
        try
        {
            Engine::releaseProcessor (*instance.processor);
        }
        catch (...)
        {
            // the configure failure that got us here is the one to report
        }
    }
    Instance& instance;
    // Set only after push_back has succeeded; from then on the entry in instances is responsible
    // for the processor.
    bool committed = false;
};

// Discards whatever is left of the preloaded processors when configure ends, however it ends.
struct Engine::PreloadedGuard
{
    explicit PreloadedGuard (std::vector<std::unique_ptr<juce::AudioProcessor>>& p) : processors (p) {}
    ~PreloadedGuard()
    {
        // A destructor that throws while another exception unwinds the stack would end the
        // process, so errors from the discard stop here.
        try
        {
            Engine::discardProcessors (processors);
        }
        catch (...)
        {
        }
    }
    // Refers to configure's own by-value parameter; entries that were moved into an instance are
    // null by the time the guard runs.
    std::vector<std::unique_ptr<juce::AudioProcessor>>& processors;
};

void Engine::configure (double rate, int block, std::vector<std::unique_ptr<juce::AudioProcessor>> preloaded, bool warm,
                        bool restoreState)
{
    JUCE_ASSERT_MESSAGE_THREAD
    telemetry::Scope scope (trace, "engine_configure");
    PreloadedGuard preloadedGuard (preloaded); // runs before the scope closes
    using engine_detail::truncatedInRange;

    // The timeline doubles as the "already configured" flag. It is set right after the rate and
    // block checks, so a configure that fails later also leaves the engine unusable for a second
    // try.
    require (timeline == nullptr, "An engine can only be configured once; create a fresh engine for each pass");
    require (std::isfinite (rate) && rate >= 8000.0 && rate <= 768000.0, "Unsupported actual device sample rate");
    require (block >= minBlockSize && block <= maxBlockSize, "Unsupported actual device buffer size");
    sampleRate = rate;
    blockSize = block;

    timeline = std::make_unique<Timeline> (manifest, sampleRate);
    timeline->recording = live;

    // With the defaults of 8 s and 1 s at 48000 Hz this gives 384000 and 48000 frames, 432000 in
    // total.
    const double durationFrames = number (manifest, "duration", 8.0) * sampleRate;
    const double tailFrames = number (manifest, "tail", 1.0) * sampleRate;
    const double totalEstimate = durationFrames + tailFrames;
    // Checked as doubles first so that a value no int64 can hold is refused, not cast.
    require (std::isfinite (durationFrames) && std::isfinite (tailFrames) && totalEstimate > -1.0 &&
                 totalEstimate < static_cast<double> (maxCaptureFrames) + 2.0 && std::abs (durationFrames) < 1.0e12 &&
                 std::abs (tailFrames) < 1.0e12,
             "Capture exceeds bounded memory budget; shorten the take");
    // Each part is rounded on its own, so the sum can differ from the rounded total: 0.5 and 0.5
    // frames become 1 and 1, which is 2. The estimate above is therefore tested with a small
    // margin, and the exact limit is applied to the integers below.
    durationSamples = std::llround (durationFrames);
    totalFrames = durationSamples + std::llround (tailFrames);
    require (totalFrames >= 1 && totalFrames <= maxCaptureFrames,
             "Capture exceeds bounded memory budget; shorten the take");

    // Estimates the number of callbacks, counting blocks below 16 frames as 16. For 432000 frames
    // and a block of 512 it is 843, and spareTimingRecords is added on top when the records are
    // reserved.
    const std::int64_t blocks = totalFrames / std::max (blockSize, 16);
    require (blocks <= maxTimingBlocks,
             "Timing capture exceeds bounded memory budget; shorten the take or increase buffer size");

    const int frames = static_cast<int> (totalFrames);
    capture.setSize (2, frames, false, true, false);
    capture.clear();
    dryCapture.setSize (2, frames, false, true, false);
    dryCapture.clear();
    inputBlock.setSize (2, blockSize, false, true, false);
    inputBlock.clear();
    mixBlock.setSize (2, blockSize, false, true, false);
    mixBlock.clear();

    timings.reserve (static_cast<size_t> (blocks + spareTimingRecords));
    // Write the reserved records once here: untouched pages would be mapped by the processing
    // thread's first write into each, a page fault every 25 records.
    timings.resize (timings.capacity());
    // clear keeps the capacity, so records can be appended up to it without a reallocation.
    timings.clear();

    const auto settingsList = get (manifest, "instance_settings");
    const int count = instanceCount (manifest);

    // An empty list means that each processor is loaded below; a partly filled list is refused
    // because entries are matched to instances by index.
    require (preloaded.empty() || static_cast<int> (preloaded.size()) == count,
             "Preloaded processor count must match the instance count");
    require (!warm || static_cast<int> (preloaded.size()) == count, "Warm reuse requires all prepared instances");

    // With the space reserved, push_back in the loop never has to move the instances already
    // built.
    instances.reserve (static_cast<size_t> (count));
    for (int k = 0; k < count; ++k)
    {
        Instance instance;
        ProcessorGuard guard (instance);

        // A missing, short or non-object entry becomes an empty object, so every setting of that
        // instance falls back to its default.
        auto settings = settingsList.isArray() && k < settingsList.size() ? settingsList[k] : juce::var();
        if (!isObject (settings))
            settings = makeObject();

        // The target comes from the instance, else from the manifest, else it is the built-in
        // synth.
        instance.target = string (settings, "target", string (manifest, "target", "builtin:synth"));

        if (preloaded.empty())
            PluginFailure::naming (
                instance.target,
                [&] { instance.processor = load (instance.target, pluginFormats, sampleRate, blockSize); });
        else
            instance.processor = std::move (preloaded[static_cast<size_t> (k)]);
        require (instance.processor != nullptr, "A preloaded processor is missing");
        auto& processor = *instance.processor;

        // The channel is truncated before the range test, so 16.9 is accepted as 16 and 17 is
        // refused. A gain of 4 is the upper limit.
        int midiChannel = 0;
        const double gain = number (settings, "gain", 1.0);
        require (truncatedInRange (number (settings, "midi_channel", 0.0), 0, 16, midiChannel) &&
                     std::isfinite (gain) && gain >= 0.0 && gain <= 4.0,
                 "Invalid instance MIDI channel or gain");
        instance.midiChannel = midiChannel;
        instance.gain = static_cast<float> (gain);

        // A warm processor that already has this rate and block size skips prepareToPlay below.
        // One that differs is released here first and then prepared again with the new values.
        bool alreadyPrepared = false;
        if (warm)
        {
            alreadyPrepared =
                std::abs (processor.getSampleRate() - sampleRate) < 0.1 && processor.getBlockSize() == blockSize;
            if (!alreadyPrepared)
                PluginFailure::guard (
                    PluginFailure::Step::release, [&] { processor.releaseResources(); }, instance.target);
        }

        // The state is restored before the layout is negotiated and before prepare, so both work
        // on the restored plug-in. When restoreState is false the preset path is ignored, not even
        // checked.
        const auto presetPath = string (settings, "preset_path", {});
        if (restoreState && presetPath.isNotEmpty())
        {
            require (juce::File::isAbsolutePath (presetPath), "Cannot read preset/state");
            const juce::File preset (presetPath);
            require (isRegularFile (preset), "Cannot read preset/state");
            require (isRegularFileWithin (preset, maxStateBytes), "State blob too large");
            juce::MemoryBlock state;
            require (preset.loadFileAsData (state), "Cannot read preset/state");
            // The size is tested again on the bytes actually read, because the file can change
            // between the first test and the load. The limit also bounds the cast to int below.
            require (state.getSize() <= static_cast<size_t> (maxStateBytes), "State blob too large");
            PluginFailure::guard (
                PluginFailure::Step::restoreState,
                [&] { processor.setStateInformation (state.getData(), static_cast<int> (state.getSize())); },
                instance.target);
        }

        if (!warm)
        {
            // Asks for stereo on the first input and output bus and switches the others off, so a
            // side-chain input is disabled. Warm processors keep the layout they were prepared
            // with.
            processor.enableAllBuses();
            auto layout = processor.getBusesLayout();
            for (int b = 0; b < layout.inputBuses.size(); ++b)
                layout.inputBuses.getReference (b) =
                    b == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
            for (int b = 0; b < layout.outputBuses.size(); ++b)
                layout.outputBuses.getReference (b) =
                    b == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
            processor.setBusesLayout (layout); // a refusal keeps the plug-in's own layout
        }

        // The counts are read back after the request, since the plug-in may have kept another
        // layout.
        const int inputs = processor.getTotalNumInputChannels();
        const int outputs = processor.getTotalNumOutputChannels();
        require (outputs >= 1 && outputs <= maxPluginChannels && inputs <= maxPluginChannels,
                 "Unsupported channel layout");
        const bool pairExists = outputLeft < outputs && outputRight < outputs;
        // A mono plug-in passes with the default pair 0 and 1 even though channel 1 does not
        // exist; any other pair must name existing channels.
        const bool monoDefault = outputs == 1 && outputLeft == 0 && outputRight == 1;
        require (pairExists || monoDefault, "Selected output channel does not exist; select valid output indices");

        // Processing is in place, so the buffer has to hold the larger of the two counts, and at
        // least two channels: a plug-in with 1 input and 1 output still gets 2.
        instance.buffer.setSize (std::max ({inputs, outputs, 2}), blockSize, false, true, false);
        instance.buffer.clear();
        // The view shares the buffer's samples and owns none, so resizing the buffer would leave
        // it pointing at freed memory.
        instance.view.setDataToReferTo (instance.buffer.getArrayOfWritePointers(), instance.buffer.getNumChannels(),
                                        blockSize);
        instance.midi.ensureSize (instanceMidiReserveBytes);

        // The play head is a plain pointer to the engine's timeline, which has to outlive its use
        // by the processor.
        processor.setPlayHead (timeline.get());
        processor.setNonRealtime (!live);

        // Runs after the state restore, so that a parameter given in the settings overrides the
        // value from the preset.
        applyParameterValues (processor, get (settings, "parameters"));

        if (!alreadyPrepared)
        {
            // prepareToPlay alone does not update what getSampleRate and getBlockSize return; the
            // warm comparison above reads those values when the processor is reused.
            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
            PluginFailure::guard (
                PluginFailure::Step::prepare, [&] { processor.prepareToPlay (sampleRate, blockSize); },
                instance.target);
        }
        // Attached once set-up is done: a restored state and the LV2 host's re-creation in prepare
        // announce every value, which the plug-in never sent.
        instance.audit = std::make_unique<ParameterGestureAudit> (processor);

        if (auto* fixture = dynamic_cast<Fixture*> (&processor))
        {
            fixture->traceSink = &traces;
            fixture->instanceIndex = k;
        }

        // Taken after state, parameters and prepare have all been applied, so it is the starting
        // point of this take. writeEvidence builds the same file name for the replay manifest, so
        // the two names must stay equal.
        juce::MemoryBlock initialState;
        processor.getStateInformation (initialState);
        require (engine_detail::replaceFileWith (passFolder.getChildFile ("initial-state-" + juce::String (k) + ".bin"),
                                                 initialState),
                 "Cannot save initial plug-in state");

        instances.push_back (std::move (instance));
        // Must follow push_back: if that threw, the guard would still have to release the
        // processor.
        guard.committed = true;
    }

    fileSource = false;
    if (sourceKind == "audio_file")
    {
        const auto path = string (get (manifest, "source"), "path", {});
        // What is decoded is bounded below, whatever the file's size on disk.
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (juce::File::isAbsolutePath (path))
            reader = openRecordingFile (audioFormats, juce::File (path));
        require (reader != nullptr, "Cannot decode audio file");

        // The tests run left to right, so length and channels are each bounded before they are
        // multiplied and before they are cast to int.
        const auto length = reader->lengthInSamples;
        const auto channels = static_cast<juce::int64> (reader->numChannels);
        require (length >= 0 && static_cast<double> (length) <= maxSourceSeconds * sampleRate &&
                     channels <= maxSourceChannels && length * channels <= maxSourceSamples,
                 "Audio file exceeds bounded decode-memory limits");

        sourceSampleRate = reader->sampleRate;
        sourceAudio.setSize (static_cast<int> (channels), static_cast<int> (length), false, true, false);
        sourceAudio.clear();
        require (reader->read (sourceAudio.getArrayOfWritePointers(), static_cast<int> (channels), 0,
                               static_cast<int> (length)),
                 "Cannot read audio data");

        // A mono file with the default input pair feeds its one channel to both sides; without
        // this the check below would refuse it.
        if (inputLeft == 0 && inputRight == 1 && channels == 1)
            inputRight = 0;
        require (inputLeft < channels && inputRight < channels, "Selected input-file channel does not exist");
        // Set only once the file is decoded and its channels are checked.
        fileSource = true;
    }

    scheduleMidi();
    scheduleAutomation();

    // Adds the raw bytes of all events plus 16 for each and 1024 in total, enough for one instance
    // to hold every event in a single block. A thousand three-byte messages need 1024 + 1000 * 19
    // = 20024 bytes.
    std::int64_t storage = 1024;
    for (const auto& event : midiEvents)
        storage += event.message.getRawDataSize() + 16;
    require (storage <= maxMidiStorageBytes, "MIDI event storage exceeds capture limits");
    for (auto& instance : instances)
        instance.midi.ensureSize (static_cast<size_t> (storage));

    if (trace != nullptr)
    {
        // The time is read once, so all marks share it and differ by name and sample position.
        const auto ts = telemetry::steadyMicros();
        const auto tid = performance::currentThreadId();
        auto mark = [&] (const char* name, std::int64_t sample)
        {
            if (trace->isAccepting())
                trace->record (name, telemetry::Span, ts, 0, tid, 0, static_cast<std::int32_t> (sample));
        };
        for (const auto& event : midiEvents)
            mark ("midi_scheduled", event.sample);
        for (const auto& change : automation)
            mark ("automation_scheduled", change.sample);
        for (const auto& point : timeline->points)
            mark ("tempo_scheduled", point.sample);
    }
}

} // namespace lab
