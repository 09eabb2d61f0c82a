/*
 * Checks the built-in MIDI catalogue and the note files embedded in the program. The first test
 * compares the entries with fixed strings, the second looks resources up by identifier, and the
 * FactorySweep tests read one embedded file per parameter set in two ways: byte by byte against
 * the expected ticks and velocities, then through juce::MidiFile. Both readings start from
 * getNamedResource, which returns a pointer and writes the length through its second argument. A
 * SweepCase holds the numbers in which the three files differ.
 */
#include "engine/FactoryMidi.h"

#include <FactoryMidiData.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Turns JUCE text into UTF-8 bytes so that it compares with the byte literals below and prints
// readably when a check fails.
std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

TEST (FactoryMidi, CatalogueListsElevenEntriesInOrder)
{
    const auto& entries = lab::factory_midi::allEntries();
    ASSERT_EQ (entries.size(), 11u);

    // The two escaped bytes are the UTF-8 form of U+00B7, the middle dot, spelt out so that the
    // source file's encoding cannot change them.
    const std::string dot = " \xc2\xb7 ";
    const std::tuple<const char*, std::string, const char*> procedural[] = {
        {"envelope", "Envelope" + dot + "held notes & release", "Factory MIDI / envelope"},
        {"repeated", "Repeated notes" + dot + "retrigger", "Factory MIDI / repeated notes"},
        {"polyphony", "Polyphony" + dot + "overlapping chords", "Factory MIDI / polyphony"},
        {"sustain", "Sustain" + dot + "pedal & release", "Factory MIDI / sustain"},
        {"performance", "Performance" + dot + "melodic sequence", "Factory MIDI / chords"},
        {"mpe_glide", "MPE" + dot + "per-note pitch glide", "Factory MIDI / MPE pitch glide"},
        {"mpe_expression", "MPE" + dot + "pressure & slide sweep", "Factory MIDI / MPE pressure & slide"},
        {"mpe_polyphony", "MPE" + dot + "overlapping polyphony", "Factory MIDI / MPE polyphony"},
    };
    for (size_t i = 0; i < 8; ++i)
    {
        const auto& [id, description, displayName] = procedural[i];
        EXPECT_EQ (utf8 (entries[i].id), id);
        EXPECT_EQ (utf8 (entries[i].description), description);
        EXPECT_EQ (utf8 (entries[i].displayName), displayName);
        EXPECT_TRUE (entries[i].procedural);
        EXPECT_EQ (entries[i].data, nullptr);
        EXPECT_EQ (entries[i].size, 0);
    }
    EXPECT_EQ (lab::factory_midi::proceduralEntries().size(), 8u);

    const char* embedded[] = {"All Keys Sweep Legato, Rising velocity.mid",
                              "All Keys Sweep Portamento, Rising velocity.mid",
                              "All Keys Sweep qrt notes, Rising velocity.mid"};
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& entry = entries[8 + i];
        EXPECT_EQ (utf8 (entry.id), embedded[i]);
        EXPECT_EQ (utf8 (entry.description), std::string (embedded[i]) + dot + "embedded MIDI");
        EXPECT_EQ (utf8 (entry.displayName), std::string ("Factory MIDI / ") + embedded[i]);
        EXPECT_FALSE (entry.procedural);
        EXPECT_NE (entry.data, nullptr);
        EXPECT_EQ (entry.size, 1050);
    }
}

TEST (FactoryMidi, NamedResourceLookup)
{
    // Starting at -1 shows that the lookup writes the size itself: a failed one has to store 0,
    // not leave the variable alone.
    int size = -1;
    const auto* data = FactoryMidiData::getNamedResource ("All_Keys_Sweep_qrt_notes_Rising_velocity_mid", size);
    EXPECT_EQ (size, 1050);
    // Compares addresses, so the lookup must hand out the embedded array itself.
    EXPECT_EQ (data, FactoryMidiData::All_Keys_Sweep_qrt_notes_Rising_velocity_mid);

    for (const char* missing : {"missing", ""})
    {
        size = -1;
        EXPECT_EQ (FactoryMidiData::getNamedResource (missing, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    size = -1;
    EXPECT_EQ (FactoryMidiData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    EXPECT_STREQ (FactoryMidiData::getNamedResourceOriginalFilename ("All_Keys_Sweep_Legato_Rising_velocity_mid"),
                  "All Keys Sweep Legato, Rising velocity.mid");
    EXPECT_EQ (FactoryMidiData::getNamedResourceOriginalFilename ("missing"), nullptr);

    // An assertion, because the lines after it index the list up to 2.
    ASSERT_EQ (FactoryMidiData::namedResourceListSize, 3);
    EXPECT_STREQ (FactoryMidiData::namedResourceList[0], "All_Keys_Sweep_Legato_Rising_velocity_mid");
    EXPECT_STREQ (FactoryMidiData::namedResourceList[1], "All_Keys_Sweep_Portamento_Rising_velocity_mid");
    EXPECT_STREQ (FactoryMidiData::namedResourceList[2], "All_Keys_Sweep_qrt_notes_Rising_velocity_mid");
    EXPECT_STREQ (FactoryMidiData::originalFilenames[1], "All Keys Sweep Portamento, Rising velocity.mid");
}

struct SweepCase
{
    const char* label;
    const char* resource;
    int seam;            // the key that repeats the previous key's velocity
    int offTick0;        // tick of key 0's note-off
    bool offAfterNextOn; // the note-off comes after the next key's note-on
    int endTick;         // tick of the end-of-track event
};

class FactorySweep : public ::testing::TestWithParam<SweepCase>
{
};

// Walks the raw bytes (no running status, one-byte deltas) and checks every event.
TEST_P (FactorySweep, BytesAreTheSpecifiedSweep)
{
    const auto& c = GetParam();
    int size = 0;
    const auto* data = reinterpret_cast<const unsigned char*> (FactoryMidiData::getNamedResource (c.resource, size));
    ASSERT_NE (data, nullptr);
    ASSERT_EQ (size, 1050);

    // Ends in the track length 0x0404 = 1028, which is 256 events of 4 bytes plus the 4-byte end
    // of track. With these 22 bytes in front the file comes to 1050. The division 0x03c0 is 960
    // ticks per quarter note.
    const unsigned char header[] = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0,    0,
                                    1,   0x03, 0xc0, 'M', 'T', 'r', 'k', 0, 0, 0x04, 0x04};
    ASSERT_EQ (std::memcmp (data, header, sizeof (header)), 0);

    const auto* p = data + sizeof (header);
    int tick = 0, ons = 0, offs = 0, lastOnKey = -1;
    std::vector<int> onTick (128, -1), offTick (128, -1), velocity (128, -1), release (128, -1);
    for (int event = 0; event < 256; ++event, p += 4)
    {
        // A delta below 0x80 is complete in one byte, which is what lets the loop step by a fixed
        // 4.
        ASSERT_LT (p[0], 0x80);
        tick += p[0];
        const int status = p[1], key = p[2], value = p[3];
        ASSERT_LT (key, 128);
        if (status == 0x90)
        {
            // Keys have to come on in the order 0, 1, 2 and so on, so none repeats or is skipped.
            ASSERT_EQ (key, lastOnKey + 1);
            lastOnKey = key;
            onTick[key] = tick;
            velocity[key] = value;
            ++ons;
        }
        else
        {
            ASSERT_EQ (status, 0x80);
            offTick[key] = tick;
            release[key] = value;
            // Legato: the off precedes the next on at the same tick; portamento: it follows it.
            if (key < 127)
            {
                // In the portamento file key 0 goes off at tick 66, after key 1 came on at 60, so
                // lastOnKey is already 1. In the legato file both fall on tick 60 and the off
                // comes first, so it is still 0. Key 127 has no successor and is left out.
                EXPECT_EQ (lastOnKey, c.offAfterNextOn ? key + 1 : key) << key;
            }
            ++offs;
        }
    }
    EXPECT_EQ (ons, 128);
    EXPECT_EQ (offs, 128);
    const unsigned char endOfTrack[] = {0x00, 0xff, 0x2f, 0x00};
    EXPECT_EQ (std::memcmp (p, endOfTrack, 4), 0);
    // The last off is key 127's, 127 * 60 = 7620 ticks after key 0's: 60 + 7620 = 7680 for legato.
    EXPECT_EQ (tick, c.endTick);
    EXPECT_EQ (p + 4, data + size);

    for (int key = 0; key < 128; ++key)
    {
        EXPECT_EQ (onTick[key], 60 * key);
        EXPECT_EQ (offTick[key], c.offTick0 + 60 * key);
        // With a seam of 56, keys 0 to 55 carry velocities 1 to 56, key 56 repeats 56, and from
        // there velocity equals the key up to 127. Starting at 1 matters, since a note-on with
        // velocity 0 counts as a note-off.
        EXPECT_EQ (velocity[key], key < c.seam ? key + 1 : key) << key;
        EXPECT_EQ (release[key], key == 127 ? 96 : 0);
    }
    EXPECT_EQ (velocity[c.seam - 1], velocity[c.seam]);
}

// The framework's reader sees the same sweep: 8 beats at 960 ticks per quarter note.
TEST_P (FactorySweep, FrameworkReaderDecodesIt)
{
    const auto& c = GetParam();
    int size = 0;
    const auto* data = FactoryMidiData::getNamedResource (c.resource, size);
    // The last argument keeps the stream from copying the data; the embedded array outlives it.
    juce::MemoryInputStream stream (data, static_cast<size_t> (size), false);
    juce::MidiFile file;
    int type = -1;
    ASSERT_TRUE (file.readFrom (stream, true, &type));
    EXPECT_EQ (type, 0);
    EXPECT_EQ (file.getTimeFormat(), 960);
    ASSERT_EQ (file.getNumTracks(), 1);
    const auto* track = file.getTrack (0);
    int notes = 0;
    for (const auto* holder : *track)
        if (holder->message.isNoteOn())
        {
            EXPECT_EQ (holder->message.getChannel(), 1);
            ++notes;
        }
    EXPECT_EQ (notes, 128);
    EXPECT_EQ (file.getLastTimestamp(), c.endTick);
}

INSTANTIATE_TEST_SUITE_P (
    Files, FactorySweep,
    ::testing::Values (SweepCase{"Legato", "All_Keys_Sweep_Legato_Rising_velocity_mid", 56, 60, false, 7680},
                       SweepCase{"Portamento", "All_Keys_Sweep_Portamento_Rising_velocity_mid", 102, 66, true, 7686},
                       SweepCase{"QuarterNotes", "All_Keys_Sweep_qrt_notes_Rising_velocity_mid", 86, 15, false, 7635}),
    [] (const auto& info) { return std::string (info.param.label); });
} // namespace
