// Cost of the telemetry trace's recording path (what the audio thread pays)
// and of writing a full trace at the end of a pass.
#include "telemetry/Performance.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using lab::telemetry::TestTrace;

// Fixed iteration counts keep every benchmark on the store path of one shared
// trace: 2^18 + 4 x 2^18 span records plus 3 x 2^18 scope records fit in 2^22
// slots (about 235 MB, where an open-ended count needed gigabytes).
constexpr benchmark::IterationCount recordIterations = 1 << 18;

std::shared_ptr<TestTrace> sharedTrace()
{
    static auto trace = std::make_shared<TestTrace> (size_t (1) << 22, 1);
    return trace;
}

void recordSpan (benchmark::State& state)
{
    auto trace = sharedTrace();

    for (auto _ : state)
    {
        const auto start = lab::telemetry::steadyMicros();
        trace->record ("plugin_process", lab::telemetry::Span, start, 0, lab::performance::currentThreadId(), 0, 1);
    }
}
BENCHMARK (recordSpan)->Iterations (recordIterations)->Threads (1)->Threads (4);

void recordWhenFull (benchmark::State& state)
{
    TestTrace trace (1, 1);

    for (auto _ : state)
        trace.record ("plugin_process", lab::telemetry::Span, 0, 0, 1, 0, 0);
}
BENCHMARK (recordWhenFull);

void scopeOpenClose (benchmark::State& state)
{
    auto trace = sharedTrace();

    for (auto _ : state)
        lab::telemetry::Scope scope (trace, "controller_timer");

    // Should stay 0: a drop would mean the figures above measured the drop path.
    const auto claimed = trace->eventCount.load();
    state.counters["dropped"] =
        static_cast<double> (claimed > trace->eventCapacity ? claimed - trace->eventCapacity : 0);
}
BENCHMARK (scopeOpenClose)->Iterations (recordIterations);

void finishFullTrace (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("kelp-bench-trace-" + juce::Uuid().toString());

    for (auto _ : state)
    {
        state.PauseTiming();
        auto trace = std::make_shared<TestTrace>();

        for (size_t i = 0; i < trace->eventCapacity; ++i)
            trace->span ("offline_block", trace->originUs + static_cast<int64_t> (i),
                         trace->originUs + static_cast<int64_t> (i) + 5, 256);

        state.ResumeTiming();
        benchmark::DoNotOptimize (trace->finish (folder));
    }

    folder.deleteRecursively();
}
BENCHMARK (finishFullTrace)->Unit (benchmark::kMillisecond);

// One resource sample of this process with a dozen extra threads parked.
void resourceSample (benchmark::State& state)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> parked;
    for (int i = 0; i < 12; ++i)
        parked.emplace_back (
            [&stop]
            {
                while (!stop.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
            });
    for (auto _ : state)
        benchmark::DoNotOptimize (lab::performance::captureSample());
    stop = true;
    for (auto& t : parked)
        t.join();
}
BENCHMARK (resourceSample)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
