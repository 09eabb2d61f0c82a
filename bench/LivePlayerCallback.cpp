// Cost of one live-playing device callback with the built-in synth sounding 32 voices: the player's
// chunking, MIDI hand-over and channel copies around the plug-in, for device callbacks equal to and
// four times the prepared block (budget: 5.33 ms per 256 frames at 48 kHz).
#include "engine/Fixture.h"
#include "engine/LivePlayer.h"

#include <benchmark/benchmark.h>

namespace
{

// Reports a fixed format; the benchmark drives the callback itself.
class FixedDevice final : public juce::AudioIODevice
{
public:
    // The block passed in is reported as the default, current and only available buffer size, so
    // it is what the player learns from the device.
    explicit FixedDevice (int blockToUse) : juce::AudioIODevice ("bench", "Bench"), block (blockToUse) {}
    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {"L", "R"}; }
    juce::Array<double> getAvailableSampleRates() override { return {48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {block}; }
    int getDefaultBufferSize() override { return block; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    // The callback is ignored and no audio thread starts; liveCallback makes the calls itself.
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    // Read as a bit mask: 3 sets bits 0 and 1, the two channels named L and R.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    int block;
};

void liveCallback (benchmark::State& state)
{
    const int callbackFrames = (int)state.range (0);
    const int preparedBlock = (int)state.range (1);
    juce::MessageManager::getInstance(); // this thread plays the message thread

    lab::Fixture synth ("builtin:synth");
    lab::detail::LivePlayer player;
    FixedDevice device (preparedBlock);
    // The player meets the device first, so that the rate and the prepared block are known to it
    // before the synth is attached.
    player.audioDeviceAboutToStart (&device);
    // A non-empty string is an error message; the benchmark is then skipped before its loop.
    if (player.setProcessor (&synth).isNotEmpty())
    {
        state.SkipWithError ("the synth could not be played");
        return;
    }

    juce::AudioBuffer<float> inputs (2, callbackFrames), outputs (2, callbackFrames);
    inputs.clear();
    const juce::AudioIODeviceCallbackContext context;
    // Channels repeat after 16 notes but pitches do not: v = 0 and v = 16 are both on channel 1,
    // as notes 40 and 56, so all 32 are distinct.
    for (int v = 0; v < 32; ++v)
    {
        auto message = juce::MidiMessage::noteOn (1 + v % 16, 40 + v, (juce::uint8)100);
        // JUCE's MIDI input stamps messages in seconds of this same millisecond counter, so
        // hand-made messages follow suit.
        message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        player.handleIncomingMidiMessage (nullptr, message);
    }
    // One untimed callback takes in the waiting note-ons, keeping their delivery out of the loop.
    // No note-offs follow.
    player.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2, outputs.getArrayOfWritePointers(), 2,
                                             callbackFrames, context);

    for (auto _ : state)
    {
        player.audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), 2, outputs.getArrayOfWritePointers(),
                                                 2, callbackFrames, context);
        benchmark::DoNotOptimize (outputs.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * callbackFrames);
    // Detaches the synth while both it and the message manager still exist.
    player.setProcessor (nullptr);
    juce::MessageManager::deleteInstance();
}

} // namespace

// The pairs are callback frames and prepared block. The middle case needs four chunks of 256 per
// callback; the last covers the same 1024 frames with a block that fits them whole, which shows
// what the chunking costs.
BENCHMARK (liveCallback)->Args ({256, 256})->Args ({1024, 256})->Args ({1024, 1024})->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
