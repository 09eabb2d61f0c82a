// Spectral rendering costs. References measured in the same run:
// - the FFT: juce::dsp::FFT (which must be FFTW's engine) against FFTW called
//   directly with the same plan flags; a ratio near 1 means no slow engine;
// - the fork-join team: the frequency spectrum on four workers against the
//   same work on the calling thread alone;
// - the analysis sheet of 65 s and 330 s captures on 1 and 4 threads against
//   its FFT-only lower bound (the same transforms, FFTW alone) and sox;
// - the spectrogram tile: the cost follows the tile size, not the range
//   length, so a 60 s range costs about what a 1 s range costs;
// - whole-range tiles of a decoded and of a streamed file against one read of
//   the same file, and the cancel latency.
// After the run the comparisons are printed as tables.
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
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <time.h>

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

// ---------------------------------------------------------------------------
// Long captures: 65 s and 330 s of 48 kHz stereo. "1 thread" pins the calling
// thread (and so the team threads it starts) to one CPU; "4" leaves the team
// its four CPUs. Every figure of this part is also collected for the tables
// printed after the run, so that one run shows each comparison side by side.

std::map<std::string, double>& figures()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

std::string figureKey (const char* what, std::int64_t a, std::int64_t b = -1)
{
    return std::string (what) + "/" + std::to_string (a) + (b >= 0 ? "/" + std::to_string (b) : std::string());
}

double secondsSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of the whole process (every thread). On one pinned CPU this is
// the run's time without the other programs that share that CPU.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
}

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

// FFT census. The benchmark is linked with --wrap for FFTW's real-input plan
// and execute calls (juce::dsp::FFT's FFTW engine goes through them), so a run
// of the sheet with counting on tells how many transforms of each length it
// performs: the counts come from the code that runs, not from a formula kept
// beside it.
std::atomic<bool> countingTransforms{false};
std::mutex censusMutex;
std::map<void*, int> planLengths;   // plan -> transform length
std::map<int, std::int64_t> census; // transform length -> transforms while counting

} // namespace

extern "C"
{
    fftwf_plan __real_fftwf_plan_dft_r2c_1d (int n, float* in, fftwf_complex* out, unsigned flags);
    void __real_fftwf_execute_dft_r2c (const fftwf_plan plan, float* in, fftwf_complex* out);

    fftwf_plan __wrap_fftwf_plan_dft_r2c_1d (int n, float* in, fftwf_complex* out, unsigned flags)
    {
        auto plan = __real_fftwf_plan_dft_r2c_1d (n, in, out, flags);
        const std::lock_guard<std::mutex> lock (censusMutex);
        planLengths[static_cast<void*> (plan)] = n;
        return plan;
    }

    void __wrap_fftwf_execute_dft_r2c (const fftwf_plan plan, float* in, fftwf_complex* out)
    {
        if (countingTransforms.load (std::memory_order_relaxed))
        {
            const std::lock_guard<std::mutex> lock (censusMutex);
            ++census[planLengths[static_cast<void*> (plan)]];
        }
        __real_fftwf_execute_dft_r2c (plan, in, out);
    }
}

namespace
{

using Census = std::map<int, std::int64_t>;

template <typename Work> Census countTransforms (Work&& work)
{
    {
        const std::lock_guard<std::mutex> lock (censusMutex);
        census.clear();
    }
    countingTransforms = true;
    work();
    countingTransforms = false;
    const std::lock_guard<std::mutex> lock (censusMutex);
    return census;
}

const juce::File& benchFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-bench-spectral");
        f.createDirectory();
        return f;
    }();
    return folder;
}

void writeSheet (const juce::AudioBuffer<float>& capture)
{
    static const lab::midi::Timeline none;
    lab::writeMobileAnalysisSVG (benchFolder().getChildFile ("long.svg"), capture, 48000.0, &none, nullptr);
}

// The transforms of the whole sheet of a long capture, counted once per length.
const Census& sheetCensus (int seconds)
{
    static std::map<int, Census> counted;
    auto found = counted.find (seconds);
    if (found == counted.end())
    {
        const auto& capture = longCapture (seconds);
        found = counted.emplace (seconds, countTransforms ([&] { writeSheet (capture); })).first;
        const auto spectrogramOnly = countTransforms (
            [&]
            {
                benchmark::DoNotOptimize (lab::mobile_analysis::makeSpectrogram (
                                              capture, 48000.0, lab::mobile_analysis::SpectrogramMode::Adaptive)
                                              .topDb);
            });
        std::printf ("FFT census of the sheet of %d s (48 kHz stereo): length, transforms (of them spectrogram)\n",
                     seconds);
        std::int64_t total = 0;
        for (const auto& [length, count] : found->second)
        {
            const auto s = spectrogramOnly.find (length);
            std::printf ("  %6d  %9lld  (%lld)\n", length, static_cast<long long> (count),
                         static_cast<long long> (s == spectrogramOnly.end() ? 0 : s->second));
            total += count;
        }
        std::printf ("  total   %9lld\n", static_cast<long long> (total));
    }
    return found->second;
}

// The 65 s and 330 s captures, each on one and on four threads, timed once.
void longCaptureCases (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({"seconds", "threads"})
        ->Args ({65, 1})
        ->Args ({65, 4})
        ->Args ({330, 1})
        ->Args ({330, 4})
        ->Unit (benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations (1);
}

// Times work on the long capture of state's arguments (seconds, threads), wall and process CPU, and
// files both figures under name for the summary table.
template <typename Work>
void timeOnLongCapture (benchmark::State& state, const char* name, Work&& work)
{
    const auto& capture = longCapture (static_cast<int> (state.range (0)));
    const CpuLimit limit (static_cast<int> (state.range (1)));
    double total = 0.0, cpu = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = processCpuSeconds();
        work (capture);
        total += secondsSince (t0);
        cpu += processCpuSeconds() - c0;
    }
    const auto runs = static_cast<double> (state.iterations());
    figures()[figureKey (name, state.range (0), state.range (1))] = total / runs;
    figures()[figureKey ((std::string (name) + "-cpu").c_str(), state.range (0), state.range (1))] = cpu / runs;
    state.counters["process_cpu_s"] = cpu / runs;
}

void longSpectrogram (benchmark::State& state)
{
    timeOnLongCapture (state, "spectrogram",
                       [] (const juce::AudioBuffer<float>& capture)
                       {
                           benchmark::DoNotOptimize (
                               lab::mobile_analysis::makeSpectrogram (capture, 48000.0,
                                                                      lab::mobile_analysis::SpectrogramMode::Adaptive)
                                   .topDb);
                       });
}
BENCHMARK (longSpectrogram)->Apply (longCaptureCases);

void longSheet (benchmark::State& state)
{
    timeOnLongCapture (state, "sheet", [] (const juce::AudioBuffer<float>& capture) { writeSheet (capture); });
}
BENCHMARK (longSheet)->Apply (longCaptureCases);

// The lower bound of the sheet: the same number of transforms of the same
// lengths, FFTW alone (same plan flags and in-place layout as juce::dsp::FFT's
// FFTW engine), on one thread or shared out over four. Each transform first
// restores its input, which stays in cache: no windowing, no reading of the capture.
void fftOnlyBound (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const int threads = static_cast<int> (state.range (1));
    const auto& counts = sheetCensus (seconds);
    const auto& capture = longCapture (seconds);

    std::map<int, fftwf_plan> plans;
    for (const auto& entry : counts)
    {
        std::vector<float> scratch (static_cast<size_t> (entry.first + 2));
        plans[entry.first] = __real_fftwf_plan_dft_r2c_1d (entry.first, scratch.data(),
                                                           reinterpret_cast<fftwf_complex*> (scratch.data()),
                                                           FFTW_UNALIGNED | FFTW_ESTIMATE);
    }

    auto share = [&] (int part)
    {
        std::vector<float> input, buffer;
        for (const auto& [length, count] : counts)
        {
            const auto n = static_cast<size_t> (length);
            input.assign (capture.getReadPointer (0), capture.getReadPointer (0) + std::min<size_t> (n, 48000 * 60));
            input.resize (n, 0.0f);
            buffer.resize (n + 2);
            auto* out = reinterpret_cast<fftwf_complex*> (buffer.data());
            const auto plan = plans[length];
            for (std::int64_t i = count * part / threads; i < count * (part + 1) / threads; ++i)
            {
                std::copy (input.begin(), input.end(), buffer.begin());
                __real_fftwf_execute_dft_r2c (plan, buffer.data(), out);
            }
            benchmark::DoNotOptimize (buffer[1]);
        }
    };

    const CpuLimit limit (threads);
    double total = 0.0, cpu = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = processCpuSeconds();
        std::vector<std::thread> helpers;
        for (int part = 1; part < threads; ++part)
            helpers.emplace_back (share, part);
        share (0);
        for (auto& t : helpers)
            t.join();
        total += secondsSince (t0);
        cpu += processCpuSeconds() - c0;
    }
    const auto runs = static_cast<double> (state.iterations());
    figures()[figureKey ("fft-bound", seconds, threads)] = total / runs;
    figures()[figureKey ("fft-bound-cpu", seconds, threads)] = cpu / runs;
    state.counters["process_cpu_s"] = cpu / runs;

    std::int64_t transforms = 0;
    for (const auto& entry : counts)
        transforms += entry.second;
    state.counters["transforms"] = static_cast<double> (transforms);
    for (auto& entry : plans)
        fftwf_destroy_plan (entry.second);
}
BENCHMARK (fftOnlyBound)->Apply (longCaptureCases);

// The tool a user would otherwise reach for, on the same capture as a WAV file.
void soxSpectrogram (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const auto wav = benchFolder().getChildFile ("long-" + juce::String (seconds) + ".wav");
    const auto& capture = longCapture (seconds);
    lab::Engine::writeFloatWav (wav, capture, capture.getNumSamples(), 48000.0);
    const auto command = "sox '" + wav.getFullPathName() + "' -n spectrogram -x 2048 -Y 513 -o '" +
                         wav.withFileExtension ("png").getFullPathName() + "'";
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const int status = std::system (command.toRawUTF8());
        total += secondsSince (t0);
        if (status != 0)
            state.SkipWithError ("sox failed");
    }
    figures()[figureKey ("sox", seconds)] = total / static_cast<double> (state.iterations());
}
BENCHMARK (soxSpectrogram)
    ->ArgNames ({"seconds"})
    ->Arg (65)
    ->Arg (330)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations (1);

// ---------------------------------------------------------------------------
// Whole-range tiles of a 60 s 48 kHz file (held decoded by its summary) and of
// a 32,000,000-frame 96 kHz stereo file (beyond the decoded limit: streamed),
// each beside one plain read of the same file in 32,768-frame chunks, and the
// cancel latency of a detail tile.
struct TileFile
{
    juce::File file;
    double rate = 48000.0;
    std::int64_t frames = 0;
    juce::AudioFormatManager formats;
    lab::evidence::SourceSummary summary;

    TileFile (const char* name, double sampleRate, std::int64_t frameCount)
        : file (benchFolder().getChildFile (name)), rate (sampleRate), frames (frameCount)
    {
        formats.registerBasicFormats();
        const auto expectedBytes = frames * 2 * 4;
        if (!file.existsAsFile() || file.getSize() < expectedBytes || file.getSize() > expectedBytes + 4096)
        {
            const auto b = music (2, static_cast<int> (frames), rate);
            lab::Engine::writeFloatWav (file, b, b.getNumSamples(), rate);
        }
        summary = lab::evidence::scanAudioSummary (formats, file, {}, {});
    }
};

TileFile& tileFile (int which)
{
    static TileFile decoded ("tile-60s-48k.wav", 48000.0, 48000 * 60);
    if (which == 0)
        return decoded;
    static TileFile streamed ("tile-32M-96k.wav", 96000.0, 32000000);
    return streamed;
}

// A detail tile of the 60 s recording over a 1 s and over the whole range.
void detailTile (benchmark::State& state)
{
    auto& s = tileFile (0);
    const std::int64_t count = state.range (0) * 48000;
    auto bank = std::make_shared<lab::mobile_analysis::detail::FftBank> (4);
    lab::evidence::SpectrogramRenderOptions options;
    options.fftBank = bank.get();
    for (auto _ : state)
        benchmark::DoNotOptimize (lab::evidence::renderSpectrogramWindow (s.formats, s.file, s.summary, 0, count, 0,
                                                                          30000, 1280, 512, false, {}, options)
                                      .valid);
}
BENCHMARK (detailTile)->Arg (1)->Arg (60)->Unit (benchmark::kMillisecond)->UseRealTime();

void readOnce (benchmark::State& state)
{
    auto& s = tileFile (static_cast<int> (state.range (0)));
    juce::AudioBuffer<float> chunk (2, 32768);
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<juce::AudioFormatReader> reader (s.formats.createReaderFor (s.file));
        for (std::int64_t p = 0; p < s.frames; p += 32768)
            reader->read (&chunk, 0, static_cast<int> (std::min<std::int64_t> (32768, s.frames - p)), p, true, true);
        benchmark::DoNotOptimize (chunk.getSample (0, 0));
        total += secondsSince (t0);
    }
    state.counters["decoded"] = s.summary.decoded != nullptr ? 1 : 0;
    figures()[figureKey ("read", state.range (0))] = total / static_cast<double> (state.iterations());
}
BENCHMARK (readOnce)->ArgNames ({"file"})->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

constexpr const char* tileNames[] = {
    "spectrogram preview", "spectrogram detail", "frequency order 13", "frequency order 16", "stereo", "mid/side"};

void wholeRangeTile (benchmark::State& state)
{
    auto& s = tileFile (static_cast<int> (state.range (0)));
    const int kind = static_cast<int> (state.range (1));
    auto bank = std::make_shared<lab::mobile_analysis::detail::FftBank> (4);
    bool valid = true;
    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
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
        total += secondsSince (t0);
        benchmark::DoNotOptimize (valid);
    }
    if (!valid)
        state.SkipWithError ("invalid tile");
    figures()[figureKey ("tile", state.range (0), kind)] = total / static_cast<double> (state.iterations());
}
// file 0: 60 s 48 kHz decoded, 1: 32,000,000 frames 96 kHz streamed;
// kind: 0 spectrogram preview, 1 detail, 2 frequency order 13, 3 order 16, 4 stereo, 5 mid/side
BENCHMARK (wholeRangeTile)
    ->ArgNames ({"file", "kind"})
    ->ArgsProduct ({{0, 1}, {0, 1, 2, 3, 4, 5}})
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

void cancelLatency (benchmark::State& state)
{
    auto& s = tileFile (static_cast<int> (state.range (0)));
    double worst = 0.0;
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
        const double latency = secondsSince (t0);
        worst = std::max (worst, latency);
        state.SetIterationTime (latency);
    }
    state.counters["worst_ms"] = worst * 1000.0;
    figures()[figureKey ("cancel-worst", state.range (0))] = worst;
}
BENCHMARK (cancelLatency)
    ->ArgNames ({"file"})
    ->Arg (0)
    ->Arg (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (10);

// The tables of the run, from the figures the benchmarks above collected.
void printTables()
{
    const auto& f = figures();
    auto at = [&] (const std::string& key) -> double
    {
        const auto found = f.find (key);
        return found == f.end() ? 0.0 : found->second;
    };
    auto ratio = [] (double a, double b) { return b > 0.0 ? a / b : 0.0; };

    if (f.count (figureKey ("sheet", 65, 4)) != 0 || f.count (figureKey ("sheet", 330, 4)) != 0)
    {
        std::printf ("\nAnalysis sheet, 48 kHz stereo (seconds)\n");
        std::printf ("%-8s %9s %9s %9s %9s %9s %9s %9s | %12s %12s %12s\n", "capture", "sheet 1t", "sheet 4t",
                     "spgram 1t", "spgram 4t", "fft 1t", "fft 4t", "sox", "sheet4/fft4", "sheet 1t/4t", "sox/sheet4");
        for (int seconds : {65, 330})
        {
            const double s1 = at (figureKey ("sheet", seconds, 1)), s4 = at (figureKey ("sheet", seconds, 4));
            const double b4 = at (figureKey ("fft-bound", seconds, 4));
            const double sox = at (figureKey ("sox", seconds));
            std::printf ("%-8s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f | %9.2f %s %9.2f %s %12.2f\n",
                         (std::to_string (seconds) + " s").c_str(), s1, s4, at (figureKey ("spectrogram", seconds, 1)),
                         at (figureKey ("spectrogram", seconds, 4)), at (figureKey ("fft-bound", seconds, 1)), b4, sox,
                         ratio (s4, b4), ratio (s4, b4) <= 1.3 ? "met" : "NOT", ratio (s1, s4),
                         ratio (s1, s4) >= 3.0 ? "met" : "NOT", ratio (sox, s4));
        }
        std::printf ("process CPU seconds of the same runs (1 thread: the time on an unshared CPU)\n");
        for (int seconds : {65, 330})
        {
            const double c1 = at (figureKey ("sheet-cpu", seconds, 1)), s4 = at (figureKey ("sheet", seconds, 4));
            std::printf ("%-8s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %9s | %9s     %9.2f %s (cpu 1t / wall 4t)\n",
                         (std::to_string (seconds) + " s").c_str(), c1, at (figureKey ("sheet-cpu", seconds, 4)),
                         at (figureKey ("spectrogram-cpu", seconds, 1)), at (figureKey ("spectrogram-cpu", seconds, 4)),
                         at (figureKey ("fft-bound-cpu", seconds, 1)), at (figureKey ("fft-bound-cpu", seconds, 4)), "",
                         "", ratio (c1, s4), ratio (c1, s4) >= 3.0 ? "met" : "NOT");
        }
        std::printf ("targets: sheet on 4 threads within 1.3x of the FFT-only bound on 4; at least 3x faster on 4 "
                     "threads than on 1\n");
    }

    if (f.count (figureKey ("read", 0)) != 0 || f.count (figureKey ("read", 1)) != 0)
    {
        std::printf ("\nWhole-range tiles (seconds; ratio against one read of the same file)\n");
        for (int which : {0, 1})
        {
            const double read = at (figureKey ("read", which));
            std::printf ("%s: one read %.3f s\n",
                         which == 0 ? "60 s 48 kHz stereo, decoded" : "32,000,000 frames 96 kHz stereo, streamed",
                         read);
            for (int kind = 0; kind < 6; ++kind)
            {
                const double t = at (figureKey ("tile", which, kind));
                const bool singlePass = kind >= 2;
                std::printf ("  %-20s %9.3f  %7.2fx read%s\n", tileNames[kind], t, ratio (t, read),
                             singlePass ? (ratio (t, read) <= 1.5 ? "  (target 1.5x: met)" : "  (target 1.5x: NOT met)")
                                        : "");
            }
            const double cancel = at (figureKey ("cancel-worst", which));
            std::printf ("  cancel, worst of 10 %9.1f ms%s\n", cancel * 1000.0,
                         cancel < 0.05 ? "  (target 50 ms: met)" : "  (target 50 ms: NOT met)");
        }
    }
}

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTables();
    return 0;
}
