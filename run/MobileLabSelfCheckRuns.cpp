// MobileLab: what the real-run self-checks do when a run closes: check it, start the next run of a
// sequence, or print the report and quit.
#include "app/MobileLab.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/StorageTree.h"
#include "selfcheck/SmokeOutput.h"


namespace lab
{
namespace
{
// Compares two id lists in order. Anything that is not an array counts as empty, so two missing
// lists are equal. The conversion to int64 makes the comparison independent of how each number is
// stored.
bool sameIds (const juce::var& a, const juce::var& b)
{
    const int n = a.isArray() ? a.size() : 0;
    if (n != (b.isArray() ? b.size() : 0))
        return false;
    for (int i = 0; i < n; ++i)
        if (static_cast<juce::int64> (a[i]) != static_cast<juce::int64> (b[i]))
            return false;
    return true;
}
} // namespace

// Throws the check's message; MobileLab::continueSelfCheck hands it to the failure path.
void MobileLab::continuePrepareSavedCheck (const juce::var& report)
{
    // Runs twice, once per finished run. The first call, recognised by the empty smokePreparedRun,
    // checks the render, prepares it again as an editable setup and starts a second run. The
    // second call compares that run with the first and reports success.
    JUCE_ASSERT_MESSAGE_THREAD
    const auto countSavedTests = [] (const juce::File& run)
    {
        int folders = 0;
        for (const auto& entry : StorageTree::children (run.getParentDirectory()))
            folders += entry.folder ? 1 : 0;
        return folders;
    };

    if (smokePreparedRun == juce::File())
    {
        const auto result = get (report, "result");
        require (string (report, "status", {}) == "measured", "Prepare saved test smoke did not finish its render");
        require (number (result, "midi_event_count", 0) > 0, "Prepared test did not play MIDI");
        smokePreparedRun = runFolder;
        // Taken before Prepare is pressed. The same count afterwards proves that preparing created
        // no run folder.
        const int savedTests = countSavedTests (runFolder);

        // The form is first set to values that differ from the saved test: one instance instead of
        // two, source 100001 instead of 100003, tempo mode 1 instead of 2. The checks after
        // prepareSaved can then pass only if it really restored them.
        instanceCountBox.setSelectedId (1, juce::sendNotificationSync);
        sourceBox.setSelectedId (100001, juce::sendNotificationSync);
        tempoModeBox.setSelectedId (1, juce::sendNotificationSync);
        viewTab = ViewTab::Saved;
        relayout();

        require (prepareSavedButton.isEnabled(), "Prepare is unavailable for a saved capture");
        prepareSaved();
        // Preparing has to leave the app idle on the Prepare tab, with no live playing and no new
        // folder.
        require (runState == RunState::Idle && !livePlayback.isPlaying() && viewTab == ViewTab::Prepare
                     && countSavedTests (smokePreparedRun) == savedTests,
                 "Prepare must open the editable setup without starting a test");
        require (instanceCountBox.getSelectedId() == 2 && slotTarget (0) == "builtin:synth"
                     && slotTarget (1) == "builtin:gain" && routingBox.getSelectedId() == 2
                     && startModeBox.getSelectedId() == 2,
                 "Prepare lost the saved instance layout");
        require (sourceBox.getSelectedId() == 100003 && importedMidiFile.existsAsFile()
                     && tempoModeBox.getSelectedId() == 2 && tempoMapEditor.getText().contains ("110>"),
                 "Prepare lost the retained MIDI or tempo ramp");
        selectInstanceSlot (1);
        // Slot numbers start at 0, so this is the second instance, saved with channel id 3 and
        // gain 0.5.
        require (slotChannelBox.getSelectedId() == 3 && slotGainSlider.getValue() == 0.5, "Prepare lost slot routing");

        // One deliberate edit: 0.5 becomes 0.75. The second call looks for 0.75 in the new
        // manifest, which shows that the edit went into the new run.
        slotGainSlider.setValue (0.75, juce::sendNotificationSync);
        onRunClicked();
        // A refused request returns without throwing, so the state is the only sign here that the
        // run began.
        require (runState != RunState::Idle, "Run did not start the prepared test");
        return;
    }

    const auto manifest = get (report, "manifest");
    const auto settings = get (manifest, "instance_settings");
    // The default of -1.0 makes a missing gain fail the comparison.
    require (arraySize (settings) == 2 && runFolder != smokePreparedRun
                 && number (element (settings, 1), "gain", -1.0) == 0.75,
             "Run did not save the edited test separately");
    require (arraySize (get (manifest, "parameters")) == 1 && get (manifest, "parameters").isArray(),
             "Prepared test lost scheduled automation");
    // Two comparisons per slot: the state file handed to the second run must equal the first run's
    // initial state byte for byte, and the parameters read back in the second run must agree
    // within 1e-6.
    for (int k = 0; k < 2; ++k)
    {
        const auto name = "initial-state-" + juce::String (k) + ".bin";
        const auto first = smokePreparedRun.getChildFile (name);
        // The path comes from the manifest of the second run, where beginRun put the copy inside
        // that run's inputs folder.
        const juce::File frozen (string (element (settings, k), "preset_path", {}));
        juce::MemoryBlock frozenBytes, firstBytes;
        require (juce::File::isAbsolutePath (frozen.getFullPathName()) && frozen.loadFileAsData (frozenBytes)
                     && first.loadFileAsData (firstBytes) && frozenBytes == firstBytes,
                 "Prepared run lost the frozen initial state of slot " + juce::String (k + 1));
        const auto before = juce::JSON::parse (first);
        const auto after = juce::JSON::parse (runFolder.getChildFile (name));
        if (auto* object = before.getDynamicObject())
            for (const auto& property : object->getProperties())
            {
                const double expected = property.value;
                // A parameter that has disappeared reads as -1.0, so it shows up as a difference
                // from a saved value in the range 0 to 1.
                const double actual = after.hasProperty (property.name) ? static_cast<double> (after[property.name])
                                                                        : -1.0;
                require (std::abs (actual - expected) <= 1e-6,
                         "Prepared plug-in changed parameter " + property.name.toString());
            }
    }
    smokePass (R"({"status":"passed","prepare_saved":true})");
}

// Called with the report of a finished run. The mode flags choose the sequence: a branch either
// checks and starts the next run, then returns, or falls through to the closing steps after its
// last run. A failed require lands in fail().
void MobileLab::continueSelfCheck (juce::var report)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto status = string (report, "status", {});
    const auto result = get (report, "result");
    try
    {
        if (smokePrepareSaved)
        {
            continuePrepareSavedCheck (report);
            return;
        }
        if (smokeLifecycleStep >= 0)
        {
            // The number of the step that has just finished; the settings for the following one
            // are made further down.
            const int n = smokeLifecycleStep;
            require (status == "measured" && number (result, "frames", 0) > 0,
                     "Lifecycle test produced no measured render");
            const auto lifecycle = get (result, "instance_lifecycle");
            const auto ids = get (lifecycle, "instance_ids");
            const bool reused = static_cast<bool> (get (lifecycle, "reused", false));
            // Steps 3, 4 and 9 are warm runs that follow a warm run with the same targets. The
            // others are expected to have new instances: 1 and 7 are cold, 2 and 8 are the first
            // warm runs after a cold one, 5 changes the instance count and 6 the target.
            const bool expected = n == 3 || n == 4 || n == 9;
            require (reused == expected, "Unexpected instance reuse in lifecycle step " + juce::String (n));
            // Works in both directions: reused instances must keep their ids, and fresh ones must
            // not repeat the previous list.
            require (sameIds (ids, juce::var (smokeLifecycleInstanceIds)) == expected,
                     "Instance identity did not follow cold/warm choice");
            require (liveProcessor == nullptr, "An extra controls-only instance survived a run");
            if (n == 7)
            {
                // Before step 7, the first parameter of a retained instance was set to 0.42. The
                // cold run discards that instance, so the value can arrive only through the state
                // saved beforehand. The tolerance allows for float rounding.
                const auto state = juce::JSON::parse (runFolder.getChildFile ("initial-state-0.bin"));
                require (std::abs (number (state, "gain", 0.0) - 0.42) <= 1e-4,
                         "Switching to cold lost retained control edits");
            }
            if (string (report, "mode", {}) == "compare")
            {
                // The report's own result belongs to the second pass; the first pass is still in
                // onlineResult.
                const auto online = get (onlineResult, "instance_lifecycle");
                require (sameIds (get (online, "instance_ids"), ids), "Warm paired passes recreated instances");
                // The online pass adopts the previous run's instances as they are; it is the offline
                // pass that must start again from the saved initial state, or the null test compares
                // two different starting points.
                require (static_cast<bool> (get (lifecycle, "state_restored", false)),
                         "Warm paired pass lost initial-state restoration");
            }
            // Becomes the reference for the next step's identity check.
            smokeLifecycleInstanceIds = ids.isArray() ? *ids.getArray() : juce::Array<juce::var>();
            smokeLifecycleStep = n + 1;
            if (n < 9)
            {
                const int next = n + 1;
                // Start ids are 1 for cold and 2 for warm. Execution ids are 1 for offline, 2 for
                // live and 3 for the paired comparison, so step 4 is the paired one.
                startModeBox.setSelectedId (next == 1 || next == 7 ? 1 : 2, juce::dontSendNotification);
                executionBox.setSelectedId (next == 1 || next == 3 ? 2 : (next == 4 ? 3 : 1),
                                            juce::dontSendNotification);
                if (next == 5)
                    instanceCountBox.setSelectedId (2, juce::dontSendNotification);
                if (next == 6)
                    targetBox.setSelectedItemIndex (1, juce::dontSendNotification);
                // Step 2 begins with a controls-only instance open, which gives the check for an
                // extra instance something to find if the run does not take it over or close it.
                if (next == 2)
                {
                    liveSlot = juce::jlimit (0, slotCount - 1, activeSlot);
                    liveTarget = slotTarget (liveSlot);
                    liveProcessor = load (liveTarget, pluginFormats, 48000.0, 256);
                }
                if (next == 7 && !retainedProcessors.empty() && retainedProcessors[0] != nullptr)
                {
                    const auto& parameters = retainedProcessors[0]->getParameters();
                    // setValue changes the plug-in without telling its listeners, so this edit has
                    // to be picked up by reading the instance's state.
                    if (!parameters.isEmpty())
                        parameters[0]->setValue (0.42f);
                }
                requestRun (makeManifest(), false);
                return;
            }
            // Reached after step 9 only. The report file is written again with the summary and
            // control goes on to the exit code below.
            put (report, "lifecycle_checks",
                 "ten single-press runs: cold/warm, live/offline/paired, count/target changes, delayed setup "
                 "notifications");
            writeJson (runFolder.getChildFile ("mobile-report.json"), report);
        }
        if (smokeSessionChange)
        {
            // The run must have been cut off before any frame was captured. The default of -1.0
            // keeps a report without a frame count from passing as zero.
            require (status == "inconclusive" && number (result, "frames", -1.0) == 0.0,
                     "A real startup session change did not stop capture");
            smokeReport (jsonText (report), 0);
            return;
        }
        if (smokeRestartStep >= 0)
        {
            const int n = smokeRestartStep;
            // Step 0 is the run that was cancelled while loading; steps 1 to 3 have to measure
            // normally.
            require (status == (n == 0 ? "stopped" : "measured"),
                     "Repeated run failed after cancellation or device reopening");
            juce::MemoryBlock frozen;
            const auto& slot = slots[0];
            // The state given to the run must be exactly the one held in slot 0, including after
            // the cancelled run.
            require (liveProcessor == nullptr && slot.state.getSize() > 0 &&
                         runFolder.getChildFile ("inputs").getChildFile ("state-0.bin").loadFileAsData (frozen) &&
                         frozen == slot.state,
                     "Repeated run lost edited state or retained an extra editor instance");
            smokeRestartStep = n + 1;
            if (n < 3)
            {
                // After the cancellation the order is live, offline, live, so the device is closed
                // and opened again between measured runs.
                executionBox.setSelectedId (n + 1 == 2 ? 1 : 2, juce::dontSendNotification);
                requestRun (makeManifest(), false);
                return;
            }
            put (report, "restart_checks",
                 "loading cancellation, live/offline/live reopening, edited state retained, editor instance "
                 "released");
        }
        if (smokeAnalysisPending && status == "measured")
        {
            // The graph check takes over once the shown recording's graphs have loaded.
            analysisPlots.onDocumentCommitted = [this] { smokeAnalysis(); };
            return;
        }
        if (smokeExit)
            smokeReport (jsonText (report), status == "measured" ? 0 : 1);
    }
    catch (const std::exception& e)
    {
        fail (failureText (e, "The self-check run failed"));
    }
}
} // namespace lab
