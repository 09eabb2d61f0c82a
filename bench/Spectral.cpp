// Spectral rendering costs. References measured in the same run:
// - the FFT: juce::dsp::FFT (which must be FFTW's engine) against FFTW called
//   directly with the same plan flags; a ratio near 1 means no slow engine;
// - the spectrogram tile: the cost follows the tile size, not the range
//   length, so a 60 s range costs about what a 1 s range costs;
// - the fork-join team: the frequency spectrum on four workers against the
//   same work on the calling thread alone.
#include "analysis/AnalysisSheet.h"
#include "analysis/FftCache.h"
#include "analysis/FrequencySpectrum.h"
#include "analysis/SourceSummary.h"
#include "analysis/Spectrogram.h"
#include "analysis/SpectrogramTile.h"
#include "analysis/WorkerTeam.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>

namespace
{
juce::AudioBuffer<float> music (int channels, int frames, double rate)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i,
                         static_cast<float> (0.4 * std::sin (2 * M_PI * 220.0 * i / rate) +
                                             0.2 * std::sin (2 * M_PI * 3300.0 * i / rate)) +
                             noise (random));
    return b;
}

void juceFft (benchmark::State& state)
{
    const int order = static_cast<int> (state.range (0));
    juce::dsp::FFT fft (order);
    std::vector<float> buffer (static_cast<size_t> (2 << order));
    std::vector<float> input (static_cast<size_t> (1 << order), 0.25f);
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        fft.performRealOnlyForwardTransform (buffer.data(), true);
        benchmark::DoNotOptimize (buffer.data());
    }
}
BENCHMARK (juceFft)->Arg (12)->Arg (13)->Arg (16);

void rawFftw (benchmark::State& state)
{
    const int order = static_cast<int> (state.range (0));
    const int n = 1 << order;
    std::vector<float> buffer (static_cast<size_t> (2 * n));
    std::vector<float> input (static_cast<size_t> (n), 0.25f);
    auto* out = reinterpret_cast<fftwf_complex*> (buffer.data());
    auto plan = fftwf_plan_dft_r2c_1d (n, buffer.data(), out, FFTW_UNALIGNED | FFTW_ESTIMATE);
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        fftwf_execute_dft_r2c (plan, buffer.data(), out);
        benchmark::DoNotOptimize (buffer.data());
    }
    fftwf_destroy_plan (plan);
}
BENCHMARK (rawFftw)->Arg (12)->Arg (13)->Arg (16);

// The analysis sheet's spectrogram and spectrum of a 10 s stereo capture.
void sheetSpectrogram (benchmark::State& state)
{
    const auto capture = music (2, 480000, 48000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (
            lab::mobile_analysis::makeSpectrogram (capture, 48000.0, lab::mobile_analysis::SpectrogramMode::Adaptive)
                .topDb);
}
BENCHMARK (sheetSpectrogram)->Unit (benchmark::kMillisecond)->UseRealTime();

void sheetSpectrum (benchmark::State& state)
{
    const auto capture = music (2, 480000, 48000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (lab::mobile_analysis::makeFrequencySpectrum (capture, 48000.0).topDb);
}
BENCHMARK (sheetSpectrum)->Unit (benchmark::kMillisecond)->UseRealTime();

// The whole sheet of the same capture: its spectral panels above plus the
// waveform, stereo panels, PNG images and the two files.
void sheetWriter (benchmark::State& state)
{
    const auto capture = music (2, 480000, 48000.0);
    const auto svg = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-bench-sheet.svg");
    lab::midi::Timeline none;
    for (auto _ : state)
        lab::writeMobileAnalysisSVG (svg, capture, 48000.0, &none, nullptr);
}
BENCHMARK (sheetWriter)->Unit (benchmark::kMillisecond)->UseRealTime();

// The same peak-hold frames on one or four workers of a team.
void teamFrames (benchmark::State& state)
{
    const int workers = static_cast<int> (state.range (0));
    const int n = 8192, frames = 240;
    const auto capture = music (1, frames * 2048 + n, 48000.0);
    for (auto _ : state)
    {
        lab::mobile_analysis::detail::WorkerTeam team (workers, workers > 1);
        std::vector<lab::mobile_analysis::detail::FftCache> caches (static_cast<size_t> (team.getSize()));
        std::vector<std::vector<float>> buffers (static_cast<size_t> (team.getSize()), std::vector<float> (2 * n));
        team.parallelFor (frames,
                          [&] (int i, int slot)
                          {
                              auto& b = buffers[static_cast<size_t> (slot)];
                              std::copy_n (capture.getReadPointer (0) + i * 2048, n, b.begin());
                              caches[static_cast<size_t> (slot)].get (13).performRealOnlyForwardTransform (b.data(),
                                                                                                           true);
                          });
        benchmark::DoNotOptimize (buffers[0][3]);
    }
}
BENCHMARK (teamFrames)->Arg (1)->Arg (4)->Unit (benchmark::kMillisecond)->UseRealTime();

// A detail tile of a 60 s recording over a 1 s and over the whole range.
void detailTile (benchmark::State& state)
{
    static const auto file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-bench-tile.wav");
        const auto b = music (2, 48000 * 60, 48000.0);
        f.deleteFile();
        juce::WavAudioFormat wav;
        if (auto stream = f.createOutputStream())
            if (auto* writer = wav.createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0))
            {
                stream.release();
                writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
                delete writer;
            }
        return f;
    }();
    static juce::AudioFormatManager formats;
    static bool registered = (formats.registerBasicFormats(), true);
    juce::ignoreUnused (registered);
    static const auto summary = lab::evidence::scanAudioSummary (formats, file, {}, {});

    const std::int64_t count = state.range (0) * 48000;
    auto bank = std::make_shared<lab::mobile_analysis::detail::FftBank> (4);
    lab::evidence::SpectrogramRenderOptions options;
    options.fftBank = bank.get();
    for (auto _ : state)
        benchmark::DoNotOptimize (lab::evidence::renderSpectrogramWindow (formats, file, summary, 0, count, 0, 30000,
                                                                          1280, 512, false, {}, options)
                                      .valid);
}
BENCHMARK (detailTile)->Arg (1)->Arg (60)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
