// Rendering cost of the built-in diagnostic synth: one block with 1 and with 32 sounding voices,
// plain or bent by a wheel that moves every block, against the real-time budget of the block
// (256 frames at 48 kHz is 5.33 ms).
#include "engine/Fixture.h"

#include <benchmark/benchmark.h>

namespace
{
void renderVoices (benchmark::State& state)
{
    const int voices = (int)state.range (0);
    const int block = (int)state.range (1);
    const bool bent = state.range (2) != 0;
    lab::Fixture fixture ("builtin:synth");
    fixture.prepareToPlay (48000.0, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int v = 0; v < voices; ++v)
        midi.addEvent (juce::MidiMessage::noteOn (1 + v % 16, 40 + v, (juce::uint8)100), 0);
    fixture.processBlock (buffer, midi);
    midi.clear();

    int wheel = 0;
    for (auto _ : state)
    {
        if (bent)
        {
            midi.clear();
            wheel = (wheel + 1237) % 16384;
            for (int channel = 1; channel <= 16; ++channel)
                midi.addEvent (juce::MidiMessage::pitchWheel (channel, wheel), 0);
        }
        fixture.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}
} // namespace

BENCHMARK (renderVoices)
    ->ArgNames ({"voices", "block", "bent"})
    ->Args ({1, 256, 0})
    ->Args ({32, 256, 0})
    ->Args ({32, 4096, 0})
    ->Args ({32, 256, 1})
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
