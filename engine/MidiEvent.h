// One scheduled MIDI message of a pass, at a sample position.
//
// Plain record held by value in lab::Engine::midiEvents; filled on the thread that configures the
// engine and read-only while the pass is processed.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace lab
{

struct MidiEvent
{
    std::int64_t sample = 0;   // sample position from the start of the pass, 0 to durationSamples
    juce::MidiMessage message; // the message to deliver
    std::int32_t order = 0;    // list size when this event was added (its insertion order)
};

} // namespace lab
