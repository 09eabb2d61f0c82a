// MobileLab: the oscillogram self-check. Recordings whose every sample is known go through the
// viewer's synchronous reader, then through the main window's oscillogram, whose loads drive the
// remaining steps from its completion callback.
#include "app/MobileLab.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "selfcheck/SmokeOutput.h"

#include <cmath>
#include <limits>

namespace lab
{
namespace
{
constexpr int phaseFrames = 8192;
constexpr int phaseStep = 4096;
constexpr int nanFrame = 4110;

juce::AudioBuffer<float> phaseStepFixture()
{
    juce::AudioBuffer<float> buffer (2, phaseFrames);
    for (int i = 0; i < phaseFrames; ++i)
    {
        const float p = i < phaseStep ? 0.0f : juce::MathConstants<float>::pi;
        const float v = 0.7f * std::sin (0.08f * static_cast<float> (i) + p);
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, -v);
    }
    buffer.setSample (0, phaseFrames - 1, 0.95f);
    buffer.setSample (1, nanFrame, std::numeric_limits<float>::quiet_NaN());
    return buffer;
}

juce::AudioBuffer<float> onsetFixture()
{
    juce::AudioBuffer<float> buffer (2, 16);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (c, i, i < 8 ? 0.0f : (i == 8 ? 0.23f : 0.36f));
    return buffer;
}

void writeFixture (const juce::File& file, const juce::AudioBuffer<float>& buffer, const juce::String& failure)
{
    file.deleteFile();
    try
    {
        Engine::writeFloatWav (file, buffer, buffer.getNumSamples(), 48000.0);
    }
    catch (const std::exception&)
    {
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
    juce::Array<juce::var> events{marker (4084, "note_on", 0.75), marker (4144, "note_off", 0.0)};
    put (timeline, "events", events);
    put (timeline, "scheduled_event_count", 2);
    put (timeline, "delivered_event_count", 2);
    return timeline;
}

Oscillogram::Window readSync (const juce::File& audio, std::int64_t start, std::int64_t length,
                              const juce::File& timelineFile = {})
{
    return Oscillogram::readWindow (audio, start, length, nullptr, 0, nullptr, nullptr, timelineFile, false);
}

bool hasSuspectAt (const Oscillogram::Window& w, std::int64_t sample)
{
    if (w.suspects == nullptr)
        return false;
    for (const auto& e : w.suspects->events)
        if (e.sample == sample)
            return true;
    return false;
}

// The state the load callback carries from one finished load to the next.
struct OscillogramSmokeState
{
    juce::Component::SafePointer<MobileLab> lab;
    juce::File folder, onsetAudio, onsetTimeline;
    int step = 0;
};

void continueOscillogramCheck (OscillogramSmokeState& state)
{
    auto* self = state.lab.getComponent();
    if (self == nullptr)
        return;
    auto& view = self->oscillogram;
    const auto preview = state.step == 0 ? "overview.png" : state.step == 1 ? "sample-detail.png" : "sample-stems.png";
    writeComponentPreview (view, state.folder.getChildFile (preview), "Cannot save oscillogram preview");
    if (state.step == 0)
    {
        state.step = 1;
        view.setView (4080, 128);
    }
    else if (state.step == 1)
    {
        require (view.getCaption().contains ("+12 samples / 0.250 ms"),
                 "MIDI-to-cursor sample/millisecond delta is incorrect");
        view.setSize (320, 500);
        writeComponentPreview (view, state.folder.getChildFile ("phone-detail.png"),
                               "Cannot save narrow oscillogram preview");
        state.step = 2;
        view.setFile (state.onsetAudio, state.onsetTimeline, false);
    }
    else if (state.step == 2)
    {
        state.step = 3;
        view.setView (2, 8);
    }
    else
    {
        require (view.getCaption().contains ("+0 samples / 0.000 ms"), "Onset stem did not align with MIDI");
        const auto before = smokeSnapshot (view);
        view.setPlayCursor (5);
        const auto drawn = smokeSnapshot (view);
        view.setPlayCursor (-1);
        const auto cleared = smokeSnapshot (view);
        require (before.isValid() && drawn.isValid() && !sameImage (before, drawn) && sameImage (before, cleared),
                 "Oscillogram play cursor did not render or clear cleanly");
        smokePass ("{\"status\":\"passed\",\"exact_samples\":128,\"phase_step_sample\":4096,\"last_peak\":"
                   "\"preserved\",\"nonfinite\":\"marked\",\"midi_edges\":2,\"midi_cursor_delta_samples\":12,"
                   "\"midi_cursor_delta_ms\":0.250,\"onset_stem_delta_samples\":0}");
    }
}
} // namespace

void MobileLab::smokeOscillogram()
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        const auto folder = storage().getChildFile ("oscillogram-checks");
        require (folder.createDirectory().wasOk() && folder.isDirectory(), "Cannot create oscillogram checks");

        const auto phase = folder.getChildFile ("phase-step.wav");
        const auto fixture = phaseStepFixture();
        writeFixture (phase, fixture, "Cannot write oscillogram fixture");
        const auto timeline = fixtureTimeline();
        writeJson (folder.getChildFile ("midi-timeline.json"), timeline);

        const auto overview = readSync (phase, 0, 0);
        const auto left = [] (const Oscillogram::Window& w, size_t bin) { return w.maximum[0][bin]; };
        require (overview.error.isEmpty() && !overview.exact && overview.count == phaseFrames &&
                     overview.maximum.size() == 2 && !overview.maximum[0].empty() &&
                     overview.maximum[0].back() == 0.95f,
                 "Overview discarded the final transient");
        require (hasSuspectAt (overview, phaseStep), "Waveform did not mark the injected phase-reversal transition");
        constexpr size_t nanBin = static_cast<size_t> (nanFrame) * Oscillogram::envelopeBins / phaseFrames;
        require (overview.nonFinite[1].size() > nanBin && overview.nonFinite[1][nanBin] != 0 &&
                     std::isfinite (overview.minimum[1][nanBin]) && std::isfinite (overview.maximum[1][nanBin]),
                 "Mixed nonfinite bin discarded its finite extrema");
        const auto* markers =
            overview.timeline != nullptr && overview.timeline->valid ? &overview.timeline->markers : nullptr;
        require (markers != nullptr && markers->size() == 2 && (*markers)[0].sample == 4084 &&
                     (*markers)[1].sample == 4144,
                 "MIDI input edges were not retained at their exact sample positions");

        auto mismatched = timeline.clone();
        put (mismatched, "sample_rate", 44100);
        const auto mismatchedFile = folder.getChildFile ("mismatched-midi.json");
        writeJson (mismatchedFile, mismatched);
        const auto foreign = readSync (phase, 0, 128, mismatchedFile);
        require (foreign.timeline == nullptr || !foreign.timeline->valid, "Misaligned MIDI sample rate was plotted");

        const auto exact = readSync (phase, 4080, 128);
        require (exact.error.isEmpty() && exact.exact && exact.start == 4080 && exact.count == 128 &&
                     exact.nonFinite.size() == 2 && exact.nonFinite[1][30] != 0,
                 "Exact sample window or nonfinite marker failed");
        for (size_t k = 0; k < 128; ++k)
            require (left (exact, k) == fixture.getSample (0, 4080 + static_cast<int> (k)),
                     "Oscillogram changed sample amplitude or position");

        const auto end = readSync (phase, 8188, 128);
        require (end.error.isEmpty() && end.count == 4 && !end.maximum.empty() && end.maximum[0].size() == 4 &&
                     left (end, 3) == 0.95f,
                 "End-window bounds lost a sample");

        auto state = std::make_shared<OscillogramSmokeState>();
        state->lab = this;
        state->folder = folder;
        state->onsetAudio = folder.getChildFile ("note-on.wav");
        state->onsetTimeline = folder.getChildFile ("onset-midi.json");
        writeFixture (state->onsetAudio, onsetFixture(), "Cannot write onset fixture");
        auto onset = timeline.clone();
        put (onset, "frames", 16);
        auto first = element (get (timeline, "events"), 0).clone();
        put (first, "sample", 8);
        put (onset, "events", juce::Array<juce::var>{first});
        put (onset, "scheduled_event_count", 1);
        put (onset, "delivered_event_count", 1);
        writeJson (state->onsetTimeline, onset);

        oscillogram.setSize (800, 500);
        oscillogram.onWindowLoaded = [state]
        {
            try
            {
                continueOscillogramCheck (*state);
            }
            catch (const std::exception& e)
            {
                smokeFail (juce::String::fromUTF8 (e.what()));
            }
        };
        oscillogram.setFile (phase, {}, false);
    }
    catch (const std::exception& e)
    {
        smokeFail (juce::String::fromUTF8 (e.what()));
    }
}
} // namespace lab
