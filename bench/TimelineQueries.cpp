// Cost of the tempo-map queries the processing thread makes for every sub-block and every
// plug-in play-head call, over maps of growing size.
#include "engine/Json.h"
#include "engine/Timeline.h"

#include <benchmark/benchmark.h>

namespace
{
// Points lie two beats apart, tempos cycle through seven values from 60 to 180 bpm, and curves
// alternate; i = 3 gives beat 6, 120 bpm, "step".
lab::Timeline makeMap (int points)
{
    auto tempo = lab::makeObject();
    lab::put (tempo, "mode", "variable");
    juce::Array<juce::var> list;
    for (int i = 0; i < points; ++i)
    {
        auto point = lab::makeObject();
        lab::put (point, "beat", i * 2.0);
        lab::put (point, "bpm", 60.0 + (i % 7) * 20.0);
        lab::put (point, "curve", i % 2 == 0 ? "linear" : "step");
        list.add (point);
    }
    lab::put (tempo, "points", list);
    auto manifest = lab::makeObject();
    lab::put (manifest, "tempo", tempo);
    return lab::Timeline (manifest, 48000.0);
}

void getPosition (benchmark::State& state)
{
    auto timeline = makeMap (static_cast<int> (state.range (0)));
    // The extra 48000 samples, one second at the map's rate, carry the walk past the last point.
    const auto end = timeline.points.back().sample + 48000;
    std::int64_t position = 0;
    for (auto _ : state)
    {
        timeline.position = position;
        benchmark::DoNotOptimize (timeline.getPosition());
        // Wrapping by remainder shifts each lap: were end 48000, 43209 would be followed by 10,
        // not 0.
        position = (position + 4801) % end;
    }
}
BENCHMARK (getPosition)->Arg (1)->Arg (16)->Arg (1000)->Arg (10000);

void secondsAtBeat (benchmark::State& state)
{
    const auto timeline = makeMap (static_cast<int> (state.range (0)));
    // Four beats beyond the last point leave a range to walk even when the map has a single point.
    const auto last = timeline.points.back().beat + 4.0;
    double beat = 0.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (timeline.secondsAtBeat (beat));
        // With points two beats apart, this step puts five or six queries between neighbours.
        beat += 0.37;
        if (beat > last)
            beat = 0.0;
    }
}
BENCHMARK (secondsAtBeat)->Arg (1)->Arg (16)->Arg (1000)->Arg (10000);
} // namespace

BENCHMARK_MAIN();
