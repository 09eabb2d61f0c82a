#pragma once

#include <cstdint>

namespace lab
{
// One voice event of a built-in diagnostic plug-in (lab::Fixture). Written on the rendering thread
// into a list the engine reserved in advance; read by the pass output once processing has stopped.
struct Trace
{
    const char* kind = nullptr; // one of the fixture's six constant event names
    std::int64_t sample = 0;    // fixture sample counter when the event happened
    int instance = 0;           // instance index the engine gave the fixture
    int voice = 0;              // voice index 0 to 31
    int note = 0;               // MIDI note number
    int channel = 0;            // MIDI channel 1 to 16
    float value = 0.0f;         // the voice's envelope level at that moment
};
} // namespace lab
