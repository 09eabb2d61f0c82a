// Cost of the telemetry trace's recording path (what the audio thread pays)
// and of writing a full trace at the end of a pass.
#include "telemetry/Performance.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"

#include <benchmark/benchmark.h>

namespace
{
using lab::telemetry::TestTrace;

// Large enough that no iteration count reaches the drop path.
std::shared_ptr<TestTrace> sharedTrace()
{
    static auto trace = std::make_shared<TestTrace> (size_t (1) << 26, 1);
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
BENCHMARK (recordSpan)->Threads (1)->Threads (4);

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
}
BENCHMARK (scopeOpenClose);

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
} // namespace

BENCHMARK_MAIN();
