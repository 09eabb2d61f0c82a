/*
 * Checks how factory sequences and listed notes become timed events, and that these reach the
 * built-in synth on their samples. Helpers build a manifest, makeSchedulingEngine makes an engine
 * from it, and scheduleMidi fills engine->midiEvents, which tests compare by sample, raw bytes and
 * order number. When a source yields events, 32 closing ones follow at the end of the pass;
 * otherwise the list stays empty. Calls to addMidi, addMidiBeat, addMidiBufferBeat and addNote
 * append in call order, without closing events. The rendering tests run process until done is set,
 * then read capture or traces.
 */
#include "engine/Engine.h"
#include "engine/FactoryMidi.h"
#include "engine/Json.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/SchedulingTestSupport.h"
#include "tests/support/TestErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using lab::test::bytesOf;
using lab::test::makeSchedulingEngine;
using lab::test::parseObject;

namespace
{

juce::var factoryManifest (const juce::String& id, double duration, double bpm)
{
    auto manifest = lab::test::sourceManifest (duration, bpm, "factory");
    // The copied juce::var shares its object with the manifest, so putting the factory id into
    // source changes the manifest that is returned.
    auto source = lab::get (manifest, "source");
    lab::put (source, "factory", id);
    return manifest;
}

// notes is passed on unchecked, so tests can hand in text or an empty value instead of an array.
// With the defaults the pass lasts 8 s.
juce::var notesManifest (const juce::var& notes, double duration = 8.0, juce::var tempo = {})
{
    auto manifest = lab::makeObject();
    lab::put (manifest, "duration", duration);
    // Without an object the tempo field is left out altogether, and the engine falls back to its
    // own tempo: the tests using this default expect 24000 samples per beat, which is 120 BPM at
    // 48 kHz.
    if (lab::isObject (tempo))
        lab::put (manifest, "tempo", tempo);
    auto source = lab::makeObject();
    lab::put (source, "kind", "notes");
    lab::put (source, "notes", notes);
    lab::put (manifest, "source", source);
    return manifest;
}

// The marker text is returned when nothing was thrown, so a missing error shows up as a mismatch
// against the expected message.
juce::String failureOf (const std::function<void()>& work)
{
    return lab::test::errorOf (work, "(no failure)");
}

// One spot check: the event at this index of the finished, sorted list must have this sample and
// these raw bytes in hex. Listing only a few indexes works because the total count is checked as
// well.
struct Expected
{
    size_t index;
    std::int64_t sample;
    const char* bytes;
};

struct SequenceCase
{
    const char* id;
    double duration;
    double bpm;
    double rate;
    size_t total; // events including the 32 end-of-pass events
    int noteOns;
    std::vector<Expected> checks;
};

// isNoteOn rejects a note-on of velocity 0, which MIDI treats as a release, so only sounding notes
// are counted.
int countNoteOns (const std::vector<lab::MidiEvent>& events)
{
    int count = 0;
    for (const auto& e : events)
        count += e.message.isNoteOn() ? 1 : 0;
    return count;
}

// Checks the order rules on the whole list rather than on single events. The ASSERT macros leave
// only this helper when they fail, so the calling test carries on after it.
void expectSortedWithEndEvents (const lab::Engine& engine)
{
    const auto& events = engine.midiEvents;
    ASSERT_GE (events.size(), 32u);
    for (size_t i = 1; i < events.size(); ++i)
    {
        ASSERT_LE (events[i - 1].sample, events[i].sample) << "at " << i;
        if (events[i - 1].sample == events[i].sample)
        {
            // note-offs first, unless their key is struck at this sample; otherwise scheduling order
            const bool offFirst = events[i - 1].message.isNoteOff (true) && !events[i].message.isNoteOff (true);
            // A note-off may follow another kind of event on the same sample only if its own key
            // was struck there, on the same channel. Otherwise it should have come first, to free
            // the key before new notes start.
            if (events[i].message.isNoteOff (true) && !events[i - 1].message.isNoteOff (true))
            {
                bool struckHere = false;
                // The condition tests k and then lowers it, so the body sees i - 1 down to 0 and
                // the unsigned index is never used after wrapping. The scan ends at the first
                // event on an earlier sample.
                for (size_t k = i; k-- > 0 && events[k].sample == events[i].sample;)
                    struckHere =
                        struckHere || (events[k].message.isNoteOn() &&
                                       events[k].message.getNoteNumber() == events[i].message.getNoteNumber() &&
                                       events[k].message.getChannel() == events[i].message.getChannel());
                ASSERT_TRUE (struckHere) << "at " << i;
            }
            // Outside the note-off rule, events on one sample keep the order in which they were
            // added. This keeps, for example, a controller change ahead of the note it prepares.
            ASSERT_TRUE (offFirst || events[i - 1].order < events[i].order) << "at " << i;
        }
    }
    // The last 32 events release every channel where the stimulus ends.
    for (int channel = 1; channel <= 16; ++channel)
    {
        // The closing events come in pairs, pedal up and then all notes off, for channels 1 to 16.
        // Channel 1 takes the places size - 32 and size - 31, channel 16 the last two.
        const auto& pedal = events[events.size() - 32 + (size_t)(channel - 1) * 2];
        const auto& allOff = events[events.size() - 31 + (size_t)(channel - 1) * 2];
        EXPECT_EQ (pedal.sample, engine.durationSamples);
        EXPECT_EQ (allOff.sample, engine.durationSamples);
        EXPECT_TRUE (pedal.message.isControllerOfType (64) && pedal.message.getControllerValue() == 0);
        EXPECT_TRUE (allOff.message.isAllNotesOff());
        EXPECT_EQ (pedal.message.getChannel(), channel);
        EXPECT_EQ (allOff.message.getChannel(), channel);
    }
}

// The nine messages that open the mpe_ sequences, all on sample 0 and in this order. They take
// indexes 0 to 8, which is why the spot checks of those sequences begin at index 9.
const char* const zoneSetUp[] = {"b0 64 06", "b0 65 00", "b0 06 0f", "b1 64 00", "b1 65 00",
                                 "b1 06 30", "b0 64 00", "b0 65 00", "b0 06 02"};

} // namespace

TEST (EngineMidi, FactorySequencesLandOnExactSamples)
{
    // At 120 BPM and 48 kHz a beat is 24000 samples, so 6000 is beat 0.25 and 36000 is beat 1.5.
    // The case at 90 BPM and 44.1 kHz has 29400 samples per beat and puts the same beats at 7350
    // and 44100. Totals add up likewise: envelope has 8 note-ons, 8 note-offs and 32 closing
    // events, 48 together.
    const std::vector<SequenceCase> cases{
        {"envelope",
         8,
         120,
         48000,
         48,
         8,
         {{0, 6000, "90 3c 5f"},
          {1, 36000, "80 3c 00"},
          {2, 54000, "90 3c 5f"},
          {14, 342000, "90 3c 5f"},
          {15, 372000, "80 3c 00"}}},
        {"envelope",
         3,
         90,
         44100,
         36,
         2,
         {{0, 7350, "90 3c 5f"}, {1, 44100, "80 3c 00"}, {2, 66150, "90 3c 5f"}, {3, 102900, "80 3c 00"}}},
        {"repeated",
         8,
         120,
         48000,
         94,
         31,
         {{0, 6000, "90 3c 5f"},
          {1, 12000, "80 3c 00"},
          {2, 18000, "90 3c 5f"},
          {60, 366000, "90 3c 5f"},
          {61, 372000, "80 3c 00"}}},
        {"polyphony",
         8,
         120,
         48000,
         112,
         40,
         {{0, 6000, "90 24 53"},
          {1, 6840, "90 25 53"},
          {39, 38760, "90 4b 53"},
          {40, 346800, "80 24 00"},
          {79, 379560, "80 4b 00"}}},
        {"sustain",
         8,
         120,
         48000,
         76,
         21,
         {{0, 0, "b0 40 7f"},
          {1, 6000, "90 3d 59"},
          {2, 13200, "80 3d 00"},
          {3, 24000, "90 40 59"},
          {5, 42000, "90 43 59"},
          {7, 60000, "90 46 59"},
          {9, 78000, "90 3d 59"},
          {41, 366000, "90 3d 59"},
          {42, 372000, "b0 40 00"},
          {43, 373200, "80 3d 00"}}},
        {"sustain", 0.35, 120, 48000, 34, 0, {{0, 0, "b0 40 7f"}, {1, 4800, "b0 40 00"}}},
        {"performance",
         8,
         120,
         48000,
         64,
         16,
         {{0, 6000, "90 30 4c"},
          {1, 6000, "90 37 4c"},
          {2, 6000, "90 3c 4c"},
          {3, 6000, "90 40 4c"},
          {4, 78000, "80 30 00"},
          {8, 102000, "90 30 4c"},
          {31, 366000, "80 40 00"}}},
        {"mpe_glide",
         8,
         120,
         48000,
         249,
         8,
         {{9, 4800, "e1 00 40"},
          {10, 4800, "d1 00"},
          {11, 4800, "91 3c 5f"},
          {12, 8000, "e1 35 42"},
          // Both notes of the first phrase end on one sample: note-offs first, then scheduling order.
          {57, 81600, "81 3c 00"},
          {58, 81600, "82 40 00"},
          {59, 81600, "e1 00 40"},
          {60, 81600, "e2 00 40"}}},
        {"mpe_glide", 0.15, 120, 48000, 41, 0, {}},
        {"mpe_expression",
         8,
         120,
         48000,
         569,
         8,
         {{9, 4800, "e0 00 40"},
          {10, 4800, "e1 00 40"},
          {11, 4800, "d1 00"},
          {12, 4800, "b1 4a 00"},
          {13, 4800, "e2 00 40"},
          {14, 4800, "d2 00"},
          {15, 4800, "b2 4a 7f"},
          {16, 4800, "91 3c 53"},
          {17, 4800, "92 43 53"},
          {18, 8000, "d1 11"},
          {19, 8000, "b1 4a 05"},
          {20, 8000, "d2 0e"},
          {21, 8000, "b2 4a 7a"},
          {22, 8000, "e0 24 48"}}},
        {"mpe_polyphony",
         8,
         120,
         48000,
         123,
         8,
         {{9, 3600, "b0 40 7f"},
          {10, 3600, "e1 00 40"},
          {11, 3600, "b1 4a 10"},
          {12, 3600, "d1 00"},
          {13, 3600, "91 30 4f"},
          {14, 26309, "e2 00 40"},
          {15, 26309, "b2 4a 20"}}},
        {"mpe_polyphony", 0.125, 120, 48000, 41, 0, {}},
    };

    // The short passes show what remains when no note fits: 9 opening and 32 closing events make
    // 41 for the mpe_ sequences. For sustain the pedal still goes down and up, the latter 12000
    // samples before the end: 384000 - 12000 = 372000 in 8 s, and 16800 - 12000 = 4800 in 0.35 s.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.duration) + " s at " + juce::String (c.bpm) +
                      " BPM, " + juce::String (c.rate) + " Hz");
        auto engine = makeSchedulingEngine (factoryManifest (c.id, c.duration, c.bpm), c.rate);
        engine->scheduleMidi();

        const auto& events = engine->midiEvents;
        ASSERT_EQ (events.size(), c.total);
        EXPECT_EQ (countNoteOns (events), c.noteOns);
        expectSortedWithEndEvents (*engine);

        if (juce::String (c.id).startsWith ("mpe_"))
            for (size_t i = 0; i < 9; ++i)
            {
                EXPECT_EQ (events[i].sample, 0);
                EXPECT_EQ (bytesOf (events[i].message), juce::String (zoneSetUp[i]));
            }

        for (const auto& check : c.checks)
        {
            SCOPED_TRACE ("event " + juce::String ((int)check.index));
            // Stops before the list is read past its end, which a wrong event count could
            // otherwise cause.
            ASSERT_LT (check.index, events.size());
            EXPECT_EQ (events[check.index].sample, check.sample);
            EXPECT_EQ (bytesOf (events[check.index].message), juce::String (check.bytes));
        }
    }
}

TEST (EngineMidi, EnvelopeAtSteady120CoversSixteenBeats)
{
    auto engine = makeSchedulingEngine (factoryManifest ("envelope", 8, 120));
    engine->scheduleMidi();
    std::vector<double> onBeats, lengths;
    // Envelope notes do not overlap, so the event after a note-on is that note's own release and
    // the gap between them is its length. Comparing i + 1 with the size keeps that read inside the
    // list, even if it is empty.
    for (size_t i = 0; i + 1 < engine->midiEvents.size(); ++i)
        if (engine->midiEvents[i].message.isNoteOn())
        {
            onBeats.push_back (engine->midiEvents[i].sample / 24000.0);
            lengths.push_back ((engine->midiEvents[i + 1].sample - engine->midiEvents[i].sample) / 24000.0);
        }
    ASSERT_EQ (onBeats.size(), 8u);
    for (size_t k = 0; k < onBeats.size(); ++k)
    {
        // The positions and lengths are multiples of a quarter beat, which a double holds exactly.
        // The last note starts at 0.25 + 2 x 7 = 14.25 and ends at 15.5, inside the 16 beats of
        // the pass.
        EXPECT_DOUBLE_EQ (onBeats[k], 0.25 + 2.0 * (double)k);
        EXPECT_DOUBLE_EQ (lengths[k], 1.25);
    }
}

TEST (EngineMidi, UnknownFactoryIdAndSourcesWithoutMidi)
{
    auto unknown = makeSchedulingEngine (factoryManifest ("nope", 8, 120));
    EXPECT_EQ (failureOf ([&] { unknown->scheduleMidi(); }), "Unknown factory MIDI sequence: nope");

    // These kinds are valid sources that bring no MIDI, so scheduleMidi returns without an error,
    // unlike the unknown factory id above.
    for (const char* kind : {"none", "audio_file", "live_audio"})
    {
        SCOPED_TRACE (kind);
        auto manifest = lab::makeObject();
        auto source = lab::makeObject();
        lab::put (source, "kind", kind);
        lab::put (manifest, "source", source);
        auto engine = makeSchedulingEngine (manifest);
        engine->scheduleMidi();
        EXPECT_TRUE (engine->midiEvents.empty()); // no end-of-pass events either
    }
}

TEST (EngineMidi, NotesAtTempoChanges)
{
    struct Case
    {
        const char* name;
        const char* tempo;
        double rate;
        double start, length;
        std::int64_t on, off;
    };
    // The tempo at beat b is 60 + 15b, and the time is the integral of 60 / (60 + 15b), that is 4
    // ln((60 + 15b) / 60). At beat 2 this gives 4 ln 1.5 = 1.622 s. At beat 4 it is 4 ln 2 =
    // 2.7726 s, or sample 133084.
    const double ramp = 4.0 * std::log (1.5); // seconds to beat 2 of a 60-to-120 ramp over 4 beats
    // With the step, four beats at 120 BPM take 2 s and each later beat takes 1 s. A note from
    // beat 3.75 to 4.25 runs from 1.875 s to 2.25 s, samples 90000 to 108000, so its two ends use
    // different tempos. Converting the length at the tempo of the start alone would give 102000.
    const std::vector<Case> cases{
        {"step at beat 4, note across it", R"({"mode":"variable","bpm":120,"points":[{"beat":4,"bpm":60}]})", 48000,
         3.75, 0.5, 90000, 108000},
        {"step at beat 4, note after it", R"({"mode":"variable","bpm":120,"points":[{"beat":4,"bpm":60}]})", 44100, 5.0,
         1.0, 132300, 176400},
        {"ramp 60 to 120 over 4 beats",
         R"({"mode":"variable","points":[{"beat":0,"bpm":60,"curve":"linear"},{"beat":4,"bpm":120}]})", 48000, 2.0, 2.0,
         std::llround (ramp * 48000.0), 133084},
        {"after the ramp",
         R"({"mode":"variable","points":[{"beat":0,"bpm":60,"curve":"linear"},{"beat":4,"bpm":120}]})", 48000, 4.0, 2.0,
         133084, 133084 + 48000},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto note = lab::makeObject();
        lab::put (note, "start_beat", c.start);
        lab::put (note, "duration_beats", c.length);
        juce::Array<juce::var> notes{note};
        auto engine = makeSchedulingEngine (notesManifest (notes, 8.0, parseObject (c.tempo)), c.rate);
        engine->scheduleMidi();
        ASSERT_EQ (engine->midiEvents.size(), 34u);
        EXPECT_EQ (engine->midiEvents[0].sample, c.on);
        EXPECT_EQ (engine->midiEvents[1].sample, c.off);
        EXPECT_EQ (bytesOf (engine->midiEvents[0].message), "90 3c 66");
        EXPECT_EQ (bytesOf (engine->midiEvents[1].message), "80 3c 00");
    }
}

TEST (EngineMidi, ListedNotesDefaultsLimitsAndRefusals)
{
    // Not an object: every default (note 60 at beat 0 for one beat, velocity 0.8, channel 1).
    {
        juce::Array<juce::var> notes{juce::var (7)};
        auto engine = makeSchedulingEngine (notesManifest (notes));
        engine->scheduleMidi();
        ASSERT_EQ (engine->midiEvents.size(), 34u);
        // Velocity 0.8 x 127 = 101.6 rounds to 102, which is the 66 in the message; note 60 is 3c.
        EXPECT_EQ (engine->midiEvents[0].sample, 0);
        EXPECT_EQ (bytesOf (engine->midiEvents[0].message), "90 3c 66");
        EXPECT_EQ (engine->midiEvents[1].sample, 24000);
        EXPECT_EQ (bytesOf (engine->midiEvents[1].message), "80 3c 00");
    }
    // "notes" that is not an array schedules nothing.
    {
        auto engine = makeSchedulingEngine (notesManifest (juce::var ("many")));
        engine->scheduleMidi();
        // Empty rather than 32 events: when a source adds nothing, the closing events are left out
        // too.
        EXPECT_TRUE (engine->midiEvents.empty());
    }
    // Velocity 0 adds nothing at all.
    {
        juce::Array<juce::var> notes{parseObject (R"({"velocity":0,"note":64})")};
        auto engine = makeSchedulingEngine (notesManifest (notes));
        engine->scheduleMidi();
        EXPECT_TRUE (engine->midiEvents.empty());
    }
    // Fields truncated toward zero, other channels kept.
    {
        juce::Array<juce::var> notes{parseObject (R"({"note":61.9,"channel":16.7,"velocity":1,"start_beat":1})")};
        auto engine = makeSchedulingEngine (notesManifest (notes));
        engine->scheduleMidi();
        ASSERT_EQ (engine->midiEvents.size(), 34u);
        // Note 61.9 becomes 61 (3d) and channel 16.7 becomes 16, whose status byte is 9f. So 16.7
        // is accepted, although 17 is among the refused values below.
        EXPECT_EQ (bytesOf (engine->midiEvents[0].message), "9f 3d 7f");
        EXPECT_EQ (engine->midiEvents[0].sample, 24000);
    }

    // Each entry breaks one limit and leaves the other fields at their defaults, so the refusal
    // can come only from that field. 1e300 does not fit an int, and converting it before the range
    // check would be undefined behaviour.
    const char* const refused[] = {R"({"velocity":1.2})",      R"({"velocity":-0.1})", R"({"duration_beats":0})",
                                   R"({"duration_beats":-1})", R"({"channel":0})",     R"({"channel":17})",
                                   R"({"note":128})",          R"({"note":-1})",       R"({"start_beat":-0.5})",
                                   R"({"note":1e300})"};
    for (const char* json : refused)
    {
        SCOPED_TRACE (json);
        juce::Array<juce::var> notes{parseObject (json)};
        auto engine = makeSchedulingEngine (notesManifest (notes));
        EXPECT_EQ (failureOf ([&] { engine->scheduleMidi(); }), "Invalid MIDI note");
    }

    // Empty values count as notes with every default, so 10000 of them give 20000 note events and,
    // with the closing ones, 20032. The entry added after that is the first one over the limit.
    juce::Array<juce::var> many;
    for (int i = 0; i < 10000; ++i)
        many.add (juce::var());
    {
        auto engine = makeSchedulingEngine (notesManifest (many));
        engine->scheduleMidi();
        EXPECT_EQ (engine->midiEvents.size(), 20032u);
    }
    many.add (juce::var());
    {
        auto engine = makeSchedulingEngine (notesManifest (many));
        EXPECT_EQ (failureOf ([&] { engine->scheduleMidi(); }), "Too many notes");
    }
}

TEST (EngineMidi, NoteOffAfterTheMidiEndIsDroppedAndReleasedByTheEndEvents)
{
    juce::Array<juce::var> notes{parseObject (R"({"start_beat":3,"duration_beats":4})")};
    auto engine = makeSchedulingEngine (notesManifest (notes, 2.0)); // B = 4
    engine->scheduleMidi();
    // Two seconds at 120 BPM are four beats. The note starts at beat 3, sample 72000, but would
    // end at beat 7, so its release is dropped and one note event is left beside the 32 closing
    // ones. All notes off then ends the note.
    ASSERT_EQ (engine->midiEvents.size(), 33u);
    EXPECT_EQ (engine->midiEvents[0].sample, 72000);
    EXPECT_TRUE (engine->midiEvents[0].message.isNoteOn());
    expectSortedWithEndEvents (*engine);
}

TEST (EngineMidi, EqualSamplesPutNoteOffsFirstButNeverBeforeTheirOwnNoteOn)
{
    // A length of 0.00001 beats is 0.24 samples, so on and off round to one sample. Velocity 0.5
    // gives 63.5, which rounds to the even 64 (40), and velocity 1 gives 7f; the two values show
    // which of two strikes of the same key came first.
    const std::vector<std::pair<const char*, std::vector<const char*>>> cases{
        {R"([{"note":60,"start_beat":0,"duration_beats":1},{"note":62,"start_beat":1}])",
         {"90 3c 66", "80 3c 00", "90 3e 66", "80 3e 00"}},
        {R"([{"note":62,"start_beat":1},{"note":60,"start_beat":0,"duration_beats":1}])",
         {"90 3c 66", "80 3c 00", "90 3e 66", "80 3e 00"}},
        // a key re-struck where its previous note ends, listed either way round
        {R"([{"note":60,"start_beat":0,"duration_beats":1,"velocity":0.5},{"note":60,"start_beat":1,"velocity":1}])",
         {"90 3c 40", "80 3c 00", "90 3c 7f", "80 3c 00"}},
        {R"([{"note":60,"start_beat":1,"velocity":1},{"note":60,"start_beat":0,"duration_beats":1,"velocity":0.5}])",
         {"90 3c 40", "80 3c 00", "90 3c 7f", "80 3c 00"}},
        // a note whose on and off round to one sample
        {R"([{"note":69,"start_beat":0.5,"duration_beats":0.00001,"velocity":1}])", {"90 45 7f", "80 45 00"}},
        // the same, struck where the key's previous note ends, listed either way round
        {R"([{"note":60,"start_beat":0,"duration_beats":1,"velocity":0.5},
             {"note":60,"start_beat":1,"duration_beats":0.00001,"velocity":1}])",
         {"90 3c 40", "80 3c 00", "90 3c 7f", "80 3c 00"}},
        {R"([{"note":60,"start_beat":1,"duration_beats":0.00001,"velocity":1},
             {"note":60,"start_beat":0,"duration_beats":1,"velocity":0.5}])",
         {"90 3c 40", "80 3c 00", "90 3c 7f", "80 3c 00"}},
    };
    for (const auto& [json, expected] : cases)
    {
        SCOPED_TRACE (json);
        auto engine = makeSchedulingEngine (notesManifest (juce::JSON::parse (json)));
        engine->scheduleMidi();
        ASSERT_EQ (engine->midiEvents.size(), expected.size() + 32u);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ (bytesOf (engine->midiEvents[i].message), juce::String (expected[i])) << i;
        // The middle pair must share a sample, or the case would not test the order of ties at
        // all. With four note events these are indexes 1 and 2, with two they are 0 and 1.
        EXPECT_EQ (engine->midiEvents[expected.size() / 2 - 1].sample, engine->midiEvents[expected.size() / 2].sample);
    }
}

TEST (EngineMidi, MessageFunctionsBoundTheWindow)
{
    auto engine = makeSchedulingEngine (factoryManifest ("envelope", 1, 120));
    const auto message = juce::MidiMessage::controllerEvent (1, 7, 100);
    // The pass lasts one second, so samples 0 to 48000 are accepted, both ends included. The calls
    // at -1 and 48001 are dropped without an error.
    engine->addMidi (-1, message);
    engine->addMidi (0, message);
    engine->addMidi (48000, message);
    engine->addMidi (48001, message);
    ASSERT_EQ (engine->midiEvents.size(), 2u);
    EXPECT_EQ (engine->midiEvents[1].sample, 48000);
    // Order 1 and not 2: the dropped message at -1 used up no order number, so the numbers of the
    // kept events have no gaps.
    EXPECT_EQ (engine->midiEvents[1].order, 1);

    // A negative, NaN or infinite beat is an error here, unlike a finite beat past the end, which
    // is just dropped.
    EXPECT_EQ (failureOf ([&] { engine->addMidiBeat (-0.001, message); }), "Invalid MIDI beat");
    EXPECT_EQ (failureOf ([&] { engine->addMidiBeat (std::nan (""), message); }), "Invalid MIDI beat");
    EXPECT_EQ (failureOf ([&] { engine->addMidiBeat (INFINITY, message); }), "Invalid MIDI beat");
    engine->addMidiBeat (1e300, message); // far past the end: dropped, never wrapped to an early sample
    engine->addMidiBeat (1.5, message);
    ASSERT_EQ (engine->midiEvents.size(), 3u);
    EXPECT_EQ (engine->midiEvents[2].sample, 36000);

    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::controllerEvent (2, 1, 1), 0);
    buffer.addEvent (juce::MidiMessage::controllerEvent (2, 1, 2), 0);
    // A buffer at a negative beat is moved to sample 0, whereas addMidiBeat refuses such a beat.
    // Both messages of the buffer are kept in their order.
    engine->addMidiBufferBeat (-3.0, buffer);
    engine->addMidiBufferBeat (0.5, buffer);
    ASSERT_EQ (engine->midiEvents.size(), 7u);
    // This event is earlier than the one before it at 36000, which shows that the add functions
    // append in call order and do not sort.
    EXPECT_EQ (engine->midiEvents[3].sample, 0);
    EXPECT_EQ (engine->midiEvents[5].sample, 12000);
    EXPECT_EQ (bytesOf (engine->midiEvents[6].message), "b1 01 02");
    for (size_t i = 0; i < engine->midiEvents.size(); ++i)
        EXPECT_EQ (engine->midiEvents[i].order, (int)i);
}

TEST (EngineMidi, SevenBitVelocities)
{
    // velocity x 127 in single precision, to the nearest integer with ties to even, at least 1
    const std::vector<std::pair<float, int>> cases{
        {0.75f, 95},        {0.65f, 83},        {0.7f, 89},           {0.6f, 76},           {0.62f, 79},
        {0.8f, 102},        {1.0f, 127},        {4.5f / 127.0f, 4},   {1.5f / 127.0f, 2},   {0.5f / 127.0f, 1},
        {2.5f / 127.0f, 2}, {3.5f / 127.0f, 4}, {63.5f / 127.0f, 64}, {64.5f / 127.0f, 64}, {126.5f / 127.0f, 126},
        {0.4f / 127.0f, 1}, {1e-30f, 1},        {0.49f / 127.0f, 1},  {5.49f / 127.0f, 5},  {5.51f / 127.0f, 6}};
    for (const auto& [velocity, expected] : cases)
    {
        auto engine = makeSchedulingEngine (notesManifest (juce::var()));
        engine->addNote (0, 1, 60, velocity, 1);
        // Two events and no closing ones, because addNote is called directly and not through
        // scheduleMidi. The note-on check matters for tiny velocities: a velocity byte of 0 would
        // mean a release, hence the lower bound of 1.
        ASSERT_EQ (engine->midiEvents.size(), 2u);
        EXPECT_TRUE (engine->midiEvents[0].message.isNoteOn()) << velocity;
        EXPECT_EQ (engine->midiEvents[0].message.getVelocity(), expected) << velocity;
    }

    // Every half step: the ties go to the even neighbour.
    for (int k = 0; k < 127; ++k)
    {
        // Dividing by 127 and multiplying back can miss the half in single precision, and then
        // there is no tie to test. For an exact tie an even k stays and an odd k goes up: 2.5
        // gives 2 and 3.5 gives 4. For k = 0 the lower bound turns 0 into 1.
        const float velocity = ((float)k + 0.5f) / 127.0f;
        const float product = velocity * 127.0f;
        if (product != (float)k + 0.5f)
            continue; // not an exact tie in single precision
        auto engine = makeSchedulingEngine (notesManifest (juce::var()));
        engine->addNote (0, 1, 60, velocity, 1);
        EXPECT_EQ (engine->midiEvents[0].message.getVelocity(), std::max (1, k % 2 == 0 ? k : k + 1)) << k;
    }
}

namespace
{
// A 1 s pass at 120 BPM of listed notes through the built-in synth; the peak of its output in
// [from, to) seconds.
float passPeak (const char* notes, double from, double to)
{
    const lab::test::TempFolder temp ("kelp-scheduling-peak-");
    auto manifest = parseObject (R"({"duration": 1, "tail": 0, "sample_rate": 48000, "block_size": 256,
        "telemetry": {"enabled": false}, "instance_settings": [{"target": "builtin:synth"}]})");
    auto source = lab::makeObject();
    lab::put (source, "kind", "notes");
    lab::put (source, "notes", juce::JSON::parse (notes));
    lab::put (manifest, "source", source);

    const auto engine = lab::test::makeEngine (manifest, temp.folder);
    // EXPECT is used here and below because the ASSERT macros need a function returning void, and
    // this one returns the peak.
    EXPECT_EQ (lab::test::configureEngine (*engine, {}, false, false), "");
    // One second is 48000 / 256 = 187.5, so 188 blocks cover it. The cap of 1000 calls ends the
    // loop if done is never set. No input or output buffers are passed; the sound is read from the
    // engine's capture instead.
    for (int call = 0; call < 1000 && !engine->done.load(); ++call)
        engine->process (nullptr, 0, nullptr, 0, 256);
    EXPECT_TRUE (engine->done.load());

    float peak = 0.0f;
    // Takes the largest absolute sample over all channels, so sound in a single channel is enough
    // to count as heard. The end of the window is exclusive, so with to = 1.0 the last index is
    // 47999.
    for (int ch = 0; ch < engine->capture.getNumChannels(); ++ch)
        for (auto i = (int)(from * 48000); i < (int)(to * 48000); ++i)
            peak = std::max (peak, std::abs (engine->capture.getSample (ch, i)));
    return peak;
}
} // namespace

TEST (EngineMidi, NotesOnOneSampleAreReleasedAtOnceAndReStruckNotesSound)
{
    struct Case
    {
        const char* notes;
        double from, to; // seconds
        bool sounds;
    };
    // Each window starts after the release of the note that must be gone. A note released at 0.25
    // s has faded by 0.5 s, so 0.6 s is late enough; one released at 0.5 s fades until 0.75 s, so
    // those windows start at 0.8 s.
    const std::vector<Case> cases{
        // on and off at sample 12000: released at once (the release is 0.25 s)
        {R"([{"start_beat":0.5,"duration_beats":0.00001,"note":69,"velocity":1}])", 0.6, 1.0, false},
        // the same, where the key's previous note ends
        {R"([{"start_beat":0,"duration_beats":1,"note":69,"velocity":1},
             {"start_beat":1,"duration_beats":0.00001,"note":69,"velocity":1}])",
         0.8, 1.0, false},
        // a key re-struck at 0.5 s, its previous note listed (so its release added) last: not cut,
        // so it still sounds after the previous note's 0.25 s release
        {R"([{"start_beat":1,"duration_beats":1,"note":69,"velocity":1},
             {"start_beat":0,"duration_beats":1,"note":69,"velocity":1}])",
         0.8, 1.0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.notes);
        const auto peak = passPeak (c.notes, c.from, c.to);
        if (c.sounds)
            EXPECT_GT (peak, 0.02f); // 0.18 x 0.65 sustain x 0.25 gain = 0.029
        else
            EXPECT_EQ (peak, 0.0f);
    }
}

TEST (EngineMidi, ScheduledNotesAndAutomationReachTheSynthOnTheirSamples)
{
    const lab::test::TempFolder temp ("kelp-scheduling-delivery-");

    // Beat 0.3 at 120 BPM is sample 7200, inside the 29th block of 256.
    auto manifest = parseObject (R"({
        "duration": 1, "tail": 0.1, "sample_rate": 48000, "block_size": 256,
        "telemetry": {"enabled": false},
        "instance_settings": [{"target": "builtin:synth"}],
        "source": {"kind": "notes", "notes": [{"start_beat": 0.3, "duration_beats": 0.5, "note": 69},
                                              {"start_beat": 1.0, "duration_beats": 0.25, "note": 72}]},
        "parameters": [{"id": "gain", "value": 0.4, "time": 0.1}, {"id": "gain", "value": 0.9, "time": 0.1}]})");

    auto engine = lab::test::makeEngine (manifest, temp.folder);
    ASSERT_EQ (lab::test::configureEngine (*engine, {}, false, false), "");

    // Two notes give four events, followed by the 32 closing ones. They are already there after
    // configuring, so no scheduleMidi call is needed.
    ASSERT_EQ (engine->midiEvents.size(), 4u + 32u);
    ASSERT_EQ (engine->automation.size(), 2u);
    EXPECT_EQ (engine->automation[1].sample, 4800);

    for (int call = 0; call < 1000 && !engine->done.load(); ++call)
        engine->process (nullptr, 0, nullptr, 0, 256);
    ASSERT_TRUE (engine->done.load());

    // Collects the note and sample at which a voice really started, as recorded during processing.
    // This tests delivery inside a block: if events were moved to the start of their block, note
    // 69 would show 28 x 256 = 7168 instead of 7200.
    std::vector<std::pair<int, std::int64_t>> allocations;
    for (const auto& t : engine->traces)
        if (juce::String (t.kind) == "voice_allocated")
            allocations.emplace_back (t.note, t.sample);
    const std::vector<std::pair<int, std::int64_t>> expected{{69, 7200}, {72, 24000}};
    EXPECT_EQ (allocations, expected);

    // Both changes fall on sample 4800, so the value afterwards depends on applying them in the
    // order listed. Reversed, the parameter would end at 0.4.
    auto* gain = engine->instances[0].processor->getParameters()[0];
    EXPECT_FLOAT_EQ (gain->getValue(), 0.9f); // the later of the two changes at one sample stands
}
