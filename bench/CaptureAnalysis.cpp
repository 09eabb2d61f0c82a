// Cost of measuring a capture: the click scan alone (whose window maxima must stay amortised
// constant per frame whatever the context size) and the whole analysis document.
#include "analysis/CaptureAnalysis.h"
#include "analysis/CaptureComparison.h"
#include "analysis/CaptureReading.h"
#include "analysis/DiscontinuityScan.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace
{
juce::AudioBuffer<float> noise (int channels, int frames)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> level (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, level (random));
    return buffer;
}

// One million stereo frames at a given rate: the context grows from 2400 to 38400 frames, the
// cost per frame should not.
void clickScan (benchmark::State& state)
{
    const auto buffer = noise (2, 1000000);
    const double rate = static_cast<double> (state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (lab::captureDiscontinuities (buffer, rate).total);
    state.SetItemsProcessed (state.iterations() * buffer.getNumSamples());
}
BENCHMARK (clickScan)->Arg (48000)->Arg (192000)->Arg (768000)->Unit (benchmark::kMillisecond);

// The same million frames of quiet noise with a spike every N frames: the cost per frame must not
// grow with the number of findings (0, 10, 100 and 1000 per second at 48 kHz).
void clickScanFindings (benchmark::State& state)
{
    auto buffer = noise (2, 1000000);
    buffer.applyGain (0.02f);
    const int every = static_cast<int> (state.range (0));
    for (int i = every / 2; every > 0 && i < buffer.getNumSamples(); i += every)
        buffer.setSample (i % 2, i, 0.9f);
    int64_t found = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (found = lab::captureDiscontinuities (buffer, 48000.0).total);
    state.SetItemsProcessed (state.iterations() * buffer.getNumSamples());
    state.counters["findings"] = static_cast<double> (found);
}
BENCHMARK (clickScanFindings)->Arg (0)->Arg (4800)->Arg (480)->Arg (48)->Unit (benchmark::kMillisecond);

void analyseCapture (benchmark::State& state)
{
    const auto buffer = noise (2, 480000);
    for (auto _ : state)
        benchmark::DoNotOptimize (lab::analyseCapture (buffer, 48000.0));
    state.SetItemsProcessed (state.iterations() * buffer.getNumSamples());
}
BENCHMARK (analyseCapture)->Unit (benchmark::kMillisecond);

// A 10-minute 48 kHz stereo float WAV (and a copy with one changed sample),
// measured beside "sox FILE -n stats" reading the same file.
juce::File tenMinuteWav (bool altered)
{
    const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (altered ? "kelp-bench-10min-b.wav" : "kelp-bench-10min-a.wav");
    if (!f.existsAsFile())
    {
        auto b = noise (2, 48000 * 600);
        if (altered)
            b.setSample (1, 1234567, 0.9f);
        lab::Engine::writeFloatWav (f, b, b.getNumSamples(), 48000.0);
    }
    return f;
}

juce::AudioBuffer<float> readWav (const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
    juce::AudioBuffer<float> b;
    lab::mobile_analysis::readWholeRecording (*reader, b);
    return b;
}

// The same read into a plain buffer, for comparison.
juce::AudioBuffer<float> readWavPlain (const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
    juce::AudioBuffer<float> b (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

void readAndAnalyse10min (benchmark::State& state)
{
    const auto f = tenMinuteWav (false);
    for (auto _ : state)
    {
        const auto b = readWav (f);
        benchmark::DoNotOptimize (lab::analyseCapture (b, 48000.0));
    }
}
BENCHMARK (readAndAnalyse10min)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

void readAndCompare10min (benchmark::State& state)
{
    const auto a = tenMinuteWav (false), b = tenMinuteWav (true);
    for (auto _ : state)
    {
        juce::AudioBuffer<float> residual;
        const auto first = readWav (a), second = readWav (b);
        benchmark::DoNotOptimize (lab::compareCaptures (first, second, 48000.0, residual));
    }
}
BENCHMARK (readAndCompare10min)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

void readOnly10min (benchmark::State& state)
{
    const auto f = tenMinuteWav (false);
    for (auto _ : state)
        benchmark::DoNotOptimize (readWav (f).getNumSamples());
}
BENCHMARK (readOnly10min)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

void soxStats10min (benchmark::State& state)
{
    const auto command = "sox '" + tenMinuteWav (false).getFullPathName() + "' -n stats 2>/dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize (std::system (command.toRawUTF8()));
}
BENCHMARK (soxStats10min)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

// The parts of the two timings above without the reading.
void analyseOnly10min (benchmark::State& state)
{
    const auto b = readWav (tenMinuteWav (false));
    for (auto _ : state)
        benchmark::DoNotOptimize (lab::analyseCapture (b, 48000.0));
}
BENCHMARK (analyseOnly10min)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

void compareOnly10min (benchmark::State& state)
{
    const auto first = readWav (tenMinuteWav (false)), second = readWav (tenMinuteWav (true));
    for (auto _ : state)
    {
        juce::AudioBuffer<float> residual;
        benchmark::DoNotOptimize (lab::compareCaptures (first, second, 48000.0, residual));
    }
}
BENCHMARK (compareOnly10min)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

// The same read into a plain buffer, as JUCE's reader alone does it.
void readOnlyPlain10min (benchmark::State& state)
{
    const auto f = tenMinuteWav (false);
    for (auto _ : state)
        benchmark::DoNotOptimize (readWavPlain (f).getNumSamples());
}
BENCHMARK (readOnlyPlain10min)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
} // namespace

BENCHMARK_MAIN();
