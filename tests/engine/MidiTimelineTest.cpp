/*
 * Writes timeline JSON to a temporary file, reads it back with lab::midi::loadTimeline and checks
 * what the caller receives, then checks the short text lab::midi::label gives a marker. One
 * literal document with thirteen events is read whole, altered in a single place per parameterised
 * case, and padded to probe the size limit. The loader reports trouble through its valid flag,
 * which tells a refused file from an empty pass. The helpers that alter documents rely on
 * juce::var copies sharing their underlying object or array.
 */
#include "engine/MidiTimeline.h"

#include "engine/Json.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

// Gives a test a fresh folder that is removed with its contents afterwards. The random UUID in the
// name keeps tests running at the same time from overwriting one another's midi-timeline.json.
class MidiTimelineFile : public ::testing::Test
{
protected:
    juce::File folder;

    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kelp-midi-timeline-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file() const { return folder.getChildFile ("midi-timeline.json"); }

    juce::File writeText (const juce::String& text) const
    {
        // The false flags and the null line ending write plain UTF-8 without a byte order mark and
        // leave line breaks as they are.
        EXPECT_TRUE (file().replaceWithText (text, false, false, nullptr));
        return file();
    }

    juce::File writeDocument (const juce::var& document) const
    {
        lab::writeJson (file(), document);
        return file();
    }
};

// One event of every type, as the engine writes them.
const char* const everyType = R"({"schema_version":1,"sample_rate":48000,"frames":96000,
 "reference":"host_input_samples","scheduled_event_count":20,"delivered_event_count":11,"events":[
 {"sample":0,"type":"mpe_zone","channel":1,"instances":[0],"zone":"lower","member_channels":15},
 {"sample":0,"type":"note_on","channel":2,"instances":[0,1],"note":60,"velocity":0.7480315},
 {"sample":10,"type":"pitch_bend","channel":2,"instances":[0],"value":-1,"raw_value":0},
 {"sample":10,"type":"pitch_bend","channel":2,"instances":[0],"value":0.5},
 {"sample":20,"type":"pressure","channel":2,"instances":[0],"value":0.25},
 {"sample":30,"type":"poly_pressure","channel":3,"instances":[0],"note":64,"value":1},
 {"sample":40,"type":"slide","channel":2,"instances":[0],"value":0.5,"controller":74},
 {"sample":50,"type":"sustain_on","channel":1,"instances":[0]},
 {"sample":60,"type":"note_off","channel":2,"instances":[0],"note":60,"velocity":0},
 {"sample":95999,"type":"sustain_off","channel":16,"instances":[15]},
 {"sample":95999,"type":"all_notes_off","channel":16,"instances":[15]},
 {"sample":95999,"type":"all_sound_off","channel":16,"instances":[15]},
 {"sample":95999,"type":"mpe_zone","channel":16,"instances":[3],"zone":"upper","member_channels":0}]})";

// The document's own counts, 20 scheduled and 11 delivered, differ from the 13 events in the
// array, and it must still load. Markers keep the order of the events, which is why the checks
// below can go by index.
TEST_F (MidiTimelineFile, ReadsEveryEventType)
{
    const auto timeline = lab::midi::loadTimeline (writeText (everyType));
    ASSERT_TRUE (timeline.valid);
    EXPECT_EQ (timeline.sampleRate, 48000.0);
    EXPECT_EQ (timeline.frames, 96000);
    ASSERT_EQ (timeline.markers.size(), 13u);

    const auto& zone = timeline.markers[0];
    EXPECT_EQ (utf8 (zone.type), "mpe_zone");
    EXPECT_EQ (utf8 (zone.zone), "lower");
    EXPECT_EQ (zone.memberChannels, 15);
    // A zone event has no note, and -1 says so, because 0 is a real MIDI note.
    EXPECT_EQ (zone.note, -1);

    const auto& on = timeline.markers[1];
    EXPECT_EQ (on.channel, 2);
    EXPECT_EQ (on.note, 60);
    EXPECT_DOUBLE_EQ (on.velocity, 0.7480315);

    // Marker 2 has a raw_value in the file. Marker 3 has none, so its raw value is worked out from
    // the bend of 0.5, and llround takes the half away from zero.
    EXPECT_EQ (timeline.markers[2].rawValue, 0);
    EXPECT_EQ (timeline.markers[2].value, -1.0);
    EXPECT_EQ (timeline.markers[3].rawValue, 12288); // llround(8192 + 0.5 x 8191) = llround(12287.5)
    EXPECT_EQ (timeline.markers[4].value, 0.25);
    EXPECT_EQ (timeline.markers[5].note, 64);
    EXPECT_EQ (timeline.markers[5].value, 1.0);
    EXPECT_EQ (timeline.markers[6].value, 0.5);
    // This is the last sample that fits in 96000 frames. Four events share it, so equal samples
    // must be allowed.
    EXPECT_EQ (timeline.markers[9].sample, 95999);
    EXPECT_EQ (timeline.markers[12].channel, 16);
}

// Having no events is legal, and valid is what tells this apart from a refused file, which also
// comes back without markers.
TEST_F (MidiTimelineFile, PassWithoutMidiReadsBackEmptyAndValid)
{
    auto document = lab::makeObject();
    lab::put (document, "schema_version", 1);
    lab::put (document, "sample_rate", 44100.0);
    lab::put (document, "frames", 441000);
    lab::put (document, "reference", "host_input_samples");
    lab::put (document, "scheduled_event_count", 0);
    lab::put (document, "delivered_event_count", 0);
    lab::put (document, "events", juce::Array<juce::var>());
    const auto timeline = lab::midi::loadTimeline (writeDocument (document));
    EXPECT_TRUE (timeline.valid);
    EXPECT_EQ (timeline.sampleRate, 44100.0);
    EXPECT_EQ (timeline.frames, 441000);
    EXPECT_TRUE (timeline.markers.empty());
}

// One change to the base document together with the verdict expected from the loader. Keeping to a
// single change limits what can have caused a refusal.
struct Mutation
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // Both arguments are handles into the same tree, so a change made through event shows up in
    // document before it is written.
    std::function<void (juce::var& document, juce::var& event)> apply; // event: the first note_on
    bool accepted;
};

class MidiTimelineRules : public MidiTimelineFile, public ::testing::WithParamInterface<Mutation>
{
};

TEST_P (MidiTimelineRules, AcceptsOnlyWhenEveryRuleHolds)
{
    auto document = juce::JSON::parse (juce::String (everyType));
    // Index 1 is the note_on on channel 2 with note 60. The tree is parsed afresh for the case, so
    // no mutation carries over into another one.
    auto event = document["events"][1];
    GetParam().apply (document, event);

    const auto timeline = lab::midi::loadTimeline (writeDocument (document));
    EXPECT_EQ (timeline.valid, GetParam().accepted);
    // A refusal has to leave nothing behind. SampleAtFrames, for example, adds a bad event after
    // thirteen good ones, and the markers must still come back empty.
    if (!timeline.valid)
    {
        EXPECT_EQ (timeline.sampleRate, 0.0);
        EXPECT_EQ (timeline.frames, 0);
        EXPECT_TRUE (timeline.markers.empty());
    }
}

// Returns a second handle to the document's array, not a deep copy. Adding to it changes the
// document, and a reference such as events (d)[0] outlives the temporary handle because the
// document keeps the array alive.
juce::var events (juce::var& document)
{
    return document["events"];
}
void set (juce::var& object, const char* key, const juce::var& value)
{
    lab::put (object, key, value);
}
// The var must hold an object, since getDynamicObject returns null for one that does not.
void remove (juce::var& object, const char* key)
{
    object.getDynamicObject()->removeProperty (key);
}
// A literal with a typing error would come back as a void var, and the case using it could then be
// refused for the wrong reason.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}
// Appends at the end, so the new event follows one at sample 95999. Sample 95998 therefore goes
// back in time, and 96000 is the first one past the 96000 frames.
juce::var addEvent (juce::var& document, const char* json)
{
    auto event = parse (json);
    events (document).getArray()->add (event);
    return event;
}

// Limits are tried close to their edge: a rate of 768000 passes and 768000.5 fails, and channels 0
// and 17, note 128 and instance 16 fail. Types count too: a rate given as text or a bool for
// frames is refused, while 1.0 stands for schema_version 1. The upper zone passes on channel 16 in
// the base document and fails on channel 1. A slide may leave out its controller, but 75 is
// refused. Unchanged proves that the base itself loads.
INSTANTIATE_TEST_SUITE_P (
    Rules, MidiTimelineRules,
    ::testing::Values (
        Mutation{"Unchanged", [] (juce::var&, juce::var&) {}, true},
        Mutation{"SchemaAsFloat", [] (juce::var& d, juce::var&) { set (d, "schema_version", 1.0); }, true},
        Mutation{"SchemaTwo", [] (juce::var& d, juce::var&) { set (d, "schema_version", 2); }, false},
        Mutation{"SchemaText", [] (juce::var& d, juce::var&) { set (d, "schema_version", "1"); }, false},
        Mutation{"SchemaMissing", [] (juce::var& d, juce::var&) { remove (d, "schema_version"); }, false},
        Mutation{"OtherReference", [] (juce::var& d, juce::var&) { set (d, "reference", "device_samples"); }, false},
        Mutation{"RateTooLow", [] (juce::var& d, juce::var&) { set (d, "sample_rate", 7999); }, false},
        Mutation{"RateAsText", [] (juce::var& d, juce::var&) { set (d, "sample_rate", "48000"); }, false},
        Mutation{"RateFraction", [] (juce::var& d, juce::var&) { set (d, "sample_rate", 44100.5); }, true},
        Mutation{"RateLimits", [] (juce::var& d, juce::var&) { set (d, "sample_rate", 768000); }, true},
        Mutation{"RateTooHigh", [] (juce::var& d, juce::var&) { set (d, "sample_rate", 768000.5); }, false},
        Mutation{"FramesZero", [] (juce::var& d, juce::var&) { set (d, "frames", 0); }, false},
        Mutation{"FramesFraction", [] (juce::var& d, juce::var&) { set (d, "frames", 96000.5); }, false},
        Mutation{"FramesBool", [] (juce::var& d, juce::var&) { set (d, "frames", true); }, false},
        Mutation{"FramesPast2To53", [] (juce::var& d, juce::var&) { set (d, "frames", (juce::int64)9007199254740992); },
                 false},
        Mutation{"EventsNotArray", [] (juce::var& d, juce::var&) { set (d, "events", lab::makeObject()); }, false},
        Mutation{"EventNotObject", [] (juce::var& d, juce::var&) { events (d).getArray()->add (3); }, false},
        Mutation{"UnknownType", [] (juce::var&, juce::var& e) { set (e, "type", "program_change"); }, false},
        Mutation{"SampleAtFrames",
                 [] (juce::var& d, juce::var&)
                 { addEvent (d, R"({"sample":96000,"type":"sustain_on","channel":1,"instances":[0]})"); },
                 false},
        Mutation{"SampleGoesBack",
                 [] (juce::var& d, juce::var&)
                 { addEvent (d, R"({"sample":95998,"type":"sustain_on","channel":1,"instances":[0]})"); },
                 false},
        Mutation{"SampleNegative", [] (juce::var&, juce::var& e) { set (e, "sample", -1); }, false},
        Mutation{"SampleFraction", [] (juce::var&, juce::var& e) { set (e, "sample", 0.5); }, false},
        Mutation{"ChannelZero", [] (juce::var&, juce::var& e) { set (e, "channel", 0); }, false},
        Mutation{"ChannelSeventeen", [] (juce::var&, juce::var& e) { set (e, "channel", 17); }, false},
        Mutation{"NoInstances", [] (juce::var&, juce::var& e) { set (e, "instances", juce::Array<juce::var>()); },
                 false},
        Mutation{"InstanceSixteen", [] (juce::var&, juce::var& e) { set (e, "instances", parse ("[16]")); }, false},
        Mutation{"InstanceText", [] (juce::var&, juce::var& e) { set (e, "instances", parse (R"(["0"])")); }, false},
        Mutation{"SeventeenInstances",
                 [] (juce::var&, juce::var& e)
                 { set (e, "instances", parse ("[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,0]")); },
                 false},
        Mutation{"NoteMissing", [] (juce::var&, juce::var& e) { remove (e, "note"); }, false},
        Mutation{"Note128", [] (juce::var&, juce::var& e) { set (e, "note", 128); }, false},
        Mutation{"VelocityAboveOne", [] (juce::var&, juce::var& e) { set (e, "velocity", 1.01); }, false},
        Mutation{"UpperZoneOnChannelOne", [] (juce::var& d, juce::var&) { set (events (d)[0], "zone", "upper"); },
                 false},
        Mutation{"MemberChannels16", [] (juce::var& d, juce::var&) { set (events (d)[0], "member_channels", 16); },
                 false},
        Mutation{"ZoneNotText", [] (juce::var& d, juce::var&) { set (events (d)[0], "zone", 1); }, false},
        Mutation{"BendPastOne", [] (juce::var& d, juce::var&) { set (events (d)[3], "value", 1.5); }, false},
        Mutation{"RawBendPastRange", [] (juce::var& d, juce::var&) { set (events (d)[2], "raw_value", 16384); }, false},
        Mutation{"RawBendNull", [] (juce::var& d, juce::var&) { set (events (d)[2], "raw_value", juce::var()); },
                 false},
        Mutation{"PressureNegative", [] (juce::var& d, juce::var&) { set (events (d)[4], "value", -0.1); }, false},
        Mutation{"PolyWithoutNote", [] (juce::var& d, juce::var&) { remove (events (d)[5], "note"); }, false},
        Mutation{"SlideController75", [] (juce::var& d, juce::var&) { set (events (d)[6], "controller", 75); }, false},
        Mutation{"SlideWithoutController", [] (juce::var& d, juce::var&) { remove (events (d)[6], "controller"); },
                 true}),
    [] (const auto& info) { return std::string (info.param.name); });

// An exception escaping from loadTimeline would fail the test, so these inputs also show that
// errors come back through valid.
TEST_F (MidiTimelineFile, RefusesBadFilesWithoutThrowing)
{
    EXPECT_FALSE (lab::midi::loadTimeline (folder.getChildFile ("absent.json")).valid);
    EXPECT_FALSE (lab::midi::loadTimeline (folder).valid); // a folder, not a file
    EXPECT_FALSE (lab::midi::loadTimeline (writeText ("")).valid);
    EXPECT_FALSE (lab::midi::loadTimeline (writeText ("[1,2,3]")).valid);
    EXPECT_FALSE (lab::midi::loadTimeline (writeText ("{\"schema_version\":1,")).valid);

    juce::MemoryBlock noise;
    // Takes one byte of the counter per round. On a little-endian machine that is the low byte, so
    // the block runs through 0 to 255 sixteen times (4096 / 256) and holds zero bytes and invalid
    // UTF-8.
    for (int i = 0; i < 4096; ++i)
        noise.append (&i, 1);
    ASSERT_TRUE (file().replaceWithData (noise.getData(), noise.getSize()));
    EXPECT_FALSE (lab::midi::loadTimeline (file()).valid);

    // Nesting deep enough to exhaust a recursive parser's stack is refused before parsing.
    const auto deep = juce::String (R"({"schema_version":1,"reference":"host_input_samples","sample_rate":48000,)"
                                    R"("frames":10,"events":)") +
                      juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000) + "}";
    // The 200000 opening brackets are matched by as many closing ones, so the text tries out depth
    // and not broken syntax. A stack overflow would end the whole test process, not just fail this
    // line.
    EXPECT_FALSE (lab::midi::loadTimeline (writeText (deep)).valid);
}

// JSON allows white space after the document, so padding with spaces changes the size and nothing
// else. The two loads below differ by a single byte.
TEST_F (MidiTimelineFile, BoundsTheFileSize)
{
    const juce::String head = everyType;
    const auto padTo = [&] (juce::int64 bytes)
    {
        juce::FileOutputStream out (file());
        // FileOutputStream opens an existing file at its end. Without going back to 0 and
        // truncating, the second padTo would append to the first file and miss its size.
        out.setPosition (0);
        out.truncate();
        out.writeText (head, false, false, nullptr);
        const std::string spaces (1 << 20, ' ');
        // Counts bytes, not characters, because the limit is in bytes. If head were already longer
        // than the target, the loop would add nothing and the size assertion after the call would
        // fail.
        auto left = bytes - head.getNumBytesAsUTF8();
        while (left > 0)
        {
            const auto n = std::min<juce::int64> (left, static_cast<juce::int64> (spaces.size()));
            out.write (spaces.data(), static_cast<size_t> (n));
            left -= n;
        }
    };

    padTo (lab::midi::maxTimelineFileBytes);
    // The stream is closed when padTo returns, so the size read here includes all the padding.
    ASSERT_EQ (file().getSize(), lab::midi::maxTimelineFileBytes);
    EXPECT_TRUE (lab::midi::loadTimeline (file()).valid);

    padTo (lab::midi::maxTimelineFileBytes + 1);
    ASSERT_EQ (file().getSize(), lab::midi::maxTimelineFileBytes + 1);
    EXPECT_FALSE (lab::midi::loadTimeline (file()).valid);
}

// Builds two files that differ by one event around maxTimelineEvents. All events sit on sample 1,
// below the 100 frames, so their order and position are legal and the count decides.
TEST_F (MidiTimelineFile, BoundsTheEventCount)
{
    const auto withEvents = [&] (int count)
    {
        juce::String text = R"({"schema_version":1,"reference":"host_input_samples","sample_rate":48000,)"
                            R"("frames":100,"events":[)";
        juce::StringArray items;
        for (int i = 0; i < count; ++i)
            items.add (R"({"sample":1,"type":"sustain_on","channel":1,"instances":[0]})");
        return writeText (text + items.joinIntoString (",") + "]}");
    };

    const auto full = lab::midi::loadTimeline (withEvents (lab::midi::maxTimelineEvents));
    EXPECT_TRUE (full.valid);
    EXPECT_EQ (full.markers.size(), static_cast<size_t> (lab::midi::maxTimelineEvents));
    EXPECT_FALSE (lab::midi::loadTimeline (withEvents (lab::midi::maxTimelineEvents + 1)).valid);
}

// A note's name follows from note % 12 and its octave from note / 12 - 1: 61 gives C# and 5 - 1 =
// 4, 0 gives C-1, and 127 gives G and 10 - 1 = 9.
TEST (MidiTimelineLabel, NamesEachMarker)
{
    using lab::midi::Marker;
    const auto marker =
        [] (const char* type, int channel, int note, double value, const char* zone = "", int members = 0)
    {
        Marker m;
        m.type = type;
        m.channel = channel;
        m.note = note;
        m.value = value;
        m.zone = zone;
        m.memberChannels = members;
        return m;
    };
    // Values show two decimals, so 0.126 becomes 0.13, and a bend carries its sign even at zero. A
    // note outside 0 to 127 gets no name: -1 on a note_on falls back to the bare type, and 200 on
    // a poly_pressure leaves just the value. The last row fixes the fallback for an unknown type,
    // which loadTimeline refuses, so a loaded marker does not reach it.
    const std::pair<Marker, const char*> cases[] = {
        {marker ("note_on", 10, 61, 0), "ON C#4 (61) / ch 10"},
        {marker ("note_on", 1, 60, 0), "ON C4 (60) / ch 1"},
        {marker ("note_off", 3, 0, 0), "OFF C-1 (0) / ch 3"},
        {marker ("note_off", 3, 127, 0), "OFF G9 (127) / ch 3"},
        {marker ("note_on", 1, -1, 0), "note_on / ch 1"},
        {marker ("pitch_bend", 2, -1, -0.25), "PB -0.25 / ch 2"},
        {marker ("pitch_bend", 2, -1, 0.0), "PB +0.00 / ch 2"},
        {marker ("pitch_bend", 2, -1, 0.5), "PB +0.50 / ch 2"},
        {marker ("mpe_zone", 16, -1, 0, "upper", 7), "MPE U 7ch / ch 16"},
        {marker ("mpe_zone", 1, -1, 0, "lower", 15), "MPE L 15ch / ch 1"},
        {marker ("pressure", 4, -1, 0.333), "PRESS 0.33 / ch 4"},
        {marker ("poly_pressure", 5, 69, 1.0), "POLY A4 1.00 / ch 5"},
        {marker ("poly_pressure", 5, 200, 0.5), "POLY 0.50 / ch 5"},
        {marker ("slide", 2, -1, 0.126), "CC74 0.13 / ch 2"},
        {marker ("sustain_on", 1, -1, 0), "Sustain ON / ch 1"},
        {marker ("sustain_off", 1, -1, 0), "Sustain OFF / ch 1"},
        {marker ("all_sound_off", 1, -1, 0), "All sound OFF / ch 1"},
        {marker ("all_notes_off", 16, -1, 0), "All notes OFF / ch 16"},
        {marker ("anything", 16, -1, 0), "All notes OFF / ch 16"},
    };
    for (const auto& [m, text] : cases)
        EXPECT_EQ (utf8 (lab::midi::label (m)), text);
}
} // namespace
