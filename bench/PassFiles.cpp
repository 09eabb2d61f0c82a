// Cost of flushing every evidence file to the disk before it is renamed into place (and its folder
// after): a whole offline pass of the default length (8 s + 1 s tail at 48 kHz, one built-in synth)
// from configuration to result.json, with the atomic writer's flushes and without them, in one run.
// The folder is KELP_BENCH_DIR when set (put it on the disk of interest), else the temporary folder.
#include "engine/AtomicFile.h"
#include "engine/Engine.h"
#include "engine/Json.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
juce::File benchFolder()
{
    const auto chosen = juce::SystemStats::getEnvironmentVariable ("KELP_BENCH_DIR", {});
    auto folder = (juce::File::isAbsolutePath (chosen) ? juce::File (chosen)
                                                       : juce::File::getSpecialLocation (juce::File::tempDirectory))
                      .getChildFile ("kelp-bench-pass-files");
    folder.createDirectory();
    return folder;
}

void fullPass (benchmark::State& state)
{
    const bool flushed = state.range (0) != 0;
    lab::AtomicFile::flushesForBenchmarks = flushed;
    const auto folder = benchFolder();
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        auto manifest = juce::JSON::parse (R"({"target": "builtin:synth", "telemetry": {"enabled": false}})");
        auto engine = std::make_unique<lab::Engine> (manifest, folder, nullptr);
        engine->validate();
        engine->configure (engine->sampleRate, engine->blockSize, {}, false, false);
        while (!engine->done.load())
            engine->process (nullptr, 0, nullptr, 0, engine->blockSize);
        engine->prepareFinish (false);
        benchmark::DoNotOptimize (engine->finish (nullptr, false, false));
    }
    lab::AtomicFile::flushesForBenchmarks = true;
    state.SetLabel (flushed ? "flushed" : "unflushed");
}

// Unflushed first and last, so that a disk growing busier during the run shows as a difference
// between the two unflushed figures.
BENCHMARK (fullPass)->Arg (0)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->MinTime (3.0);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce; // plug-in formats need the message manager
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
