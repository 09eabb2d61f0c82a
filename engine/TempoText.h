// Tempo map text and MIDI tempo (namespace lab::tempo).
//
// The variable tempo map is edited as text, one point per line ("0:120>" ramps from beat 0 at
// 120 BPM to the next point, "8:90" is a step). These free functions parse that text, write points
// back, summarise them, describe a manifest's "tempo" object and take a tempo map from a Standard
// MIDI File. They hold no state, are reentrant and never depend on the process locale; the main
// window calls them on the message thread. Nothing here throws for bad text or data.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lab::tempo
{

// One point of the variable tempo map as the user edits it.
struct Point
{
    double beat = 0.0;  // position in beats, 0 to 100000
    double bpm = 120.0; // tempo, 10 to 600
    bool ramp = false;  // ramps from this point to the next (the line ended with ">")
};

struct ParseResult
{
    bool ok = false;
    std::vector<Point> points; // empty unless ok
    juce::String error;        // empty when ok
};

struct MidiExtractResult
{
    bool ok = false;
    bool foundTempo = false;   // false: the file has no usable tempo event, points is [0:120]
    std::vector<Point> points; // steps only, in beat order
    juce::String error;        // empty when ok
};

constexpr double maxBeat = 100000.0;
constexpr int maxPoints = 10000;

// Parses the tempo map text; stops at the first failing line.
ParseResult parseText (const juce::String& text);

// Splits "beat:BPM", "beat,BPM" or "beat BPM"; false when the line does not split into two
// non-empty parts. The outputs are written only on success.
bool splitPointLine (const juce::String& line, juce::String& beatText, juce::String& bpmText);

// One complete, finite C-locale number (sign, decimals, exponent) and nothing else; value is
// written only on success.
bool parseStrictNumber (const juce::String& text, double& value);

// Integers as integers, anything else with at most 3 decimals and no trailing zeros; "0" when
// not finite.
juce::String formatNumber (double value);

// "beat:BPM", with ">" for a ramp point.
juce::String formatPoint (const Point& point);

// One formatPoint line per point, joined with "\n". A beat whose 3-decimal text would equal or
// fall below the previous line's beat, although the beat itself is later, is written with as
// many decimals as it needs, so that a valid map reads back as a valid map.
juce::String formatPoints (const std::vector<Point>& points);

// The one-line summary under the tempo editor.
juce::String summaryText (const std::vector<Point>& points, double fallbackBpm);

// The tempo line of the text report for a manifest's "tempo" value.
juce::String describeTempoConfig (const juce::var& tempo);

// Reads a Standard MIDI File and turns its tempo events into step points.
MidiExtractResult extractFromMidiStream (juce::InputStream& stream);

} // namespace lab::tempo
