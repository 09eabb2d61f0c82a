// MobileLab: ending a run early: stop (evidence kept), failure (failure.json and the trace export)
// and platform notifications.
#include "analysis/CaptureAnalysis.h"
#include "app/MobileLab.h"
#include "engine/AudioSessionSnapshot.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "run/ResultStub.h"
#include "run/SavedNumbers.h"
#include "run/WorkerSlot.h"
#include "selfcheck/SmokeOutput.h"
#include "telemetry/FinishCapturedTelemetry.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"

namespace lab
{
// Ends a run at the user's or the platform's request while keeping its evidence. In Capturing or
// Saving it only sets flags and leaves the closing to the pass. In Loading there is no capture to
// close, so it writes an empty result itself and sends it through the normal saving path.
void MobileLab::stopRun (const juce::String& reason, bool interruptedByEvent)
{
    JUCE_ASSERT_MESSAGE_THREAD
    telemetry::Scope scope (trace, "stop_requested");
    if (runState != RunState::Loading && runState != RunState::Capturing && runState != RunState::Saving)
        return;
    stopRequested = true;
    stopReason = reason;
    // Once a platform event has interrupted the run, a later stop by the user does not clear the
    // mark.
    interrupted = interrupted || interruptedByEvent;
    if (engine != nullptr)
        engine->stopRequested.exchange (true);

    if (runState != RunState::Loading)
    {
        statusLabel.setText (reason + " / retaining evidence...", juce::dontSendNotification);
        return;
    }

    // Callbacks of the load that carry the old number can now be recognised as out of date.
    ++runGeneration;
    try
    {
        Engine::discardProcessors (passProcessors);
    }
    catch (const std::exception&)
    {
        passProcessors.clear(); // still destroyed; the stop goes on
    }
    deviceManager.closeAudioDevice();
    // Loading for the controls alone belongs to no test, so there are no files to write.
    if (loadingControls)
    {
        loadingControls = false;
        runState = RunState::Idle;
        updateEnabled();
        statusLabel.setText (reason, juce::dontSendNotification);
        return;
    }

    try
    {
        // The engine's real rate is preferred; if loading had not got that far, the manifest's
        // rate is recorded, or 48000 without one.
        const double rate = engine != nullptr ? engine->sampleRate : number (passManifest, "sample_rate", 48000.0);
        // Without an engine the manifest's size may be any number: only a valid one is recorded.
        int blockSize = 256;
        if (engine != nullptr)
            blockSize = engine->blockSize;
        else
            (void)savedWholeNumber (passManifest, "block_size", 256.0, Engine::minBlockSize, Engine::maxBlockSize,
                                    blockSize);
        const auto stub = stoppedResultStub (engine != nullptr && engine->live, rate, blockSize);
        writeJson (passFolder.getChildFile ("replay.json"), passManifest);
        writeJson (passFolder.getChildFile ("result.json"), stub);
        // A stereo buffer of zero samples gives the stopped run an analysis of the usual form.
        const auto analysis = analyseCapture (juce::AudioBuffer<float> (2, 0), rate);
        writeJson (passFolder.getChildFile ("analysis.json"), analysis);
        runState = RunState::Saving;
        updateEnabled();

        // The worker must be free before the finisher is started on it.
        if (worker.joinable())
            worker.join();
        // Shared by the two steps of the job: after may add telemetry to the result, and done then
        // passes that same object to passSaved.
        auto result = std::make_shared<juce::var> (stub);
        WorkerSlot::Job finisher;
        finisher.failure = "Finishing the stopped run failed";
        // The lambda holds its own reference, so the engine lives until its telemetry is finished
        // even if the member is reset meanwhile.
        finisher.after = [passEngine = engine, result] (juce::String& error)
        {
            if (passEngine != nullptr)
                finishCapturedTelemetry (passEngine, *result, error);
        };
        finisher.done = [result, analysis] (MobileLab& self, const juce::String& error)
        { self.passSaved (*result, analysis, juce::var(), error); };
        WorkerSlot::start (*this, runGeneration, std::move (finisher));
    }
    catch (const std::exception& e)
    {
        fail (failureText (e, "Stopping the run failed"));
    }
}

// Common end for errors. It silences the engine, frees the device and the instances, returns to
// Idle, shows the message and leaves failure.json. If there is a trace, it is exported on the
// worker before the self-check is told of the failure.
void MobileLab::fail (const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopLivePlayback();
    // Remembered now because the member is cleared before the folder check needs it.
    const bool controlsLoad = loadingControls;
    ++runGeneration;
    pendingSave.reset(); // a failed run is not saved by a closing window
    if (engine != nullptr)
    {
        // The flags are raised and the callback is removed before the join and before the engine
        // is released, so the audio device cannot call into an engine that is gone.
        engine->stopRequested.exchange (true);
        engine->done.exchange (true);
        deviceManager.removeAudioCallback (engine.get());
    }
    if (worker.joinable())
        worker.join();
    deviceManager.closeAudioDevice();

    // The trace now belongs to this failure alone; events that follow no longer find it in the
    // member.
    auto failedTrace = std::move (trace);
    trace.reset();
    // Each set has its own try block, so an exception from one does not keep the other from being
    // released.
    for (auto* processors : {&passProcessors, &retainedProcessors})
    {
        try
        {
            Engine::discardProcessors (*processors);
        }
        catch (const std::exception&)
        {
            processors->clear();
        }
    }
    retainedTargets.clear();
    retainedInstanceIds.clear();
    engine.reset();

    runState = RunState::Idle;
    loadingControls = false;
    statusLabel.setText (message, juce::dontSendNotification);
    reportEditor.setText (message + "\n\nAny completed audio and state files remain in device storage.", true);

    // While controls are loading, runFolder may still name an earlier test, which must not receive
    // this failure.
    const bool runHasFolder = !controlsLoad && runFolder != juce::File() && runFolder.isDirectory();
    if (runHasFolder)
        writeFailureFile (message);
    updateEnabled();

    if (failedTrace != nullptr && runHasFolder)
    {
        // Saving keeps requestRun from starting a new test until the export has ended.
        runState = RunState::Saving;
        updateEnabled();
        // The trace goes beside the pass it describes, or into the run folder if no pass folder
        // exists.
        const auto folder = passFolder != juce::File() && passFolder.isDirectory() ? passFolder : runFolder;
        WorkerSlot::Job exporter;
        exporter.failure = "Exporting the trace failed";
        exporter.work = [failedTrace, folder]
        {
            failedTrace->instant ("harness_failure");
            failedTrace->finish (folder);
        };
        exporter.done = [message] (MobileLab& self, const juce::String& exportError)
        {
            self.runState = RunState::Idle;
            self.updateEnabled();
            if (exportError.isNotEmpty())
                self.statusLabel.setText (message + " / trace export: " + exportError, juce::dontSendNotification);
            // Reported only after the export, so the trace is written before the self-check ends.
            if (self.smokeExit)
                smokeFail (message);
        };
        try
        {
            WorkerSlot::start (*this, runGeneration, std::move (exporter));
        }
        catch (const std::exception&)
        {
            runState = RunState::Idle; // no export thread: the trace is dropped
            updateEnabled();
        }
        return;
    }
    if (smokeExit)
        smokeFail (message);
}

// Called from fail(), so an exception here is swallowed instead of starting a second failure.
void MobileLab::writeFailureFile (const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        auto failure = makeObject();
        put (failure, "error", message);
        // A run already disturbed by a platform event says nothing certain about the plug-in,
        // hence "inconclusive".
        put (failure, "status", interrupted ? "inconclusive" : "harness_error");
        put (failure, "system_events", juce::Array<juce::var> (systemEvents));
        writeJson (runFolder.getChildFile ("failure.json"), failure);
    }
    catch (const std::exception&)
    {
        // The status label and the report text already carry the message.
    }
}

// Handles live playing first, then the run. An event during a run is added to systemEvents, and
// the state then decides whether it also stops the run.
void MobileLab::systemEvent (const lab::mobilePlatform::Event& event)
{
    JUCE_ASSERT_MESSAGE_THREAD
    telemetry::Scope scope (trace, "system_notification");
    if (livePlayback.isPlaying())
    {
        // A notification that leaves the audio configuration as it was does not interrupt live
        // playing.
        const bool unchanged =
            event.audioConfigurationChanged &&
            mobilePlatform::sameAudioConfiguration (liveSessionSnapshot, mobilePlatform::sessionSnapshot());
        if (unchanged)
            return;
        stopLivePlayback();
        statusLabel.setText (event.message + " / live plug-in stopped", juce::dontSendNotification);
    }
    if (runState == RunState::Idle)
        return;
    // Going to the background cancels the wait for the microphone. The new generation number makes
    // the permission callback ignore a later answer.
    if (runState == RunState::AwaitingMicrophone && event.message == "App moved to the background")
    {
        ++runGeneration;
        runState = RunState::Idle;
        updateEnabled();
        statusLabel.setText ("Test cancelled while requesting microphone access", juce::dontSendNotification);
        return;
    }
    auto record = makeObject();
    put (record, "observed_at", juce::Time::getCurrentTime().toISO8601 (true));
    put (record, "message", event.message);
    if (event.audioConfigurationChanged)
    {
        // Compared with the snapshot held for the run, because such a notification can arrive
        // without a real change.
        const bool changed =
            !mobilePlatform::sameAudioConfiguration (sessionSnapshot, mobilePlatform::sessionSnapshot());
        // Only a live engine depends on the device. During an offline pass the change is recorded
        // and the run goes on.
        const bool affects = engine != nullptr && engine->live && changed;
        put (record, "audio_configuration_changed", changed);
        put (record, "affects_capture", affects);
        systemEvents.add (record);
        if (!affects)
            return;
    }
    else
        systemEvents.add (record);

    switch (runState)
    {
    case RunState::Loading:
        // A test that is loading stops only when the app goes to the background; loading for the
        // controls stops on any event that gets this far.
        if (loadingControls || event.message == "App moved to the background")
            stopRun (event.message, true);
        break;
    case RunState::Capturing:
        stopRun (event.message, true);
        break;
    case RunState::Saving:
        // The capture is already over, so the event can only mark the run while saving goes on.
        interrupted = true;
        stopRequested = true;
        stopReason = event.message;
        break;
    case RunState::Idle:
    case RunState::AwaitingMicrophone:
    case RunState::Exporting:
        break;
    }
}

} // namespace lab
