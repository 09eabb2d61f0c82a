// MIDI scheduling of lab::Engine: the note and message functions, the sources and the generated
// factory sequences. Runs on the thread that configures the engine, before the pass is processed.
#include "engine/Engine.h"

#include "engine/FactoryMidi.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "engine/SchedulingNumbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lab
{
namespace
{
using scheduling::roundToSample;
using scheduling::truncated;

constexpr int maxNotes = 10000;
constexpr double pi = juce::MathConstants<double>::pi;

// The two halves of the wheel differ by one step, so each has its own scale: -1 gives 0, 0 gives
// 8192 and +1 gives 16383. A bend of 0.5 becomes 8192 + 4095.5, rounded to 12288. The clamp holds
// bends beyond the range at its ends.
int pitchWheelFromBend (double x)
{
    const auto value = x >= 0.0 ? std::llround (8192.0 + x * 8191.0) : std::llround (8192.0 + x * 8192.0);
    return (int)std::clamp<long long> (value, 0, 16383);
}

// Halves round away from zero, so 63.5 becomes 64. The clamp keeps any finite rounding excess
// inside a valid data byte.
int sevenBit (double value)
{
    return (int)std::clamp<long long> (std::llround (value), 0, 127);
}

// The bend is a fraction of the wheel's range, not semitones: callers divide by the range first,
// as in 7.0 / 48.0 for seven semitones on a member channel.
juce::MidiMessage pitchWheel (int channel, double bend)
{
    return juce::MidiMessage::pitchWheel (channel, pitchWheelFromBend (bend));
}

// Sent ahead of a note-on so that a bend left on the channel by an earlier phrase does not detune
// the new note.
juce::MidiMessage centredWheel (int channel)
{
    return juce::MidiMessage::pitchWheel (channel, 8192);
}

juce::MidiMessage pressure (int channel, int value)
{
    return juce::MidiMessage::channelPressureChange (channel, value);
}

juce::MidiMessage controller (int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent (channel, number, value);
}

// One note every two beats, each shortened if needed to end 0.1 beat before b. With b = 3 the
// notes start at 0.25 and 2.25 and last 1.25 and 0.65 beats.
void scheduleEnvelope (Engine& engine, double b)
{
    for (int k = 0;; ++k)
    {
        const double d = 0.25 + 2.0 * k;
        // A start is accepted only with more than 0.3 beat left, which keeps the length above 0.2
        // and so positive, as addNote requires. The negated test also ends the loop if b is not a
        // number.
        if (!(d < b - 0.3))
            break;
        engine.addNote (d, std::min (b - d - 0.1, 1.25), 60, 0.75f, 1);
    }
}

// The same key is struck every half beat and held for a quarter, leaving a quarter beat of release
// between strikes. With b = 2 the starts are 0.25, 0.75 and 1.25.
void scheduleRepeated (Engine& engine, double b)
{
    for (int k = 0;; ++k)
    {
        const double d = 0.25 + 0.5 * k;
        if (!(d < b - 0.3))
            break;
        engine.addNote (d, 0.25, 60, 0.75f, 1);
    }
}

// Forty rising keys, 36 to 75, enter 0.035 beat apart, the last at 1.615. The first is released at
// b - 1.55, so all of them sound together once b exceeds about 3.17. For a short b the floor of
// 0.1 keeps the length valid, and addMidi drops whatever falls past the end.
void schedulePolyphony (Engine& engine, double b)
{
    for (int i = 0; i < 40; ++i)
        engine.addNote (0.25 + 0.035 * i, std::max (b - 1.8, 0.1), 36 + i, 0.65f, 1);
}

// Short notes are played under a held pedal, so their sound overlaps although their keys do not.
void scheduleSustain (Engine& engine, double b)
{
    engine.addMidi (0, controller (1, 64, 127));

    for (int k = 0;; ++k)
    {
        const double d = 0.25 + 0.75 * k;
        if (!(d < b - 0.5))
            break;
        // The pitch comes from the start beat: 0.25, 1.0, 1.75 and 2.5 give offsets 1, 4, 7 and
        // 10, and 3.25 gives 13 % 12 = 1 again. The keys thus cycle through 61, 64, 67 and 70.
        engine.addNote (d, 0.3, 60 + static_cast<int> (std::trunc (4.0 * d)) % 12, 0.7f, 1);
    }

    // The pedal goes up a quarter of a second before the end, measured in seconds whatever the
    // tempo. For a shorter stimulus it goes up at sample 0, after the pedal-down that was added
    // first.
    const auto release = std::max<std::int64_t> (
        0, engine.durationSamples - static_cast<std::int64_t> (std::trunc (engine.sampleRate * 0.25)));
    engine.addMidi (release, controller (1, 64, 0));
}

// A four-note chord every four beats, held for at most three. With b = 6 the second chord starts
// at 4.25 and is cut to 1.65 beats.
void schedulePerformance (Engine& engine, double b)
{
    for (int k = 0;; ++k)
    {
        const double d = 0.25 + 4.0 * k;
        if (!(d < b - 0.5))
            break;
        for (const int note : {48, 55, 60, 64})
            engine.addNote (d, std::min (b - d - 0.1, 3.0), note, 0.6f, 1);
    }
}

// Lower zone of 15 member channels, 48 semitones per note, 2 semitones on the master channel.
void scheduleZoneSetUp (Engine& engine)
{
    // Must be added before the phrases: events at one sample keep their insertion order, so the
    // zone is configured before anything else that lands on sample 0.
    engine.addMidiBufferBeat (0.0, juce::MPEMessages::setLowerZone (15, 48, 2));
}

// Calls phrase(e, L) for every phrase of the grid shared by the glide and expression sequences.
template <typename Phrase> void forEachPhrase (double b, Phrase&& phrase)
{
    // The lead-in shrinks with a short stimulus: 0.2 beat from b = 2 upwards, 0.1 beat for b = 1.
    const double c = std::min (0.1 * b, 0.2);
    for (int k = 0;; ++k)
    {
        const double e = c + 4.0 * k;
        // Passing this test leaves more than 0.37 beat, so the length below stays above 0.31. With
        // b = 6 the phrases start at 0.2 and 4.2 and last 3.2 and 1.74 beats.
        if (!(e + 0.35 < b - 0.02))
            break;
        phrase (e, std::min (b - e - 0.06, 3.2));
    }
}

// Two overlapping notes glide independently because each has its own channel. Key 60 swings seven
// semitones up, then down, over a full sine; key 64 dips five semitones and returns over half a
// sine.
void scheduleMpeGlide (Engine& engine, double b)
{
    scheduleZoneSetUp (engine);
    forEachPhrase (b,
                   [&] (double e, double length)
                   {
                       // Wheel and pressure are reset before the note is added at the same beat,
                       // so the note-on finds its channel in a known state.
                       engine.addMidiBeat (e, centredWheel (2));
                       engine.addMidiBeat (e, pressure (2, 0));
                       engine.addNote (e, length, 60, 0.75f, 2);
                       // The last step lands on the note's end with the wheel back at centre. A
                       // quarter of the way through, the bend is 7 / 48 of the range, a wheel
                       // value of 9387.
                       for (int i = 1; i <= 24; ++i)
                           engine.addMidiBeat (e + (i / 24.0) * length,
                                               pitchWheel (2, (7.0 / 48.0) * std::sin (2.0 * pi * i / 24.0)));

                       // The second note enters 12% into the phrase and takes the remaining 88%,
                       // so both notes end together.
                       const double s = e + 0.12 * length;
                       const double secondLength = 0.88 * length;
                       engine.addMidiBeat (s, centredWheel (3));
                       engine.addMidiBeat (s, pressure (3, 0));
                       engine.addNote (s, secondLength, 64, 0.7f, 3);
                       for (int i = 1; i <= 20; ++i)
                           engine.addMidiBeat (s + (i / 20.0) * secondLength,
                                               pitchWheel (3, (-5.0 / 48.0) * std::sin (pi * i / 20.0)));
                   });
}

// Two held notes get opposite controller 74 ramps and rising and falling pressure on their own
// channels, while the master channel bends both at once.
void scheduleMpeExpression (Engine& engine, double b)
{
    scheduleZoneSetUp (engine);
    forEachPhrase (b,
                   [&] (double e, double length)
                   {
                       engine.addMidiBeat (e, centredWheel (1));
                       engine.addMidiBeat (e, centredWheel (2));
                       engine.addMidiBeat (e, pressure (2, 0));
                       engine.addMidiBeat (e, controller (2, 74, 0));
                       engine.addMidiBeat (e, centredWheel (3));
                       engine.addMidiBeat (e, pressure (3, 0));
                       engine.addMidiBeat (e, controller (3, 74, 127));
                       engine.addNote (e, length, 60, 0.65f, 2);
                       engine.addNote (e, length, 67, 0.65f, 3);

                       for (int i = 1; i <= 24; ++i)
                       {
                           // At i = 12, f is 0.5: pressures peak at 127 and 110, and both slides
                           // meet at 64. At i = 24 pressures are back at 0 and the slides have
                           // swapped ends, 127 and 0.
                           const double f = i / 24.0;
                           const double at = e + f * length;
                           engine.addMidiBeat (at, pressure (2, sevenBit (127.0 * std::sin (pi * f))));
                           engine.addMidiBeat (at, controller (2, 74, sevenBit (127.0 * f)));
                           engine.addMidiBeat (at, pressure (3, sevenBit (110.0 * std::sin (pi * f))));
                           engine.addMidiBeat (at, controller (3, 74, sevenBit (127.0 * (1.0 - f))));
                           // Half of the master channel's two-semitone range, so both notes move
                           // by up to one semitone each way.
                           engine.addMidiBeat (at, pitchWheel (1, 0.5 * std::sin (2.0 * pi * f)));
                       }

                       engine.addMidiBeat (e + length, centredWheel (1));
                   });
}

// Eight staggered notes, each on its own member channel from 2 to 9, with their own bend, slide
// and pressure, under a pedal held on the master channel.
void scheduleMpePolyphony (Engine& engine, double b)
{
    struct Voice
    {
        int pitch;
        double bend; // semitones
        // Value of controller 74, sent before the note-on and left unchanged during the note.
        int slide;
        // Pressure reached 35% of the way through the note; it starts at 0.
        int pressure;
    };
    // Key 60 appears twice, bent two semitones down and up. Separate channels keep the two bends,
    // and the note-offs of the shared key, from affecting each other.
    static constexpr std::array<Voice, 8> voices{{{48, 0.0, 16, 20},
                                                  {55, 0.0, 32, 40},
                                                  {60, -2.0, 48, 60},
                                                  {60, 2.0, 96, 90},
                                                  {64, 0.5, 64, 50},
                                                  {67, -1.5, 110, 75},
                                                  {71, 3.0, 80, 100},
                                                  {72, -0.5, 127, 85}}};

    scheduleZoneSetUp (engine);
    // A stimulus this short gets the zone set-up and no notes.
    if (!(b > 0.25))
        return;

    const double s = std::min (0.08 * b, 0.15);
    engine.addMidiBeat (s, controller (1, 64, 127));

    // Timings below are fractions of this window. With b = 4, s is 0.15 and w is 3.77: voices
    // enter 0.226 beat apart and last 2.07 beats, so the first is still held when the eighth
    // enters at 1.73.
    const double w = std::max (b - s - 0.08, 0.25);
    const double stagger = 0.06 * w;
    const double longest = 0.55 * w;

    for (int i = 0; i < (int)voices.size(); ++i)
    {
        const auto& voice = voices[(size_t)i];
        const int channel = i + 2;
        const double start = s + i * stagger;
        // The length is cut to end 0.06 beat before b, but not below 0.12. Should that floor carry
        // the note to b or past it, the whole voice is skipped, controllers included.
        const double length = std::max (std::min (b - start - 0.06, longest), 0.12);
        if (start + length >= b)
            continue;

        engine.addMidiBeat (start, centredWheel (channel));
        engine.addMidiBeat (start, controller (channel, 74, voice.slide));
        engine.addMidiBeat (start, pressure (channel, 0));
        engine.addNote (start, length, voice.pitch, 0.62f, channel);
        // The bend arrives in four equal steps and is complete at 65% of the note. A bend of 3
        // semitones passes through 0.75, 1.5 and 2.25.
        for (const double q : {0.25, 0.5, 0.75, 1.0})
            engine.addMidiBeat (start + 0.65 * length * q, pitchWheel (channel, voice.bend * q / 48.0));
        engine.addMidiBeat (start + 0.35 * length, pressure (channel, voice.pressure));
    }

    // By this point the first five voices have normally released their keys and are held by the
    // pedal alone; the last three end later.
    engine.addMidiBeat (s + 0.85 * w, controller (1, 64, 0));
}

void scheduleGenerated (Engine& engine, const juce::String& id, double b)
{
    using Generator = void (*) (Engine&, double);
    static const std::array<std::pair<const char*, Generator>, 8> generators{{{"envelope", scheduleEnvelope},
                                                                              {"repeated", scheduleRepeated},
                                                                              {"polyphony", schedulePolyphony},
                                                                              {"sustain", scheduleSustain},
                                                                              {"performance", schedulePerformance},
                                                                              {"mpe_glide", scheduleMpeGlide},
                                                                              {"mpe_expression", scheduleMpeExpression},
                                                                              {"mpe_polyphony", scheduleMpePolyphony}}};

    // A match returns from the function, so the failing require below is reached only by an
    // unlisted name.
    for (const auto& [name, generator] : generators)
        if (id == name)
            return generator (engine, b);

    require (false, "Unknown factory MIDI sequence: " + id);
}

// An entry with embedded data is read as a MIDI file. A procedural entry, or an id missing from
// the table, goes to the generators, which reject names they do not know.
void scheduleFactory (Engine& engine, const juce::String& id, double b)
{
    const auto& entries = factory_midi::allEntries();
    const auto entry = std::find_if (entries.begin(), entries.end(), [&] (const auto& e) { return e.id == id; });

    if (entry != entries.end() && !entry->procedural)
    {
        require (entry->data != nullptr && entry->size > 0, "Embedded factory MIDI file is empty: " + id);
        // The false argument makes the stream read the embedded bytes in place, without copying
        // them.
        juce::MemoryInputStream stream (entry->data, (size_t)entry->size, false);
        engine.scheduleMidiStream (stream);
        return;
    }

    scheduleGenerated (engine, id, b);
}

// Sorts by sample, keeping insertion order at one sample but for one rule: a note-off never goes
// before the note-on of its own note there. The note a note-off ends is the latest note of its key
// added before it and still open. When that note started earlier, the note-off goes first at its
// sample, so that a re-struck key is not cut by the release of its previous note; when it starts at
// this very sample, the note-off stays after it. A note-off that finds no open note of its key ends
// one whose note-on is added after it at the same sample (the framework's MIDI-file reader lists the
// off of a note that starts and ends on one tick before its on) and goes right after that note-on.
// Events are in insertion order on entry, so an event's `order` is its index.
void orderBySample (std::vector<MidiEvent>& events)
{
    // Per channel and key: notes open, where the latest started, note-offs waiting for their note-on.
    struct Key
    {
        // Note-ons of this key not yet matched by a note-off.
        int open = 0;
        // -1 matches no event, since addMidi accepts no negative sample.
        std::int64_t lastStart = -1;
        std::int64_t waitingSample = -1;
        // Indices of unmatched note-offs at waitingSample. They are claimed from the front through
        // nextWaiting, so the first off pairs with the first on.
        std::vector<size_t> waiting;
        size_t nextWaiting = 0;
    };
    // Channels count from 1 to 16, so 17 rows let the channel number index directly.
    std::vector<Key> keys (17 * 128);

    // Place at one sample: note-offs that go first, then the others by position (an event's own
    // index twice, or its note-on's index twice plus one for a note-off that follows its note-on).
    struct Place
    {
        bool first = false;
        // Doubling leaves an odd slot after each event. A note-off at index 4 that waits for the
        // note-on at index 5 moves from 8 to 11, between that note-on at 10 and the next event at
        // 12.
        size_t position = 0;
    };
    std::vector<Place> places (events.size());

    for (const auto& event : events)
    {
        const auto index = (size_t)event.order;
        jassert (index == (size_t)(&event - events.data()));
        places[index] = {false, 2 * index};
        const auto& m = event.message;
        // A note-on with velocity 0 counts as a note-off here, as MIDI defines it.
        const bool on = m.isNoteOn();
        if (!on && !m.isNoteOff (true))
            continue;

        auto& key = keys[(size_t)m.getChannel() * 128 + (size_t)m.getNoteNumber()];
        if (on)
        {
            // The claimed note-off has already ended this note, so it must not be counted as open
            // too.
            if (key.waitingSample == event.sample && key.nextWaiting < key.waiting.size())
                places[key.waiting[key.nextWaiting++]] = {false, 2 * index + 1}; // ended at once
            else
                ++key.open;
            key.lastStart = event.sample;
            continue;
        }

        // Also true when the key has never started. A note-off that goes on to wait keeps this
        // place unless a later note-on claims it.
        places[index].first = key.lastStart != event.sample;
        if (key.open > 0)
        {
            --key.open;
            continue;
        }
        // Note-offs waiting at another sample cannot belong to a note starting here, so the list
        // starts afresh.
        if (key.waitingSample != event.sample)
        {
            key.waiting.clear();
            key.nextWaiting = 0;
            key.waitingSample = event.sample;
        }
        key.waiting.push_back (index);
    }

    // Places are looked up through `order`, which travels with each event, because indices change
    // while the sort moves them.
    std::stable_sort (events.begin(), events.end(),
                      [&places] (const MidiEvent& a, const MidiEvent& b)
                      {
                          if (a.sample != b.sample)
                              return a.sample < b.sample;
                          const auto& pa = places[(size_t)a.order];
                          const auto& pb = places[(size_t)b.order];
                          if (pa.first != pb.first)
                              return pa.first;
                          return pa.position < pb.position;
                      });
}

void scheduleNotes (Engine& engine, const juce::var& notes)
{
    // A missing or non-array value schedules nothing.
    const auto* list = notes.getArray();
    if (list == nullptr)
        return;

    require (list->size() <= maxNotes, "Too many notes");

    for (const auto& note : *list)
        engine.addNote (number (note, "start_beat", 0.0), number (note, "duration_beats", 1.0),
                        truncated (number (note, "note", 60.0)), (float)number (note, "velocity", 0.8),
                        truncated (number (note, "channel", 1.0)));
}
} // namespace

void Engine::scheduleMidi()
{
    jassert (timeline != nullptr);

    // The stimulus length in beats, taken through the timeline so that the generated sequences
    // fill the duration at whatever tempo it holds.
    const double b = timeline->beatAtTime ((double)durationSamples / sampleRate);
    const auto source = get (manifest, "source");

    if (sourceKind == "factory")
    {
        scheduleFactory (*this, string (source, "factory", "envelope"), b);
    }
    else if (sourceKind == "notes")
    {
        scheduleNotes (*this, get (source, "notes"));
    }
    else if (sourceKind == "midi_file")
    {
        const auto path = string (source, "path", "");
        // The absolute-path test comes first because juce::File expects an absolute path.
        require (juce::File::isAbsolutePath (path) && isRegularFile (juce::File (path)), "Cannot open MIDI file");
        require (isRegularFileWithin (juce::File (path), maxSourceFileBytes), "MIDI file exceeds 64 MiB limit");
        juce::FileInputStream stream{juce::File (path)};
        require (stream.openedOk(), "Cannot open MIDI file");
        scheduleMidiStream (stream);
    }

    // Checked before the 32 closing messages are added, so the final list may exceed the limit by
    // that many.
    require (midiEvents.size() <= maxScheduledEvents, "MIDI sequence too large");

    if (!midiEvents.empty())
    {
        // Release everything still sounding where the stimulus ends.
        for (int channel = 1; channel <= 16; ++channel)
        {
            // The pedal is lifted first; with it down, an instrument may keep notes sounding after
            // all-notes-off.
            addMidi (durationSamples, juce::MidiMessage::controllerEvent (channel, 64, 0));
            addMidi (durationSamples, juce::MidiMessage::allNotesOff (channel));
        }
    }

    // Must run after the last addMidi: it relies on insertion indices, and process() walks the
    // list by rising sample.
    orderBySample (midiEvents);
}

void Engine::addMidi (std::int64_t sample, const juce::MidiMessage& message)
{
    // The end sample itself is accepted, which the closing releases need. A note-off beyond it is
    // dropped, leaving its note to those releases.
    if (sample < 0 || sample > durationSamples)
        return;

    // The stored order is the event's index, which orderBySample depends on.
    midiEvents.push_back ({sample, message, (std::int32_t)midiEvents.size()});
}

void Engine::addMidiBeat (double beat, const juce::MidiMessage& message)
{
    require (std::isfinite (beat) && beat >= 0.0, "Invalid MIDI beat");
    addMidi (roundToSample (timeline->secondsAtBeat (beat) * sampleRate), message);
}

void Engine::addMidiBufferBeat (double beat, const juce::MidiBuffer& buffer)
{
    // Beats at or below zero map straight to sample 0. The buffer's own positions are ignored, so
    // its messages share one sample in their buffer order.
    const auto sample = beat > 0.0 ? roundToSample (timeline->secondsAtBeat (beat) * sampleRate) : std::int64_t{0};
    for (const auto metadata : buffer)
        addMidi (sample, metadata.getMessage());
}

void Engine::addNote (double startBeat, double durationBeats, int note, float velocity, int channel)
{
    // Written as conditions that must hold, so a velocity that is not a number fails as well. A
    // silent note is still checked before it is skipped.
    require (std::isfinite (startBeat) && startBeat >= 0.0 && std::isfinite (durationBeats) && durationBeats > 0.0 &&
                 note >= 0 && note <= 127 && velocity >= 0.0f && velocity <= 1.0f && channel >= 1 && channel <= 16,
             "Invalid MIDI note");

    if (velocity == 0.0f)
        return;

    // The framework's own float conversion (x 127 in single precision, ties to even), but never 0:
    // a note-on of velocity 0 would be a note-off.
    const auto velocityByte = std::max<juce::uint8> (1, juce::MidiMessage::floatValueToMidiByte (velocity));
    addMidi (roundToSample (timeline->secondsAtBeat (startBeat) * sampleRate),
             juce::MidiMessage::noteOn (channel, note, velocityByte));
    // The end is converted from its own beat, not from a length in samples, so a tempo change
    // inside the note is respected.
    addMidi (roundToSample (timeline->secondsAtBeat (startBeat + durationBeats) * sampleRate),
             juce::MidiMessage::noteOff (channel, note));
}

} // namespace lab
