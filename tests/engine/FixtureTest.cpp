/*
 * Tests lab::Fixture, a built-in processor that runs as a synth, a gain, or a synth with an
 * injected click or dropout. Many tests prepare a fixture, push timed MIDI through render, which
 * cuts the run into blocks, and then judge the audio by peak and frequency or the voices by the
 * Trace list. That list belongs to the test and needs its capacity reserved before processing,
 * because the fixture drops events rather than grow it. The FixtureState tests cover saving and
 * restoring parameters as JSON text. Expected numbers rest on the defaults: gain 0.25, attack 0.02
 * s, decay 0.12 s, sustain 0.65, release 0.25 s.
 */
#include "engine/Fixture.h"
#include "tests/engine/MallocCounter.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// The sample counts from the start of the render call that receives the message, not from the
// fixture's own sample counter, so a second render on the same fixture starts at 0 again.
struct TimedMessage
{
    int sample;
    juce::MidiMessage message;
};

// Renders `total` samples in blocks of `block`, handing each event to the block that holds it.
juce::AudioBuffer<float> render (lab::Fixture& fixture, int total, int block,
                                 const std::vector<TimedMessage>& events = {}, int channels = 2)
{
    juce::AudioBuffer<float> out (channels, total);
    out.clear();
    juce::AudioBuffer<float> scratch (channels, block);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += block)
    {
        // The last block may be short: 56000 samples in blocks of 512 end with one of 192.
        const int n = std::min (block, total - start);
        // The final argument keeps the memory already allocated when the size shrinks. The
        // contents are not kept in order, hence the clear that follows.
        scratch.setSize (channels, n, false, false, true);
        scratch.clear();
        midi.clear();

        // Message positions inside a MidiBuffer are relative to the block: with blocks of 256, an
        // event at 300 goes into the second block at 44. Events of the same sample keep their
        // order in the list, which the controller sequences from rpn depend on.
        for (const auto& e : events)
            if (e.sample >= start && e.sample < start + n)
                midi.addEvent (e.message, e.sample - start);

        fixture.processBlock (scratch, midi);

        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, start, scratch, ch, 0, n);
    }

    return out;
}

// Largest absolute sample in the half-open range [start, end). An empty range gives 0.
float peak (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    float result = 0.0f;
    for (int i = start; i < end; ++i)
        result = std::max (result, std::abs (buffer.getSample (channel, i)));
    return result;
}

// Frequency from the upward zero crossings of [start, end), interpolated between samples.
double measureFrequency (const juce::AudioBuffer<float>& buffer, int start, int end, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    const auto* x = buffer.getReadPointer (0);

    for (int i = start + 1; i < end; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Straight line between the two samples around the crossing: with x[i - 1] = -0.1 and
            // x[i] = 0.3 the fraction is -0.1 / -0.4 = 0.25, so the crossing lies a quarter of a
            // sample after i - 1.
            const double t = (i - 1) + x[i - 1] / (double)(x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }

    // One crossing spans no period. The 0.0 returned for silence then fails the frequency
    // comparison instead of dividing by zero.
    if (crossings < 2)
        return 0.0;
    // N crossings enclose N - 1 periods. Dividing over the whole span spreads the error of the two
    // end points over all of them.
    return (crossings - 1) * rate / (last - first);
}

// Copies the kinds into strings so that lists compare by text and not by pointer.
std::vector<std::string> kinds (const std::vector<lab::Trace>& traces)
{
    std::vector<std::string> result;
    for (const auto& t : traces)
        result.emplace_back (t.kind);
    return result;
}

// Values are normalised to 0 to 1 and come in the fixture's parameter order: gain, attack, decay,
// sustain, release.
std::vector<float> parameterValues (lab::Fixture& fixture)
{
    std::vector<float> values;
    for (auto* p : fixture.getParameters())
        values.push_back (p->getValue());
    return values;
}

juce::MidiMessage noteOn (int channel, int note, int velocity)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8)velocity);
}

// Splits the parameter number into two 7-bit halves for controllers 101 and 100, then sends the
// value, 0 to 127, with controller 6. No controller 38 is sent, so the value arrives as 7 bits.
// Parameter 0 is the pitch-bend range and 6 the MPE zone size.
std::vector<TimedMessage> rpn (int sample, int channel, int parameter, int value)
{
    return {{sample, juce::MidiMessage::controllerEvent (channel, 101, parameter >> 7)},
            {sample, juce::MidiMessage::controllerEvent (channel, 100, parameter & 127)},
            {sample, juce::MidiMessage::controllerEvent (channel, 6, value)}};
}
} // namespace

TEST (Fixture, KindsHaveTheirNamesBusesAndCapabilities)
{
    struct Case
    {
        const char* id;
        const char* name;
        int inputs;
        bool midi;
        double tail;
    };
    // The last entry pins the fallback: an id that is not recognised gives the plain synth.
    const Case cases[] = {{"builtin:synth", "Diagnostic Synth", 0, true, 4.0},
                          {"builtin:gain", "Diagnostic Gain", 2, false, 0.0},
                          {"builtin:click", "Injected Click Synth", 0, true, 4.0},
                          {"builtin:dropout", "Injected Dropout Synth", 0, true, 4.0},
                          {"something else", "Diagnostic Synth", 0, true, 4.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        lab::Fixture fixture (c.id);
        EXPECT_EQ (fixture.getName(), c.name);
        EXPECT_EQ (fixture.getTotalNumInputChannels(), c.inputs);
        EXPECT_EQ (fixture.getTotalNumOutputChannels(), 2);
        EXPECT_EQ (fixture.acceptsMidi(), c.midi);
        EXPECT_EQ (fixture.supportsMPE(), c.midi);
        EXPECT_FALSE (fixture.producesMidi());
        EXPECT_FALSE (fixture.hasEditor());
        EXPECT_EQ (fixture.getTailLengthSeconds(), c.tail);
        EXPECT_EQ (fixture.getNumPrograms(), 1);
        // There is one program, yet an index beyond it must still return the name.
        EXPECT_EQ (fixture.getProgramName (3), "Diagnostic");

        const auto& params = fixture.getParameters();
        ASSERT_EQ (params.size(), 5);
        // The order is part of the contract: the tests below address parameters by index, such as
        // 0 for gain and 2 for decay.
        const char* ids[] = {"gain", "attack", "decay", "sustain", "release"};
        const char* names[] = {"Gain", "Attack seconds", "Decay seconds", "Sustain", "Release seconds"};
        for (int i = 0; i < 5; ++i)
        {
            auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
            ASSERT_NE (withId, nullptr);
            EXPECT_EQ (withId->getParameterID(), ids[i]);
            EXPECT_EQ (withId->getName (100), names[i]);
            EXPECT_EQ (withId->getVersionHint(), 1);
        }
    }
}

// One rate and block size with the fault's position. Both faults start at 1.25 s, and the dropout
// ends at 1.27 s: at 44100 Hz that is 55125 to 56007.
struct FaultCase
{
    double rate;
    int block;
    std::int64_t start;
    std::int64_t end; // exclusive; start + 1 for the click
};

// GoogleTest finds this by its name and uses it to describe the parameter of a failing case.
void PrintTo (const FaultCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, block " << c.block << ", samples " << c.start << " to " << c.end;
}

class FixtureFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P (FixtureFaults, ClickIsOneSampleAtItsPositionOnEveryChannel)
{
    const auto c = GetParam();
    lab::Fixture fixture ("builtin:click");
    fixture.prepareToPlay (c.rate, c.block);

    const int total = (int)c.start + 2000;
    const auto out = render (fixture, total, c.block);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
        {
            // The click is 0.85 scaled by the default gain of 0.25, that is 0.2125. With no notes
            // playing the rest must be exactly zero, so the comparison has no tolerance.
            const float expected = i == c.start ? 0.85f * 0.25f : 0.0f;
            ASSERT_EQ (out.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }
}

TEST_P (FixtureFaults, DropoutSilencesExactlyItsWindowWhileANoteSounds)
{
    const auto c = GetParam();
    lab::Fixture fixture ("builtin:dropout");
    fixture.prepareToPlay (c.rate, c.block);

    // Computed with the same truncation to whole samples for both ends: at 48 kHz 60960 - 60000 =
    // 960.
    const std::int64_t windowLength = (std::int64_t) (c.rate * 1.27) - c.start;
    const int total = (int)(c.start + windowLength) + 2000;
    // The note is not released, so its tone would fill the window and any silence there comes from
    // the fault.
    const auto out = render (fixture, total, c.block, {{0, noteOn (1, 69, 127)}});

    int zerosInWindow = 0;
    // Adds 1 for a sample that is zero on both channels.
    for (auto i = c.start; i < c.start + windowLength; ++i)
        zerosInWindow += out.getSample (0, (int)i) == 0.0f && out.getSample (1, (int)i) == 0.0f;

    EXPECT_EQ (zerosInWindow, windowLength);
    // The samples just outside the window must sound, which fixes both edges to the sample. A
    // window one sample too long would pass the count above.
    EXPECT_NE (out.getSample (0, (int)c.start - 1), 0.0f);
    EXPECT_NE (out.getSample (0, (int)(c.start + windowLength)), 0.0f);
    EXPECT_GT (peak (out, 0, (int)c.start - 1000, (int)c.start), 0.02f);
    EXPECT_GT (peak (out, 1, (int)(c.start + windowLength), total), 0.02f);
}

// The block sizes place the window differently. At 256 it starts 96 samples into a block and spans
// several; at 4096 it starts and ends inside a single block, at offsets 1216 and 3136; at 1 every
// sample is a block of its own.
INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, FixtureFaults,
                          ::testing::Values (FaultCase{48000.0, 256, 60000, 60960}, FaultCase{48000.0, 1, 60000, 60960},
                                             FaultCase{44100.0, 997, 55125, 56007},
                                             FaultCase{44100.0, 64, 55125, 56007},
                                             FaultCase{96000.0, 4096, 120000, 121920}));

// Guards the arithmetic behind the cases above: neither product may fall just short of a whole
// number and lose a sample to truncation.
TEST (Fixture, FaultWindowsMatchTheirDocumentedLengths)
{
    EXPECT_EQ ((std::int64_t) (48000.0 * 1.27) - (std::int64_t) (48000.0 * 1.25), 960);
    EXPECT_EQ ((std::int64_t) (44100.0 * 1.27) - (std::int64_t) (44100.0 * 1.25), 882);
}

TEST (Fixture, SampleCountRestartsAtEveryPrepare)
{
    lab::Fixture fixture ("builtin:click");
    fixture.prepareToPlay (48000.0, 512);
    // Stops before the click, due at sample 60000 at this rate. If the count carried on through
    // the second prepare, the click would come 30000 samples early, at 25125 and not at 55125.
    render (fixture, 30000, 512);
    EXPECT_EQ (fixture.getSampleCounter(), 30000);

    fixture.prepareToPlay (44100.0, 512);
    EXPECT_EQ (fixture.getSampleCounter(), 0);
    const auto out = render (fixture, 56000, 512);
    EXPECT_EQ (out.getSample (0, 55125), 0.2125f);
    EXPECT_EQ (peak (out, 0, 0, 55125), 0.0f);
    EXPECT_EQ (peak (out, 0, 55126, 56000), 0.0f);
}

TEST (Fixture, HeldNoteSettlesAtSustainTimesVelocityAndGainAt440Hz)
{
    lab::Fixture fixture ("builtin:synth");
    fixture.prepareToPlay (48000.0, 256);
    const auto out = render (fixture, 48000, 256, {{0, noteOn (1, 69, 127)}});

    // Voice scale 0.18 times sustain 0.65 times gain 0.25. Velocity 127 counts as 1 and so drops
    // out.
    const float expected = 0.18f * 0.65f * 0.25f; // 0.02925
    // Attack (960 samples) and decay (5760) are over by sample 6720, so from 24000 on the level is
    // steady.
    EXPECT_NEAR (peak (out, 0, 24000, 48000), expected, expected * 1e-3);
    EXPECT_NEAR (peak (out, 1, 24000, 48000), expected, expected * 1e-3);
    EXPECT_NEAR (measureFrequency (out, 24000, 48000, 48000.0), 440.0, 0.01);
    // attack and decay peak above the sustain level
    EXPECT_NEAR (peak (out, 0, 0, 2000), 0.18f * 0.25f, 0.18f * 0.25f * 5e-3);
}

TEST (Fixture, FirstSampleOfANoteAlreadyHasOneAttackStep)
{
    lab::Fixture fixture ("builtin:synth");
    fixture.prepareToPlay (48000.0, 64);
    const auto out = render (fixture, 64, 64, {{10, noteOn (1, 69, 127)}});

    EXPECT_EQ (peak (out, 0, 0, 11), 0.0f); // phase 0 on its first sample
    // The default attack of 0.02 s takes 960 samples at 48 kHz, so the level rises by 1/960 a
    // sample.
    const double step = 1.0 / (48000.0 * 0.02);
    const double dphi = juce::MathConstants<double>::twoPi * 440.0 / 48000.0;
    for (int k = 1; k < 40; ++k)
    {
        // The envelope moves before the sample is computed, so sample k already has k + 1 steps:
        // 2/960 at k = 1.
        const double level = (k + 1) * step;
        const double expected = 0.25 * 0.18 * std::sin (k * dphi) * level;
        EXPECT_NEAR (out.getSample (0, 10 + k), expected, 1e-6) << "sample " << k;
    }
}

TEST (Fixture, EnvelopeEventsLandAtTheirSamples)
{
    lab::Fixture fixture ("builtin:synth");
    std::vector<lab::Trace> sink;
    // Without reserved capacity no event would be recorded.
    sink.reserve (100);
    fixture.traceSink = &sink;
    fixture.instanceIndex = 3;
    fixture.prepareToPlay (48000.0, 256);

    // attack 960 samples, decay 0.35 / (48000 * 0.12) per sample: 5760 samples; release 0.25 s
    render (fixture, 48000, 256, {{100, noteOn (5, 60, 64)}, {20000, juce::MidiMessage::noteOff (5, 60)}});

    ASSERT_EQ (kinds (sink), (std::vector<std::string>{"voice_allocated", "envelope_decay", "envelope_sustain",
                                                       "envelope_release", "voice_released"}));
    EXPECT_EQ (sink[0].sample, 100);
    // The note starts at 100 with its first step on that very sample, so the 960th step falls on
    // 1059. Adding up the steps in float can shift this a little, hence the tolerance; it is wider
    // for the decay, which has 5760 steps.
    EXPECT_NEAR ((double)sink[1].sample, 100 + 959, 1.0);
    EXPECT_NEAR ((double)sink[2].sample, sink[1].sample + 5760, 4.0);
    EXPECT_EQ (sink[3].sample, 20000);
    // The release of 0.25 s is 12000 samples, counted from the note-off.
    EXPECT_NEAR ((double)sink[4].sample, 20000 + 12000, 3.0);

    for (const auto& t : sink)
    {
        EXPECT_EQ (t.instance, 3);
        EXPECT_EQ (t.voice, 0);
        EXPECT_EQ (t.note, 60);
        EXPECT_EQ (t.channel, 5);
    }
    // The value is the envelope level alone. The velocity of 64 does not show in it: the attack
    // still peaks at 1.
    EXPECT_EQ (sink[1].value, 1.0f);
    EXPECT_FLOAT_EQ (sink[2].value, 0.65f);
    EXPECT_FLOAT_EQ (sink[3].value, 0.65f);
    EXPECT_EQ (sink[4].value, 0.0f);
}

// Notes start one sample apart, so voice 0 is plainly the oldest when the 33rd finds all 32 voices
// taken.
TEST (Fixture, ThirtyThirdNoteStealsTheOldestVoice)
{
    lab::Fixture fixture ("builtin:synth");
    std::vector<lab::Trace> sink;
    sink.reserve (100);
    fixture.traceSink = &sink;
    fixture.prepareToPlay (48000.0, 128);

    std::vector<TimedMessage> events;
    for (int n = 0; n < 33; ++n)
        events.push_back ({n, noteOn (1, 40 + n, 100)});
    render (fixture, 128, 128, events);

    // 32 allocations, then a theft and the allocation that follows it.
    ASSERT_EQ (sink.size(), 34u);
    for (int n = 0; n < 32; ++n)
    {
        EXPECT_STREQ (sink[(size_t)n].kind, "voice_allocated");
        EXPECT_EQ (sink[(size_t)n].voice, n);
    }
    // The theft is reported first and still carries the old note, 40. The new note, 40 + 32 = 72,
    // follows in an event of its own on the same voice.
    EXPECT_STREQ (sink[32].kind, "voice_stolen");
    EXPECT_EQ (sink[32].voice, 0);
    EXPECT_EQ (sink[32].note, 40);
    EXPECT_STREQ (sink[33].kind, "voice_allocated");
    EXPECT_EQ (sink[33].voice, 0);
    EXPECT_EQ (sink[33].note, 72);
    EXPECT_EQ (sink[33].sample, 32);
    EXPECT_EQ (fixture.getVoice (0).note, 72);
}

// A note-off while the pedal is down must not start the release. The pedal counts as up from 63
// downwards, and lifting it releases what it held.
TEST (Fixture, PedalHoldsReleasedNotesUntilLifted)
{
    lab::Fixture fixture ("builtin:synth");
    std::vector<lab::Trace> sink;
    sink.reserve (100);
    fixture.traceSink = &sink;
    fixture.prepareToPlay (48000.0, 256);

    const auto out = render (fixture, 48000, 256,
                             {{0, noteOn (2, 69, 127)},
                              {100, juce::MidiMessage::controllerEvent (2, 64, 127)},
                              {10000, juce::MidiMessage::noteOff (2, 69)},
                              {20000, juce::MidiMessage::controllerEvent (2, 64, 63)}});

    // held at the sustain level between note-off and pedal-up, silent once the release is over
    EXPECT_NEAR (peak (out, 0, 15000, 20000), 0.02925f, 1e-4);
    // The release needs 12000 samples; the 10 extra allow for rounding, after which the output
    // must be exactly zero.
    EXPECT_EQ (peak (out, 0, 20000 + 12010, 48000), 0.0f);
    ASSERT_EQ (kinds (sink), (std::vector<std::string>{"voice_allocated", "envelope_decay", "envelope_sustain",
                                                       "envelope_release", "voice_released"}));
    EXPECT_EQ (sink[3].sample, 20000);
}

TEST (Fixture, PedalReleasesOnlyWhenItGoesUp)
{
    const auto pedal = [] (int sample, int channel, int value) {
        return TimedMessage{sample, juce::MidiMessage::controllerEvent (channel, 64, value)};
    };
    struct Case
    {
        const char* name;
        std::vector<TimedMessage> events;
        // A voice that is still fading can be released again, and that adds another entry. In
        // "pressed again and lifted again" the pedal goes up at 400 and, after being pressed at
        // 450, once more at 500, so both are listed; the repeated 0 at 550 changes nothing.
        std::vector<std::int64_t> releases; // samples of "envelope_release"
    };
    // The loop below first sets up a lower zone of 4 members, so channel 1 is a master and
    // channels 2 to 5 are members unless a case changes that. Notes on channel 1 show a pedal
    // acting on its own channel, notes on 3 show the master's pedal holding a member. Cases that
    // send controllers 101, 100 and 6 resize that zone or add an upper one, with master 16 and
    // members 12 to 15.
    std::vector<Case> cases{
        {"values below 64 after the pedal is up",
         {pedal (0, 1, 127),
          {1, noteOn (1, 60, 100)},
          {100, juce::MidiMessage::noteOff (1, 60)},
          pedal (400, 1, 0),
          pedal (500, 1, 0),
          pedal (600, 1, 30)},
         {400}},
        {"pedal never down",
         {{1, noteOn (1, 60, 100)}, {100, juce::MidiMessage::noteOff (1, 60)}, pedal (400, 1, 0)},
         {100}},
        {"pressed again and lifted again",
         {pedal (0, 1, 127),
          {1, noteOn (1, 60, 100)},
          {100, juce::MidiMessage::noteOff (1, 60)},
          pedal (400, 1, 63),
          pedal (450, 1, 64),
          pedal (500, 1, 0),
          pedal (550, 1, 0)},
         {400, 500}},
        {"lifted before the end-of-pass pedal-up and all-notes-off: one release each",
         {pedal (0, 1, 127),
          {1, noteOn (1, 60, 100)},
          {100, juce::MidiMessage::noteOff (1, 60)},
          pedal (400, 1, 0),
          pedal (500, 1, 0),
          {500, juce::MidiMessage::allNotesOff (1)}},
         {400, 500}},
        {"master pedal of a lower zone",
         {pedal (1, 1, 127),
          {2, noteOn (3, 60, 100)},
          {100, juce::MidiMessage::noteOff (3, 60)},
          pedal (400, 1, 0),
          pedal (500, 1, 0)},
         {400}},
        // Controllers 120 and 123 clear the master's pedal: what it held on member channels goes too.
        {"all-notes-off on the master of a lower zone of 15 members",
         {{0, juce::MidiMessage::controllerEvent (1, 101, 0)},
          {0, juce::MidiMessage::controllerEvent (1, 100, 6)},
          {0, juce::MidiMessage::controllerEvent (1, 6, 15)},
          pedal (1, 1, 127),
          {2, noteOn (2, 60, 100)},
          {100, juce::MidiMessage::noteOff (2, 60)},
          {300, juce::MidiMessage::allNotesOff (1)},
          pedal (400, 1, 0)},
         {300}},
        {"all-sound-off on the master of a lower zone",
         {pedal (1, 1, 127),
          {2, noteOn (3, 60, 100)},
          {100, juce::MidiMessage::noteOff (3, 60)},
          {300, juce::MidiMessage::allSoundOff (1)},
          pedal (400, 1, 0)},
         {300}},
        {"all-notes-off on the master of an upper zone",
         {{0, juce::MidiMessage::controllerEvent (16, 101, 0)},
          {0, juce::MidiMessage::controllerEvent (16, 100, 6)},
          {0, juce::MidiMessage::controllerEvent (16, 6, 4)},
          pedal (1, 16, 127),
          {2, noteOn (14, 60, 100)},
          {100, juce::MidiMessage::noteOff (14, 60)},
          {300, juce::MidiMessage::allNotesOff (16)},
          pedal (400, 16, 0)},
         {300}},
        {"all-notes-off on the master leaves a member's own pedal holding",
         {pedal (1, 1, 127),
          pedal (1, 3, 127),
          {2, noteOn (3, 60, 100)},
          {100, juce::MidiMessage::noteOff (3, 60)},
          {300, juce::MidiMessage::allNotesOff (1)},
          pedal (400, 3, 0)},
         {400}},
        {"all-notes-off on the master with its pedal up restarts no member's release",
         {{2, noteOn (3, 60, 100)},
          {100, juce::MidiMessage::noteOff (3, 60)},
          {300, juce::MidiMessage::allNotesOff (1)}},
         {100}},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lab::Fixture fixture ("builtin:synth");
        std::vector<lab::Trace> sink;
        sink.reserve (100);
        fixture.traceSink = &sink;
        fixture.prepareToPlay (48000.0, 256);
        auto events = rpn (0, 1, 6, 4);
        // The zone setup stays in front, so at sample 0 it is handled before the case's own
        // messages.
        events.insert (events.end(), c.events.begin(), c.events.end());
        // 1024 samples are far fewer than the 12000 of a release, so the voices are still active
        // and a second release would show up.
        render (fixture, 1024, 256, events);

        std::vector<std::int64_t> releases;
        for (const auto& t : sink)
            if (std::string (t.kind) == "envelope_release")
                releases.push_back (t.sample);
        EXPECT_EQ (releases, c.releases);
    }
}

// A note-on with velocity 0 means note-off in MIDI. It has to release both voices playing note 60,
// whatever their velocities, and leave note 61 alone.
TEST (Fixture, ZeroVelocityNoteOnAndOneNoteOffReleaseEveryMatchingVoice)
{
    lab::Fixture fixture ("builtin:synth");
    std::vector<lab::Trace> sink;
    sink.reserve (100);
    fixture.traceSink = &sink;
    fixture.prepareToPlay (48000.0, 256);

    render (fixture, 512, 256,
            {{0, noteOn (1, 60, 100)},
             {1, noteOn (1, 60, 90)},
             {2, noteOn (1, 61, 90)},
             {300, juce::MidiMessage::noteOn (1, 60, (juce::uint8)0)}});

    int releases = 0;
    for (const auto& t : sink)
        if (std::string (t.kind) == "envelope_release")
        {
            ++releases;
            EXPECT_EQ (t.note, 60);
            EXPECT_EQ (t.sample, 300);
        }
    EXPECT_EQ (releases, 2);
    // Notes took voices 0, 1 and 2 in turn, so voice 2 is note 61, whose key is still held.
    EXPECT_TRUE (fixture.getVoice (2).keyDown);
}

// Controller 120 on channel 1 frees the voice at once, while 123 on channel 2 lets it run through
// its release.
TEST (Fixture, AllSoundOffSilencesAtOnceAndAllNotesOffReleases)
{
    lab::Fixture fixture ("builtin:synth");
    std::vector<lab::Trace> sink;
    sink.reserve (100);
    fixture.traceSink = &sink;
    fixture.prepareToPlay (48000.0, 256);

    const auto out = render (fixture, 8000, 256,
                             {{0, noteOn (1, 60, 100)},
                              {0, noteOn (2, 64, 100)},
                              {4000, juce::MidiMessage::controllerEvent (1, 120, 0)},
                              {4000, juce::MidiMessage::controllerEvent (2, 123, 0)}});

    EXPECT_FALSE (fixture.getVoice (0).active);
    EXPECT_TRUE (fixture.getVoice (1).active);
    EXPECT_EQ (fixture.getVoice (1).stage, lab::Fixture::Stage::Release);
    // Finding the end of the voice at sample 4000 itself proves that there was no fade; a normal
    // release would end about 12000 samples later.
    const auto released =
        std::count_if (sink.begin(), sink.end(),
                       [] (const lab::Trace& t)
                       { return std::string (t.kind) == "voice_released" && t.sample == 4000 && t.channel == 1; });
    EXPECT_EQ (released, 1);
    EXPECT_GT (peak (out, 0, 4001, 8000), 0.0f); // channel 2 still fading out
}

TEST (Fixture, PitchWheelBendsByTheChannelRange)
{
    struct Case
    {
        int wheel;
        double semitones;
    };
    // Two semitones is the default range. A wheel at 4096 is (4096 - 8192) / 8192 = -0.5 of it,
    // one semitone down; 0 and 16383 reach the full range either way.
    for (const auto& c : {Case{0, -2.0}, Case{8192, 0.0}, Case{16383, 2.0}, Case{4096, -1.0}})
    {
        SCOPED_TRACE (c.wheel);
        lab::Fixture fixture ("builtin:synth");
        fixture.prepareToPlay (48000.0, 256);
        const auto out =
            render (fixture, 24000, 256, {{0, juce::MidiMessage::pitchWheel (3, c.wheel)}, {0, noteOn (3, 69, 127)}});
        // Measured from sample 8000, when attack and decay are over.
        EXPECT_NEAR (measureFrequency (out, 8000, 24000, 48000.0), 440.0 * std::pow (2.0, c.semitones / 12.0), 0.02);
    }
}

// Note 57 is 220 Hz. A full upward bend over the new range of 12 semitones doubles it to 440.
TEST (Fixture, PitchBendSensitivityChangesTheRange)
{
    lab::Fixture fixture ("builtin:synth");
    fixture.prepareToPlay (48000.0, 256);
    auto events = rpn (0, 4, 0, 12);
    events.push_back ({0, juce::MidiMessage::pitchWheel (4, 16383)});
    events.push_back ({0, noteOn (4, 57, 127)});
    const auto out = render (fixture, 24000, 256, events);

    EXPECT_EQ (fixture.getBendRange (4), 12);
    EXPECT_NEAR (measureFrequency (out, 8000, 24000, 48000.0), 440.0, 0.02);
}

// The member's bend of +48 and the master's of -2 add up to +46 semitones above note 45, which is
// 110 Hz.
TEST (Fixture, MpeMemberChannelCombinesPerNoteAndMasterBend)
{
    lab::Fixture fixture ("builtin:synth");
    fixture.prepareToPlay (48000.0, 256);
    auto events = rpn (0, 1, 6, 15);
    events.push_back ({1, juce::MidiMessage::pitchWheel (2, 16383)}); // +48
    events.push_back ({1, juce::MidiMessage::pitchWheel (1, 0)});     // -2
    events.push_back ({2, noteOn (2, 45, 127)});
    const auto out = render (fixture, 24000, 256, events);

    ASSERT_TRUE (fixture.getZoneLayout().getLowerZone().isActive());
    EXPECT_EQ (fixture.getZoneLayout().getLowerZone().numMemberChannels, 15);
    EXPECT_NEAR (measureFrequency (out, 8000, 24000, 48000.0), 110.0 * std::pow (2.0, 46.0 / 12.0), 0.05);
}

// Channel 3 is a member of the zone with master 1. Its note-off at 100 has to wait for the
// master's pedal to rise at 400.
TEST (Fixture, MasterPedalHoldsMemberChannelsInALowerZone)
{
    lab::Fixture fixture ("builtin:synth");
    std::vector<lab::Trace> sink;
    sink.reserve (100);
    fixture.traceSink = &sink;
    fixture.prepareToPlay (48000.0, 256);
    auto events = rpn (0, 1, 6, 4);
    events.push_back ({1, juce::MidiMessage::controllerEvent (1, 64, 127)});
    events.push_back ({2, noteOn (3, 60, 100)});
    events.push_back ({100, juce::MidiMessage::noteOff (3, 60)});
    events.push_back ({400, juce::MidiMessage::controllerEvent (1, 64, 0)});
    render (fixture, 512, 256, events);

    std::vector<std::int64_t> releases;
    for (const auto& t : sink)
        if (std::string (t.kind) == "envelope_release")
            releases.push_back (t.sample);
    EXPECT_EQ (releases, (std::vector<std::int64_t>{400}));
}

TEST (Fixture, UpperZoneBendsByItsMemberAndMasterRanges)
{
    const auto wheel = [] (int ch, int value) { return juce::MidiMessage::pitchWheel (ch, value); };
    // Puts the zone setup between two groups of messages. They all fall on sample 0, so their
    // order in the list alone decides whether a range is set before the zone exists or within it.
    const auto upperZone = [] (std::vector<TimedMessage> before, std::vector<TimedMessage> after)
    {
        auto all = std::move (before);
        const auto zone = rpn (0, 16, 6, 4); // members 12 to 15, master channel 16
        all.insert (all.end(), zone.begin(), zone.end());
        all.insert (all.end(), after.begin(), after.end());
        return all;
    };

    struct Case
    {
        const char* label;
        std::vector<TimedMessage> setup;
        int channel;
        int note;
        double hz;
    };
    // The expected frequencies count from the note: 93 is 1760 Hz, and the default per-note range
    // of 48 semitones down, four octaves, leaves 1760 / 16 = 110. Channel 11 lies outside the
    // zone, so the master's wheel at 0 must not reach it and just its own +2 remains.
    const Case cases[] = {
        // a pitch-bend range set before the zone existed is the channel's own, not the zone master's
        {"master takes the zone's master range", upperZone (rpn (0, 16, 0, 12), {{0, wheel (16, 16383)}}), 16, 57,
         220.0 * std::pow (2.0, 2.0 / 12.0)},
        {"member adds per-note and master bend",
         upperZone ({},
                    [&]
                    {
                        auto more = rpn (0, 13, 0, 24);
                        more.push_back ({0, wheel (13, 16383)}); // +24
                        more.push_back ({0, wheel (16, 0)});     // -2 at the master range
                        return more;
                    }()),
         13, 45, 110.0 * std::pow (2.0, 22.0 / 12.0)},
        {"highest member has the default per-note range", upperZone ({}, {{0, wheel (15, 0)}}), 15, 93, 110.0},
        {"channel below the zone bends alone", upperZone ({}, {{0, wheel (11, 16383)}, {0, wheel (16, 0)}}), 11, 69,
         440.0 * std::pow (2.0, 2.0 / 12.0)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        lab::Fixture fixture ("builtin:synth");
        fixture.prepareToPlay (48000.0, 256);
        auto events = c.setup;
        // Two samples in, after the zone, ranges and wheels are in place.
        events.push_back ({2, noteOn (c.channel, c.note, 127)});
        const auto out = render (fixture, 24000, 256, events);
        ASSERT_TRUE (fixture.getZoneLayout().getUpperZone().isActive());
        EXPECT_EQ (fixture.getZoneLayout().getUpperZone().numMemberChannels, 4);
        EXPECT_NEAR (measureFrequency (out, 8000, 24000, 48000.0), c.hz, 0.05);
    }
}

// Channel 14 belongs to the zone and is held until the master's pedal rises at 400. Channel 11
// does not, so its note goes at its own note-off at 100.
TEST (Fixture, MasterPedalHoldsMemberChannelsInAnUpperZone)
{
    lab::Fixture fixture ("builtin:synth");
    std::vector<lab::Trace> sink;
    sink.reserve (100);
    fixture.traceSink = &sink;
    fixture.prepareToPlay (48000.0, 256);
    auto events = rpn (0, 16, 6, 4);
    events.push_back ({1, juce::MidiMessage::controllerEvent (16, 64, 127)});
    events.push_back ({2, noteOn (14, 60, 100)});
    events.push_back ({2, noteOn (11, 62, 100)});
    events.push_back ({100, juce::MidiMessage::noteOff (14, 60)});
    events.push_back ({100, juce::MidiMessage::noteOff (11, 62)});
    events.push_back ({400, juce::MidiMessage::controllerEvent (16, 64, 0)});
    render (fixture, 512, 256, events);

    std::vector<std::pair<int, std::int64_t>> releases; // channel, sample
    for (const auto& t : sink)
        if (std::string (t.kind) == "envelope_release")
            releases.emplace_back (t.channel, t.sample);
    EXPECT_EQ (releases, (std::vector<std::pair<int, std::int64_t>>{{11, 100}, {14, 400}}));
}

TEST (Fixture, GainGlidesWithAFiveMillisecondConstantAndPassesChannelsThrough)
{
    lab::Fixture fixture ("builtin:gain");
    fixture.prepareToPlay (48000.0, 480);
    // Moves the target after prepareToPlay, so the block starts from the default 0.25 and glides
    // towards 1.
    fixture.getParameters()[0]->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, 480);
    for (int i = 0; i < 480; ++i)
    {
        // Different levels and signs on the two channels would expose any mixing or swapping.
        buffer.setSample (0, i, 0.5f);
        buffer.setSample (1, i, -0.25f);
    }
    juce::MidiBuffer midi;
    midi.addEvent (noteOn (1, 60, 100), 0);
    fixture.processBlock (buffer, midi);

    const double c = std::exp (-1.0 / (48000.0 * 0.005));
    EXPECT_NEAR (c, 0.995842, 1e-6);
    for (int i : {0, 1, 10, 239, 479})
    {
        // The distance to the target, 0.75 at the start, shrinks by c on each sample, the first
        // included. 5 ms are 240 samples, so at i = 239 it is 0.75 / e = 0.276 and the gain 0.724.
        const double g = 1.0 - 0.75 * std::pow (c, i + 1);
        EXPECT_NEAR (buffer.getSample (0, i), 0.5 * g, 2e-6) << i;
        EXPECT_NEAR (buffer.getSample (1, i), -0.25 * g, 2e-6) << i;
    }
    EXPECT_TRUE (fixture.getVoice (0).active); // MIDI handled, nothing rendered
}

TEST (Fixture, EmptyBlocksAndMalformedMidiChangeNothing)
{
    lab::Fixture fixture ("builtin:synth");
    fixture.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (noteOn (1, 60, 100), 0);
    // An empty block is skipped as a whole: its note-on is dropped, not kept for the next block,
    // and the sample count stays at 0.
    fixture.processBlock (empty, midi);
    EXPECT_EQ (fixture.getSampleCounter(), 0);
    EXPECT_FALSE (fixture.getVoice (0).active);

    // A note-on without its note and velocity bytes. Along with the sysex it must be passed over,
    // and the complete note-on after them must still get voice 0.
    const juce::uint8 truncated[] = {0x90};
    const juce::uint8 longSysex[] = {0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7};
    midi.clear();
    midi.addEvent (truncated, 1, 0);
    midi.addEvent (longSysex, 6, 0);
    midi.addEvent (noteOn (1, 60, 100), 5);
    juce::AudioBuffer<float> block (2, 64);
    fixture.processBlock (block, midi);
    EXPECT_TRUE (fixture.getVoice (0).active);
    EXPECT_FALSE (fixture.getVoice (1).active);
    EXPECT_EQ (fixture.getVoice (0).note, 60);
}

TEST (Fixture, FullEventListDropsEventsWithoutGrowing)
{
    lab::Fixture fixture ("builtin:synth");
    std::vector<lab::Trace> sink;
    sink.reserve (4);
    // The vector may reserve more than the 4 asked for, so the test compares with the capacity it
    // really got.
    const auto capacity = sink.capacity();
    fixture.traceSink = &sink;
    fixture.prepareToPlay (48000.0, 256);

    std::vector<TimedMessage> events;
    for (int n = 0; n < 10; ++n)
        events.push_back ({n, noteOn (1, 50 + n, 100)});
    render (fixture, 256, 256, events);

    // Ten notes bring more events than fit. The list is filled to the brim and the rest are lost,
    // since growing it would allocate on the audio thread.
    EXPECT_EQ (sink.size(), capacity);
    EXPECT_EQ (sink.capacity(), capacity);
}

TEST (Fixture, ProcessBlockAllocatesNothing)
{
    for (const char* id : {"builtin:synth", "builtin:gain", "builtin:click", "builtin:dropout"})
    {
        SCOPED_TRACE (id);
        lab::Fixture fixture (id);
        std::vector<lab::Trace> sink;
        // Large enough that the list does not fill up during the run.
        sink.reserve (100000);
        fixture.traceSink = &sink;
        fixture.prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        // 130 blocks of 512 are 66560 samples, which at 48 kHz takes the click and dropout
        // fixtures past their faults at 60000 to 60960.
        std::vector<juce::MidiBuffer> blocks (130, midi);
        // 40 notes for 32 voices, so that stealing is exercised too.
        for (int n = 0; n < 40; ++n)
            blocks[0].addEvent (noteOn (1 + n % 16, 40 + n, 100), n);
        // The second block covers the other kinds of message: zone setup, wheel, timbre, both
        // pressures and the master's pedal.
        for (const auto& e : rpn (10, 1, 6, 15))
            blocks[1].addEvent (e.message, e.sample);
        blocks[1].addEvent (juce::MidiMessage::pitchWheel (2, 12000), 20);
        blocks[1].addEvent (juce::MidiMessage::controllerEvent (2, 74, 100), 21);
        blocks[1].addEvent (juce::MidiMessage::channelPressureChange (2, 90), 22);
        blocks[1].addEvent (juce::MidiMessage::aftertouchChange (2, 41, 70), 23);
        blocks[1].addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 24);
        blocks[2].addEvent (juce::MidiMessage::allNotesOff (3), 0);
        for (int n = 0; n < 40; ++n)
            blocks[3].addEvent (juce::MidiMessage::noteOff (1 + n % 16, 40 + n), n);
        blocks[4].addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
        blocks[5].addEvent (juce::MidiMessage::allSoundOff (4), 0);

        // Both counters: JUCE storage (MidiBuffer, HeapBlock) allocates with malloc, not operator new.
        lab::test::AllocationScope scope;
        // Opened after all buffers and messages are built, so the count covers nothing but the
        // processBlock calls.
        lab::test::MallocScope heap;
        for (auto& block : blocks)
            fixture.processBlock (buffer, block);
        EXPECT_EQ (scope.count(), 0u);
        EXPECT_EQ (heap.count(), 0u);
        // Shows that the voices really worked while being counted: 32 allocations, then 8 thefts
        // with an allocation each, make 48 events from the first block.
        EXPECT_GT (sink.size(), 40u);
    }
}

// The counterpart of the test above: a counter that never counted anything would let that one
// pass.
TEST (Fixture, AllocationCounterSeesAnAllocation)
{
    lab::test::AllocationScope scope;
    lab::test::allocateAndFreeOnce();
    EXPECT_EQ (scope.count(), 2u);
}

TEST (FixtureState, DefaultStateHoldsNormalisedValuesInParameterOrder)
{
    lab::Fixture fixture ("builtin:synth");
    juce::MemoryBlock block;
    fixture.getStateInformation (block);
    ASSERT_GT (block.getSize(), 0u);
    // The state is bare text without a terminating zero, so a reader has to go by the size.
    EXPECT_NE (static_cast<const char*> (block.getData())[block.getSize() - 1], '\0');

    const auto parsed = juce::JSON::parse (block.toString());
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const auto& props = object->getProperties();
    ASSERT_EQ (props.size(), 5);
    const char* ids[] = {"gain", "attack", "decay", "sustain", "release"};
    // Positions within each parameter's range, not seconds: the attack of 0.02 s is stored as
    // about 0.0095. Gain and sustain read the same either way.
    const double expected[] = {0.25, 0.0095048, 0.0595298, 0.65, 0.0622656};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (props.getName (i).toString(), ids[i]);
        EXPECT_NEAR ((double)props.getValueAt (i), expected[i], 1e-6) << ids[i];
    }
}

TEST (FixtureState, RoundTripRestoresEveryParameter)
{
    lab::Fixture source ("builtin:gain");
    const float values[] = {0.9f, 0.3f, 0.7f, 0.1f, 0.55f};
    for (int i = 0; i < 5; ++i)
        source.getParameters()[i]->setValueNotifyingHost (values[i]);

    juce::MemoryBlock block;
    source.getStateInformation (block);

    // The target is of another kind than the source, which shows that the state carries parameter
    // values and does not depend on the id. An empty string from restoreState means success.
    lab::Fixture target ("builtin:synth");
    EXPECT_EQ (target.restoreState (block.getData(), (int)block.getSize()), "");
    EXPECT_EQ (parameterValues (target), parameterValues (source));

    lab::Fixture viaHost ("builtin:click");
    viaHost.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_EQ (parameterValues (viaHost), parameterValues (source));
}

// A parameter maps its normalised value into its range and back, which need not give the same
// float again: a written state restores within a float step, not always bit for bit (a fuzz find).
TEST (FixtureState, WrittenStateRestoresWithinAFloatStep)
{
    const std::string text = R"({"gain":0.5,"attack":0.1,"decay":0.25,"sustain":0.3,"release":0.4})";
    lab::Fixture fixture ("builtin:synth");
    ASSERT_EQ (fixture.restoreState (text.data(), (int)text.size()), "");
    // The yardstick is what the first restore produced, not the numbers in the text. Every later
    // cycle is compared with it, so small errors may not build up from one cycle to the next.
    const auto restored = parameterValues (fixture);
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        juce::MemoryBlock block;
        fixture.getStateInformation (block);
        ASSERT_EQ (fixture.restoreState (block.getData(), (int)block.getSize()), "");
        const auto again = parameterValues (fixture);
        ASSERT_EQ (again.size(), restored.size());
        for (size_t i = 0; i < again.size(); ++i)
            EXPECT_NEAR (again[i], restored[i], 1.0e-6f) << "parameter " << i << " after cycle " << cycle;
    }
}

TEST (FixtureState, MissingPropertiesLeaveTheirParametersAndRangesClamp)
{
    lab::Fixture fixture ("builtin:synth");
    const auto decayBefore = fixture.getParameters()[2]->getValue();
    // 7 and -1 lie outside the normalised range and are clamped to 1 and 0. Decay is absent and
    // keeps its value; the unknown property is ignored, although it is a string.
    const std::string text = R"({"gain": 0.5, "sustain": 7, "release": -1, "other": "x"})";
    EXPECT_EQ (fixture.restoreState (text.data(), (int)text.size()), "");

    const auto values = parameterValues (fixture);
    EXPECT_FLOAT_EQ (values[0], 0.5f);
    EXPECT_EQ (values[2], decayBefore);
    EXPECT_EQ (values[3], 1.0f);
    EXPECT_EQ (values[4], 0.0f);
}

// restoreState reports why it refuses a blob, whereas setStateInformation has no return value, so
// for the latter the unchanged parameters are the only evidence.
TEST (FixtureState, BadBlobsAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char* label;
        std::string bytes;
        const char* message;
    };
    // One byte over the limit. The content is plain spaces, so the size must be what refuses it.
    const std::string big ((size_t)lab::Fixture::maxStateBytes + 1, ' ');
    // Several cases put a valid gain of 0.9 ahead of the bad value: if values were applied as they
    // were read, gain would already have changed. The embedded zero needs its length of 21 spelt
    // out (13 characters of JSON, the zero and 7 more), or the string would end at the zero.
    const Case cases[] = {
        {"empty", "", "Fixture state is empty"},
        {"truncated utf-8 at the end", std::string ("{\"gain\": 0.5}") + "\xf0", "Fixture state is not UTF-8 text"},
        {"lone continuation", "\x80\x80", "Fixture state is not UTF-8 text"},
        {"overlong", "\xc0\xaf", "Fixture state is not UTF-8 text"},
        {"embedded zero", std::string ("{\"gain\": 0.5}\0garbage", 21), "Fixture state is not UTF-8 text"},
        {"not json", "gain=0.5", "Fixture state is not a JSON object"},
        {"array", "[0.5, 0.5]", "Fixture state is not a JSON object"},
        {"number", "0.5", "Fixture state is not a JSON object"},
        {"unterminated", "{\"gain\": ", "Fixture state is not a JSON object"},
        {"string value", R"({"gain": 0.9, "attack": "0.5"})", "Fixture state value of attack is not a number"},
        {"object value", R"({"gain": {"a": 1}})", "Fixture state value of gain is not a number"},
        {"infinite value", R"({"gain": 0.9, "decay": 1e999})", "Fixture state value of decay is not finite"},
        {"deep nesting", std::string (100000, '[') + std::string (100000, ']'), "Fixture state is not a JSON object"},
        {"too large", big, "Fixture state exceeds 16 MiB"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        lab::Fixture fixture ("builtin:synth");
        const auto before = parameterValues (fixture);
        // copy into an exactly sized heap block so that a read past the end is caught by sanitizers
        std::vector<char> exact (c.bytes.begin(), c.bytes.end());
        EXPECT_EQ (fixture.restoreState (exact.empty() ? nullptr : exact.data(), (int)exact.size()), c.message);
        fixture.setStateInformation (exact.empty() ? nullptr : exact.data(), (int)exact.size());
        EXPECT_EQ (parameterValues (fixture), before);
    }

    lab::Fixture fixture ("builtin:synth");
    // The text itself is a valid empty object, so the refusal comes from the negative size alone.
    const char text[] = "{}";
    EXPECT_EQ (fixture.restoreState (text, -5), "Fixture state is empty");
}

TEST (FixtureState, RandomBlobsNeverCrash)
{
    // The fixed seed gives the same blobs on each run, so a failure can be repeated.
    juce::Random random (1234);
    lab::Fixture fixture ("builtin:synth");
    juce::MemoryBlock valid;
    fixture.getStateInformation (valid);

    for (int round = 0; round < 2000; ++round)
    {
        // Starts from a valid state each round. With just a few bytes altered much of the JSON
        // survives, which reaches deeper into the parser than pure noise would.
        std::vector<char> bytes (static_cast<const char*> (valid.getData()),
                                 static_cast<const char*> (valid.getData()) + valid.getSize());
        const int flips = 1 + random.nextInt (6);
        for (int f = 0; f < flips; ++f)
            bytes[(size_t)random.nextInt ((int)bytes.size())] = (char)random.nextInt (256);
        // Then cuts the blob at a random length, anywhere from nothing to the whole.
        bytes.resize ((size_t)random.nextInt ((int)bytes.size() + 1));

        fixture.setStateInformation (bytes.empty() ? nullptr : bytes.data(), (int)bytes.size());
        // Some of the blobs may still parse and set values, so the check is on the range. NaN
        // fails it as well, since both comparisons are false for it.
        for (auto v : parameterValues (fixture))
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f);
    }
}

TEST (Fixture, PressureAndTimbreShapeTheSustainedLevel)
{
    // peak of the timbre waveform over one cycle, relative to a plain sine
    const auto shapePeak = [] (double t)
    {
        double best = 0.0;
        for (int i = 0; i < 100000; ++i)
        {
            const double phi = juce::MathConstants<double>::twoPi * i / 100000.0;
            best = std::max (best,
                             std::abs ((std::sin (phi) + 0.35 * t * std::sin (2 * phi) + 0.2 * t * std::sin (3 * phi)) /
                                       (1.0 + 0.55 * t)));
        }
        return best;
    };
    const auto cc = [] (int ch, int number, int value)
    { return juce::MidiMessage::controllerEvent (ch, number, value); };

    struct Case
    {
        const char* label;
        std::vector<TimedMessage> setup;
        int channel;
        double expectedRatio;
    };
    auto lowerZone = rpn (0, 1, 6, 15);
    // Puts a lower zone of 15 members in front of the messages, which makes channel 1 the master
    // and channel 2 a member.
    auto withZone = [&lowerZone] (std::vector<TimedMessage> more)
    {
        auto all = lowerZone;
        all.insert (all.end(), more.begin(), more.end());
        return all;
    };

    // Pressure p scales the level by 1 + 0.6p, so full pressure gives 1.6. The clamped case adds
    // 64/127 and 1, which is cut back to 1 and gives 1.6 again. A member timbre of 0 that was
    // actually sent is averaged with the master's 1 to 0.5. Aftertouch comes at sample 2 because
    // it acts on a note that is already sounding, and the note starts at 1.
    const Case cases[] = {
        {"plain", {}, 3, 1.0},
        {"channel pressure", {{0, juce::MidiMessage::channelPressureChange (3, 127)}}, 3, 1.6},
        {"aftertouch", {{2, juce::MidiMessage::aftertouchChange (3, 69, 64)}}, 3, 1.0 + 0.6 * 64.0 / 127.0},
        {"larger of both pressures",
         {{0, juce::MidiMessage::channelPressureChange (3, 32)}, {2, juce::MidiMessage::aftertouchChange (3, 69, 96)}},
         3,
         1.0 + 0.6 * 96.0 / 127.0},
        {"member adds master pressure, clamped",
         withZone ({{0, juce::MidiMessage::channelPressureChange (2, 64)},
                    {0, juce::MidiMessage::channelPressureChange (1, 127)}}),
         2, 1.6},
        {"timbre", {{0, cc (3, 74, 127)}}, 3, shapePeak (1.0)},
        {"member takes master timbre", withZone ({{0, cc (1, 74, 127)}}), 2, shapePeak (1.0)},
        {"member averages its timbre with the master's", withZone ({{0, cc (1, 74, 127)}, {0, cc (2, 74, 0)}}), 2,
         shapePeak (0.5)},
        {"reset all controllers clears timbre", {{0, cc (3, 74, 127)}, {0, cc (3, 121, 0)}}, 3, 1.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        lab::Fixture fixture ("builtin:synth");
        fixture.prepareToPlay (48000.0, 256);
        auto events = c.setup;
        events.push_back ({1, noteOn (c.channel, 69, 127)});
        const auto out = render (fixture, 36000, 256, events);
        // 0.02925 is the peak of an unmodified note at sustain, 0.18 * 0.65 * 0.25.
        EXPECT_NEAR (peak (out, 0, 24000, 36000) / 0.02925, c.expectedRatio, 2e-3);
    }
}

TEST (Fixture, FourteenBitBendSensitivityUsesWholeSemitones)
{
    lab::Fixture fixture ("builtin:synth");
    fixture.prepareToPlay (48000.0, 256);
    // The data-entry LSB (38) must come before the MSB (6) for the value to arrive as 14 bits.
    const auto cc = [] (int ch, int number, int value)
    { return juce::MidiMessage::controllerEvent (ch, number, value); };
    render (fixture, 256, 256, {{0, cc (5, 101, 0)}, {0, cc (5, 100, 0)}, {0, cc (5, 38, 100)}, {0, cc (5, 6, 7)}});
    EXPECT_EQ (fixture.getBendRange (5), 7); // 7 * 128 + 100 in 14 bits is 7 whole semitones

    // an MPE configuration sent with 14 bits is not one
    render (fixture, 256, 256, {{0, cc (1, 101, 0)}, {0, cc (1, 100, 6)}, {0, cc (1, 38, 4)}, {0, cc (1, 6, 0)}});
    EXPECT_FALSE (fixture.getZoneLayout().getLowerZone().isActive());

    auto big = rpn (0, 6, 0, 127);
    render (fixture, 256, 256, big);
    // The range is capped at 96 semitones, although data entry can send up to 127.
    EXPECT_EQ (fixture.getBendRange (6), 96);

    // Preparing again puts the channel's range back to the default of 2.
    fixture.prepareToPlay (48000.0, 256);
    EXPECT_EQ (fixture.getBendRange (5), 2);
}

TEST (FixtureState, RestoreSendsNoParameterNotifications)
{
    // Counts parameter changes reported to listeners. It is declared before the fixture, so it
    // outlives it.
    struct Counter final : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } counter;

    lab::Fixture fixture ("builtin:synth");
    fixture.addListener (&counter);
    const std::string text = R"({"gain": 0.5, "attack": 0.1})";
    EXPECT_EQ (fixture.restoreState (text.data(), (int)text.size()), "");
    // Confirms that the restore did change a value; otherwise a count of zero would prove nothing.
    EXPECT_FLOAT_EQ (fixture.getParameters()[0]->getValue(), 0.5f);
    EXPECT_EQ (counter.changes, 0);
    fixture.removeListener (&counter);
}
