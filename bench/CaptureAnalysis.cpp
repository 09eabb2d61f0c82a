// Cost of measuring a capture: the click scan alone (whose window maxima must stay amortised
// constant per frame whatever the context size) and the whole analysis document.
#include "analysis/CaptureAnalysis.h"
#include "analysis/DiscontinuityScan.h"

#include <benchmark/benchmark.h>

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

void analyseCapture (benchmark::State& state)
{
    const auto buffer = noise (2, 480000);
    for (auto _ : state)
        benchmark::DoNotOptimize (lab::analyseCapture (buffer, 48000.0));
    state.SetItemsProcessed (state.iterations() * buffer.getNumSamples());
}
BENCHMARK (analyseCapture)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
