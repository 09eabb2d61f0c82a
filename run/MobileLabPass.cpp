// MobileLab: setting up one pass of a run, the device facts of the pass and opening the audio device.
#include "app/MobileLab.h"
#include "engine/AudioSessionSnapshot.h"
#include "engine/Engine.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "run/AudioDeviceOpening.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"

namespace lab
{
namespace
{
// Held as a double so that the frame count in updatePassDevice can be compared before any
// conversion to an integer, which a huge or non-finite value would not survive.
constexpr auto captureBudgetFrames = static_cast<double> (maxCaptureFrames);
}

// Prepares a pass in a fixed order: trace, folder, processors, engine, audio device, manifest, and
// last the loading state. Each step relies on the ones before it. Failed requirements reach the
// caller as exceptions, as the try block around the call in passSaved shows.
void MobileLab::startPass (juce::var manifest, const juce::File& folder,
                           std::shared_ptr<telemetry::TestTrace> passTrace, bool restore)
{
    JUCE_ASSERT_MESSAGE_THREAD
    trace.reset();
    if (static_cast<bool> (get (get (manifest, "telemetry"), "enabled", true)))
    {
        // A trace handed in by the caller is used as it is, and the check below starts it only if
        // it is not running yet. A manifest without a telemetry setting counts as enabled.
        trace = passTrace != nullptr ? std::move (passTrace) : std::make_shared<telemetry::TestTrace> (131072, 1800);
        if (!trace->started.load())
            trace->start();
    }
    // With telemetry off, a trace passed in was not taken over above; this drops this function's
    // hold on it.
    passTrace.reset();
    telemetry::Scope setup (trace, "pass_device_setup");

    require (folder.createDirectory().wasOk() && folder.isDirectory(), "Cannot create pass folder");
    passFolder = folder;
    passManifest = manifest;

    Engine::discardProcessors (passProcessors);
    passInstanceIds.clear();
    reusedInstances = false;
    restoreOnReuse = restore;

    const auto targets = passTargets (passManifest);
    const bool warm = string (passManifest, "start_mode", "cold") == "warm";
    // Warm reuse needs the same targets in the same order, because processors are matched by
    // position: A, B does not match B, A. The last test is needed because two empty lists are also
    // equal.
    if (warm && retainedTargets == targets && !retainedProcessors.empty())
    {
        // Ownership moves to the pass and the retained lists are emptied, so the same processors
        // cannot be handed out twice. Their ids move with them, which keeps a reused instance
        // recognisable across passes.
        passProcessors = std::move (retainedProcessors);
        retainedProcessors.clear();
        passInstanceIds = retainedInstanceIds;
        retainedTargets.clear();
        retainedInstanceIds.clear();
        reusedInstances = true;
    }
    else
    {
        retainedTargets.clear();
        retainedInstanceIds.clear();
        Engine::discardProcessors (retainedProcessors);
        // With nothing retained to reuse, a warm pass can still take over the live processor, but
        // only as instance 0 and only if its target matches. It gets a new id, and reusedInstances
        // stays false.
        if (warm && liveProcessor != nullptr && liveSlot == 0 && !targets.isEmpty() && liveTarget == targets[0])
        {
            passProcessors.push_back (std::move (liveProcessor));
            passInstanceIds.add (static_cast<juce::int64> (++nextInstanceId));
        }
    }

    engine = std::make_shared<Engine> (passManifest, passFolder, trace);
    // Validation comes before the engine's live flag, block size and sample rate are used to open
    // the device.
    engine->validate();
    if (engine->live)
    {
        // Inputs are requested only when the pass records live input; a live pass with another
        // source opens outputs alone.
        const auto error = initialiseAudioDevice (engine->liveInput ? 2 : 0, engine->blockSize, engine->sampleRate);
        require (error.isEmpty(), "Cannot start audio device: " + error);
    }
    updatePassDevice();

    // The state changes only once the device and manifest checks have passed, and before loadNext,
    // so loading starts with the generation and start time already set.
    runState = RunState::Loading;
    loadingControls = false;
    ++runGeneration;
    stateStartedMs = juce::Time::getMillisecondCounterHiRes();
    updateEnabled();
    loadNext();
}

// Brings passManifest, the engine and the files on disk into agreement with the device that was
// really opened. It needs an engine and an existing passFolder, both of which startPass sets up
// first.
void MobileLab::updatePassDevice()
{
    JUCE_ASSERT_MESSAGE_THREAD
    require (engine != nullptr, "No pass is being prepared");
    auto& manifest = passManifest;
    if (engine->live)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        require (device != nullptr && device->isOpen(), "The audio device closed while loading. Run the test again.");
        require (device->getActiveOutputChannels().countNumberOfSetBits() > 0, "No active output channels");
        // The device may not grant what was asked. If 48000 was requested and it runs at 44100,
        // the manifest now says 44100, and the engine is validated again with that value below.
        put (manifest, "sample_rate", device->getCurrentSampleRate());
        put (manifest, "block_size", device->getCurrentBufferSizeSamples());
        if (engine->liveInput)
        {
            const int inputs = device->getActiveInputChannels().countNumberOfSetBits();
            require (inputs >= 1, "No live input channels");
            auto routing = get (manifest, "routing");
            if (!isObject (routing))
                routing = makeObject();
            // A single active input feeds both channels as 0, 0; two or more give 0, 1. Other
            // routing entries are kept.
            juce::Array<juce::var> channels{0, inputs == 1 ? 0 : 1};
            put (routing, "input_channels", channels);
            put (manifest, "routing", routing);
        }
    }
    engine->manifest = manifest;
    engine->validate();

    const double duration = number (manifest, "duration", 8.0);
    const double tail = number (manifest, "tail", 1.0);
    // Uses the engine's rate after the second validation, so a device running faster than
    // requested counts in full. The defaults of 8 and 1 seconds at 48000 make 432000 frames. The
    // finite test also refuses NaN and infinity.
    const double frames = (duration + tail) * engine->sampleRate;
    require (std::isfinite (frames) && frames <= captureBudgetFrames,
             "This take exceeds the capture memory budget. Shorten it or lower the sample rate.");
    put (manifest, "sample_rate", engine->sampleRate);
    put (manifest, "block_size", engine->blockSize);

    auto context = mobilePlatform::sessionSnapshot();
    if (!isObject (context))
        context = makeObject();
    // The requested values come from runManifest because passManifest has already been overwritten
    // with the actual ones.
    put (context, "requested_sample_rate", get (runManifest, "sample_rate"));
    put (context, "requested_block_size", get (runManifest, "block_size"));
    // Without an open device, as an offline pass may have, these keys are left out rather than
    // filled with zeros.
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        put (context, "device_name", device->getName());
        put (context, "actual_sample_rate", device->getCurrentSampleRate());
        put (context, "actual_buffer_size", device->getCurrentBufferSizeSamples());
        put (context, "input_latency_samples", device->getInputLatencyInSamples());
        put (context, "output_latency_samples", device->getOutputLatencyInSamples());
    }
    deviceContext = context;
    writeJson (passFolder.getChildFile ("manifest.json"), manifest);
    writeJson (passFolder.getChildFile ("device.json"), deviceContext);
}

// Tries the saved device state first, then the system defaults, and returns an empty string on
// success. An error from the first attempt is not reported, since the second may still succeed.
juce::String MobileLab::initialiseAudioDevice (int inputs, int bufferSize, double sampleRate)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto opened = [this]
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        return device != nullptr && device->isOpen();
    };
    if (audioDeviceState != nullptr)
    {
        auto error = deviceManager.initialise (inputs, 2, audioDeviceState.get(), true, {}, nullptr);
        if (error.isEmpty())
        {
            auto setup = deviceManager.getAudioDeviceSetup();
            // The saved state brings its own rate and buffer size, so the pass's values are
            // applied on top of it in a second call.
            setup.sampleRate = sampleRate;
            setup.bufferSize = bufferSize;
            // A saved state can name an input device. Clearing it keeps an output-only pass from
            // opening that input.
            if (inputs == 0)
            {
                setup.inputChannels.clear();
                setup.useDefaultInputChannels = false;
                setup.inputDeviceName.clear();
            }
            error = deviceManager.setAudioDeviceSetup (setup, true);
        }
        if (error.isEmpty() && opened())
            return {};
    }
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.sampleRate = sampleRate;
    setup.bufferSize = bufferSize;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    const auto error = deviceManager.initialise (inputs, 2, nullptr, true, {}, &setup);
    // The manager reports success when it finds no device at all; say so, and what would help.
    return error.isEmpty() && !opened() ? juce::String (noAudioDeviceOpened) : error;
}
} // namespace lab
