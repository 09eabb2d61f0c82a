/*
 * Builds recordings from fixed formulas, writes them out and compares what an oscillogram reader
 * returns with the values put in. One recording of 8192 frames carries its defects at known
 * places: a phase jump at 4096, a nonfinite sample at 4110 and a lone peak in the last frame. The
 * reader is a parameter, so the same checks can run against another one. They read the recording
 * as a whole, as an exact window and past its end, and a failed check throws, so later lines may
 * rely on what earlier ones established. The onset fixtures are written here but not read.
 */
#include "selfcheck/OscillogramReadCheck.h"

#include "engine/Engine.h"
#include "engine/Json.h"

#include <cmath>
#include <limits>

namespace lab
{
namespace
{
constexpr int phaseFrames = 8192;
constexpr int phaseStep = 4096;
// In the second channel, 14 frames after the phase step, so one exact window can show both.
constexpr int nanFrame = 4110;

juce::AudioBuffer<float> phaseStepFixture()
{
    juce::AudioBuffer<float> buffer (2, phaseFrames);
    for (int i = 0; i < phaseFrames; ++i)
    {
        // Adding pi flips the sign of the sine, so the wave jumps at 4096 while its level stays
        // the same.
        const float p = i < phaseStep ? 0.0f : juce::MathConstants<float>::pi;
        const float v = 0.7f * std::sin (0.08f * static_cast<float> (i) + p);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, -v);
    }
    // Above the sine's peak of 0.7 and in the last frame, so an envelope that drops the tail
    // cannot report 0.95.
    buffer.setSample (0, phaseFrames - 1, 0.95f);
    buffer.setSample (1, nanFrame, std::numeric_limits<float>::quiet_NaN());
    return buffer;
}

juce::AudioBuffer<float> onsetFixture()
{
    juce::AudioBuffer<float> buffer (2, 16);
    // Frames 0 to 7 are silent, frame 8 is 0.23 and the rest are 0.36: the first sound is exactly
    // at 8, where the onset timeline puts its note.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (c, i, i < 8 ? 0.0f : (i == 8 ? 0.23f : 0.36f));
    return buffer;
}

void writeFixture (const juce::File& file, const juce::AudioBuffer<float>& buffer, const juce::String& failure)
{
    // Removes the file of an earlier run, so a failed write cannot leave old data to be checked.
    file.deleteFile();
    try
    {
        Engine::writeFloatWav (file, buffer, buffer.getNumSamples(), 48000.0);
    }
    catch (const std::exception&)
    {
        // Replaces the writer's own error with the caller's text, which names the fixture.
        require (false, failure);
    }
}

juce::var marker (int sample, const char* type, double velocity)
{
    auto event = makeObject();
    put (event, "sample", sample);
    put (event, "type", type);
    put (event, "channel", 1);
    put (event, "note", 60);
    put (event, "velocity", velocity);
    juce::Array<juce::var> instances{juce::var (0)};
    put (event, "instances", instances);
    return event;
}

juce::var fixtureTimeline()
{
    auto timeline = makeObject();
    put (timeline, "schema_version", 1);
    put (timeline, "reference", "host_input_samples");
    put (timeline, "sample_rate", 48000);
    put (timeline, "frames", phaseFrames);
    // The note-on comes 12 frames before the phase step and the note-off 48 frames after it, so
    // both lie close to the step without touching it.
    juce::Array<juce::var> events{marker (4084, "note_on", 0.75), marker (4144, "note_off", 0.0)};
    put (timeline, "events", events);
    put (timeline, "scheduled_event_count", 2);
    put (timeline, "delivered_event_count", 2);
    return timeline;
}

// The position must match exactly. A window without a suspect list counts as having none, which
// fails the check instead of reading through null.
bool hasSuspectAt (const Oscillogram::Window& w, std::int64_t sample)
{
    if (w.suspects == nullptr)
        return false;
    for (const auto& e : w.suspects->events)
        if (e.sample == sample)
            return true;
    return false;
}
} // namespace

Oscillogram::Window OscillogramReadCheck::readSync (const juce::File& audio, std::int64_t start, std::int64_t length,
                                                    const juce::File& timeline)
{
    return Oscillogram::readWindow (audio, start, length, nullptr, 0, nullptr, nullptr, timeline, false);
}

void OscillogramReadCheck::run (const juce::File& folder, const Reader& read)
{
    const auto phase = folder.getChildFile ("phase-step.wav");
    const auto fixture = phaseStepFixture();
    writeFixture (phase, fixture, "Cannot write oscillogram fixture");
    const auto timeline = fixtureTimeline();
    writeJson (folder.getChildFile ("midi-timeline.json"), timeline);

    const auto overview = read (phase, 0, 0, {});
    // Unchecked indexing: call it after a require has confirmed the channel and its size.
    const auto left = [] (const Oscillogram::Window& w, size_t bin) { return w.maximum[0][bin]; };
    require (overview.error.isEmpty() && !overview.exact && overview.count == phaseFrames &&
                 overview.maximum.size() == 2 && !overview.maximum[0].empty() && overview.maximum[0].back() == 0.95f,
             "Overview discarded the final transient");
    require (hasSuspectAt (overview, phaseStep), "Waveform did not mark the injected phase-reversal transition");
    // The bin that frame 4110 falls into, rounded down. With 1024 bins it would be 4110 * 1024 /
    // 8192 = 513.75, so bin 513. Multiplying first keeps the fraction until the division.
    constexpr size_t nanBin = static_cast<size_t> (nanFrame) * Oscillogram::envelopeBins / phaseFrames;
    // Sizes come before the indexed reads, as && stops at the first false. The bin must be marked
    // and still have finite extremes from its other samples.
    require (overview.nonFinite.size() == 2 && overview.minimum.size() == 2 && overview.nonFinite[1].size() > nanBin &&
                 overview.minimum[1].size() > nanBin && overview.maximum[1].size() > nanBin &&
                 overview.nonFinite[1][nanBin] != 0 && std::isfinite (overview.minimum[1][nanBin]) &&
                 std::isfinite (overview.maximum[1][nanBin]),
             "Mixed nonfinite bin discarded its finite extrema");
    // Stays null unless a valid timeline came back, so a missing one fails the next check cleanly.
    const auto* markers =
        overview.timeline != nullptr && overview.timeline->valid ? &overview.timeline->markers : nullptr;
    require (markers != nullptr && markers->size() == 2 && (*markers)[0].sample == 4084 && (*markers)[1].sample == 4144,
             "MIDI input edges were not retained at their exact sample positions");

    // A clone, because juce::var objects are shared by reference and a change would reach the
    // original timeline.
    auto mismatched = timeline.clone();
    put (mismatched, "sample_rate", 44100);
    const auto mismatchedFile = folder.getChildFile ("mismatched-midi.json");
    writeJson (mismatchedFile, mismatched);
    const auto foreign = read (phase, 0, 128, mismatchedFile);
    require (foreign.timeline == nullptr || !foreign.timeline->valid, "Misaligned MIDI sample rate was plotted");

    const auto exact = read (phase, 4080, 128, {});
    // Window index 30 is frame 4080 + 30 = 4110, the nonfinite one.
    require (exact.error.isEmpty() && exact.exact && exact.start == 4080 && exact.count == 128 &&
                 exact.maximum.size() == 2 && exact.maximum[0].size() == 128 && exact.nonFinite.size() == 2 &&
                 exact.nonFinite[1].size() > 30 && exact.nonFinite[1][30] != 0,
             "Exact sample window or nonfinite marker failed");
    // Exact equality is fair, since the WAV stores floats and an exact window has one value per
    // sample. The left channel is used because a NaN in the right one would compare unequal to
    // itself.
    for (size_t k = 0; k < 128; ++k)
        require (left (exact, k) == fixture.getSample (0, 4080 + static_cast<int> (k)),
                 "Oscillogram changed sample amplitude or position");

    // The request reaches past frame 8191, so the window is cut to 8188 to 8191: 4 values, the
    // last being the 0.95 peak.
    const auto end = read (phase, 8188, 128, {});
    require (end.error.isEmpty() && end.count == 4 && !end.maximum.empty() && end.maximum[0].size() == 4 &&
                 left (end, 3) == 0.95f,
             "End-window bounds lost a sample");
}

void OscillogramReadCheck::writeOnsetFixtures (const juce::File& folder)
{
    writeFixture (folder.getChildFile ("note-on.wav"), onsetFixture(), "Cannot write onset fixture");
    const auto timeline = fixtureTimeline();
    auto onset = timeline.clone();
    put (onset, "frames", 16);
    // The note-on is reused and moved to frame 8; the note-off is left out, so both event counts
    // drop to 1.
    auto first = element (get (timeline, "events"), 0).clone();
    put (first, "sample", 8);
    put (onset, "events", juce::Array<juce::var>{first});
    put (onset, "scheduled_event_count", 1);
    put (onset, "delivered_event_count", 1);
    writeJson (folder.getChildFile ("onset-midi.json"), onset);
}
} // namespace lab
