/*
 * Converts a variable tempo map between editor text, points, one-line descriptions and MIDI tempo
 * events. Editor text is cut into lines, split into two parts and checked as numbers, so a map is
 * accepted whole or refused at its first bad line. The writing side shares one number formatter,
 * and the multi-line writer reads its own beats back through the same parser to keep them
 * ascending. The manifest and MIDI readers skip entries they cannot use instead of failing.
 */
#include "engine/TempoText.h"

#include "engine/FileLimits.h"
#include "engine/Json.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace lab::tempo
{
namespace
{
juce::String arrow()
{
    // Built from a UTF-8 pointer because juce::String's plain char constructor is meant for ASCII
    // only.
    return juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")); // U+2192 between spaces
}

// ASCII-only white space, so that nothing depends on the C library's locale tables.
bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isBlank (char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

std::string trimmed (const std::string& text)
{
    size_t start = 0, end = text.size();
    while (start < end && isSpace (text[start]))
        ++start;
    while (end > start && isSpace (text[end - 1]))
        --end;
    return text.substr (start, end - start);
}

bool startsWith (const std::string& text, const char* prefix)
{
    return text.rfind (prefix, 0) == 0;
}

// Checks the whole grammar by hand before converting, because std::from_chars alone would stop
// quietly after a valid prefix and would accept words such as "inf". So "-1.5e2" gives -150, while
// "120bpm", "1e" and "nan" are refused.
bool parseNumber (const std::string& text, double& value)
{
    const auto n = text.size();
    if (n == 0)
        return false;
    size_t i = 0;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    // std::from_chars takes a leading minus but not a plus, so only the plus is left out of the
    // converted range.
    const auto numberStart = text[0] == '+' ? size_t{1} : size_t{0};

    size_t digits = 0;
    while (i < n && isDigit (text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.')
    {
        ++i;
        while (i < n && isDigit (text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;

    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        while (i < n && isDigit (text[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    if (i != n)
        return false;

    double parsed = 0.0;
    const auto* first = text.data() + numberStart;
    const auto* last = text.data() + n;
    const auto result = std::from_chars (first, last, parsed, std::chars_format::general);
    // Well-formed text may still not fit a double: "1e999" is reported as out of range and refused
    // here.
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite (parsed))
        return false;

    value = parsed;
    return true;
}

// A colon outranks commas, so "1,5:120" splits into "1,5" and "120" and is not cut at the comma.
// Without a colon one comma separates, and without either the line must be exactly two words.
bool split (const std::string& line, std::string& beat, std::string& bpm)
{
    const auto colons = std::count (line.begin(), line.end(), ':');
    const auto commas = std::count (line.begin(), line.end(), ',');

    std::string left, right;
    if (colons > 0 || commas > 0)
    {
        if (colons > 1 || (colons == 0 && commas > 1))
            return false;
        const auto at = line.find (colons == 1 ? ':' : ',');
        left = trimmed (line.substr (0, at));
        right = trimmed (line.substr (at + 1));
    }
    else
    {
        std::vector<std::string> words;
        size_t i = 0;
        while (i < line.size())
        {
            while (i < line.size() && isBlank (line[i]))
                ++i;
            const auto start = i;
            while (i < line.size() && !isBlank (line[i]))
                ++i;
            if (i > start)
                words.push_back (line.substr (start, i - start));
        }
        if (words.size() != 2)
            return false;
        left = trimmed (words[0]);
        right = trimmed (words[1]);
    }

    if (left.empty() || right.empty())
        return false;
    beat = left;
    bpm = right;
    return true;
}

// Negative decimals asks for the shortest text that reads back as the same value. Neither form
// uses an exponent, so a huge value can need 309 digits before the point, which the buffer holds.
juce::String fixedText (double value, int decimals)
{
    char buffer[400];
    const auto result =
        decimals < 0 ? std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed)
                     : std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return "0";

    std::string text (buffer, result.ptr);
    // Zeros are cut only after a decimal point, or "120" would shrink to "12". With three decimals
    // 90.500 becomes "90.5" and 4.000 becomes "4".
    if (text.find ('.') != std::string::npos)
    {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    // A small negative such as -0.0004 prints as "-0.000" at three decimals and is down to "-0" by
    // here.
    if (text == "-0")
        text = "0";
    return juce::String (text);
}

// The shortest fixed text that reads back as exactly this value.
juce::String exactText (double value)
{
    return std::isfinite (value) ? fixedText (value, -1) : juce::String ("0");
}

double readBack (const juce::String& text)
{
    double value = 0.0;
    parseNumber (text.toStdString(), value);
    return value;
}

juce::String lineError (const char* before, int line, const char* after)
{
    return juce::String (before) + juce::String (line) + juce::String (after);
}

// The last point is left out, since a ramp flag there has no next point to ramp to.
int rampCount (const std::vector<Point>& points)
{
    int ramps = 0;
    for (size_t i = 0; i + 1 < points.size(); ++i)
        ramps += points[i].ramp ? 1 : 0;
    return ramps;
}

juce::String plural (int count, const char* word)
{
    return juce::String (count) + " " + word + (count == 1 ? "" : "s");
}
} // namespace

bool parseStrictNumber (const juce::String& text, double& value)
{
    return parseNumber (text.toStdString(), value);
}

// A ramp mark is not removed here, so "0:120>" yields "120>" as its BPM text.
bool splitPointLine (const juce::String& line, juce::String& beatText, juce::String& bpmText)
{
    std::string beat, bpm;
    if (!split (line.toStdString(), beat, bpm))
        return false;
    beatText = juce::String (juce::CharPointer_UTF8 (beat.c_str()));
    bpmText = juce::String (juce::CharPointer_UTF8 (bpm.c_str()));
    return true;
}

// Collects points in a local list and hands them over only at the end, so an error return carries
// no partial map.
ParseResult parseText (const juce::String& text)
{
    ParseResult result;
    const auto source = text.toStdString();
    std::vector<Point> points;

    int lineNumber = 0;
    size_t position = 0;
    while (position <= source.size())
    {
        auto end = source.find_first_of ("\r\n", position);
        if (end == std::string::npos)
            end = source.size();
        const auto raw = source.substr (position, end - position);
        // A CR LF pair is one break; taken as two it would add an empty line and shift the line
        // numbers in the error messages.
        position =
            end +
            (end < source.size() && source[end] == '\r' && end + 1 < source.size() && source[end + 1] == '\n' ? 2 : 1);
        ++lineNumber;

        auto line = trimmed (raw);
        if (line.empty() || startsWith (line, "#") || startsWith (line, "//"))
            continue;

        Point point;
        // The mark comes off before splitting, as "120>" would not parse as a number. Trimming
        // again allows "0:120 >", and a lone ">" leaves an empty line that split refuses.
        if (line.back() == '>')
        {
            point.ramp = true;
            line = trimmed (line.substr (0, line.size() - 1));
        }

        std::string beatText, bpmText;
        if (!split (line, beatText, bpmText))
        {
            result.error = lineError ("Tempo line ", lineNumber, ": use beat:BPM or beat:BPM> (e.g. 0:120> or 4:90).");
            return result;
        }
        if (!parseNumber (beatText, point.beat) || point.beat < 0.0 || point.beat > maxBeat)
        {
            result.error = lineError ("Beat on tempo line ", lineNumber, " must be 0-100000.");
            return result;
        }
        if (!parseNumber (bpmText, point.bpm) || point.bpm < 10.0 || point.bpm > 600.0)
        {
            result.error = lineError ("BPM on tempo line ", lineNumber, " must be 10-600.");
            return result;
        }
        // Points out of order are refused, not sorted. Comparing with the last point is enough
        // because the list already ascends.
        if (!points.empty() && !(point.beat > points.back().beat))
        {
            result.error = lineError ("Tempo line ", lineNumber, ": beat positions must strictly increase.");
            return result;
        }
        if (static_cast<int> (points.size()) >= maxPoints)
        {
            result.error = "Too many tempo points (max 10000).";
            return result;
        }
        points.push_back (point);
    }

    if (points.empty())
    {
        result.error = "Add at least one variable tempo point (e.g. 0:120).";
        return result;
    }

    result.ok = true;
    result.points = std::move (points);
    return result;
}

juce::String formatNumber (double value)
{
    if (!std::isfinite (value))
        return "0";

    const auto nearest = std::round (value);
    // Values within a millionth of an integer are written as that integer, so 119.9999995 gives
    // "120". Others are rounded to three decimals: 90.1234 gives "90.123".
    if (std::abs (value - nearest) <= 1e-6)
        return fixedText (nearest, 0);

    return fixedText (value, 3);
}

juce::String formatPoint (const Point& point)
{
    return formatNumber (point.beat) + ":" + formatNumber (point.bpm) + (point.ramp ? ">" : "");
}

juce::String formatPoints (const std::vector<Point>& points)
{
    // Points whose short beat texts would collapse onto each other are written exactly instead.
    std::vector<bool> exact (points.size(), false);
    const auto beatText = [&] (size_t i)
    { return exact[i] ? exactText (points[i].beat) : formatNumber (points[i].beat); };

    // Beats 1.0001 and 1.0002 both shorten to "1", which parseText would refuse as not increasing,
    // so both switch to exact text. A switch changes a text that may already have been compared,
    // hence the passes repeat until one changes nothing. Each change sets a new flag and none is
    // cleared, so the loop ends.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (size_t i = 1; i < points.size(); ++i)
        {
            if (!(points[i].beat > points[i - 1].beat) || (exact[i] && exact[i - 1]))
                continue;
            if (readBack (beatText (i)) <= readBack (beatText (i - 1)))
            {
                exact[i] = exact[i - 1] = true;
                changed = true;
            }
        }
    }

    juce::StringArray lines;
    for (size_t i = 0; i < points.size(); ++i)
        lines.add (beatText (i) + ":" + formatNumber (points[i].bpm) + (points[i].ramp ? ">" : ""));
    return lines.joinIntoString ("\n");
}

juce::String summaryText (const std::vector<Point>& points, double fallbackBpm)
{
    if (points.empty())
        return "Add at least one variable tempo point.";

    const auto ramps = rampCount (points);
    const auto rampNote = ramps == 0 ? juce::String() : " (" + plural (ramps, "ramp") + ")";

    juce::String joined;
    const auto shown = std::min<size_t> (points.size(), 3);
    for (size_t i = 0; i < shown; ++i)
        joined += (i == 0 ? juce::String() : arrow()) + formatPoint (points[i]);
    joined += " BPM";

    juce::String text;
    // A first point after beat 0 leaves the start to the fallback tempo, so that is shown first:
    // 8:90 with a fallback of 120 begins "Beat 0: 120 BPM".
    if (points.front().beat > 0.0)
        text = "Beat 0: " + formatNumber (fallbackBpm) + " BPM" + arrow() + joined + rampNote;
    else
        text = plural (static_cast<int> (points.size()), "point") + rampNote + ": " + joined;

    // The hint appears when the only ramp flag sits on the last point, as in a lone "0:120>".
    if (points.size() > 3)
        text += " (+" + juce::String (static_cast<int> (points.size() - 3)) + " more)";
    else if (ramps == 0 && points.back().ramp)
        text += " (add next point to ramp)";
    return text;
}

juce::String describeTempoConfig (const juce::var& tempo)
{
    const auto object = isObject (tempo);
    const auto mode = object ? string (tempo, "mode", "steady") : juce::String ("steady");
    const auto bpm = object ? number (tempo, "bpm", 120.0) : 120.0;

    if (mode != "variable")
        return "steady " + formatNumber (bpm) + " BPM";

    std::vector<Point> points;
    if (const auto* array = get (tempo, "points").getArray())
    {
        for (const auto& element : *array)
        {
            if (!isObject (element))
                continue;
            // The defaults -1 and 0 lie outside the accepted ranges, so a point with a missing
            // beat or bpm is skipped and does not appear in the counts.
            const auto beat = number (element, "beat", -1.0);
            const auto pointBpm = number (element, "bpm", 0.0);
            if (!std::isfinite (beat) || beat < 0.0 || !std::isfinite (pointBpm) || pointBpm < 10.0 || pointBpm > 600.0)
                continue;
            points.push_back ({beat, pointBpm, string (element, "curve", "step") == "linear"});
        }
    }

    if (points.empty())
        return "variable map (steady fallback " + formatNumber (bpm) + " BPM)";

    auto text = "variable map (" + plural (static_cast<int> (points.size()), "point");
    if (const auto ramps = rampCount (points); ramps > 0)
        text += ", " + plural (ramps, "ramp");
    text += ": ";
    const auto shown = std::min<size_t> (points.size(), 4);
    for (size_t i = 0; i < shown; ++i)
        text += (i == 0 ? juce::String() : juce::String (", ")) + formatPoint (points[i]);
    if (points.size() > 4)
        text += ", +" + juce::String (static_cast<int> (points.size() - 4)) + " more";
    return text + " BPM)";
}

MidiExtractResult extractFromMidiStream (juce::InputStream& stream)
{
    MidiExtractResult result;

    juce::MidiFile file;
    if (stream.getTotalLength() > maxSourceFileBytes || !file.readFrom (stream))
    {
        result.error = "Cannot decode MIDI file.";
        return result;
    }

    // JUCE gives ticks per quarter note as a positive number and SMPTE timing as a negative one,
    // where ticks have no fixed relation to beats.
    const auto ticksPerQuarter = static_cast<int> (file.getTimeFormat());
    if (ticksPerQuarter <= 0)
    {
        result.error = "SMPTE MIDI timing is not supported.";
        return result;
    }

    // 120 BPM is the tempo a MIDI file has until it sets one. The result is ok from here on even
    // without a usable event; foundTempo tells the two cases apart.
    const std::vector<Point> fallback{{0.0, 120.0, false}};
    result.ok = true;

    juce::MidiMessageSequence tempoEvents;
    file.findAllTempoEvents (tempoEvents);

    std::vector<Point> points;
    for (int i = 0; i < tempoEvents.getNumEvents(); ++i)
    {
        const auto& message = tempoEvents.getEventPointer (i)->message;
        const auto secondsPerQuarter = message.getTempoSecondsPerQuarterNote();
        if (!(secondsPerQuarter > 0.0) || !std::isfinite (secondsPerQuarter))
            continue;

        // Timestamps are still in ticks because the file was not converted to seconds: tick 1920
        // at 480 per quarter is beat 4.
        const auto beat = message.getTimeStamp() / ticksPerQuarter;
        // Beats past the editor's range could not be written back as a valid map (nor reached
        // in a pass of at most 300 s), so such events are left out.
        if (!std::isfinite (beat) || beat < 0.0 || beat > maxBeat)
            continue;

        // 0.5 s per quarter gives 120 BPM. Clamping keeps extreme tempos within the range
        // parseText accepts. Of several events on one beat the last wins.
        const auto bpm = std::clamp (60.0 / secondsPerQuarter, 10.0, 600.0);
        if (!points.empty() && std::abs (beat - points.back().beat) <= 1e-6)
            points.back().bpm = bpm;
        else
            points.push_back ({beat, bpm, false});
    }

    if (points.empty())
    {
        result.points = fallback;
        return result;
    }

    if (points.front().beat > 1e-6)
        points.insert (points.begin(), fallback.front());

    // Steps that do not change the tempo are dropped: 0:120, 4:120, 8:90 becomes 0:120, 8:90.
    // Comparing with the last kept point, not the previous event, keeps a slow drift from
    // vanishing in small steps.
    std::vector<Point> kept;
    for (const auto& point : points)
    {
        if (!kept.empty() && std::abs (point.bpm - kept.back().bpm) < 1e-4)
            continue;
        kept.push_back (point);
        if (static_cast<int> (kept.size()) == maxPoints)
            break;
    }

    result.foundTempo = true;
    result.points = std::move (kept);
    return result;
}

} // namespace lab::tempo
