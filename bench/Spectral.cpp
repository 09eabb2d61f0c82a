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
#include "analysis/FrequencyTile.h"
#include "analysis/SourceSummary.h"
#include "analysis/Spectrogram.h"
#include "analysis/SpectrogramTile.h"
#include "analysis/StereoTiles.h"
#include "analysis/WorkerTeam.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include <sched.h>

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

// Long captures: 65 s and 330 s of 48 kHz stereo. "1 thread" pins the
// calling thread (and so the team threads it starts) to one CPU; "4" leaves
// the team its four CPUs.
const juce::AudioBuffer<float>& longCapture (int seconds)
{
    static std::map<int, juce::AudioBuffer<float>> made;
    auto found = made.find (seconds);
    if (found == made.end())
        found = made.emplace (seconds, music (2, 48000 * seconds, 48000.0)).first;
    return found->second;
}

struct CpuLimit final
{
    explicit CpuLimit (int cpus)
    {
        sched_getaffinity (0, sizeof (saved), &saved);
        if (cpus != 1)
            return;
        cpu_set_t one;
        CPU_ZERO (&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET (c, &saved))
            {
                CPU_SET (c, &one);
                break;
            }
        sched_setaffinity (0, sizeof (one), &one);
    }
    ~CpuLimit() { sched_setaffinity (0, sizeof (saved), &saved); }
    cpu_set_t saved;
};

void longSpectrogram (benchmark::State& state)
{
    const auto& capture = longCapture (static_cast<int> (state.range (0)));
    const CpuLimit limit (static_cast<int> (state.range (1)));
    for (auto _ : state)
        benchmark::DoNotOptimize (
            lab::mobile_analysis::makeSpectrogram (capture, 48000.0, lab::mobile_analysis::SpectrogramMode::Adaptive)
                .topDb);
}
BENCHMARK (longSpectrogram)
    ->Args ({65, 1})
    ->Args ({65, 4})
    ->Args ({330, 1})
    ->Args ({330, 4})
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations (1);

void longSheet (benchmark::State& state)
{
    const auto& capture = longCapture (static_cast<int> (state.range (0)));
    const CpuLimit limit (static_cast<int> (state.range (1)));
    const auto svg = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-bench-long.svg");
    lab::midi::Timeline none;
    for (auto _ : state)
        lab::writeMobileAnalysisSVG (svg, capture, 48000.0, &none, nullptr);
}
BENCHMARK (longSheet)
    ->Args ({65, 1})
    ->Args ({65, 4})
    ->Args ({330, 1})
    ->Args ({330, 4})
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations (1);

// The tool a user would otherwise reach for, on the same capture as a WAV file.
void soxSpectrogram (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const auto wav = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("kelp-bench-long-" + juce::String (seconds) + ".wav");
    const auto& capture = longCapture (seconds);
    lab::Engine::writeFloatWav (wav, capture, capture.getNumSamples(), 48000.0);
    const auto command = "sox '" + wav.getFullPathName() + "' -n spectrogram -x 2048 -Y 513 -o '" +
                         wav.withFileExtension ("png").getFullPathName() + "'";
    for (auto _ : state)
        benchmark::DoNotOptimize (std::system (command.toRawUTF8()));
}
BENCHMARK (soxSpectrogram)->Arg (65)->Arg (330)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);

// Whole-range tiles of the 60 s file (decoded copy) beside one plain read of
// the same file in 32,768-frame chunks, and the cancel latency of a detail tile.
struct SixtySeconds
{
    juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-bench-tile.wav");
    juce::AudioFormatManager formats;
    lab::evidence::SourceSummary summary;
    static constexpr std::int64_t frames = 48000 * 60;

    SixtySeconds()
    {
        formats.registerBasicFormats();
        if (!file.existsAsFile())
        {
            const auto b = music (2, static_cast<int> (frames), 48000.0);
            lab::Engine::writeFloatWav (file, b, b.getNumSamples(), 48000.0);
        }
        summary = lab::evidence::scanAudioSummary (formats, file, {}, {});
    }
};

SixtySeconds& sixty()
{
    static SixtySeconds s;
    return s;
}

void readOnce60s (benchmark::State& state)
{
    auto& s = sixty();
    juce::AudioBuffer<float> chunk (2, 32768);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (s.formats.createReaderFor (s.file));
        for (std::int64_t p = 0; p < s.frames; p += 32768)
            reader->read (&chunk, 0, static_cast<int> (std::min<std::int64_t> (32768, s.frames - p)), p, true, true);
        benchmark::DoNotOptimize (chunk.getSample (0, 0));
    }
}
BENCHMARK (readOnce60s)->Unit (benchmark::kMillisecond)->UseRealTime();

void wholeRangeTile (benchmark::State& state)
{
    auto& s = sixty();
    auto bank = std::make_shared<lab::mobile_analysis::detail::FftBank> (4);
    const int kind = static_cast<int> (state.range (0));
    for (auto _ : state)
    {
        bool valid = false;
        if (kind <= 1)
        {
            lab::evidence::SpectrogramRenderOptions options;
            options.preview = kind == 0;
            options.fftBank = bank.get();
            valid = lab::evidence::renderSpectrogramWindow (s.formats, s.file, s.summary, 0, s.frames, 0, 30000, 1280,
                                                            512, false, {}, options)
                        .valid;
        }
        else if (kind <= 3)
            valid = lab::evidence::renderFrequencyWindow (s.formats, s.file, s.summary, 0, s.frames, 20, 24000, true,
                                                          kind == 2 ? 13 : 16, {}, bank.get())
                        .valid;
        else if (kind == 4)
            valid = lab::evidence::renderStereoWindow (s.formats, s.file, s.summary, -1, 1, -1, 1, 0, s.frames, 512, {})
                        .valid;
        else
            valid = lab::evidence::renderMidSideWindow (s.formats, s.file, s.summary, 0, s.frames, 1280, {}).valid;
        benchmark::DoNotOptimize (valid);
    }
}
// 0 spectrogram preview, 1 detail, 2 frequency order 13, 3 order 16, 4 stereo, 5 mid/side
BENCHMARK (wholeRangeTile)->DenseRange (0, 5)->Unit (benchmark::kMillisecond)->UseRealTime();

void cancelLatency (benchmark::State& state)
{
    auto& s = sixty();
    for (auto _ : state)
    {
        std::atomic<bool> cancelled{false};
        std::thread render (
            [&]
            {
                lab::evidence::SpectrogramRenderOptions options;
                benchmark::DoNotOptimize (lab::evidence::renderSpectrogramWindow (
                                              s.formats, s.file, s.summary, 0, s.frames, 0, 30000, 1280, 512, false,
                                              [&] { return cancelled.load(); }, options)
                                              .valid);
            });
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        const auto t0 = std::chrono::steady_clock::now();
        cancelled = true;
        render.join();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK (cancelLatency)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

} // namespace

BENCHMARK_MAIN();
