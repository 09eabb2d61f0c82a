// Cost of one offline processing call of the engine: sub-block splitting, input fill, MIDI
// delivery, the instances (built-in synths), mixing and capture.
#include "engine/Engine.h"
#include "engine/Json.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

const juce::File& benchFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-bench-engine");
        f.createDirectory();
        return f;
    }();
    return folder;
}

std::unique_ptr<lab::Engine> makePass (int instances, int block)
{
    auto manifest = juce::JSON::parse (R"({"duration": 60, "tail": 0, "target": "builtin:synth",
        "source": {"kind": "factory", "factory": "polyphony"}, "telemetry": {"enabled": false}})");
    lab::put (manifest, "instances", instances);
    lab::put (manifest, "block_size", block);
    auto engine = std::make_unique<lab::Engine> (manifest, benchFolder(), nullptr);
    engine->validate();
    engine->configure (engine->sampleRate, engine->blockSize, {}, false, false);
    return engine;
}

void engineProcessCall (benchmark::State& state)
{
    const int instances = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    auto engine = makePass (instances, block);
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        if (engine->done.load())
        {
            state.PauseTiming();
            engine = makePass (instances, block);
            state.ResumeTiming();
        }
        engine->process (nullptr, 0, nullptr, 0, block);
    }
    state.SetItemsProcessed (state.iterations() * block);
}

BENCHMARK (engineProcessCall)->Args ({1, 256})->Args ({4, 256})->Args ({16, 256})->Args ({1, 16})->Args ({1, 4096});

} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce; // the engine is set up on the message thread
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
