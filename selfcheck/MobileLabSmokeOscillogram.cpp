// MobileLab: the oscillogram self-check. Recordings whose every sample is known go through the
// viewer's synchronous reader, then through the main window's oscillogram, whose loads drive the
// remaining steps from its completion callback.
#include "app/MobileLab.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "selfcheck/OscillogramReadCheck.h"
#include "selfcheck/SmokeOutput.h"

namespace lab
{
namespace
{
// The state the load callback carries from one finished load to the next.
struct OscillogramSmokeState
{
    // A load may finish after the component is destroyed; this then reads as null and the callback
    // returns at once.
    juce::Component::SafePointer<MobileLab> lab;
    juce::File folder, onsetAudio, onsetTimeline;
    // 0: whole recording loaded, 1: zoomed on the phase step, 2: onset file loaded, 3: zoomed on
    // the onset.
    int step = 0;
};

// Runs once for each finished load. A branch stores the next step before it starts the next load,
// so the callback finds the right step whenever that load completes; the last branch starts none
// and reports the pass.
void continueOscillogramCheck (OscillogramSmokeState& state)
{
    auto* self = state.lab.getComponent();
    if (self == nullptr)
        return;
    auto& view = self->oscillogram;
    // Steps 2 and 3 share a name, so the zoomed picture replaces the first one of the onset file.
    const auto preview = state.step == 0 ? "overview.png" : state.step == 1 ? "sample-detail.png" : "sample-stems.png";
    writeComponentPreview (view, state.folder.getChildFile (preview), "Cannot save oscillogram preview");
    if (state.step == 0)
    {
        state.step = 1;
        // Samples 4080 to 4207 hold the phase step at 4096, the nonfinite sample at 4110 and both
        // MIDI edges, 4084 and 4144.
        view.setView (4080, 128);
    }
    else if (state.step == 1)
    {
        // The phase step at 4096 lies 12 samples after the note-on at 4084: 12 / 48000 s = 0.250
        // ms.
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
        // Samples 2 to 9: the onset at 8 and the play cursor at 5 both fall inside.
        view.setView (2, 8);
    }
    else
    {
        require (view.getCaption().contains ("+0 samples / 0.000 ms"), "Onset stem did not align with MIDI");
        // The cursor must change the picture, and -1 must bring the first one back exactly, so
        // leftovers of the line fail too.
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

        OscillogramReadCheck::run (folder, &OscillogramReadCheck::readSync);
        const auto phase = folder.getChildFile ("phase-step.wav");

        auto state = std::make_shared<OscillogramSmokeState>();
        state->lab = this;
        state->folder = folder;
        state->onsetAudio = folder.getChildFile ("note-on.wav");
        state->onsetTimeline = folder.getChildFile ("onset-midi.json");
        OscillogramReadCheck::writeOnsetFixtures (folder);

        oscillogram.setSize (800, 500);
        // The callback owns a share of the state, as this function can return before the loads
        // finish. It has its own catch because the outer one no longer covers it then.
        oscillogram.onWindowLoaded = [state]
        {
            try
            {
                continueOscillogramCheck (*state);
            }
            catch (const std::exception& e)
            {
                smokeFail (failureText (e, "The self-check failed"));
            }
        };
        oscillogram.setFile (phase, {}, false);
    }
    catch (const std::exception& e)
    {
        smokeFail (failureText (e, "The self-check failed"));
    }
}
} // namespace lab
