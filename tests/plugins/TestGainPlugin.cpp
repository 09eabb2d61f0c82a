// A minimal stereo gain effect used only by the hosting tests: output = input * level, with the
// level parameter at 0.5 by default and a fixed reported latency. With KELP_TEST_GAIN_THROW set to
// "prepare" its preparation throws 42 (no std::exception); with "release" its first release after a preparation throws
// a std::runtime_error without text: the faults a host must survive and name.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace
{
class TestGainPlugin final : public juce::AudioProcessor
{
public:
    TestGainPlugin()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter (level = new juce::AudioParameterFloat (juce::ParameterID{"level", 1}, "Level",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        setLatencySamples (16);
    }

    const juce::String getName() const override { return "KelpTestGain"; }
    void prepareToPlay (double, int) override
    {
        if (throwsAt ("prepare"))
            throw 42;
        prepared = true;
    }
    void releaseResources() override
    {
        if (throwsAt ("release") && prepared && !releaseThrown)
        {
            releaseThrown = true;
            throw std::runtime_error ("");
        }
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet() &&
               !layouts.getMainOutputChannelSet().isDisabled();
    }

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        buffer.applyGain (level->get());
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& data) override
    {
        const float value = level->get();
        data.replaceAll (&value, sizeof (value));
    }

    void setStateInformation (const void* data, int size) override
    {
        if (data != nullptr && size == (int)sizeof (float))
        {
            float value = 0.0f;
            std::memcpy (&value, data, sizeof (value));
            if (std::isfinite (value))
                *level = juce::jlimit (0.0f, 1.0f, value);
        }
    }

private:
    static bool throwsAt (const char* step)
    {
        const char* wanted = std::getenv ("KELP_TEST_GAIN_THROW");
        return wanted != nullptr && std::strcmp (wanted, step) == 0;
    }

    juce::AudioParameterFloat* level = nullptr;
    bool prepared = false, releaseThrown = false; // a scan releases an instance it never prepared
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestGainPlugin();
}
