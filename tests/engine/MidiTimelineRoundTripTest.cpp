// The engine's midi-timeline.json writer and the reader agree: what the writer lists reads back
// as a valid timeline with the same markers.
#include "engine/Engine.h"
#include "engine/Json.h"
#include "engine/MidiTimeline.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

namespace
{
// Gives gtest a std::string, which it prints as readable text when a comparison fails.
std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

// Each test gets its own folder and engine. The tests fill the engine's event and instance lists
// by hand instead of rendering, set nextMidi to the number of events that count as delivered, and
// then write the file and load it again.
class MidiTimelineRoundTrip : public ::testing::Test
{
protected:
    juce::File folder;
    std::shared_ptr<lab::Engine> engine;

    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("kelp-midi-round-trip-" + juce::Uuid().toString());
        // If this fails, gtest skips the test body but still calls TearDown, where resetting the
        // empty engine pointer is harmless.
        ASSERT_TRUE (folder.createDirectory());
        auto manifest = lab::makeObject();
        auto telemetry = lab::makeObject();
        lab::put (telemetry, "enabled", false);
        lab::put (manifest, "telemetry", telemetry);
        lab::test::onMessageThread ([&] { engine = std::make_shared<lab::Engine> (manifest, folder, nullptr); });
        // Set by hand since no render is run here; the first test expects this rate back from the
        // file.
        engine->sampleRate = 48000.0;
    }

    void TearDown() override
    {
        // The engine is destroyed on the message thread, as it was made there, and before the
        // folder it was given is deleted.
        lab::test::onMessageThread ([&] { engine.reset(); });
        folder.deleteRecursively();
    }

    void add (std::int64_t sample, const juce::MidiMessage& message)
    {
        // The last value is the size before the insertion, so each event carries its own index: 0,
        // 1, 2 and so on.
        engine->midiEvents.push_back ({sample, message, static_cast<std::int32_t> (engine->midiEvents.size())});
    }

    void addInstance (int midiChannel)
    {
        // Only the channel matters to these tests. Channel 0 stands for an instance that receives
        // every channel.
        engine->instances.emplace_back();
        engine->instances.back().midiChannel = midiChannel;
    }

    lab::midi::Timeline writeAndRead (int frames)
    {
        engine->writeMidiTimeline (frames);
        return lab::midi::loadTimeline (folder.getChildFile ("midi-timeline.json"));
    }
};

TEST_F (MidiTimelineRoundTrip, ListedMessagesReadBack)
{
    // Without this instance, which hears all channels, the messages on channel 1 would have no
    // receiver and would not be listed.
    addInstance (0);
    addInstance (2);

    juce::MidiBuffer zone;
    // The zone set-up is a run of several controller messages, yet it must read back as the single
    // marker "MPE L 15ch". The -1 takes over all events of the buffer.
    zone.addEvents (juce::MPEMessages::setLowerZone (15, 48, 2), 0, -1, 0);
    for (const auto metadata : zone)
        add (0, metadata.getMessage());
    add (10, juce::MidiMessage::noteOn (2, 61, static_cast<juce::uint8> (100)));
    // The lowest, highest and centre positions of the wheel, expected back as -1.00, +1.00 and
    // +0.00.
    add (20, juce::MidiMessage::pitchWheel (2, 0));
    add (21, juce::MidiMessage::pitchWheel (2, 16383));
    add (22, juce::MidiMessage::pitchWheel (2, 8192));
    add (30, juce::MidiMessage::channelPressureChange (2, 64));
    add (31, juce::MidiMessage::aftertouchChange (2, 61, 127));
    add (32, juce::MidiMessage::controllerEvent (2, 74, 127));
    add (40, juce::MidiMessage::noteOn (2, 61, static_cast<juce::uint8> (0))); // a note-off by velocity 0
    add (99, juce::MidiMessage::controllerEvent (1, 64, 0));
    add (99, juce::MidiMessage::allNotesOff (1));
    add (100, juce::MidiMessage::noteOn (1, 60, 0.5f)); // at "frames": not listed
    add (50, juce::MidiMessage::noteOn (1, 62, 0.5f));  // never delivered
    // Leaves the last event undelivered, so it is missing from the list although its sample 50
    // lies within the 100 frames. The note at sample 100 does count as delivered and is dropped by
    // the frame limit alone.
    engine->nextMidi = engine->midiEvents.size() - 1;

    const auto timeline = writeAndRead (100);
    ASSERT_TRUE (timeline.valid);
    EXPECT_EQ (timeline.sampleRate, 48000.0);
    EXPECT_EQ (timeline.frames, 100);

    juce::StringArray labels;
    for (const auto& marker : timeline.markers)
        labels.add (lab::midi::label (marker));
    EXPECT_EQ (utf8 (labels.joinIntoString (" | ")), "MPE L 15ch / ch 1 | ON C#4 (61) / ch 2 | PB -1.00 / ch 2 | "
                                                     "PB +1.00 / ch 2 | PB +0.00 / ch 2 | PRESS 0.50 / ch 2 | "
                                                     "POLY C#4 1.00 / ch 2 | CC74 1.00 / ch 2 | OFF C#4 (61) / ch 2 | "
                                                     "Sustain OFF / ch 1 | All notes OFF / ch 1");
    // Fatal on purpose, because the checks below index up to marker 10.
    ASSERT_EQ (timeline.markers.size(), 11u);
    EXPECT_EQ (timeline.markers[0].sample, 0);
    EXPECT_NEAR (timeline.markers[1].velocity, 100.0 / 127.0, 1e-6);
    EXPECT_EQ (timeline.markers[2].rawValue, 0);
    EXPECT_EQ (timeline.markers[3].rawValue, 16383);
    EXPECT_EQ (timeline.markers[4].rawValue, 8192);
    EXPECT_EQ (timeline.markers[10].sample, 99);

    const auto document = lab::readJson (folder.getChildFile ("midi-timeline.json"));
    // The scheduled count covers every raw message, including each one of the zone set-up and the
    // two notes left out. The delivered count matches the 11 listed entries.
    EXPECT_EQ (static_cast<int> (document["scheduled_event_count"]), static_cast<int> (engine->midiEvents.size()));
    EXPECT_EQ (static_cast<int> (document["delivered_event_count"]), 11);
}

TEST_F (MidiTimelineRoundTrip, PassWithoutMidiOrWithoutReceivers)
{
    addInstance (2);
    // With no events at all, the writer must still produce a file that loads as valid, with an
    // empty list.
    auto empty = writeAndRead (480);
    EXPECT_TRUE (empty.valid);
    EXPECT_TRUE (empty.markers.empty());

    // A sequence on channel 1 that the only instance (channel 2) does not receive.
    add (0, juce::MidiMessage::noteOn (1, 60, 0.5f));
    add (10, juce::MidiMessage::noteOff (1, 60));
    // Both events count as delivered here, so only the channel rule keeps them off the list. They
    // still appear in the scheduled count checked at the end.
    engine->nextMidi = engine->midiEvents.size();
    const auto unheard = writeAndRead (480);
    EXPECT_TRUE (unheard.valid);
    EXPECT_TRUE (unheard.markers.empty());
    const auto document = lab::readJson (folder.getChildFile ("midi-timeline.json"));
    EXPECT_EQ (static_cast<int> (document["scheduled_event_count"]), 2);
}
TEST_F (MidiTimelineRoundTrip, FileListsTheReceivingInstancesAndKeepsTheKeyOrder)
{
    // Instances on channels 2, any, 1 and 2: a message reaches the "any" one and those on its channel.
    for (const int channel : {2, 0, 1, 2})
        addInstance (channel);

    // A lower zone is configured on channel 1, so its entry is expected at the receivers of that
    // channel, instances 1 and 2.
    juce::MidiBuffer zone;
    zone.addEvents (juce::MPEMessages::setLowerZone (7, 48, 2), 0, -1, 0);
    for (const auto metadata : zone)
        add (0, metadata.getMessage());
    add (10, juce::MidiMessage::noteOn (2, 61, static_cast<juce::uint8> (100)));
    add (11, juce::MidiMessage::noteOff (3, 61, static_cast<juce::uint8> (64)));
    add (20, juce::MidiMessage::pitchWheel (1, 12288));
    add (30, juce::MidiMessage::channelPressureChange (3, 64));
    add (31, juce::MidiMessage::aftertouchChange (2, 62, 127));
    add (32, juce::MidiMessage::controllerEvent (1, 74, 127));
    // Controller 64 counts as pressed from value 64 upwards, so this is the lowest value that
    // gives "sustain_on".
    add (40, juce::MidiMessage::controllerEvent (2, 64, 64));
    add (41, juce::MidiMessage::allSoundOff (1));
    engine->nextMidi = engine->midiEvents.size();

    ASSERT_TRUE (writeAndRead (100).valid);
    const auto document = lab::readJson (folder.getChildFile ("midi-timeline.json"));
    // The keys are compared as one joined string, so a changed order fails just as a missing key
    // does.
    EXPECT_EQ (utf8 (lab::test::keysOf (document).joinIntoString (",")),
               "schema_version,sample_rate,frames,reference,scheduled_event_count,delivered_event_count,events");
    EXPECT_EQ (utf8 (document["reference"].toString()), "host_input_samples");

    struct Expected
    {
        const char* type;
        const char* instances;
        const char* keys; // after "sample,type,channel,instances"
    };
    // The instances are numbered by position: 0 and 3 listen on channel 2, 1 on any and 2 on
    // channel 1. A message on channel 2 therefore lists "0,1,3", one on channel 1 "1,2" and one on
    // channel 3 only "1".
    const Expected expected[] = {
        {"mpe_zone", "1,2", "zone,member_channels"},
        {"note_on", "0,1,3", "note,velocity"},
        {"note_off", "1", "note,velocity"},
        {"pitch_bend", "1,2", "value,raw_value"},
        {"pressure", "1", "value"},
        {"poly_pressure", "0,1,3", "note,value"},
        {"slide", "1,2", "value,controller"},
        {"sustain_on", "0,1,3", ""},
        {"all_sound_off", "1,2", ""},
    };
    const auto& events = document["events"];
    // Must stop the test on a mismatch, since the loop uses the event index to read the expected
    // table.
    ASSERT_EQ (lab::arraySize (events), static_cast<int> (std::size (expected)));
    EXPECT_EQ (static_cast<int> (document["delivered_event_count"]), lab::arraySize (events));
    for (int i = 0; i < lab::arraySize (events); ++i)
    {
        const auto event = lab::element (events, i);
        SCOPED_TRACE (expected[i].type);
        EXPECT_EQ (utf8 (event["type"].toString()), expected[i].type);
        juce::StringArray receivers;
        for (const auto& index : *event["instances"].getArray())
        {
            // Checked apart from the joined text below, where an index stored as a string would
            // look the same.
            EXPECT_TRUE (index.isInt() || index.isInt64()) << "an integer index";
            receivers.add (index.toString());
        }
        EXPECT_EQ (utf8 (receivers.joinIntoString (",")), expected[i].instances);
        // Rows without further keys must not add a comma: "sustain_on" ends at "instances".
        const juce::String tail (expected[i].keys);
        EXPECT_EQ (utf8 (lab::test::keysOf (event).joinIntoString (",")),
                   utf8 ("sample,type,channel,instances" + (tail.isEmpty() ? juce::String() : "," + tail)));
    }
}
} // namespace
