// A Standard MIDI File chosen by the user for its tempo map: lab::tempo::extractFromMidiStream
// gives steps or "Cannot decode MIDI file." / the SMPTE refusal, never a crash.
#include "engine/TempoText.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    const auto result = lab::tempo::extractFromMidiStream (stream);
    if (!result.ok)
    {
        if (result.error.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (result.points.empty() || static_cast<int> (result.points.size()) > lab::tempo::maxPoints)
        __builtin_trap();
    for (size_t i = 0; i < result.points.size(); ++i)
    {
        const auto& point = result.points[i];
        if (!(point.bpm >= 10.0 && point.bpm <= 600.0) || !(point.beat >= 0.0 && point.beat <= lab::tempo::maxBeat) ||
            (i > 0 && !(point.beat > result.points[i - 1].beat)))
            __builtin_trap(); // the points must make a valid tempo map
    }
    (void)lab::tempo::formatPoints (result.points);
    return 0;
}
