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

// A parameter that is not a hosted one: the system names it by its index.
class PlainParameter final : public juce::AudioProcessorParameter
{
public:
    float getValue() const override { return value; }
    void setValue (float v) override { value = v; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "plain"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String&) const override { return 0.0f; }

    float value = 0.0f;
};

// A hosted parameter that reports an empty identifier, as some plug-ins do: named by its index too.
class NamelessHostedParameter final : public juce::HostedAudioProcessorParameter
{
public:
    juce::String getParameterID() const override { return {}; }
    float getValue() const override { return value; }
    void setValue (float v) override { value = v; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return "nameless"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String&) const override { return 0.0f; }

    float value = 0.0f;
};
} // namespace lab::test
