// The audio-device and MIDI-input callback that plays one plug-in live (owned by lab::LivePlayback).
//
// Threads: setProcessor and prepareAndPublish on the message thread; the device start and stop
// notifications on whichever thread the device uses (JACK stops from its own thread when its server
// shuts down: the plug-in is then released later on the message thread); the audio
// callback on the audio device thread; handleIncomingMidiMessage on the MIDI input thread. `lock`
// guards every member but `collector` and is taken by the audio callback for its whole length (as a
// try-lock: a callback that finds it held plays silence rather than wait). The plug-in is prepared
// and released outside `lock`, so the audio thread never waits for a slow prepare; it plays silence
// while nothing is published. The player never owns a processor: the caller keeps it alive until it
// has been replaced or the player stopped.
#pragma once

#include "engine/AudioWorkgroup.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace lab::detail
{

class LivePlayer final : public juce::AudioIODeviceCallback, public juce::MidiInputCallback
{
public:
    static constexpr size_t collectorBytes = 16384; // MIDI queue storage reserved at construction
    static constexpr size_t midiBytes = 8192;       // per-callback and per-chunk MIDI storage

    // The play head given to the plug-in: a sequence-counter snapshot, so that a plug-in may read it
    // on any thread without a lock. Written only by the audio callback and by the player's
    // operations under `lock`.
    class LivePlayHead final : public juce::AudioPlayHead
    {
    public:
        // Any thread. Always present: time in samples and seconds, host time when known; never
        // playing, recording or looping, and no tempo, metre, bar or PPQ values.
        juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override;

        void write (std::int64_t samples, double seconds, std::uint64_t hostNs, bool hostKnown) noexcept;
        void reset() noexcept { write (0, 0.0, 0, false); }

        std::atomic<int> sequence{0};
        std::atomic<std::int64_t> timeInSamples{0};
        std::atomic<double> timeInSeconds{0.0};
        std::atomic<std::uint64_t> hostTimeNs{0};
        std::atomic<bool> hasHostTime{false};
    };

    LivePlayer();
    ~LivePlayer() override;

    // Message thread. Releases the processor played so far and prepares and publishes the new one
    // for the current device format, or parks it until the device has a usable format. Null stops
    // playing. Returns an empty text, or why the plug-in cannot be played; a prepare failure of the
    // plug-in propagates as its exception.
    juce::String setProcessor (juce::AudioProcessor* processor);

    // Message thread. Configures buses and prepares the processor for this format, then publishes
    // it if the device still runs that format; otherwise prepares it again for the format now
    // running, or parks it while the device is stopped. Returns an empty text or why it cannot play.
    juce::String prepareAndPublish (juce::AudioProcessor& processor, double rate, int blockSize, int inputs,
                                    int outputs, const AudioWorkgroup& workgroupToUse);

    // Audio device thread: plays the published processor in chunks of at most its prepared block.
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // MIDI input thread: queues the message with the time stamp the input gave it. SysEx and
    // messages longer than three bytes are dropped, as on the keyboard path, so that the queue
    // never grows on the audio thread.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Any thread. Why the plug-in stopped playing after a device start, or empty while it plays
    // (or was never refused).
    juce::String status() const;

    // --- state; everything but collector is guarded by lock ---
    juce::CriticalSection lock;
    juce::MidiMessageCollector collector; // keyboard and MIDI input messages; has its own lock
    LivePlayHead playHead;
    juce::AudioBuffer<float> scratch;              // handed to processBlock
    juce::MidiBuffer blockMidi, chunkMidi;         // MIDI of one callback, and of one chunk of it
    juce::AudioProcessor* published = nullptr;     // played by the audio callback
    juce::AudioProcessor* parked = nullptr;        // waiting for a usable device format
    juce::AudioProcessor* playHeadOwner = nullptr; // the processor whose play head we installed
    bool ready = false;                            // published is prepared and may be processed
    double preparedRate = 0.0;
    int preparedBlock = 0;
    int bufferChannels = 0, mainInputs = 0, mainOutputs = 0;
    std::int64_t samplesPlayed = 0; // since publishing
    bool deviceValid = false;       // rate above 0 and buffer size at least 1
    double deviceRate = 0.0;
    int deviceBlock = 0, deviceInputs = 0, deviceOutputs = 0;
    AudioWorkgroup workgroup;
    juce::String problem;                           // see status()
    juce::AudioProcessor* pendingRelease = nullptr; // stopped off the message thread, not yet released

private:
    void clearPublishedLocked() noexcept;
    // Nothing published nor prepared: the play position and play head back at 0. Holding lock.
    void resetToUnpreparedLocked() noexcept;
    void removeOwnPlayHead (juce::AudioProcessor& processor);
    void releasePending (juce::AudioProcessor* processor);
    // One preparation; sets changed when the device now runs another format, so it must be redone.
    juce::String prepareAndPublishOnce (juce::AudioProcessor& processor, double rate, int blockSize, int inputs,
                                        int outputs, const AudioWorkgroup& workgroupToUse, bool& changed);

    juce::WeakReference<LivePlayer> self; // made on the message thread, copied by other threads

    JUCE_DECLARE_WEAK_REFERENCEABLE (LivePlayer)
    JUCE_DECLARE_NON_COPYABLE (LivePlayer)
};

} // namespace lab::detail
