/*
 * Checks the text form of tempo maps in both directions: lines parsed into points or refused with
 * a message naming the line, and points written back as text that parses to the same map. Short
 * summaries for display and descriptions of a JSON tempo object are compared word for word. Tempo
 * maps are also extracted from MIDI files that helpers build in memory, so the tests need no files
 * on disk. One test switches the locale of the whole process and has to restore it before it can
 * return early.
 */
#include "engine/TempoText.h"

#include "engine/FactoryMidi.h"
#include "engine/Json.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <iostream>
#include <string>

namespace
{
using lab::tempo::Point;

// Compared as std::string so that a failure prints readable text.
std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

// One input with its whole outcome: either points or an error, not both. Points written with two
// values leave ramp at its default.
struct ParseCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    const char* text;
    std::vector<Point> points; // expected points when error is empty
    // Empty when the text should parse.
    const char* error;
};

class TempoParse : public ::testing::TestWithParam<ParseCase>
{
};

// Rows with an error list no points, so this also checks that a failure hands back no partial map
// from the lines before it.
TEST_P (TempoParse, ParsesOrNamesTheLine)
{
    const auto& c = GetParam();
    const auto result = lab::tempo::parseText (juce::String (juce::CharPointer_UTF8 (c.text)));

    EXPECT_EQ (utf8 (result.error), std::string (c.error));
    EXPECT_EQ (result.ok, std::string (c.error).empty());
    // Stops here on a mismatch, as the loop would index past the shorter list.
    ASSERT_EQ (result.points.size(), c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (result.points[i].beat, c.points[i].beat) << i;
        EXPECT_DOUBLE_EQ (result.points[i].bpm, c.points[i].bpm) << i;
        EXPECT_EQ (result.points[i].ramp, c.points[i].ramp) << i;
    }
}

const char* const formatError = ": use beat:BPM or beat:BPM> (e.g. 0:120> or 4:90).";

INSTANTIATE_TEST_SUITE_P (
    Lines, TempoParse,
    ::testing::Values (
        ParseCase{"RampThenStep", "0:120>\n8:90", {{0, 120, true}, {8, 90, false}}, ""},
        ParseCase{"SpaceBeforeRampMark", "0:120 >", {{0, 120, true}}, ""},
        ParseCase{"CommaWithSpaces", "0 , 120", {{0, 120, false}}, ""},
        ParseCase{"Blanks", "2.5 96 >\n6, 150", {{2.5, 96, true}, {6, 150, false}}, ""},
        ParseCase{"TabSeparated", "\t1\t\t90\t", {{1, 90, false}}, ""},
        ParseCase{"ExponentAndSign", "+0:1.2e2\n1e1:-0.5e2", {}, "BPM on tempo line 2 must be 10-600."},
        ParseCase{"ExponentAccepted", "+0:1.2e2\n1e1:.6E2", {{0, 120, false}, {10, 60, false}}, ""},
        ParseCase{"CrLfAndCrLines", "0:120\r\n# note\r4:90\r\r8:60", {{0, 120}, {4, 90}, {8, 60}}, ""},
        ParseCase{"CommentsCountAsLines", "# map\n// more\n4:x", {}, "BPM on tempo line 3 must be 10-600."},
        ParseCase{"TwoColons", "4:90:1", {}, "Tempo line 1: use beat:BPM or beat:BPM> (e.g. 0:120> or 4:90)."},
        ParseCase{"EmptyBpm", "0:120\n4:", {}, "Tempo line 2: use beat:BPM or beat:BPM> (e.g. 0:120> or 4:90)."},
        ParseCase{"ThreeWords", "4 90 1", {}, "Tempo line 1: use beat:BPM or beat:BPM> (e.g. 0:120> or 4:90)."},
        ParseCase{"OnlyRampMark", ">", {}, "Tempo line 1: use beat:BPM or beat:BPM> (e.g. 0:120> or 4:90)."},
        ParseCase{"DoubleRampMark", "0:120>>", {}, "BPM on tempo line 1 must be 10-600."},
        ParseCase{"DecimalComma", "1,5", {}, "BPM on tempo line 1 must be 10-600."},
        ParseCase{"TrailingLetters", "4x:90", {}, "Beat on tempo line 1 must be 0-100000."},
        ParseCase{"HexIsNotANumber", "0x10:90", {}, "Beat on tempo line 1 must be 0-100000."},
        ParseCase{"InfinityIsNotANumber", "inf:90", {}, "Beat on tempo line 1 must be 0-100000."},
        ParseCase{"Overflow", "1e999:90", {}, "Beat on tempo line 1 must be 0-100000."},
        ParseCase{"IncompleteExponent", "1e:90", {}, "Beat on tempo line 1 must be 0-100000."},
        ParseCase{"NegativeBeat", "-1:90", {}, "Beat on tempo line 1 must be 0-100000."},
        ParseCase{"BeatLimit", "100000:60", {{100000, 60}}, ""},
        ParseCase{"BeatPastLimit", "100001:60", {}, "Beat on tempo line 1 must be 0-100000."},
        ParseCase{"BpmLimits", "0:10\n1:600", {{0, 10}, {1, 600}}, ""},
        ParseCase{"BpmPastLimit", "0:600.01", {}, "BPM on tempo line 1 must be 10-600."},
        ParseCase{"EqualBeats", "8:90\n8:100", {}, "Tempo line 2: beat positions must strictly increase."},
        ParseCase{"FallingBeats", "8:90\n\n4:100", {}, "Tempo line 3: beat positions must strictly increase."},
        ParseCase{"OnlyComments", "# a\n// b\n   \n", {}, "Add at least one variable tempo point (e.g. 0:120)."},
        ParseCase{"Empty", "", {}, "Add at least one variable tempo point (e.g. 0:120)."}),
    [] (const auto& info) { return std::string (info.param.name); });

// The loop writes beats 0 to 9999, one to a line, which is exactly the limit.
TEST (TempoText, TenThousandPointsAreTheLimit)
{
    juce::String text;
    for (int i = 0; i < 10000; ++i)
        text << i << ":120\n";
    const auto accepted = lab::tempo::parseText (text);
    EXPECT_TRUE (accepted.ok);
    EXPECT_EQ (accepted.points.size(), 10000u);

    // The 10001st point. It is valid in itself, so the count is the sole reason to refuse it, and
    // the points already read are dropped too.
    text << "10000:120";
    const auto refused = lab::tempo::parseText (text);
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.points.empty());
    EXPECT_EQ (utf8 (refused.error), "Too many tempo points (max 10000).");

    // A line that fails an earlier check reports that check, not the count.
    const auto earlier = lab::tempo::parseText (text.upToLastOccurrenceOf ("\n", true, false) + "5:120");
    // The last line was swapped for "5:120", which is both one too many and behind beat 9999. The
    // order is checked first, so its message wins.
    EXPECT_EQ (utf8 (earlier.error), "Tempo line 10001: beat positions must strictly increase.");
}

TEST (TempoText, SplitAndStrictNumberDoNotTouchOutputsOnFailure)
{
    // Recognisable starting values: an output touched by a failed call would no longer read
    // "keep".
    juce::String beat = "keep", bpm = "keep";
    EXPECT_FALSE (lab::tempo::splitPointLine ("4:", beat, bpm));
    EXPECT_EQ (utf8 (beat), "keep");
    // Spaces around both fields are removed, which matters because parseStrictNumber accepts none.
    EXPECT_TRUE (lab::tempo::splitPointLine (" 4 :  90 ", beat, bpm));
    EXPECT_EQ (utf8 (beat), "4");
    EXPECT_EQ (utf8 (bpm), "90");

    // None of the bad texts could yield -7, so a partial result written before the failure would
    // show.
    double value = -7.0;
    // The whole text has to be a number: no spaces, no second sign or point, no hex and no names
    // such as nan. At least one digit must come before any exponent, which rules out "+", "." and
    // "e5".
    for (const char* bad : {"", " 1", "1 ", "1.2.3", "--1", "+", ".", "e5", "nan", "1,5", "0x1p3"})
    {
        EXPECT_FALSE (lab::tempo::parseStrictNumber (bad, value)) << bad;
        EXPECT_EQ (value, -7.0) << bad;
    }
    // Digits on one side of the point are enough, so "5." and "-.25e+1" are both numbers.
    EXPECT_TRUE (lab::tempo::parseStrictNumber ("5.", value));
    EXPECT_EQ (value, 5.0);
    EXPECT_TRUE (lab::tempo::parseStrictNumber ("-.25e+1", value));
    EXPECT_EQ (value, -2.5);
}

TEST (TempoText, FormatsNumbers)
{
    // Rounded to three decimals with trailing zeros dropped: 1/3 gives "0.333" and 99999.9995
    // carries over to "100000". A result of zero loses its sign, so -0.0004 gives "0" and not
    // "-0". Large values are written out without an exponent, and NaN and infinity become "0", so
    // the text is always a plain number.
    const std::pair<double, const char*> cases[] = {
        {120.0, "120"},       {1.25, "1.25"},         {1.0 / 3.0, "0.333"},
        {0.0004, "0"},        {-0.0004, "0"},         {2.0000004, "2"},
        {1.9999996, "2"},     {2.5, "2.5"},           {-3.75, "-3.75"},
        {0.0005, "0.001"},    {99999.9995, "100000"}, {1e20, "100000000000000000000"},
        {std::nan (""), "0"}, {HUGE_VAL, "0"},        {-0.0, "0"},
        {0.1 + 0.2, "0.3"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ (utf8 (lab::tempo::formatNumber (value)), text) << value;

    EXPECT_EQ (utf8 (lab::tempo::formatPoint ({0, 120, true})), "0:120>");
    EXPECT_EQ (utf8 (lab::tempo::formatPoint ({8.5, 90.125, false})), "8.5:90.125");
}

// The points are joined by line breaks with none after the last, and an empty map gives an empty
// text. That empty text would not parse again, since parseText wants at least one point.
TEST (TempoText, FormattedPointsReadBackAsTheSameMap)
{
    const auto parsed = lab::tempo::parseText ("0:120>\n8:90");
    ASSERT_TRUE (parsed.ok);
    EXPECT_EQ (utf8 (lab::tempo::formatPoints (parsed.points)), "0:120>\n8:90");
    EXPECT_EQ (utf8 (lab::tempo::formatPoints ({})), "");
}

TEST (TempoText, CloseBeatsStayDistinctWhenWrittenBack)
{
    // 3 decimals would write 1.0001 and 1.0004 both as "1": the map must still read back.
    const std::vector<Point> points{{0, 120}, {1.0001, 90}, {1.0004, 100, true}, {1.0012, 110}, {2, 60}};
    // parseText refuses beats that do not strictly increase, so two beats written alike would make
    // the whole map unreadable.
    const auto text = lab::tempo::formatPoints (points);
    const auto back = lab::tempo::parseText (text);
    ASSERT_TRUE (back.ok) << utf8 (back.error) << "\n" << utf8 (text);
    ASSERT_EQ (back.points.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i)
    {
        // Half a unit of the third decimal is the most that rounding can move a beat: 1.0012 may
        // come back as 1.001, which is 0.0002 off.
        EXPECT_NEAR (back.points[i].beat, points[i].beat, 5e-4) << i; // the usual 3-decimal rounding
        EXPECT_EQ (back.points[i].ramp, points[i].ramp) << i;
    }
    // The two that collided are written exactly.
    EXPECT_EQ (back.points[1].beat, 1.0001);
    EXPECT_EQ (back.points[2].beat, 1.0004);
    // Points far from any collision keep their short text.
    EXPECT_TRUE (text.startsWith ("0:120\n"));
    EXPECT_TRUE (text.endsWith ("\n2:60"));

    // Beats that snap to the same integer.
    const std::vector<Point> snapped{{0, 120}, {3.9999995, 90}, {4.0000004, 100}};
    // At three decimals 3.9999995 and 4.0000004 would both be written as "4", although neither is
    // a whole number.
    const auto again = lab::tempo::parseText (lab::tempo::formatPoints (snapped));
    ASSERT_TRUE (again.ok) << utf8 (again.error);
    // Parsing already proved the beats distinct and rising; the count shows that none was merged
    // away.
    EXPECT_EQ (again.points.size(), 3u);

    // Points that are not increasing in the first place are written as they are.
    EXPECT_EQ (utf8 (lab::tempo::formatPoints ({{4, 120}, {4, 90}})), "4:120\n4:90");
}

TEST (TempoText, Summaries)
{
    // The UTF-8 bytes of a right arrow, spelled out so that the encoding of the source file does
    // not matter.
    const std::string arrow = "\xe2\x86\x92";
    using V = std::vector<Point>;
    // A map that starts after beat 0 begins with the steady tempo passed in, here 120. At most
    // three points are shown, so five points end in "+2 more". A ramp needs a following point to
    // lead to: the five points carry four ramp marks, but the one on the last is not counted,
    // which leaves 3 ramps.
    const std::pair<V, std::string> cases[] = {
        {V{}, "Add at least one variable tempo point."},
        {V{{0, 120}}, "1 point: 0:120 BPM"},
        {V{{0, 120, true}, {8, 90}}, "2 points (1 ramp): 0:120> " + arrow + " 8:90 BPM"},
        {V{{4, 90}}, "Beat 0: 120 BPM " + arrow + " 4:90 BPM"},
        {V{{4, 90, true}, {8, 60}}, "Beat 0: 120 BPM " + arrow + " 4:90> " + arrow + " 8:60 BPM (1 ramp)"},
        {V{{0, 120, true}}, "1 point: 0:120> BPM (add next point to ramp)"},
        {V{{0, 120, true}, {4, 90, true}, {8, 60, true}, {12, 100}, {16, 80, true}},
         "5 points (3 ramps): 0:120> " + arrow + " 4:90> " + arrow + " 8:60> BPM (+2 more)"},
    };
    for (const auto& [points, text] : cases)
        EXPECT_EQ (utf8 (lab::tempo::summaryText (points, 120.0)), text);
}

TEST (TempoText, DescribesTempoConfig)
{
    // A value that is not an object, or one without a tempo, is described as steady 120. Points
    // out of range or of the wrong type are left out, and when none remain the steady fallback is
    // named. Points appear in the order they are written, not by beat, so in the map listing beat
    // 8 before beat 0 the linear mark sits on the last point and counts as no ramp. Up to four are
    // shown: six points give "+2 more".
    const std::pair<const char*, const char*> cases[] = {
        {"[1]", "steady 120 BPM"},
        {R"({})", "steady 120 BPM"},
        {R"({"mode":"steady","bpm":98.5})", "steady 98.5 BPM"},
        {R"({"mode":"variable","bpm":100})", "variable map (steady fallback 100 BPM)"},
        {R"({"mode":"variable","bpm":100,"points":[{"beat":-1,"bpm":90},{"beat":2,"bpm":700},3]})",
         "variable map (steady fallback 100 BPM)"},
        {R"({"mode":"variable","points":[{"beat":0,"bpm":120,"curve":"linear"},{"beat":8,"bpm":90}]})",
         "variable map (2 points, 1 ramp: 0:120>, 8:90 BPM)"},
        {R"({"mode":"variable","points":[{"beat":8,"bpm":90},{"beat":0,"bpm":120,"curve":"linear"}]})",
         "variable map (2 points: 8:90, 0:120> BPM)"},
        {R"({"mode":"variable","points":[{"beat":0,"bpm":60},{"beat":1,"bpm":70,"curve":"linear"},{"beat":2,"bpm":80,"curve":"linear"},{"beat":3,"bpm":90},{"beat":4,"bpm":100},{"beat":5,"bpm":110}]})",
         "variable map (6 points, 2 ramps: 0:60, 1:70>, 2:80>, 3:90, +2 more BPM)"},
    };
    for (const auto& [json, text] : cases)
        EXPECT_EQ (utf8 (lab::tempo::describeTempoConfig (juce::JSON::parse (json))), text) << json;
    // A void value, as for a missing tempo entry, reads like an empty object.
    EXPECT_EQ (utf8 (lab::tempo::describeTempoConfig (juce::var())), "steady 120 BPM");
}

TEST (TempoText, IgnoresTheProcessLocale)
{
    // A hosted plug-in may switch the C library to a comma-decimal locale.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    bool switched = false;
    // Which locales are installed differs between systems, so the first one that can be set is
    // used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale (LC_ALL, name) != nullptr)
        {
            switched = true;
            break;
        }
    // The checks still run without such a locale, but then they say nothing about decimal commas;
    // the note makes that visible in the log.
    if (!switched)
        std::cout << "note: no comma-decimal locale installed; checking under " << previous << "\n";

    // In a comma-decimal locale the C library's strtod would stop at the point and read "120.5" as
    // 120. Parsing, formatting and reading the JSON all happen before the locale is put back.
    const auto parsed = lab::tempo::parseText ("0:120.5>\n2.25:90");
    const auto written = lab::tempo::formatPoints (parsed.points);
    const auto described = lab::tempo::describeTempoConfig (juce::JSON::parse (R"({"bpm":97.25})"));
    // Restored before the assertions, because a failing ASSERT returns at once and would leave
    // later tests in the foreign locale. The old name was copied into a string, as a later
    // setlocale call may overwrite the text it returned.
    std::setlocale (LC_ALL, previous.c_str());

    ASSERT_TRUE (parsed.ok) << utf8 (parsed.error);
    EXPECT_EQ (parsed.points[0].bpm, 120.5);
    EXPECT_EQ (parsed.points[1].beat, 2.25);
    EXPECT_EQ (utf8 (written), "0:120.5>\n2.25:90");
    EXPECT_EQ (utf8 (described), "steady 97.25 BPM");
}

// A Standard MIDI File with the given tempo events (beat, BPM) on a tempo track.
juce::MemoryBlock midiWithTempos (const std::vector<std::pair<double, double>>& tempos, int ticksPerQuarter = 480,
                                  bool secondTrack = false)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    juce::MidiMessageSequence track;
    for (const auto& [beat, bpm] : tempos)
    {
        // MIDI stores a tempo as whole microseconds per quarter note: 100 BPM is 600000 exactly,
        // while 90 BPM rounds to 666667 and reads back as about 89.99996.
        auto message = juce::MidiMessage::tempoMetaEvent (static_cast<int> (std::lround (60.0e6 / bpm)));
        // Time stamps are in ticks, so beat 4 at 480 ticks per quarter is 1920.
        message.setTimeStamp (beat * ticksPerQuarter);
        track.addEvent (message);
    }
    file.addTrack (track);
    // Notes on a track of their own show that events other than tempo changes neither count as
    // tempo nor disturb the map.
    if (secondTrack)
    {
        juce::MidiMessageSequence notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        notes.addEvent (juce::MidiMessage::noteOff (1, 60), 960);
        file.addTrack (notes);
    }
    juce::MemoryOutputStream out;
    // Type 1, in which the tracks play together on one time line.
    file.writeTo (out, 1);
    return out.getMemoryBlock();
}

// The stream reads the block in place without a copy, so the block has to live until extraction
// ends. A temporary passed as the argument does.
lab::tempo::MidiExtractResult extract (const juce::MemoryBlock& bytes)
{
    juce::MemoryInputStream in (bytes, false);
    return lab::tempo::extractFromMidiStream (in);
}

TEST (TempoText, ExtractsTempoMapsFromMidi)
{
    struct Case
    {
        std::vector<std::pair<double, double>> tempos;
        bool found;
        std::vector<Point> points;
    };
    // A map always gets a point at beat 0: with the first event at beat 4, 120 BPM fills the
    // start. Tempos are clamped into 10 to 600, so 5 becomes 10 and 1000 becomes 600. A change to
    // the tempo already in force adds no point. With no tempo events the result is still ok and
    // usable, and foundTempo tells that its 120 is the default.
    const Case cases[] = {
        {{{4, 100}}, true, {{0, 120}, {4, 100}}},
        {{{0, 5}}, true, {{0, 10}}},
        {{{0, 1000}}, true, {{0, 600}}},
        {{{0, 120}, {8, 120}}, true, {{0, 120}}},
        {{{0, 120}, {4, 90}, {8, 150}}, true, {{0, 120}, {4, 90}, {8, 150}}},
        {{{0, 90}, {0, 100}}, true, {{0, 100}}},              // the later event at one beat wins
        {{{2, 90}, {200000, 60}}, true, {{0, 120}, {2, 90}}}, // beyond the editor's range
        {{}, false, {{0, 120}}},
    };
    for (const auto& c : cases)
    {
        const auto result = extract (midiWithTempos (c.tempos, 480, true));
        EXPECT_TRUE (result.ok);
        EXPECT_TRUE (result.error.isEmpty());
        EXPECT_EQ (result.foundTempo, c.found);
        ASSERT_EQ (result.points.size(), c.points.size()) << utf8 (lab::tempo::formatPoints (result.points));
        for (size_t i = 0; i < c.points.size(); ++i)
        {
            EXPECT_NEAR (result.points[i].beat, c.points[i].beat, 1e-9);
            // Leaves room for the rounding to whole microseconds in the file.
            EXPECT_NEAR (result.points[i].bpm, c.points[i].bpm, 1e-3);
            // A MIDI tempo event is a sudden change, so extraction makes steps and no ramps.
            EXPECT_FALSE (result.points[i].ramp);
        }
    }
}

// The first track holds the later event, so taking the tracks one after another would give falling
// beats. The 960 ticks per quarter, in place of the 480 used above, show that the file's own
// division turns ticks into beats.
TEST (TempoText, MergesTempoEventsOfAllTracksInTimeOrder)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    juce::MidiMessageSequence first, second;
    first.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 8 * 960); // 60 BPM at beat 8
    second.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 4 * 960); // 150 BPM at beat 4
    file.addTrack (first);
    file.addTrack (second);
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);

    const auto result = extract (out.getMemoryBlock());
    ASSERT_TRUE (result.foundTempo);
    EXPECT_EQ (utf8 (lab::tempo::formatPoints (result.points)), "0:120\n4:150\n8:60");
}

// These files leave the tempo to the manifest. Extraction has to succeed on them with the default
// point and report that no tempo was found.
TEST (TempoText, EmbeddedFactoryFilesHaveNoTempoEvents)
{
    for (const auto& entry : lab::factory_midi::allEntries())
    {
        // Just the entries that are not procedural are read as MIDI data.
        if (entry.procedural)
            continue;
        juce::MemoryInputStream stream (entry.data, static_cast<size_t> (entry.size), false);
        const auto result = lab::tempo::extractFromMidiStream (stream);
        EXPECT_TRUE (result.ok) << utf8 (entry.id);
        EXPECT_FALSE (result.foundTempo);
        EXPECT_EQ (utf8 (lab::tempo::formatPoints (result.points)), "0:120");
    }
}

TEST (TempoText, RefusesUnreadableOrSmpteMidi)
{
    // The 15 characters without the terminator; they lack the header that a MIDI file starts with.
    const juce::MemoryBlock garbage ("not a midi file", 15);
    const auto bad = extract (garbage);
    EXPECT_FALSE (bad.ok);
    EXPECT_EQ (utf8 (bad.error), "Cannot decode MIDI file.");

    // Division 0xE728: 25 frames per second, 40 ticks per frame (written by hand: the framework's
    // own SMPTE setter shifts a negative value).
    const unsigned char smpte[] = {'M', 'T',  'h',  'd', 0,    0,    0,    6, 0,    0,    0,
                                   1,   0xe7, 0x28, 'M', 'T',  'r',  'k',  0, 0,    0,    11,
                                   0,   0xff, 0x51, 3,   0x07, 0xa1, 0x20, 0, 0xff, 0x2f, 0};
    const juce::MemoryBlock smpteFile (smpte, sizeof (smpte));
    const auto refused = extract (smpteFile);
    EXPECT_FALSE (refused.ok);
    // SMPTE ticks measure parts of a second, not of a beat, so they give no beat positions for a
    // tempo map. The message differs from the one for undecodable data, so a user can tell the two
    // apart.
    EXPECT_EQ (utf8 (refused.error), "SMPTE MIDI timing is not supported.");
}
} // namespace
