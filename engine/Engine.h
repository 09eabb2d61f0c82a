// The engine that renders one pass of a test.
//
// Always owned by a std::shared_ptr (std::make_shared from a manifest, a pass folder and an optional
// trace) shared by the run controller and its worker threads for the life of the pass.
//
// Threads: construction, validate, configure, takeProcessors and prepareFinish run on the message
// thread, never while the engine is processed. process and the device callbacks run on one thread at
// a time (the audio device thread of a live pass or the offline render worker) and take no lock,
// allocate nothing and never wait. finish runs on the save-and-analysis worker after processing has
// stopped. What crosses threads while a pass runs: the atomics done, stopRequested, stopReason and
// publishedFrames, and the telemetry trace's own lock-free buffer.
#pragma once

#include "engine/Automation.h"
#include "engine/FileLimits.h"
#include "engine/Instance.h"
#include "engine/MidiEvent.h"
#include "engine/Timeline.h"
#include "engine/Timing.h"
#include "engine/Trace.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace lab
{

namespace telemetry
{
class TestTrace;
}

class Engine final : public juce::AudioIODeviceCallback
{
public:
    // Fixed bounds every buffer of a pass is sized against.
    static constexpr int maxInstances = 16;
    static constexpr int minBlockSize = 16; // frames per block, requested or delivered by a device
    static constexpr int maxBlockSize = 8192;
    static constexpr std::int64_t maxCaptureFrames = lab::maxCaptureFrames;
    static constexpr std::int64_t maxTimingBlocks = 500000;
    static constexpr std::int64_t spareTimingRecords = 4096;
    static constexpr size_t traceCapacity = lab::maxTraceEvents;
    static constexpr std::int64_t maxMidiStorageBytes = 33554432;
    static constexpr std::int64_t maxStateBytes = lab::maxStateFileBytes;

    // Description and end state of one instance, taken at the end of the pass.
    struct CapturedPlugin
    {
        juce::var description;   // description object with midi_channel, mix_gain, parameter_gestures
        juce::MemoryBlock state; // the processor's state at the end of the pass
    };

    // Message thread. Throws nothing of its own.
    Engine (juce::var manifest, juce::File passFolder, std::shared_ptr<telemetry::TestTrace> trace);
    ~Engine() override;

    // Message thread. Reads the manifest afresh and stores the rate, block, flags and routing;
    // throws std::runtime_error with the first failing rule's message.
    void validate();

    // Message thread, once per engine. Loads or adopts the instances and sizes every buffer the
    // processing thread needs. Throws std::runtime_error.
    void configure (double sampleRate, int blockSize, std::vector<std::unique_ptr<juce::AudioProcessor>> preloaded,
                    bool warm, bool restoreState);

    // Processing thread (device callback or offline worker). Renders up to numFrames frames;
    // outputs and inputs may be null.
    void process (float* const* outputs, int numOutputs, const float* const* inputs, int numInputs, int numFrames);

    // Audio device thread.
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    // Message thread, after processing stopped: describes the instances and takes their states;
    // releases the processors unless keep. A plug-in's failure propagates.
    void prepareFinish (bool keep);

    // Save worker: writes the pass files and result.json, returns the result object. device may be
    // null. Throws std::runtime_error.
    juce::var finish (juce::AudioIODevice* device, bool withTelemetry, bool keep);

    // Any thread: the first `frames` frames of every channel as a 32-bit float WAV, replacing the
    // file as a whole. Throws "Cannot create WAV", "Cannot create float WAV writer", "WAV write failed".
    static void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, int frames,
                               double sampleRate);

    // Message thread: hands the prepared processors back in instance order for a warm next pass.
    std::vector<std::unique_ptr<juce::AudioProcessor>> takeProcessors();

    // Any thread: a manifest's "instances" (default 1) truncated toward zero; throws "Instance count
    // must be 1-16" unless it is a finite number whose truncation lies in 1 to maxInstances.
    static int instanceCount (const juce::var& manifest);

    // Message thread: releases and destroys processors no engine owns; rethrows the first release failure.
    static void discardProcessors (std::vector<std::unique_ptr<juce::AudioProcessor>>& processors);

    // MIDI and automation scheduling, called by configure (message thread). Throw std::runtime_error.
    void scheduleMidi();
    void scheduleAutomation();
    void addMidi (std::int64_t sample, const juce::MidiMessage& message);
    void addMidiBeat (double beat, const juce::MidiMessage& message);
    void addMidiBufferBeat (double beat, const juce::MidiBuffer& buffer);
    void addNote (double startBeat, double durationBeats, int note, float velocity, int channel);
    void scheduleMidiStream (juce::InputStream& stream);

    // Save worker: writes midi-timeline.json for the delivered MIDI inside `frames`.
    void writeMidiTimeline (int frames) const;

    // Save worker: finishes the trace (when there is one) into the pass folder and adds "performance"
    // and the two file paths under "artifacts" to the result.
    void finishTelemetry (juce::var& result);

    // Builds result.json's "timing_reference" from the result and a device context (the signal
    // analysis's lab::captureTimingEvidence). The analysis library depends on the engine, not the
    // other way round, so programs that link it install the function once at start-up; without one
    // the key is written as null (the save worker recomputes it with the device context anyway).
    using TimingEvidenceFunction = juce::var (*) (const juce::var& result, const juce::var& deviceContext);
    static inline std::atomic<TimingEvidenceFunction> timingEvidence{nullptr};

    // The one release procedure: play head none, a fixture's event sink detached, resources released.
    static void releaseProcessor (juce::AudioProcessor& processor);
    // Message thread. Marks the processors released and releases every instance's, all of them even
    // when one throws; then throws the first failure (a PluginFailure naming its target).
    void releaseAllProcessors();

    // --- state, in declaration order; the run controller reads and sets some of it directly ---
    juce::var manifest;                           // the pass manifest (shared object)
    juce::var requestedBlockSize;                 // "block_size" at construction, unconverted
    double requestedSampleRate = 48000.0;         // "sample_rate" at construction
    juce::File passFolder;                        // receives the pass files
    juce::AudioPluginFormatManager pluginFormats; // default plug-in formats, for lab::load
    juce::AudioFormatManager audioFormats;        // basic audio formats, for an audio-file source
    std::unique_ptr<Timeline> timeline;           // tempo map and play head; present once configured
    std::vector<Instance> instances;              // in instance order
    std::vector<MidiEvent> midiEvents;            // scheduled MIDI, by sample
    std::vector<Automation> automation;           // scheduled parameter changes, by sample
    std::vector<Trace> traces;                    // fixture events; capacity reserved, never grown
    std::vector<Timing> timings;                  // one per processing call; reserved by configure
    juce::AudioBuffer<float> sourceAudio;         // decoded audio-file source
    juce::AudioBuffer<float> capture;             // master, 2 x totalFrames
    juce::AudioBuffer<float> dryCapture;          // dry input, 2 x totalFrames
    juce::AudioBuffer<float> inputBlock;          // input of the current sub-block, 2 x blockSize
    juce::AudioBuffer<float> mixBlock;            // master mix (and serial carrier), 2 x blockSize
    double sourceSampleRate = 0.0;                // rate of the decoded file; 0 = none
    double sampleRate = 48000.0;                  // processing rate
    int blockSize = 256;                          // processing block
    std::int64_t totalFrames = 0;                 // durationSamples + tail: the capture length
    std::int64_t durationSamples = 0;             // stimulus length; input and MIDI stop here
    std::int64_t frameCursor = 0;                 // frames rendered so far
    std::atomic<std::int64_t> publishedFrames{0}; // frameCursor published after each call
    std::atomic<bool> done{false};                // pass over (capture full, stop, failure)
    std::atomic<bool> stopRequested{false};       // set by the run controller
    size_t nextMidi = 0;                          // first MIDI event not yet delivered
    size_t nextAutomation = 0;                    // first parameter change not yet applied
    size_t nextTempoPoint = 1;                    // first tempo point not yet reported
    bool live = false;                            // "mode" is "live"
    bool liveInput = false;                       // source kind "live_audio"
    bool monitor = true;                          // copy the mix to the device outputs
    bool serial = false;                          // "topology" is "serial"
    juce::String sourceKind;                      // source "kind" as read by validate
    int inputLeft = 0, inputRight = 1;            // input channels feeding left / right
    int outputLeft = 0, outputRight = 1;          // plug-in outputs taken as master left / right
    double lastCallbackMs = 0.0;                  // steady-clock ms of the previous call; 0 = none
    std::atomic<int> stopReason{0};               // 0 none, 1 exception, 2 timings full, 3 device
    std::shared_ptr<telemetry::TestTrace> trace;  // may be empty
    std::vector<CapturedPlugin> capturedPlugins;  // taken at the end of the pass
    bool finishPrepared = false;                  // prepareFinish has run
    bool processorsReleased = false;              // released or handed back; no more processing

private:
    struct ProcessorGuard;
    struct PreloadedGuard;

    void fillInput (const float* const* inputs, int numInputs, int offset, int frames);
    juce::var writeEvidence (juce::AudioIODevice* device, bool keep);

    bool fileSource = false; // the source is a decoded audio file (cached for the processing thread)

    JUCE_DECLARE_NON_COPYABLE (Engine)
};

// Sets initial normalised parameter values, keyed by parameterKey (message thread). Throws
// "Parameter values must be normalized 0-1".
void applyParameterValues (juce::AudioProcessor& processor, const juce::var& values);

// A result.json object holding its leading keys in order: "schema_version" 1, "mode" ("live" or
// "offline"), "sample_rate", "block_size" and "frames". Any thread.
juce::var makeResultHead (bool live, double sampleRate, int blockSize, juce::int64 frames);

// Makes a replay configuration feed the instances from a live-input pass's dry recording: "source"
// becomes {"kind": "audio_file", "path": dry} and "routing" "input_channels" [0, 1]. An existing
// "routing" object keeps its place in the key order unless routingToEnd, which stores it back at the
// end (a new one always goes last). Any thread that owns the configuration.
void useDryRecordingAsInput (juce::var& config, const juce::File& dry, bool routingToEnd);

} // namespace lab
