/*
 * Turns numbers, JSON values and free text into the strings the sheet is built from. decibels and
 * numberText choose a form, then pass fractional values to fixed or general, which write through
 * std::to_chars and drop the sign of a rounded zero. xmlEscape stands apart and works on text
 * alone. No state is kept between calls.
 */
#include "analysis/SvgFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lab::mobile_analysis::detail
{

namespace
{
// A value that rounds to zero prints as 0, never "-0" or "-0.0".
juce::String withoutNegativeZero (const char* text, const char* end)
{
    // At one decimal -0.04 arrives as "-0.0" and loses its sign; "-0.1" has another digit and
    // keeps it.
    if (*text == '-' && std::all_of (text + 1, end, [] (char c) { return c == '0' || c == '.'; }))
        ++text;
    return juce::String (text, static_cast<size_t> (end - text));
}
} // namespace

juce::String fixed (double value, int decimals)
{
    char text[400];
    // to_chars stops at the buffer's end and reports it in ec instead of writing on. It adds no
    // terminator either, so r.ptr has to mark where the text ends.
    const auto r = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return general (value); // beyond 1e300 or so; never a plot coordinate
    return withoutNegativeZero (text, r.ptr);
}

juce::String general (double value)
{
    char text[64];
    const auto r = std::to_chars (text, text + sizeof (text), value, std::chars_format::general, 6);
    return withoutNegativeZero (text, r.ptr);
}

juce::String decibels (double x)
{
    if (x > 0.0)
        return fixed (20.0 * std::log10 (x), 1);
    return "-inf";
}

juce::String numberText (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return juce::String (static_cast<juce::int64> (value));

    if (value.isDouble())
    {
        const double d = value;
        // Below 9.0e15 the cast to a 64-bit integer is exact: 3.0 gives "3", while 2.5 and 1e16 go
        // to general.
        if (std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9.0e15)
            return juce::String (static_cast<juce::int64> (d));
        return general (d);
    }

    return value.toString();
}

juce::String xmlEscape (const juce::String& text)
{
    // Characters XML 1.0 cannot hold at all (a damaged timeline's type text) become U+FFFD.
    auto forbidden = [] (juce::juce_wchar c)
    { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff; };
    // Text with nothing to replace is returned as it is, without building a copy character by
    // character.
    bool clean = !text.containsAnyOf ("&<>\"");
    for (auto p = text.getCharPointer(); clean && !p.isEmpty(); ++p)
        clean = !forbidden (*p);
    if (clean)
        return text;

    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '&')
            out << "&amp;";
        else if (c == '<')
            out << "&lt;";
        else if (c == '>')
            out << "&gt;";
        else if (c == '"')
            out << "&quot;";
        else if (forbidden (c))
            out << juce::String::charToString (static_cast<juce::juce_wchar> (0xfffd));
        else
            out << juce::String::charToString (c);
    }
    return out;
}

} // namespace lab::mobile_analysis::detail
