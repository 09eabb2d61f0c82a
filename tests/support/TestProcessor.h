#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A plug-in stand-in for tests: every duty of juce::AudioProcessor is answered with the plainest value
// (no tail, MIDI in but not out, no editor, one program, empty state). A test derives from it and
// overrides only what it looks at. Threads as juce::AudioProcessor.
namespace lab::test
{
class TestProcessor : public juce::AudioProcessor
{
public:
    using juce::AudioProcessor::AudioProcessor;
    TestProcessor() = default;

    const juce::String getName() const override { return "TestProcessor"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

protected:
    // Main buses of the given channel counts; a count of 0 leaves that bus out.
    static BusesProperties channelBuses (int inputs, int outputs, bool outputEnabled = true)
    {
        BusesProperties buses;
        if (inputs > 0)
            buses = buses.withInput ("In", juce::AudioChannelSet::canonicalChannelSet (inputs), true);
        if (outputs > 0)
            buses = buses.withOutput ("Out", juce::AudioChannelSet::canonicalChannelSet (outputs), outputEnabled);
        return buses;
    }
};
} // namespace lab::test
