// Helpers for the MIDI and automation scheduling tests: an engine set up just far enough
// (timeline, rate, MIDI window, source kind) to call its scheduling functions directly.
#pragma once

#include "engine/Engine.h"
#include "engine/Json.h"
#include "tests/support/MessageThread.h"

#include <cmath>
#include <memory>

namespace lab::test
{

// The engine is made and destroyed on the message thread, as in the application.
inline std::shared_ptr<Engine> makeSchedulingEngine (juce::var manifest, double sampleRate = 48000.0)
{
    if (!isObject (manifest))
        manifest = makeObject();
    auto telemetry = makeObject();
    put (telemetry, "enabled", false);
    put (manifest, "telemetry", telemetry);

    Engine* raw = nullptr;
    onMessageThread ([&] { raw = new Engine (manifest, juce::File(), nullptr); });
    std::shared_ptr<Engine> engine (raw, [] (Engine* e) { onMessageThread ([e] { delete e; }); });

    engine->sampleRate = sampleRate;
    engine->timeline = std::make_unique<Timeline> (manifest, sampleRate);
    engine->durationSamples = std::llround (number (manifest, "duration", 8.0) * sampleRate);
    engine->sourceKind = string (get (manifest, "source"), "kind", "factory");
    return engine;
}

// A manifest of the given duration and steady tempo whose source is of the given kind.
inline juce::var sourceManifest (double duration, double bpm, const juce::String& kind)
{
    auto manifest = makeObject();
    put (manifest, "duration", duration);
    auto tempo = makeObject();
    put (tempo, "bpm", bpm);
    put (manifest, "tempo", tempo);
    auto source = makeObject();
    put (source, "kind", kind);
    put (manifest, "source", source);
    return manifest;
}

// Raw bytes of a message as lower-case hex pairs, e.g. "90 3c 5f".
inline juce::String bytesOf (const juce::MidiMessage& message)
{
    return juce::String::toHexString (message.getRawData(), message.getRawDataSize(), 1);
}

inline juce::var parseObject (const char* json)
{
    return juce::JSON::parse (juce::String::fromUTF8 (json));
}

} // namespace lab::test
