/*
 * Checks how the engine turns Standard MIDI File bytes into its list of timed events, and which
 * inputs it refuses with which text. The helpers build a file byte by byte: events go into a
 * Track, smf wraps the tracks in chunks, and schedule feeds the result to scheduleMidiStream and
 * hands back the failure text. The tests then compare engine->midiEvents by sample and raw bytes.
 * A direct scheduleMidiStream call leaves just the file's own events, while scheduleMidi also adds
 * 32 end-of-pass events, so expected counts differ. At 120 BPM and 48 kHz one beat is 24000
 * samples.
 */
#include "engine/Engine.h"
#include "engine/FactoryMidi.h"
#include "engine/Json.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/SchedulingTestSupport.h"
#include "tests/support/TestErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

using lab::test::bytesOf;
using lab::test::makeSchedulingEngine;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Each value keeps just its low eight bits, so a number above 255 has to be split by the caller,
// as append32 and smf do.
void append (Bytes& to, std::initializer_list<int> values)
{
    for (const int v : values)
        to.push_back ((std::uint8_t)v);
}

// Writes a MIDI variable-length number: seven bits per byte, highest group first, with the top bit
// set on all but the last byte. For 960 (0x3c0) the low group is 0x40 and what remains is 7, so
// the bytes are 87 40.
void appendVarLength (Bytes& to, std::uint32_t value)
{
    // The lowest group is stored before the loop, so 0 still gives one byte, and this is the one
    // byte without the continuation bit. Groups are collected lowest first; the reversed insert
    // puts them in file order.
    Bytes reversed{(std::uint8_t) (value & 0x7f)};
    while ((value >>= 7) != 0)
        reversed.push_back ((std::uint8_t) ((value & 0x7f) | 0x80));
    to.insert (to.end(), reversed.rbegin(), reversed.rend());
}

// Highest byte first, the order MIDI files use for chunk lengths: 1050 becomes 00 00 04 1a.
void append32 (Bytes& to, std::uint32_t v)
{
    append (to, {(int)(v >> 24), (int)(v >> 16) & 255, (int)(v >> 8) & 255, (int)v & 255});
}

// A track chunk from (delta, bytes) events; an end-of-track meta event is added.
struct Track
{
    Bytes body;
    // Returns the track itself so that calls can be chained. The delta counts ticks from the
    // previous event of this track, not from its start: deltas of 960 and then 480 put events at
    // ticks 960 and 1440. The bytes go in as given, so each event has to bring its own status
    // byte.
    Track& event (std::uint32_t delta, const Bytes& bytes)
    {
        appendVarLength (body, delta);
        body.insert (body.end(), bytes.begin(), bytes.end());
        return *this;
    }
};

// The header takes 14 bytes, then each track gets its own chunk. The track count comes from the
// vector, and the division is split with masks so that values with the top bit set keep their
// bits. Nothing is validated, which lets the tests ask for files the engine must refuse.
Bytes smf (int format, int division, const std::vector<Track>& tracks)
{
    Bytes file{'M', 'T', 'h', 'd'};
    append32 (file, 6);
    append (file, {0, format, 0, (int)tracks.size(), (division >> 8) & 255, division & 255});
    // The loop variable is a copy because the end-of-track event is added to it and the caller's
    // track must stay as it was. The length is taken after that event, since the chunk length has
    // to include it.
    for (auto track : tracks)
    {
        track.event (0, {0xff, 0x2f, 0x00});
        append (file, {'M', 'T', 'r', 'k'});
        append32 (file, (std::uint32_t)track.body.size());
        file.insert (file.end(), track.body.begin(), track.body.end());
    }
    return file;
}

// A SysEx event whose raw message (F0, data, F7) has exactly rawSize bytes.
Bytes sysEx (int rawSize)
{
    // The length after F0 counts what follows it: rawSize - 2 data bytes and the closing F7, hence
    // rawSize - 1. For 256 that is 255, written as 81 7f. Data bytes stay below 0x80, because a
    // set top bit marks a status byte. rawSize must be at least 2.
    Bytes event{0xf0};
    appendVarLength (event, (std::uint32_t)rawSize - 1);
    for (int i = 0; i < rawSize - 2; ++i)
        event.push_back ((std::uint8_t) (i & 0x7f));
    event.push_back (0xf7);
    return event;
}

juce::var midiManifest (double duration, double bpm)
{
    return lab::test::sourceManifest (duration, bpm, "midi_file");
}

// The marker text stands for success, so a run without an error differs from one that fails with
// an empty message.
juce::String failureOf (const std::function<void()>& work)
{
    return lab::test::errorOf (work, "(no failure)");
}

// Schedules the bytes as a stream and returns the failure text, empty on success.
juce::String schedule (lab::Engine& engine, const Bytes& bytes)
{
    // The false argument makes the stream read straight from the caller's bytes without copying
    // them, so the vector has to outlive the scheduling call.
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    const auto failure = failureOf ([&] { engine.scheduleMidiStream (stream); });
    return failure == "(no failure)" ? juce::String() : failure;
}

// Throws when no entry has exactly this id, so a renamed sequence fails the test instead of
// leaving the caller without an entry to refer to.
const lab::factory_midi::Entry& embedded (const char* id)
{
    for (const auto& entry : lab::factory_midi::allEntries())
        if (entry.id == id)
            return entry;
    throw std::logic_error ("missing factory entry");
}

// Replaces the whole source object, so the midi_file kind set by midiManifest does not remain
// beside the factory id.
juce::var factoryManifest (const char* id, double duration, double bpm)
{
    auto manifest = midiManifest (duration, bpm);
    auto source = lab::makeObject();
    lab::put (source, "kind", "factory");
    lab::put (source, "factory", id);
    lab::put (manifest, "source", source);
    return manifest;
}

// An input stream that claims a huge length and must never be read.
class HugeStream final : public juce::InputStream
{
public:
    // One byte above the limit: 64 x 1024 x 1024 + 1 = 67108865. The claimed length alone has to
    // be enough for the refusal, since a call to read is reported as a test failure.
    juce::int64 getTotalLength() override { return 64 * 1024 * 1024 + 1; }
    bool isExhausted() override { return false; }
    int read (void*, int) override
    {
        ADD_FAILURE() << "an oversized stream was read";
        return 0;
    }
    juce::int64 getPosition() override { return 0; }
    bool setPosition (juce::int64) override { return true; }
};

} // namespace

TEST (EngineMidiFile, BadBytesGiveAClearErrorAndScheduleNothing)
{
    // Dropping five bytes removes the four-byte end-of-track event and the velocity byte of the
    // note-off, while the chunk length still counts all five.
    Bytes truncated = smf (0, 960, {Track().event (0, {0x90, 60, 100}).event (960, {0x80, 60, 0})});
    truncated.resize (truncated.size() - 5);
    Bytes wrongChunkLength = smf (0, 960, {Track().event (0, {0x90, 60, 100})});
    // The length occupies bytes 18 to 21, after the 14-byte header and the letters MTrk. The track
    // really holds 8 bytes; this makes it claim 127.
    wrongChunkLength[21] = 0x7f; // track length far beyond the data
    Bytes missingTrack = smf (0, 960, {Track()});
    missingTrack[11] = 2; // header promises two tracks

    const std::vector<std::pair<const char*, Bytes>> cases{
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"header only, cut short", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}},
        {"truncated track", truncated},
        {"chunk length beyond the data", wrongChunkLength},
        {"missing track", missingTrack},
    };
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        // A fresh engine per case, so an empty list afterwards shows that this very input added
        // nothing before it failed.
        auto engine = makeSchedulingEngine (midiManifest (8, 120));
        EXPECT_EQ (schedule (*engine, bytes), "Cannot decode MIDI file");
        EXPECT_TRUE (engine->midiEvents.empty());
    }
}

TEST (EngineMidiFile, SmpteAndZeroDivisionsAreRefused)
{
    // The first two values have the top bit set, which in a MIDI file header marks SMPTE timing
    // instead of ticks per quarter note. Zero has no such bit, but ticks could not be converted to
    // beats with it, and it is refused with the same text.
    for (const int division : {0xe728, 0x8000 | 0x1978, 0})
    {
        SCOPED_TRACE (division);
        auto engine = makeSchedulingEngine (midiManifest (8, 120));
        EXPECT_EQ (schedule (*engine, smf (0, division, {Track().event (0, {0x90, 60, 100})})),
                   "SMPTE MIDI timing is not supported in this version");
    }
}

TEST (EngineMidiFile, FileTempoIsIgnoredAndPassTempoPlacesTheNotes)
{
    // Track 0 says 60 BPM; the pass runs at 120 BPM, so tick 960 (one beat) is at 0.5 s.
    const auto bytes =
        smf (1, 960,
             {Track().event (0, {0xff, 0x51, 0x03, 0x0f, 0x42, 0x40}).event (0, {0xff, 0x58, 4, 4, 2, 24, 8}),
              Track().event (960, {0x91, 64, 90}).event (480, {0x81, 64, 0})});
    auto engine = makeSchedulingEngine (midiManifest (8, 120));
    ASSERT_EQ (schedule (*engine, bytes), "");
    // Just the two notes remain: the tempo and time signature events of track 0 do not enter the
    // list. The note-off is at tick 960 + 480 = 1440, which is beat 1.5 and so sample 36000. Had
    // the file's 60 BPM counted, the note-on would be at 48000.
    ASSERT_EQ (engine->midiEvents.size(), 2u);
    EXPECT_EQ (engine->midiEvents[0].sample, 24000);
    EXPECT_EQ (bytesOf (engine->midiEvents[0].message), "91 40 5a");
    EXPECT_EQ (engine->midiEvents[1].sample, 36000);
    EXPECT_EQ (bytesOf (engine->midiEvents[1].message), "81 40 00");
}

TEST (EngineMidiFile, SysExOf256RawBytesIsTheLargestAccepted)
{
    {
        auto engine = makeSchedulingEngine (midiManifest (8, 120));
        ASSERT_EQ (schedule (*engine, smf (0, 480, {Track().event (0, sysEx (256))})), "");
        ASSERT_EQ (engine->midiEvents.size(), 1u);
        EXPECT_EQ (engine->midiEvents[0].message.getRawDataSize(), 256);
        EXPECT_TRUE (engine->midiEvents[0].message.isSysEx());
    }
    {
        auto engine = makeSchedulingEngine (midiManifest (8, 120));
        // One data byte more is an error with its own text; the message is not shortened or
        // silently dropped.
        EXPECT_EQ (schedule (*engine, smf (0, 480, {Track().event (0, sysEx (257))})),
                   "MIDI SysEx message exceeds supported size");
    }
}

TEST (EngineMidiFile, EventCountIsBounded)
{
    // The limit itself and one above it. All events sit at tick 0, so none can be lost for lying
    // past the end of the pass. The end-of-track event that smf adds does not count, or the first
    // case would already fail.
    for (const int count : {100000, 100001})
    {
        SCOPED_TRACE (count);
        Track track;
        for (int i = 0; i < count; ++i)
            track.event (0, {0xb0, 7, (std::uint8_t) (i & 0x7f)});
        auto engine = makeSchedulingEngine (midiManifest (8, 120));
        const auto failure = schedule (*engine, smf (0, 480, {track}));
        if (count == 100000)
        {
            EXPECT_EQ (failure, "");
            engine->midiEvents.clear();
        }
        else
        {
            EXPECT_EQ (failure, "MIDI sequence too large");
        }
    }
}

TEST (EngineMidiFile, OversizedStreamIsRefusedBeforeReading)
{
    auto engine = makeSchedulingEngine (midiManifest (8, 120));
    HugeStream stream;
    EXPECT_EQ (failureOf ([&] { engine->scheduleMidiStream (stream); }), "MIDI file exceeds 64 MiB limit");
}

TEST (EngineMidiFile, MidiFileSourceFromAPath)
{
    // createTempFile just picks an unused name, so the folder still has to be created under it.
    const auto folder = juce::File::createTempFile ("kelp-midi-file-test");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("take.mid");
    const auto bytes = smf (0, 96, {Track().event (48, {0x90, 60, 100}).event (96, {0x80, 60, 0})});
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    // The bare name take.mid is refused although the folder holds a file of that name: the source
    // needs a full path. A folder in place of a file gives the same error as a missing file.
    const std::vector<std::pair<juce::String, juce::String>> cases{
        {file.getFullPathName(), ""},
        {"", "Cannot open MIDI file"},
        {"take.mid", "Cannot open MIDI file"},
        {folder.getChildFile ("missing.mid").getFullPathName(), "Cannot open MIDI file"},
        {folder.getFullPathName(), "Cannot open MIDI file"},
    };
    for (const auto& [path, expected] : cases)
    {
        SCOPED_TRACE (path);
        auto manifest = midiManifest (8, 120);
        // A juce::var holding an object shares it when copied, so putting the path into source
        // also changes the manifest, with no need to store source back.
        auto source = manifest["source"];
        lab::put (source, "path", path);
        auto engine = makeSchedulingEngine (manifest);
        const auto failure = failureOf ([&] { engine->scheduleMidi(); });
        if (expected.isEmpty())
        {
            EXPECT_EQ (failure, "(no failure)");
            // Two notes and 32 end-of-pass events. With 96 ticks per quarter, tick 48 is beat 0.5
            // (sample 12000) and tick 48 + 96 = 144 is beat 1.5 (sample 36000).
            ASSERT_EQ (engine->midiEvents.size(), 34u);
            EXPECT_EQ (engine->midiEvents[0].sample, 12000);
            EXPECT_EQ (engine->midiEvents[1].sample, 36000);
        }
        else
        {
            EXPECT_EQ (failure, expected);
        }
    }
    folder.deleteRecursively();
}

// The framework's reader lists a note-off before a note-on at one tick. A note that starts and ends
// on one tick is still released at once, and a key re-struck where its previous note ends still
// sounds: scheduled from a file and played through the built-in synth (release 0.25 s).
TEST (EngineMidiFile, NotesOnOneTickAreReleasedAtOnceAndReStruckKeysSound)
{
    const lab::test::TempFolder temp ("kelp-midi-one-tick-");
    struct Case
    {
        const char* name;
        Track track;                       // 96 ticks per quarter: tick 48 is sample 12000 at 120 BPM
        std::vector<const char*> expected; // the events before the end-of-pass ones
        bool soundsLate;                   // heard from 0.6 s to the end of the 1 s pass
    };
    // Where two note-offs share a tick with one note-on, the first has to end the held note and
    // the second the new one, so the note-on goes between them. With a single note-off and a held
    // note, that note-off goes first and the new note stays on. A note-off written as a note-on of
    // velocity 0 keeps its 90 status byte.
    const std::vector<Case> cases{
        {"a note on and off at one tick",
         Track().event (48, {0x90, 69, 127}).event (0, {0x80, 69, 0}),
         {"90 45 7f", "80 45 00"},
         false},
        {"the same with a note-on of velocity 0 as its off",
         Track().event (48, {0x90, 69, 127}).event (0, {0x90, 69, 0}),
         {"90 45 7f", "90 45 00"},
         false},
        {"two one-tick notes of one key",
         Track()
             .event (24, {0x90, 69, 127})
             .event (0, {0x80, 69, 0})
             .event (24, {0x90, 69, 127})
             .event (0, {0x80, 69, 0}),
         {"90 45 7f", "80 45 00", "90 45 7f", "80 45 00"},
         false},
        {"a one-tick note struck where the key's previous note ends",
         Track()
             .event (0, {0x90, 69, 127})
             .event (48, {0x80, 69, 0})
             .event (0, {0x90, 69, 127})
             .event (0, {0x80, 69, 0}),
         {"90 45 7f", "80 45 00", "90 45 7f", "80 45 00"},
         false},
        {"a key re-struck where its previous note ends",
         Track().event (0, {0x90, 69, 127}).event (48, {0x80, 69, 0}).event (0, {0x90, 69, 127}),
         {"90 45 7f", "80 45 00", "90 45 7f"},
         true},
        {"the same with the previous note's off written after the re-strike",
         Track().event (0, {0x90, 69, 127}).event (48, {0x90, 69, 127}).event (0, {0x80, 69, 0}),
         {"90 45 7f", "80 45 00", "90 45 7f"},
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile ("take.mid");
        const auto bytes = smf (0, 96, {c.track});
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        auto manifest = lab::test::parseObject (R"({"duration": 1, "tail": 0, "sample_rate": 48000,
            "block_size": 256, "telemetry": {"enabled": false}, "instance_settings": [{"target": "builtin:synth"}],
            "tempo": {"bpm": 120}, "source": {"kind": "midi_file"}})");
        auto source = manifest["source"];
        lab::put (source, "path", file.getFullPathName());

        const auto engine = lab::test::makeEngine (manifest, temp.folder);
        // Configuring the engine also schedules the MIDI: the event list is read right after it,
        // without a scheduleMidi call.
        ASSERT_EQ (lab::test::configureEngine (*engine), "");
        const auto& events = engine->midiEvents;
        ASSERT_EQ (events.size(), c.expected.size() + 32u);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ (bytesOf (events[i].message), juce::String (c.expected[i])) << i;

        lab::test::renderOffline (*engine);
        // Sample 28800 is 0.6 s. The last note-off in the silent cases is at 0.25 s and the
        // release takes 0.25 s, so the output must be exactly zero by then. A note-off placed
        // before its own note-on would leave the note held, and the peak would show it.
        float peak = 0.0f;
        for (int ch = 0; ch < engine->capture.getNumChannels(); ++ch)
            for (int i = 28800; i < engine->capture.getNumSamples(); ++i)
                peak = std::max (peak, std::abs (engine->capture.getSample (ch, i)));
        if (c.soundsLate)
            EXPECT_GT (peak, 0.02f); // 0.18 x 0.65 sustain x 0.25 gain = 0.029
        else
            EXPECT_EQ (peak, 0.0f);
    }
}

TEST (EngineMidiFile, EmbeddedSweepsThroughTheFactorySource)
{
    // The first note-off tells the sweeps apart, with key 1 struck at sample 1500: legato releases
    // key 0 right there, portamento 150 samples later, and the short notes after a quarter of the
    // step. A full sweep has 128 keys with two events each, which gives the 256.
    struct Case
    {
        const char* id;
        double duration;
        std::int64_t firstOff; // sample of key 0's note-off
        size_t total;
    };
    // 48 kHz, 120 BPM: one key every 1500 samples.
    const std::vector<Case> cases{
        {"All Keys Sweep Legato, Rising velocity.mid", 8, 1500, 256 + 32},
        {"All Keys Sweep Portamento, Rising velocity.mid", 8, 1650, 256 + 32},
        {"All Keys Sweep qrt notes, Rising velocity.mid", 8, 375, 256 + 32},
        // Cut after 4 beats: keys 0-64 on, keys 0-63 off (key 63's off lies on the end sample).
        {"All Keys Sweep Legato, Rising velocity.mid", 2, 1500, 65 + 64 + 32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.duration));
        auto engine = makeSchedulingEngine (factoryManifest (c.id, c.duration, 120));
        engine->scheduleMidi();
        const auto& events = engine->midiEvents;
        ASSERT_EQ (events.size(), c.total);
        EXPECT_EQ (events[0].sample, 0);
        EXPECT_EQ (bytesOf (events[0].message), "90 00 01");

        std::int64_t offKey0 = -1, lastOn = -1;
        int lastOnKey = -1;
        for (const auto& e : events)
        {
            // Keeps the first note-off of key 0 only. isNoteOff also accepts a note-on of velocity
            // 0, while isNoteOn rejects it, so no event is counted as both.
            if (e.message.isNoteOff() && e.message.getNoteNumber() == 0 && offKey0 < 0)
                offKey0 = e.sample;
            if (e.message.isNoteOn())
            {
                EXPECT_EQ (e.sample, e.message.getNoteNumber() * 1500);
                lastOn = e.sample;
                lastOnKey = e.message.getNoteNumber();
            }
        }
        EXPECT_EQ (offKey0, c.firstOff);
        // Two seconds are 96000 samples, and key 64 starts at 64 x 1500 = 96000. An event exactly
        // on the end sample therefore still belongs to the pass.
        if (c.duration == 2)
        {
            EXPECT_EQ (lastOnKey, 64);
            EXPECT_EQ (lastOn, engine->durationSamples);
        }
    }
}

TEST (EngineMidiFile, PortamentoOverlapOrder)
{
    auto engine = makeSchedulingEngine (factoryManifest ("All Keys Sweep Portamento, Rising velocity.mid", 8, 120));
    engine->scheduleMidi();
    const auto& events = engine->midiEvents;
    ASSERT_GE (events.size(), 3u);
    // Key 1 starts 150 samples before key 0 is released, so the note-on has to come first. An
    // order that put note-offs ahead regardless of their sample would remove the overlap.
    EXPECT_EQ (events[1].sample, 1500);
    EXPECT_EQ (bytesOf (events[1].message), "90 01 02");
    EXPECT_EQ (events[2].sample, 1650);
    EXPECT_EQ (bytesOf (events[2].message), "80 00 00");
}

TEST (EngineMidiFile, TruncatedEmbeddedBytesAreRefused)
{
    const auto& legato = embedded ("All Keys Sweep Legato, Rising velocity.mid");
    EXPECT_EQ (legato.size, 1050);
    auto engine = makeSchedulingEngine (midiManifest (8, 120));
    // Fourteen bytes are exactly the header chunk, so the header is whole but no track follows it.
    EXPECT_EQ (schedule (*engine, Bytes (legato.data, legato.data + 14)), "Cannot decode MIDI file");
}

TEST (EngineMidiFile, CorruptedFilesEitherScheduleOrFailWithAKnownMessage)
{
    // Seed from KELP_TEST_SEED when set, so a failing run can be repeated.
    const auto* seedText = std::getenv ("KELP_TEST_SEED");
    const auto seed = seedText != nullptr ? (std::uint32_t)std::strtoul (seedText, nullptr, 10) : 20261221u;
    std::cout << "corruption seed " << seed << std::endl;
    std::mt19937 random (seed);

    const auto& legato = embedded ("All Keys Sweep Legato, Rising velocity.mid");
    const Bytes original (legato.data, legato.data + legato.size);
    const juce::StringArray known{"Cannot decode MIDI file", "SMPTE MIDI timing is not supported in this version",
                                  "MIDI SysEx message exceeds supported size", "MIDI sequence too large"};

    // One engine serves all rounds, so the list is cleared before each; otherwise events from an
    // earlier round would be checked again as if this one had made them.
    auto engine = makeSchedulingEngine (midiManifest (8, 120));
    for (int round = 0; round < 1000; ++round)
    {
        auto bytes = original;
        const int edits = 1 + (int)(random() % 8);
        // Since C++17 the right side of an assignment is evaluated first, so the new value is
        // drawn before the position. Together with the fixed number sequence of mt19937, this
        // makes a seed give the same edits everywhere.
        for (int e = 0; e < edits; ++e)
            bytes[random() % bytes.size()] = (std::uint8_t) (random() & 0xff);
        // The cut comes after the edits because it can leave zero bytes, and picking a position
        // modulo an empty size would be undefined.
        if (round % 3 == 0)
            bytes.resize (random() % bytes.size());

        engine->midiEvents.clear();
        const auto failure = schedule (*engine, bytes);
        if (failure.isNotEmpty())
        {
            EXPECT_TRUE (known.contains (failure)) << failure << " in round " << round;
            continue;
        }
        // Damaged files may still decode, and then the notes themselves are unknown. What must
        // hold is that each event lies within the pass, end sample included, and that no meta
        // event gets through.
        for (const auto& event : engine->midiEvents)
        {
            EXPECT_GE (event.sample, 0);
            EXPECT_LE (event.sample, engine->durationSamples);
            EXPECT_FALSE (event.message.isMetaEvent());
        }
    }
}
