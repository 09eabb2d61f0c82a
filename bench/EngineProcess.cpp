// Cost of one offline processing call of the engine: sub-block splitting, input fill, MIDI
// delivery, the instances (built-in synths), mixing and capture; and whole passes of the engine
// against a bare processBlock loop.
#include "engine/Engine.h"
#include "engine/Json.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{

// The folder is made on the first call and the same path is returned afterwards, so the benchmarks
// in this program share one directory under the system's temporary folder.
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

// Builds an engine ready for its first process call: 60 s of the built-in synth without tail or
// telemetry, where only the instance count and the block size vary.
std::unique_ptr<lab::Engine> makePass (int instances, int block)
{
    auto manifest = juce::JSON::parse (R"({"duration": 60, "tail": 0, "target": "builtin:synth",
        "source": {"kind": "factory", "factory": "polyphony"}, "telemetry": {"enabled": false}})");
    lab::put (manifest, "instances", instances);
    lab::put (manifest, "block_size", block);
    auto engine = std::make_unique<lab::Engine> (manifest, benchFolder(), nullptr);
    // The engine's own sampleRate and blockSize are read after validate and handed to configure,
    // so the manifest remains the one place where the block size is chosen.
    engine->validate();
    engine->configure (engine->sampleRate, engine->blockSize, {}, false, false);
    return engine;
}

// Each iteration times a single process call, so the reported time is the cost per block, not per
// pass.
void engineProcessCall (benchmark::State& state)
{
    const int instances = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    auto engine = makePass (instances, block);
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        // A pass is finite while the iteration count is not. At 48 kHz, 60 s is 2,880,000 frames,
        // or about 704 calls of 4096 frames. A finished engine is replaced with the clock paused,
        // so that neither the setup nor calls after the end are measured.
        if (engine->done.load())
        {
            state.PauseTiming();
            engine = makePass (instances, block);
            state.ResumeTiming();
        }
        engine->process (nullptr, 0, nullptr, 0, block);
    }
    // Items are frames, counted once whatever the number of instances.
    state.SetItemsProcessed (state.iterations() * block);
}

// The pairs are instances and block size: the first three vary the instances at 256 frames, the
// last two the block with one instance.
BENCHMARK (engineProcessCall)->Args ({1, 256})->Args ({4, 256})->Args ({16, 256})->Args ({1, 16})->Args ({1, 4096});

// A whole pass through the engine against a bare loop that calls the same processors' processBlock
// on preallocated buffers with the same block size: the engine's own overhead as a ratio.
constexpr double passSeconds = 5.0;
// The manifest, the preallocated buffers and the step of renderBare share this value; the
// comparison holds only while both sides use the same block.
constexpr int passBlock = 256;

// Six seconds of noise, longer than the 5 s pass so that renderBare can copy every block from it.
// The fixed seed gives the same samples, from -0.25 up to 0.25, in each run.
const juce::File& sourceFile()
{
    static const auto file = []
    {
        auto f = benchFolder().getChildFile ("noise.wav");
        // juce::FileOutputStream appends to an existing file, so a file left by an earlier run has
        // to go first.
        f.deleteFile();
        juce::AudioBuffer<float> noise (2, 48000 * 6);
        juce::Random random (7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
        juce::WavAudioFormat wav;
        // The writer owns the stream and is destroyed when the lambda ends, which completes the
        // file before any caller receives its path.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (f), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
        return f;
    }();
    return file;
}

std::unique_ptr<lab::Engine> makeComparedPass (bool synth, int instances)
{
    auto manifest = juce::JSON::parse (R"({"tail": 0, "telemetry": {"enabled": false}})");
    lab::put (manifest, "duration", passSeconds);
    lab::put (manifest, "block_size", passBlock);
    lab::put (manifest, "instances", instances);
    auto source = lab::makeObject();
    if (synth)
    {
        lab::put (manifest, "target", "builtin:synth");
        lab::put (source, "kind", "factory");
        lab::put (source, "factory", "polyphony");
    }
    else
    {
        lab::put (manifest, "target", "builtin:gain");
        lab::put (source, "kind", "audio_file");
        lab::put (source, "path", sourceFile().getFullPathName());
    }
    lab::put (manifest, "source", source);
    auto engine = std::make_unique<lab::Engine> (manifest, benchFolder(), nullptr);
    engine->validate();
    engine->configure (engine->sampleRate, engine->blockSize, {}, false, false);
    return engine;
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// The same frames, source audio and MIDI straight into each processor.
void renderBare (lab::Engine& engine, std::vector<juce::AudioBuffer<float>>& buffers,
                 std::vector<juce::MidiBuffer>& midi)
{
    const auto total = engine.totalFrames;
    const auto& source = engine.sourceAudio;
    // Index of the first event not yet delivered. It only moves forward, which relies on
    // midiEvents being in sample order.
    size_t nextEvent = 0;
    for (std::int64_t at = 0; at < total; at += passBlock)
    {
        const int n = static_cast<int> (std::min<std::int64_t> (passBlock, total - at));
        const auto end = at + n;
        size_t last = nextEvent;
        // The final block also takes every remaining event, including those at or after the last
        // frame.
        while (last < engine.midiEvents.size() && (engine.midiEvents[last].sample < end || end >= total))
            ++last;
        for (size_t k = 0; k < engine.instances.size(); ++k)
        {
            auto& buffer = buffers[k];
            // Shrinks for a short last block without reallocating: 240,000 frames at 48 kHz leave
            // 128 after 937 full blocks.
            buffer.setSize (buffer.getNumChannels(), n, false, false, true);
            // The processor works in place, so the previous output must be overwritten with source
            // audio or silence before each call.
            if (source.getNumChannels() >= 2)
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, source, c, static_cast<int> (at), n);
            else
                buffer.clear();
            midi[k].clear();
            // Positions are relative to the block and capped at its last frame: with at = 239,872
            // and n = 128, an event at sample 240,000 lands on 127.
            for (size_t e = nextEvent; e < last; ++e)
                midi[k].addEvent (engine.midiEvents[e].message,
                                  static_cast<int> (std::min<std::int64_t> (engine.midiEvents[e].sample - at, n - 1)));
            engine.instances[k].processor->processBlock (buffer, midi[k]);
        }
        nextEvent = last;
    }
}

void engineVersusBareLoop (benchmark::State& state)
{
    const bool synth = state.range (0) != 0;
    const int instances = static_cast<int> (state.range (1));
    const juce::ScopedNoDenormals noDenormals;
    double engineSeconds = 0.0, bareSeconds = 0.0, audioSeconds = 0.0;
    int round = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = makeComparedPass (synth, instances);
        std::vector<juce::AudioBuffer<float>> buffers;
        std::vector<juce::MidiBuffer> midi (engine->instances.size());
        for (auto& instance : engine->instances)
            buffers.emplace_back (instance.buffer.getNumChannels(), passBlock);
        // Reserves room for all events up front, so that adding them does not allocate inside the
        // timed bare render.
        for (auto& m : midi)
            m.ensureSize (engine->midiEvents.size() * 16 + 1024);
        state.ResumeTiming();

        // The two renders take turns going first, so that neither always meets the
        // processors and caches as the other left them.
        auto engineRun = [&]
        {
            const auto start = std::chrono::steady_clock::now();
            while (!engine->done.load())
                engine->process (nullptr, 0, nullptr, 0, passBlock);
            // Each render keeps its own clock; the benchmark's own time covers both together, so
            // the comparison is read from the counters.
            engineSeconds += secondsSince (start);
        };
        auto bareRun = [&]
        {
            const auto start = std::chrono::steady_clock::now();
            renderBare (*engine, buffers, midi);
            bareSeconds += secondsSince (start);
        };
        if (round++ % 2 == 0)
            engineRun(), bareRun();
        else
            bareRun(), engineRun();

        // Added once per round, because both renders cover the same frames.
        audioSeconds += static_cast<double> (engine->totalFrames) / engine->sampleRate;
    }

    // With 30 s of audio in total, 0.3 s of engine time gives 100 here; an engine_over_bare of 1.1
    // means the engine took 10% longer than the bare loop.
    state.counters["engine_x_realtime"] = audioSeconds / engineSeconds;
    state.counters["bare_x_realtime"] = audioSeconds / bareSeconds;
    state.counters["engine_over_bare"] = engineSeconds / bareSeconds;
}

BENCHMARK (engineVersusBareLoop)
    ->ArgNames ({"synth", "instances"})
    ->Args ({0, 1})
    ->Args ({0, 16})
    ->Args ({1, 1})
    ->Args ({1, 16})
    ->Unit (benchmark::kMillisecond)
    ->Iterations (6);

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
