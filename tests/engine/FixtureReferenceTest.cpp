// The diagnostic synth against a straightforward computation of every sample: pitch, expression
// and the oscillator worked out afresh from the channel state each sample, as the synth once did,
// must give the same phase and output bits as the synth's precomputed note and bend factors.
#include "engine/Engine.h"
#include "engine/Fixture.h"
#include "tests/engine/SchedulingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// A message and the absolute sample it takes effect at. Lists of these must be in ascending sample
// order before compare reads them.
struct TimedMessage
{
    std::int64_t sample;
    juce::MidiMessage message;
};

// The channel state the voices read, tracked from the messages the synth is given.
struct ChannelState
{
    // Indexed by MIDI channel 1 to 16, hence 17 slots with slot 0 unused.
    std::array<double, 17> pitchBend{};
    std::array<float, 17> pressure{};
    std::array<float, 17> timbre{};
    std::array<bool, 17> timbreSet{};

    void apply (const juce::MidiMessage& m)
    {
        // Messages without a channel, such as sysex, report 0 and are turned away before the
        // arrays are indexed.
        const auto ch = (size_t)m.getChannel();
        if (ch < 1 || ch > 16)
            return;
        if (m.isPitchWheel())
        {
            const int v = m.getPitchWheelValue();
            // The two halves of the wheel have different divisors so that both ends reach full
            // scale: 0 gives -1.0, 8192 gives 0.0 and 16383 gives 8191 / 8191 = 1.0.
            pitchBend[ch] = v < 8192 ? (v - 8192) / 8192.0 : (v - 8192) / 8191.0;
        }
        else if (m.isChannelPressure())
        {
            pressure[ch] = (float)m.getChannelPressureValue() / 127.0f;
        }
        else if (m.isControllerOfType (74))
        {
            timbre[ch] = (float)m.getControllerValue() / 127.0f;
            // Tells a controller that was sent as 0 from one that was not sent at all. On a zone
            // member the first is averaged with the master's timbre, the second gives way to it.
            timbreSet[ch] = true;
        }
        else if (m.isResetAllControllers())
        {
            pitchBend[ch] = 0.0;
            pressure[ch] = 0.0f;
            timbre[ch] = 0.0f;
            timbreSet[ch] = false;
        }
    }
};

// One voice's contribution and next phase, every factor computed from scratch.
struct Reference
{
    float amplitude;
    double phase;
};

// Expects the voice as it was before the sample was rendered, but the envelope level from after
// it, because the synth advances the envelope before using it. The mix of float and double and the
// order of the operations are part of the result: the caller compares bits, so a rearranged but
// mathematically equal formula can fail.
Reference referenceVoice (const lab::Fixture::Voice& before, float level, const ChannelState& state,
                          const juce::MPEZoneLayout& layout, int bendRange, double rate)
{
    const int ch = before.channel;
    const auto c = (size_t)ch;
    float pressure = std::max (before.pressure, state.pressure[c]);
    float brightness = state.timbreSet[c] ? state.timbre[c] : 0.0f;
    double semitones = 0.0;

    const auto lower = layout.getLowerZone();
    const auto upper = layout.getUpperZone();
    // Members of the lower zone count up from channel 2, those of the upper zone down from 15.
    // With 7 and 5 members they are channels 2 to 8 and 11 to 15, which leaves 9 and 10 as plain
    // channels.
    const bool lowerMember = lower.isActive() && ch >= 2 && ch <= lower.numMemberChannels + 1;
    const bool upperMember = !lowerMember && upper.isActive() && ch >= 16 - upper.numMemberChannels && ch <= 15;

    if (lowerMember || upperMember)
    {
        const auto& zone = lowerMember ? lower : upper;
        const size_t master = lowerMember ? 1 : 16;
        // A member's own bend and its master's add up in semitones. With ranges of 48 and 2, a
        // member wheel at the top and a master wheel at the bottom give 48 - 2 = 46.
        semitones =
            state.pitchBend[c] * zone.perNotePitchbendRange + state.pitchBend[master] * zone.masterPitchbendRange;
        pressure = juce::jlimit (0.0f, 1.0f, pressure + state.pressure[master]);
        if (state.timbreSet[master])
            brightness =
                state.timbreSet[c] ? std::min (1.0f, (brightness + state.timbre[master]) / 2.0f) : state.timbre[master];
    }
    else if (ch == 1 && lower.isActive())
    {
        // A zone's master channel bends by the zone's master range, not by the bendRange passed in
        // for the channel.
        semitones = state.pitchBend[1] * lower.masterPitchbendRange;
    }
    else if (ch == 16 && upper.isActive())
    {
        semitones = state.pitchBend[16] * upper.masterPitchbendRange;
    }
    else
    {
        semitones = state.pitchBend[c] * bendRange;
    }

    const double phase = before.phase;
    float wave = (float)std::sin (phase);
    // At zero brightness the plain sine is left untouched. Otherwise the divisor is the sum of the
    // three weights, 1 + 0.35b + 0.2b, so the wave stays within -1 to 1.
    if (brightness > 0.0f)
        wave = (wave + 0.35f * brightness * (float)std::sin (2.0 * phase) +
                0.2f * brightness * (float)std::sin (3.0 * phase)) /
               (1.0f + 0.55f * brightness);

    float amplitude = wave * level * before.velocity;
    if (pressure != 0.0f)
        amplitude *= 1.0f + 0.6f * pressure;
    amplitude *= 0.18f;

    // Equal temperament around note 69 at 440 Hz: note 57 gives 440 * 2^(-12/12) = 220.
    double frequency = 440.0 * std::pow (2.0, (before.note - 69) / 12.0);
    if (semitones != 0.0)
        frequency *= std::pow (2.0, semitones / 12.0);

    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    double next = phase + twoPi * frequency / rate;
    // One subtraction is enough while a sample advances the phase by less than a full turn. A wide
    // bend can go far beyond that: note 100, about 2637 Hz, raised by 96 semitones is 256 times
    // higher, some 14 turns per sample at 48 kHz, and fmod removes what is left.
    if (next >= twoPi)
        next -= twoPi;
    if (next >= twoPi)
        next = std::fmod (next, twoPi);
    return {amplitude, next};
}

// Bit patterns are compared because == on floats treats 0.0 and -0.0 as equal and NaN as different
// from itself.
std::uint32_t bitsOf (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// Mismatches are counted to the end of the run, while only the earliest one is described.
struct Comparison
{
    int phaseMismatches = 0;
    int sampleMismatches = 0;
    std::string first;   // where the first mismatch was
    double energy = 0.0; // of the synth's output, so that silence cannot pass
};

// Renders one sample at a time, giving each sample's messages straight to the synth, so that the
// voices can be read between the messages and the rendering.
Comparison compare (const std::vector<TimedMessage>& events, std::int64_t total, double rate)
{
    lab::Fixture fixture ("builtin:synth");
    // A block size of 1 lets the voices be read between one sample and the next.
    fixture.prepareToPlay (rate, 1);
    ChannelState state;
    juce::AudioBuffer<float> buffer (2, 1);
    juce::MidiBuffer none;
    std::array<lab::Fixture::Voice, lab::Fixture::numVoices> before{};
    Comparison result;
    size_t next = 0;

    for (std::int64_t n = 0; n < total; ++n)
    {
        // The index moves forward only, which is why the events must be sorted. Events at or after
        // total are not delivered.
        for (; next < events.size() && events[next].sample <= n; ++next)
        {
            fixture.message (events[next].message);
            state.apply (events[next].message);
        }

        // Copies, not references: processBlock moves the phase on, and the reference needs the
        // phase that this sample was computed from.
        for (int v = 0; v < lab::Fixture::numVoices; ++v)
            before[(size_t)v] = fixture.getVoice (v);

        buffer.clear();
        fixture.processBlock (buffer, none);

        float sum = 0.0f;
        for (int v = 0; v < lab::Fixture::numVoices; ++v)
        {
            const auto& voice = before[(size_t)v];
            if (!voice.active)
                continue;
            const auto& after = fixture.getVoice (v);
            const auto expected = referenceVoice (voice, after.level, state, fixture.getZoneLayout(),
                                                  fixture.getBendRange (voice.channel), rate);
            // Voices are summed in index order in float. Rounding depends on the order of
            // addition, so another order could change the last bits.
            sum += expected.amplitude;
            if (after.phase != expected.phase && result.phaseMismatches++ == 0)
                result.first = "phase of voice " + std::to_string (v) + " at sample " + std::to_string (n);
        }

        const float expectedOut = 0.25f * sum; // the default gain, never smoothed away from it
        for (int ch = 0; ch < 2; ++ch)
        {
            const float out = buffer.getSample (ch, 0);
            result.energy += (double)out * out;
            // A phase mismatch noted earlier, even in this same sample, keeps its place in first,
            // since a wrong phase is the likelier cause of wrong output.
            if (bitsOf (out) != bitsOf (expectedOut) && result.sampleMismatches++ == 0 && result.first.empty())
                result.first = "output at sample " + std::to_string (n);
        }
    }
    return result;
}

// Selects a registered parameter with controllers 101 and 100, then sets it with data entry,
// controller 6. Number 0 is the pitch-bend range in semitones and number 6 the MPE zone size,
// which is sent on channel 1 or 16. The three messages share a sample and must stay in this order.
void rpn (std::vector<TimedMessage>& events, std::int64_t at, int channel, int number, int value)
{
    events.push_back ({at, juce::MidiMessage::controllerEvent (channel, 101, 0)});
    events.push_back ({at, juce::MidiMessage::controllerEvent (channel, 100, number)});
    events.push_back ({at, juce::MidiMessage::controllerEvent (channel, 6, value)});
}

// The sort has to be stable: messages of one sample keep the order they were pushed in, without
// which the controllers of an rpn call could be shuffled.
void sortBySample (std::vector<TimedMessage>& events)
{
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedMessage& a, const TimedMessage& b) { return a.sample < b.sample; });
}

// Wheels on plain channels while the bend range changes under held notes, a reset of controllers
// while bent, and a wheel on a channel with nothing sounding.
std::vector<TimedMessage> bendEvents (double rate)
{
    std::vector<TimedMessage> events;
    const auto at = [rate] (double seconds) { return (std::int64_t) (seconds * rate); };
    events.push_back ({0, juce::MidiMessage::noteOn (1, 57, (juce::uint8)100)});
    events.push_back ({0, juce::MidiMessage::noteOn (2, 64, (juce::uint8)90)});
    events.push_back ({0, juce::MidiMessage::noteOn (16, 30, (juce::uint8)127)});
    for (int i = 0; i < 150; ++i)
    {
        // The modulo keeps the wheel in its 14-bit range while making it jump: i = 17 gives 16609
        // - 16384 = 225.
        events.push_back ({at (0.01 * i), juce::MidiMessage::pitchWheel (1, (i * 977) % 16384)});
        if (i % 3 == 0)
            events.push_back ({at (0.01 * i), juce::MidiMessage::pitchWheel (2, 16383 - (i * 131) % 16384)});
    }
    rpn (events, at (0.3), 1, 0, 12);
    rpn (events, at (0.5), 2, 0, 96);
    // A range of 0 makes the wheel on channel 1 ineffective, so the held note has to return to its
    // unbent pitch.
    rpn (events, at (0.7), 1, 0, 0);
    events.push_back ({at (0.8), juce::MidiMessage::pitchWheel (1, 3000)});
    rpn (events, at (0.9), 1, 0, 5);
    events.push_back ({at (1.0), juce::MidiMessage::controllerEvent (2, 121, 0)});
    events.push_back ({at (1.1), juce::MidiMessage::pitchWheel (16, 0)});
    events.push_back ({at (1.1), juce::MidiMessage::pitchWheel (9, 100)});
    events.push_back ({at (1.2), juce::MidiMessage::noteOn (1, 100, (juce::uint8)64)});
    events.push_back ({at (1.3), juce::MidiMessage::pitchWheel (1, 16383)});
    rpn (events, at (1.4), 1, 0, 96);
    events.push_back ({at (1.6), juce::MidiMessage::noteOff (1, 57)});
    events.push_back ({at (1.7), juce::MidiMessage::noteOff (1, 100)});
    sortBySample (events);
    return events;
}

// Both zones with bent, pressed and shaped members, master wheels, range changes of members and
// masters under held notes, and zones that change and vanish while notes sound.
std::vector<TimedMessage> mpeEvents (double rate)
{
    std::vector<TimedMessage> events;
    const auto at = [rate] (double seconds) { return (std::int64_t) (seconds * rate); };
    // Lower zone with members 2 to 8 and upper zone with members 11 to 15. Set at sample 0, ahead
    // of the first note at 0.03 s.
    rpn (events, 0, 1, 6, 7);
    rpn (events, 0, 16, 6, 5);
    for (int ch = 1; ch <= 16; ++ch)
    {
        // One note per channel, each 0.03 s after the last, so the wheels, pressures and range
        // changes meet voices of different ages.
        const double start = 0.03 * ch;
        events.push_back ({at (start), juce::MidiMessage::noteOn (ch, 40 + 3 * ch, (juce::uint8) (50 + ch))});
        for (int i = 0; i < 30; ++i)
            events.push_back (
                {at (start + 0.02 * i), juce::MidiMessage::pitchWheel (ch, (i * 1301 + ch * 77) % 16384)});
        events.push_back ({at (start + 0.2), juce::MidiMessage::controllerEvent (ch, 74, 10 * ch % 128)});
        events.push_back ({at (start + 0.25), juce::MidiMessage::aftertouchChange (ch, 40 + 3 * ch, 70)});
        events.push_back ({at (start + 0.3), juce::MidiMessage::channelPressureChange (ch, 33)});
    }
    for (int i = 0; i < 60; ++i)
    {
        events.push_back ({at (0.025 * i), juce::MidiMessage::pitchWheel (1, (i * 3001) % 16384)});
        events.push_back ({at (0.025 * i + 0.01), juce::MidiMessage::pitchWheel (16, (i * 2111) % 16384)});
    }
    events.push_back ({at (0.6), juce::MidiMessage::controllerEvent (1, 74, 100)});
    events.push_back ({at (0.65), juce::MidiMessage::controllerEvent (16, 74, 20)});
    events.push_back ({at (0.7), juce::MidiMessage::channelPressureChange (1, 90)});
    rpn (events, at (0.8), 3, 0, 24);  // per-note range of the lower zone
    rpn (events, at (0.9), 1, 0, 7);   // master range of the lower zone
    rpn (events, at (1.0), 16, 0, 12); // master range of the upper zone
    rpn (events, at (1.1), 12, 0, 3);  // per-note range of the upper zone
    rpn (events, at (1.2), 16, 6, 0);  // the upper zone goes
    rpn (events, at (1.3), 1, 6, 15);  // the lower zone takes every channel
    events.push_back ({at (1.4), juce::MidiMessage::controllerEvent (4, 121, 0)});
    events.push_back ({at (1.45), juce::MidiMessage::controllerEvent (1, 121, 0)});
    rpn (events, at (1.5), 1, 6, 0); // no zones
    events.push_back ({at (1.6), juce::MidiMessage::pitchWheel (1, 12000)});
    for (int ch = 1; ch <= 16; ++ch)
        events.push_back ({at (1.8), juce::MidiMessage::allNotesOff (ch)});
    sortBySample (events);
    return events;
}

// Lets the engine schedule a factory sequence and takes its messages over in the engine's order,
// without sorting. Also overwrites total with the engine's duration plus 0.3 s, long enough for
// the default release of 0.25 s to run out.
std::vector<TimedMessage> factoryEvents (const char* id, double rate, std::int64_t& total)
{
    auto manifest = lab::test::sourceManifest (2.0, 120.0, "factory");
    auto source = lab::get (manifest, "source");
    lab::put (source, "factory", id);
    const auto engine = lab::test::makeSchedulingEngine (manifest, rate);
    // Has to run before midiEvents is read below.
    engine->scheduleMidi();
    total = engine->durationSamples + (std::int64_t) (0.3 * rate);
    std::vector<TimedMessage> events;
    for (const auto& e : engine->midiEvents)
        events.push_back ({e.sample, e.message});
    return events;
}

struct ReferenceCase
{
    const char* name; // a factory sequence id, or "bends" or "mpe"
    double rate;
};

// Used by GoogleTest to print the parameter of a failing case.
std::ostream& operator<< (std::ostream& os, const ReferenceCase& c)
{
    return os << c.name << " at " << c.rate;
}

class FixtureReference : public ::testing::TestWithParam<ReferenceCase>
{
};
} // namespace

TEST_P (FixtureReference, EverySampleMatchesTheStraightforwardComputation)
{
    const auto [name, rate] = GetParam();
    // Two seconds cover the hand-written lists, whose last messages come at 1.8 s. For a factory
    // sequence the value is replaced.
    std::int64_t total = (std::int64_t) (2.0 * rate);
    std::vector<TimedMessage> events;
    if (std::strcmp (name, "bends") == 0)
        events = bendEvents (rate);
    else if (std::strcmp (name, "mpe") == 0)
        events = mpeEvents (rate);
    else
        events = factoryEvents (name, rate, total);

    const auto result = compare (events, total, rate);
    EXPECT_EQ (result.phaseMismatches, 0) << result.first;
    EXPECT_EQ (result.sampleMismatches, 0) << result.first;
    // Two silent outputs would agree in every bit, so the run must also have made sound.
    EXPECT_GT (result.energy, 1.0);
}

INSTANTIATE_TEST_SUITE_P (SequencesBendsAndZones, FixtureReference,
                          ::testing::Values (ReferenceCase{"envelope", 48000.0}, ReferenceCase{"repeated", 48000.0},
                                             ReferenceCase{"polyphony", 48000.0}, ReferenceCase{"sustain", 48000.0},
                                             ReferenceCase{"performance", 48000.0}, ReferenceCase{"mpe_glide", 48000.0},
                                             ReferenceCase{"mpe_expression", 48000.0},
                                             ReferenceCase{"mpe_polyphony", 48000.0},
                                             ReferenceCase{"All Keys Sweep Portamento, Rising velocity.mid", 48000.0},
                                             ReferenceCase{"bends", 48000.0}, ReferenceCase{"mpe", 48000.0},
                                             ReferenceCase{"mpe_glide", 44100.0}, ReferenceCase{"bends", 44100.0},
                                             ReferenceCase{"mpe", 44100.0}),
                          [] (const ::testing::TestParamInfo<ReferenceCase>& info)
                          {
                              // GoogleTest does not accept spaces or punctuation in test names, so
                              // only letters and digits are kept. The rate is appended because
                              // "bends", "mpe" and "mpe_glide" occur at two rates and names must
                              // be unique: bends48000 and bends44100.
                              std::string name;
                              for (const char c : std::string (info.param.name))
                                  if (std::isalnum ((unsigned char)c))
                                      name += c;
                              return name + std::to_string ((int)info.param.rate);
                          });
