#pragma once

#include "engine/FileLimits.h"
#include "engine/Trace.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <vector>

namespace lab
{
// The four built-in diagnostic plug-ins ("builtin:synth", "builtin:gain", "builtin:click",
// "builtin:dropout"): a deterministic 32-voice MPE-aware synthesiser, a smoothed gain stage, and
// two synthesisers that inject one known fault (a single-sample click, a 20 ms dropout).
//
// Threads: created, prepared, saved and restored on the message thread; processBlock and the
// MIDI handling it drives run on the one rendering thread, take no lock and allocate nothing.
// The engine sets traceSink and instanceIndex while the fixture is not being processed.
class Fixture final : public juce::AudioProcessor
{
public:
    static constexpr int numVoices = 32;

    enum class Stage
    {
        Attack,
        Decay,
        Sustain,
        Release
    };

    struct Voice
    {
        bool active = false;  // the voice sounds
        bool keyDown = false; // the key that started it is still held
        int note = 0;         // MIDI note number
        int channel = 1;      // MIDI channel 1 to 16
        Stage stage = Stage::Attack;
        std::uint64_t order = 0;  // allocation stamp; the smallest is the oldest
        double phase = 0.0;       // oscillator phase in radians
        float level = 0.0f;       // envelope level 0 to 1
        float velocity = 0.0f;    // note-on velocity 0 to 1
        float releaseStep = 0.0f; // taken off level per sample while releasing
        float pressure = 0.0f;    // polyphonic aftertouch 0 to 1
    };

    // Event names recorded into the trace sink.
    static constexpr const char* voiceAllocated = "voice_allocated";
    static constexpr const char* voiceStolen = "voice_stolen";
    static constexpr const char* envelopeDecay = "envelope_decay";
    static constexpr const char* envelopeSustain = "envelope_sustain";
    static constexpr const char* envelopeRelease = "envelope_release";
    static constexpr const char* voiceReleased = "voice_released";

    // Largest state blob restoreState accepts: the shared plug-in state limit (16 MiB).
    static constexpr int maxStateBytes = static_cast<int> (lab::maxStateFileBytes);

    // Message thread. Any identifier other than the gain, click and dropout ones gives the synth.
    explicit Fixture (const juce::String& builtinId);
    ~Fixture() override = default;

    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    void releaseResources() override {}

    // Rendering thread. Applies MIDI at sample accuracy and renders every channel of the buffer.
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override { return isGain ? 0.0 : 4.0; }
    bool acceptsMidi() const override { return !isGain; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return !isGain; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Diagnostic"; }
    void changeProgramName (int, const juce::String&) override {}

    // Message thread. The state is a JSON object of normalised parameter values keyed by id.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Message thread. Applies a state blob and returns an empty text, or refuses it, changing
    // nothing, and returns why. Safe for any bytes: never reads outside [data, data + size).
    juce::String restoreState (const void* data, int sizeInBytes);

    // Rendering thread: one MIDI message, one trace event, and the release of pedal-held voices.
    void message (const juce::MidiMessage& m);
    void trace (const char* kind, int voiceIndex, const Voice& voice);
    void releaseSustainedOnChannel (int channel);

    // Inspection for tests and the engine; rendering thread or while not processing.
    const Voice& getVoice (int index) const { return voices[(size_t)index]; }
    std::int64_t getSampleCounter() const { return sampleCounter; }
    const juce::MPEZoneLayout& getZoneLayout() const { return zoneLayout; }
    int getBendRange (int channel) const { return bendRange[(size_t)channel]; }

    const bool isGain;
    const bool isClick;
    const bool isDropout;

    std::vector<Trace>* traceSink = nullptr; // the engine's event list; never owned or grown here
    int instanceIndex = 0;                   // instance number written into each event

private:
    static constexpr size_t channelSlots = 17; // index 1 to 16 by MIDI channel

    static BusesProperties busesFor (bool gainKind);
    bool isLowerMember (int channel) const;
    bool isUpperMember (int channel) const;
    bool pedalHolds (int channel) const;
    // A master channel's pedal went up (lifted, or cleared by controller 120 or 123): its zone's
    // members release the voices that pedal held.
    void releaseMembersHeldByMaster (int channel);
    void startRelease (int voiceIndex);
    void handleController (int channel, int controller, int value);
    void handleRegisteredParameter (const juce::MidiRPNMessage& rpn);
    void applyRegisteredParameter (const juce::MidiRPNMessage& rpn);
    void updateChannelPitch (int channel);
    void updatePitchAfterWheel (int channel);
    void updateAllChannelPitches();
    void updatePhaseStep (int voiceIndex);
    // The envelope's per-sample steps from the current parameter values, shared by every voice.
    struct EnvelopeSteps
    {
        float attack = 0.0f;  // added to the level per sample while attacking
        float decay = 0.0f;   // taken off the level per sample while decaying
        float sustain = 0.0f; // the sustain level
    };

    EnvelopeSteps envelopeSteps() const;
    float renderVoice (int voiceIndex, const EnvelopeSteps& steps);

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* attack = nullptr;
    juce::AudioParameterFloat* decay = nullptr;
    juce::AudioParameterFloat* sustain = nullptr;
    juce::AudioParameterFloat* release = nullptr;

    std::array<Voice, numVoices> voices{};
    std::array<bool, channelSlots> pedalDown{};
    std::array<double, channelSlots> pitchBend{};
    std::array<float, channelSlots> channelPressure{};
    std::array<float, channelSlots> timbre{};
    std::array<bool, channelSlots> timbreSet{};
    std::array<int, channelSlots> bendRange{};

    // Derived from the state above only when it changes, so a sample computes no power of two.
    std::array<double, numVoices> noteFrequency{}; // 440 x 2^((note - 69) / 12) of each voice's note
    std::array<double, numVoices> phaseStep{};     // each voice's phase increment per sample
    std::array<double, channelSlots> bendFactor{}; // 2^(semitones / 12) of the channel, 1 when unbent
    std::array<size_t, channelSlots> zoneMaster{}; // master channel of the channel's zone, 0 if none

    juce::MPEZoneLayout zoneLayout;
    juce::MidiRPNDetector rpnParser;

    double sampleRate = 48000.0;
    std::uint64_t allocationCounter = 0;
    std::int64_t sampleCounter = 0;
    float smoothedGain = 0.25f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fixture)
};
} // namespace lab
