// Helpers for the engine set-up, processing and pass-output tests: manifests, engines made and
// destroyed on the message thread, and a small probe processor whose output and records make sample
// positions measurable.
#pragma once

#include "engine/Engine.h"
#include "engine/Json.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace lab::test
{

inline juce::var parseJson (const juce::String& json)
{
    return juce::JSON::parse (json);
}

// A manifest from JSON text; telemetry off unless the text says otherwise.
inline juce::var engineManifest (const juce::String& json)
{
    auto manifest = parseJson (json);
    if (!isObject (manifest))
        manifest = makeObject();
    if (!isObject (get (manifest, "telemetry")))
    {
        auto telemetry = makeObject();
        put (telemetry, "enabled", false);
        put (manifest, "telemetry", telemetry);
    }
    return manifest;
}

// Engines are made and destroyed on the message thread, as the run controller does.
inline std::shared_ptr<Engine> makeEngine (const juce::var& manifest, const juce::File& folder,
                                           std::shared_ptr<telemetry::TestTrace> trace = nullptr)
{
    Engine* raw = nullptr;
    onMessageThread ([&] { raw = new Engine (manifest, folder, std::move (trace)); });
    return std::shared_ptr<Engine> (raw, [] (Engine* e) { onMessageThread ([e] { delete e; }); });
}

// Runs a message-thread step and returns its refusal text (empty when it succeeded).
inline juce::String failureOf (const std::function<void()>& step)
{
    juce::String message;
    onMessageThread (
        [&]
        {
            try
            {
                step();
            }
            catch (const std::exception& e)
            {
                message = e.what();
            }
        });
    return message;
}

inline juce::String configureEngine (Engine& engine, std::vector<std::unique_ptr<juce::AudioProcessor>> preloaded = {},
                                     bool warm = false, bool restoreState = true)
{
    auto shared = std::make_shared<std::vector<std::unique_ptr<juce::AudioProcessor>>> (std::move (preloaded));
    return failureOf (
        [&]
        {
            engine.validate();
            engine.configure (engine.sampleRate, engine.blockSize, std::move (*shared), warm, restoreState);
        });
}

// Renders an offline pass as the offline worker does: min(block, frames left) until done.
inline int renderOffline (Engine& engine)
{
    int calls = 0;
    while (!engine.done.load())
    {
        const auto left = engine.totalFrames - engine.frameCursor;
        engine.process (nullptr, 0, nullptr, 0, static_cast<int> (std::min<std::int64_t> (engine.blockSize, left)));
        ++calls;
    }
    return calls;
}

// What a probe saw, kept outside it so that it outlives the processor. Capacities are reserved up
// front so that recording never allocates on the processing thread.
struct ProbeLog
{
    ProbeLog()
    {
        blocks.reserve (1 << 20);
        midi.reserve (1 << 16);
    }

    struct Block
    {
        std::int64_t start = 0; // play head position
        int length = 0;
        float parameter = 0.0f; // the probe's parameter at the block
        bool playing = false;
        double bpm = 0.0;
    };
    struct Midi
    {
        std::int64_t sample = 0; // play head position + offset
        int channel = 0;
        int note = 0;
        bool noteOn = false;
        bool sysex = false;
    };

    std::vector<Block> blocks;
    std::vector<Midi> midi;
    std::atomic<int> prepares{0};
    std::atomic<int> releases{0};
    std::atomic<int> layoutChanges{0};
    double preparedRate = 0.0;
    int preparedBlock = 0;
};

// A processor whose first output channel carries the play-head sample position of every frame
// (exact as float up to 2^24) and whose second carries its parameter "level" plus its input channel 1
// times "passGain" when it has inputs. Mode "pass" only scales its inputs by "passGain"; mode
// "accumulate" adds "passGain" to whatever its buffer holds.
class Probe final : public lab::test::TestProcessor
{
public:
    enum class Mode
    {
        ramp,
        pass,
        accumulate // adds passGain to every sample it is given, as a synth that mixes into its buffer
    };

    // A probe that is not flexible accepts only the layout it was made with.
    Probe (ProbeLog* logToUse, int inputs, int outputs, Mode modeToUse = Mode::ramp, float passGainToUse = 1.0f,
           bool flexibleLayout = true)
        : lab::test::TestProcessor (channelBuses (inputs, outputs)), log (logToUse), mode (modeToUse),
          passGain (passGainToUse), flexible (flexibleLayout), madeInputs (inputs), madeOutputs (outputs)
    {
        addParameter (level = new juce::AudioParameterFloat (juce::ParameterID ("level", 1), "Level",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    }

    const juce::String getName() const override { return "Probe"; }
    void prepareToPlay (double rate, int block) override
    {
        ++log->prepares;
        log->preparedRate = rate;
        log->preparedBlock = block;
    }
    void releaseResources() override { ++log->releases; }
    using TestProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        std::int64_t start = 0;
        ProbeLog::Block block;
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
            {
                start = position->getTimeInSamples().orFallback (0);
                block.playing = position->getIsPlaying();
                block.bpm = position->getBpm().orFallback (0.0);
            }
        block.start = start;
        block.length = buffer.getNumSamples();
        block.parameter = level->get();
        if (log->blocks.size() < log->blocks.capacity())
            log->blocks.push_back (block);

        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            ProbeLog::Midi entry{start + metadata.samplePosition, message.getChannel(), message.getNoteNumber(),
                                 message.isNoteOn(), message.isSysEx()};
            if (log->midi.size() < log->midi.capacity())
                log->midi.push_back (entry);
        }

        const int n = buffer.getNumSamples();
        if (mode == Mode::accumulate)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < n; ++i)
                    buffer.addSample (c, i, passGain);
            return;
        }
        if (mode == Mode::pass)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.applyGain (c, 0, n, passGain);
            return;
        }
        const bool hasInput = getTotalNumInputChannels() > 0;
        for (int i = 0; i < n; ++i)
        {
            const float in = hasInput && buffer.getNumChannels() > 1 ? buffer.getSample (1, i) : 0.0f;
            buffer.setSample (0, i, static_cast<float> (start + i));
            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, level->get() + in * passGain);
        }
    }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return flexible ||
               (layouts.getMainInputChannels() == madeInputs && layouts.getMainOutputChannels() == madeOutputs);
    }
    bool canApplyBusesLayout (const BusesLayout& layouts) const override
    {
        ++log->layoutChanges;
        return isBusesLayoutSupported (layouts);
    }
    void getStateInformation (juce::MemoryBlock& block) override
    {
        const auto text = "level=" + juce::String (level->get(), 6);
        block.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    void setStateInformation (const void* data, int size) override
    {
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (data), size);
        if (text.startsWith ("level="))
            *level = text.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
    }

    juce::AudioParameterFloat* level = nullptr;

private:
    ProbeLog* log;
    Mode mode;
    float passGain;
    bool flexible;
    int madeInputs, madeOutputs;
};

inline std::vector<std::unique_ptr<juce::AudioProcessor>> probes (ProbeLog& log, int count, int inputs = 0,
                                                                  int outputs = 2)
{
    std::vector<std::unique_ptr<juce::AudioProcessor>> list;
    for (int i = 0; i < count; ++i)
        list.push_back (std::make_unique<Probe> (&log, inputs, outputs));
    return list;
}

// Writes a float WAV holding the given channels.
inline juce::File writeTestWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    Engine::writeFloatWav (file, audio, audio.getNumSamples(), rate);
    return file;
}

} // namespace lab::test
