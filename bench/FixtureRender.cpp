// Rendering cost of the built-in diagnostic synth: one block with 1 and with 32 sounding voices,
// against the real-time budget of the block (256 frames at 48 kHz is 5.33 ms).
#include "engine/Fixture.h"

#include <benchmark/benchmark.h>

namespace
{
void renderVoices (benchmark::State& state)
{
    const int voices = (int)state.range (0);
    const int block = (int)state.range (1);
    lab::Fixture fixture ("builtin:synth");
    fixture.prepareToPlay (48000.0, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int v = 0; v < voices; ++v)
        midi.addEvent (juce::MidiMessage::noteOn (1 + v % 16, 40 + v, (juce::uint8)100), 0);
    fixture.processBlock (buffer, midi);
    midi.clear();

    for (auto _ : state)
    {
        fixture.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}
} // namespace

BENCHMARK (renderVoices)->Args ({1, 256})->Args ({32, 256})->Args ({32, 4096})->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
