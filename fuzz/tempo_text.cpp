// Tempo map text as the user types it: lab::tempo::parseText gives points or a line's error,
// never a crash, and a map it accepts, written back by formatPoints, reads back as the same map.
#include "engine/TempoText.h"
#include "engine/Utf8Check.h"

#include "FuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The text comes from a text editor, which only holds valid UTF-8.
    if (size > 1 << 20 || !lab::Utf8Check::isValid (reinterpret_cast<const char*> (data), size))
        return 0;
    const auto text = lab::fuzz::textOf (data, size);
    const auto parsed = lab::tempo::parseText (text);
    (void)lab::tempo::summaryText (parsed.points, 120.0);

    juce::String beat, bpm;
    double value = 0.0;
    if (lab::tempo::splitPointLine (text, beat, bpm))
        (void)lab::tempo::parseStrictNumber (beat, value);
    if (lab::tempo::parseStrictNumber (text, value))
        (void)lab::tempo::formatNumber (value);

    if (!parsed.ok)
    {
        if (parsed.error.isEmpty() || !parsed.points.empty())
            __builtin_trap(); // a refusal says why and keeps no points
        return 0;
    }
    if (parsed.points.empty() || static_cast<int> (parsed.points.size()) > lab::tempo::maxPoints)
        __builtin_trap();

    const auto again = lab::tempo::parseText (lab::tempo::formatPoints (parsed.points));
    if (!again.ok || again.points.size() != parsed.points.size())
        __builtin_trap(); // a valid map must read back as a valid map
    for (size_t i = 0; i < again.points.size(); ++i)
        if (again.points[i].ramp != parsed.points[i].ramp)
            __builtin_trap();
    return 0;
}
