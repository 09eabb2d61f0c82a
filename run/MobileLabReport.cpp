// MobileLab: closing a saved pass: warm retention, the second pass of a null test, the run report
// (mobile-report.json) and the final status.
#include "app/MobileLab.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/SampleRateMismatch.h"
#include "run/SaveJob.h"

namespace lab
{
namespace
{
// Goes into every report unchanged, whatever its status.
const char* const interpretation =
    "Measured evidence for the recorded conditions; no universal pass verdict. Master capture is before hardware "
    "delivery. Random/free-running targets can differ between passes. Spectrogram, stereo field and mid/side "
    "graphs are available in the app and retained SVG reports.";
}

// Combines one pass's results with the run-wide state and returns the report without writing it.
// passSaved and finishSaveOnClose both use it, so a run closed with the window gets the same
// layout as one that ended normally.
juce::var MobileLab::buildReport (const juce::var& result, const juce::var& analysis, const juce::var& comparison) const
{
    const bool compare = runMode == "compare";
    const auto passStatus = string (analysis, "status", "measured");
    // The order of these tests is the ranking. A numerical failure in either pass of a null test
    // outranks everything, then come an invalid comparison, an interruption and a stop. A run both
    // interrupted and stopped is therefore "inconclusive". Only when none applies does the
    // analysis status stand, with "measured" as its default.
    juce::String status;
    if (passStatus == "numerical_failure")
        status = "numerical_failure";
    else if (compare && string (onlineAnalysis, "status", {}) == "numerical_failure")
        status = "numerical_failure";
    else if (string (comparison, "status", {}) == "invalid")
        status = "inconclusive";
    else if (interrupted)
        status = "inconclusive";
    else if (stopRequested)
        status = "stopped";
    else
        status = passStatus;

    auto report = makeObject();
    const auto createdAt = juce::Time::getCurrentTime().toISO8601 (true);
    put (report, "schema_version", 1);
    put (report, "platform", "Linux desktop");
    put (report, "created_at", createdAt);
    put (report, "mode", runMode);
    put (report, "status", status);
    put (report, "stop_reason", stopReason);
    put (report, "system_events", juce::Array<juce::var> (systemEvents));
    put (report, "manifest", runManifest);
    put (report, "result", result);
    put (report, "analysis", analysis);
    if (compare)
    {
        // A null test closed after its online pass carries that pass twice and no comparison.
        const bool closedOnline = onlineResult.isVoid();
        put (report, "online", closedOnline ? result : onlineResult);
        put (report, "online_analysis", closedOnline ? analysis : onlineAnalysis);
        // A compare report has the "comparison" key even when there is nothing to compare; its
        // value is then void.
        if (auto* object = report.getDynamicObject())
            object->setProperty ("comparison", isObject (comparison) ? comparison : juce::var());
    }
    // Called once the manifest and results are in the report, because the name is looked up there,
    // with the name from the run manifest supplied as the fallback.
    const auto name = pluginDisplayNameFromReport (report, configPluginDisplayName (runManifest));
    put (report, "plugin_name", name);
    put (report, "test_name", name + " / " + runMode + " / " + createdAt);
    put (report, "interpretation", interpretation);
    return report;
}

// Runs after a pass has been saved and takes one of three ways: fail on an error, start the
// offline half of a null test, or write the final report and go idle. Retention and the release of
// the engine come before that choice.
void MobileLab::passSaved (juce::var result, juce::var analysis, juce::var comparison, const juce::String& error)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (worker.joinable())
        worker.join();
    // The job is released only after the join, when the worker thread can no longer be using it.
    pendingSave.reset();

    bool passWasLive = false;
    if (engine != nullptr)
    {
        // Noted now because the engine is gone by the time the null test branch asks.
        passWasLive = engine->live;
        // Processors are kept only from a warm pass that saved without error and was not
        // interrupted. A requested stop alone does not prevent it.
        if (string (passManifest, "start_mode", "cold") == "warm" && error.isEmpty() && !interrupted &&
            !engine->instances.empty())
        {
            try
            {
                Engine::discardProcessors (retainedProcessors);
                retainedTargets.clear();
                retainedInstanceIds.clear();
                // Taken out before engine.reset() below, which would otherwise release them with
                // the engine. The targets and ids are stored alongside because startPass needs
                // them to match and label a later pass.
                retainedProcessors = engine->takeProcessors();
                retainedTargets = passTargets (passManifest);
                retainedInstanceIds = passInstanceIds;
            }
            catch (const std::exception&)
            {
                // Instances that cannot be handed back are not kept: the next pass loads fresh ones.
                retainedProcessors.clear();
                retainedTargets.clear();
                retainedInstanceIds.clear();
            }
        }
    }
    engine.reset();
    trace.reset();

    if (error.isNotEmpty())
    {
        fail (error);
        return;
    }

    // Only a live pass leads on to a second one. The offline pass arrives here with passWasLive
    // false and falls through to the report, so the sequence ends after two. A stop after the
    // online pass also goes straight to the report.
    if (runMode == "compare" && passWasLive && !stopRequested)
    {
        // Kept before the next pass starts, because buildReport later needs them for the "online"
        // entries and for the status.
        onlineResult = result;
        onlineAnalysis = analysis;
        try
        {
            // Read while passFolder still points to the online pass; startPass changes it to the
            // offline folder.
            auto manifest = readJson (passFolder.getChildFile ("replay.json"));
            put (manifest, "mode", "offline");
            // replay.json holds the online pass's instances; the offline pass records its own.
            if (auto* object = manifest.getDynamicObject())
                object->removeProperty ("instance_lifecycle");
            // No trace is passed, so the offline pass makes its own if telemetry is on. In a warm
            // run it can pick up the processors retained above, and the last argument asks for a
            // restore when they are reused.
            startPass (manifest, runFolder.getChildFile ("offline"), nullptr, true);
        }
        catch (const std::exception& e)
        {
            fail (failureText (e, "Writing the run report failed"));
        }
        return;
    }

    const auto report = buildReport (result, analysis, comparison);
    try
    {
        // Written while the run is still active, so a failed write ends in fail and the run is
        // never shown as complete.
        writeJson (runFolder.getChildFile ("mobile-report.json"), report);
    }
    catch (const std::exception& e)
    {
        fail (failureText (e, "Writing the run report failed"));
        return;
    }

    runState = RunState::Idle;
    activeReport = report;
    refreshHistory();
    refreshRecycled();
    showReport (report, true);
    updateEnabled();
    juce::String text;
    // The checks below go from worst to mildest: an interrupted or stopped run says so even if its
    // sample rate also differed.
    const auto mismatch = liveSampleRateMismatch (report);
    if (interrupted)
        text = "Inconclusive / partial evidence retained";
    else if (stopRequested)
        text = "Stopped / evidence retained";
    else if (mismatch.mismatch)
        text = sampleRateMismatchStatusText (mismatch, "Complete at", {});
    else
        text = "Complete / evidence saved on this device";
    statusLabel.setText (text, juce::dontSendNotification);

    // Comes last, when the report is on disk and the run is idle.
    continueSelfCheck (report);
}

// The closing-window counterpart of passSaved: it writes the report but starts no pass and updates
// no controls.
void MobileLab::finishSaveOnClose (std::uint64_t generation)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto outcome = std::move (pendingSave);
    pendingSave.reset();
    // Nothing is written unless a finished save of the expected generation exists and the run has
    // a folder. This keeps a result left from another generation out of this run's report.
    if (outcome == nullptr || !outcome->complete || outcome->generation != generation || runFolder == juce::File())
        return;
    // A failed save leaves a failure file in place of a report.
    if (outcome->error.isNotEmpty())
    {
        writeFailureFile (outcome->error);
        return;
    }
    // The online pass of a null test whose offline pass will now never run closes the run as stopped.
    if (runMode == "compare" && engine != nullptr && engine->live && !stopRequested)
    {
        // Set before buildReport reads it, so the status becomes "stopped" unless a higher-ranked
        // condition applies. A stop reason that was already recorded is kept.
        stopRequested = true;
        if (stopReason.isEmpty())
            stopReason = "The window closed before the offline pass";
    }
    try
    {
        writeJson (runFolder.getChildFile ("mobile-report.json"),
                   buildReport (outcome->result, outcome->analysis, outcome->comparison));
    }
    catch (...)
    {
        // The window is going: there is no one left to show the failure to.
    }
}
} // namespace lab
