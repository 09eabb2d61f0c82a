// MobileLab: the self-check dispatcher. One mode per process, started on the message thread; real-run
// modes drive an ordinary test through the run controller, whose post-pass handler ends the process.
#include "app/MobileLab.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "selfcheck/LayoutSections.h"
#include "selfcheck/SavedSmokeRunner.h"
#include "selfcheck/SmokeOutput.h"

namespace lab
{

// Modes that return early run a check of their own; the others only set flags or controls, then
// share the run settings and the one requestRun at the end, so their result comes later from the
// run. An exception from target choice, plug-in loading or the run request goes to fail.
void MobileLab::smokeTest (const juce::String& mode)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (mode == "layout")
    {
        smokeLayout();
        return;
    }
    if (mode == "oscillogram")
    {
        smokeOscillogram();
        return;
    }
    if (mode == "prepare-saved")
    {
        smokePrepareSavedSetup();
        return;
    }
    if (mode == "saved")
    {
        // The local shared_ptr holds its own share, so the runner outlives runStep even if a step
        // resets the member.
        savedSmokeRunner.reset();
        const auto runner = std::make_shared<SavedSmokeRunner> (*this);
        savedSmokeRunner = runner;
        runner->runStep();
        return;
    }
    try
    {
        const auto target = juce::SystemStats::getEnvironmentVariable ("KELP_SMOKE_TARGET", {}).trim();
        chooseSlotTarget (*this, target);

        if (mode == "play-plugin")
        {
            // Both flags come before editTarget: smokeLivePlayback returns at once while
            // smokeLivePlaybackPending is false.
            smokeLivePlaybackPending = true;
            smokeExit = true;
            editTarget (true);
            return;
        }
        if (mode == "analysis-alignment")
        {
            try
            {
                checkAnalysisAlignment();
                smokePass ("{\"status\":\"passed\",\"rendered_alignment\":\"passed\",\"scales\":4,"
                           "\"pan_positions\":2}");
            }
            catch (const std::exception& e)
            {
                smokeFail (failureText (e, "The self-check failed"));
            }
            return;
        }
        if (mode == "analysis-saved")
        {
            smokeAnalysisSavedSetup();
            return;
        }

        smokeExit = true;
        if (mode == "analysis")
            smokeAnalysisPending = true;
        else if (mode == "lifecycle")
            smokeLifecycleStep = 0;
        else if (mode == "interruption")
            smokeSessionChange = true;
        else if (mode == "route-change")
            smokeSessionChange = smokeRouteChange = true;
        else if (mode == "restart")
        {
            smokeRestartStep = 0;
            liveSlot = activeSlot;
            liveTarget = slotTarget (activeSlot);
            // Emptying the pointer first destroys the old instance before load creates the next;
            // assignment alone would have both alive for a while.
            liveProcessor.reset();
            liveProcessor = load (liveTarget, pluginFormats, 48000.0, 256);
            const auto& parameters = liveProcessor->getParameters();
            if (!parameters.isEmpty())
                parameters[0]->setValue (0.37f);
        }
        else if (mode == "failure")
            sourceBox.setSelectedId (100002, juce::sendNotificationAsync);
        else if (mode == "variable-tempo")
        {
            tempoModeBox.setSelectedId (2, juce::sendNotificationSync);
            // The false keeps the editor from sending a change message, so the edit handler is
            // called by hand.
            tempoMapEditor.setText ("0:120\n1:240", false);
            onTempoPointsEdited();
        }

        // Worked out after the mode chain because it reads smokeSessionChange: interruption and
        // route-change get 2, as live does, compare gets 3 and analysis gets 1.
        const int execution = mode == "compare" ? 3 : (mode == "live" || smokeSessionChange ? 2 : 1);
        executionBox.setSelectedId (execution, juce::dontSendNotification);
        // Slider values change at once, but their callbacks wait for the message loop.
        durationSlider.setValue (1.0, juce::sendNotificationAsync);
        tailSlider.setValue (0.5, juce::sendNotificationAsync);

        requestRun (makeManifest(), false);
        // Stopped in the same message-thread call that made the request, so the stop does not wait
        // for a later message.
        if (mode == "stop-loading" || mode == "restart")
            stopRun ("Smoke check: stopped while loading", false);
    }
    catch (const std::exception& e)
    {
        fail (failureText (e, "The self-check failed"));
    }
}
} // namespace lab
