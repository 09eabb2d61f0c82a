// A Standard MIDI File source (imported by the user, frozen into a run folder) through the
// engine's scheduling: lab::Engine::scheduleMidiStream schedules it or refuses it with a clear
// message, never a crash. The first input byte picks the pass's rate, length and tempo map.
#include "FuzzSupport.h"

#include "engine/Engine.h"
#include "engine/Timeline.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace
{
struct Pass
{
    std::unique_ptr<lab::Engine> engine;
    std::unique_ptr<lab::Timeline> timeline;
};

// Variant 0 is a steady 120 bpm. Variant 1 starts at 10 bpm and lists 600, 300, 200 and 150 at
// beats 4, 8, 12 and 16; variant 2 starts at 600 and lists 10, 20, 30 and 40. These stay within
// the 10 to 600 that Timeline accepts.
juce::var tempoManifest (int variant)
{
    auto manifest = lab::makeObject();
    auto tempo = lab::makeObject();
    if (variant == 0)
    {
        lab::put (tempo, "mode", "steady");
        lab::put (tempo, "bpm", 120.0);
    }
    else
    {
        lab::put (tempo, "mode", "variable");
        lab::put (tempo, "bpm", variant == 1 ? 10.0 : 600.0);
        juce::Array<juce::var> points;
        for (int i = 1; i <= 4; ++i)
        {
            auto point = lab::makeObject();
            lab::put (point, "beat", 4.0 * i);
            lab::put (point, "bpm", variant == 1 ? 600.0 / i : 10.0 * i);
            // Even points are linear, so beat 8 ramps to beat 12. The one at beat 16 has no
            // successor and does not ramp.
            lab::put (point, "curve", i % 2 == 0 ? "linear" : "step");
            points.add (point);
        }
        lab::put (tempo, "points", points);
    }
    lab::put (manifest, "tempo", tempo);
    auto telemetry = lab::makeObject();
    lab::put (telemetry, "enabled", false);
    lab::put (manifest, "telemetry", telemetry);
    return manifest;
}

lab::Engine& engineFor (int variant)
{
    static Pass passes[3];
    auto& pass = passes[variant];
    // Each variant's engine is built once and reused by later inputs, so the caller must reset
    // whatever depends on the input.
    if (pass.engine == nullptr)
    {
        lab::fuzz::initialiseJuce();
        pass.engine = std::make_unique<lab::Engine> (tempoManifest (variant), juce::File(), nullptr);
    }
    return *pass.engine;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Builds the three engines up front, so their set-up does not fall within a test input.
    for (int variant = 0; variant < 3; ++variant)
        (void)engineFor (variant);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // One byte encodes three choices, and 18 combinations repeat across its range. For example, 14
    // gives tempo variant 2, 48000 Hz (14 / 3 = 4, 4 % 3 = 1) and one second (14 / 9 = 1), so
    // 48000 samples.
    const int choice = data[0];
    auto& engine = engineFor (choice % 3);
    const double rates[] = {8000.0, 48000.0, 768000.0};
    engine.sampleRate = rates[(choice / 3) % 3];
    engine.durationSamples = std::llround (((choice / 9) % 2 == 0 ? 300.0 : 1.0) * engine.sampleRate);
    // Point positions are computed in samples at construction, so the timeline is rebuilt after
    // the rate is set.
    engine.timeline = std::make_unique<lab::Timeline> (engine.manifest, engine.sampleRate);
    // Events left by an earlier, longer pass could lie past this one's end and set off the trap
    // below.
    engine.midiEvents.clear();

    juce::MemoryInputStream stream (data + 1, size - 1, false);
    try
    {
        engine.scheduleMidiStream (stream);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    // An event exactly at durationSamples is accepted, so the end is inclusive.
    for (const auto& event : engine.midiEvents)
        if (event.sample < 0 || event.sample > engine.durationSamples)
            __builtin_trap(); // every scheduled event lies inside the stimulus
    return 0;
}
