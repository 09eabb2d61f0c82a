// MobileLab: accepting a run request, creating the run folder and freezing the run's inputs.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/AtomicFile.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "engine/RegularFileCopy.h"
#include "saved/PathSlug.h"
#include "saved/StorageRoot.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"
#include "viewers/AnalysisPlotOverlay.h"

namespace lab
{
namespace
{
// Builds only the path; beginRun creates the folder. The name is local date and time to the
// second, a slug of the plug-in name limited to 26, and eight hex digits of a new UUID, so two
// runs of the same plug-in in one second still get different folders.
juce::File newRunFolder (const juce::File& root, const juce::String& displayName)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto unique = juce::Uuid().toString().substring (0, 8).toLowerCase();
    return root.getChildFile ("runs").getChildFile (stamp + "-" + sanitizePathSlug (displayName, 26) + "-" + unique);
}
} // namespace

// Gatekeeper in front of beginRun. A request is dropped silently while anything else is going on,
// and refused with a status text in the background or for a live source in an offline test. If the
// microphone permission is missing, the run waits in AwaitingMicrophone and begins from the
// permission callback.
void MobileLab::requestRun (juce::var manifest, bool replay)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    if (!inForeground)
    {
        statusLabel.setText ("Return to the app before starting a test", juce::dontSendNotification);
        return;
    }
    const auto kind = string (get (manifest, "source"), "kind", {});
    if (kind == "live_audio" && string (manifest, "mode", {}) == "offline")
    {
        statusLabel.setText ("Choose live recording or comparison for microphone input", juce::dontSendNotification);
        return;
    }
    stopLivePlayback();
    if (kind == "live_audio" && !juce::RuntimePermissions::isGranted (juce::RuntimePermissions::recordAudio))
    {
        runState = RunState::AwaitingMicrophone;
        updateEnabled();
        // The answer may come much later. Taking a new generation number lets the callback see
        // whether the request it belongs to is still the current one.
        const auto generation = ++runGeneration;
        juce::Component::SafePointer<MobileLab> weak (this);
        juce::RuntimePermissions::request (
            juce::RuntimePermissions::recordAudio,
            [weak, manifest, replay, generation] (bool granted)
            {
                auto* self = weak.getComponent();
                // A late answer is ignored if the component is gone, the generation has moved on,
                // the wait has ended or the app is in the background. systemEvent does both of the
                // middle two when the app leaves the foreground during the wait.
                if (self == nullptr || self->runGeneration != generation ||
                    self->runState != RunState::AwaitingMicrophone || !self->inForeground)
                    return;
                // The wait ends here for both answers; a refusal therefore leaves the app idle and
                // ready for another try.
                self->runState = RunState::Idle;
                if (granted)
                    self->beginRun (manifest, replay);
                else
                {
                    self->statusLabel.setText ("Microphone access is required for live input. Enable it "
                                               "in Settings.",
                                               juce::dontSendNotification);
                    self->updateEnabled();
                }
            });
        return;
    }
    beginRun (manifest, replay);
}

// Closes what is open, saves edits, creates the run folder, copies the source and plug-in states
// into it, and hands the rewritten manifest to startPass. An exception from these steps ends in
// fail().
void MobileLab::beginRun (juce::var manifest, bool replay)
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        stopLivePlayback();
        stopPlayback();
        // The previous worker has to finish before the folders, results and trace below are
        // replaced.
        if (worker.joinable())
            worker.join();
        pluginWindow.reset();

        runState = RunState::Loading;
        loadingControls = false;
        restoreOnReuse = replay;
        // Cleared first so that a failure before the new folder exists cannot make fail() write
        // failure.json into the previous run's folder.
        runFolder = juce::File();
        passFolder = juce::File();
        updateEnabled();
        statusLabel.setText ("Preparing test and retaining inputs...", juce::dontSendNotification);
        reportEditor.setText ("Preparing a new test...", true);

        const auto targets = passTargets (manifest);
        const bool warm = string (manifest, "start_mode", "cold") == "warm";

        // Edits made in open instances are kept in their slots before those instances close.
        if (replay)
        {
            // A replay takes its states from the manifest, so the open instance is dropped without
            // capturing its edits.
            liveProcessor.reset();
            liveTarget.clear();
        }
        else
        {
            if (liveProcessor != nullptr)
            {
                captureEditedInstance();
                const bool retainedMatch = retainedTargets == targets && !retainedProcessors.empty();
                // The open instance survives only for a warm run whose first target it already is.
                // For example, slot 0 showing builtin:synth is kept for a warm run of
                // builtin:synth, unless a retained set already matches the whole target list. A
                // cold run, another slot or another target closes it.
                const bool keepLive =
                    warm && liveSlot == 0 && !targets.isEmpty() && liveTarget == targets[0] && !retainedMatch;
                if (!keepLive)
                {
                    liveProcessor.reset();
                    liveTarget.clear();
                }
            }
            // This must come before discardRetained, or a change to a cold start would lose the
            // edits made in the retained instances.
            snapshotRetainedState();
        }
        if (!warm)
            discardRetained();

        runMode = string (manifest, "mode", "offline");
        interrupted = false;
        stopRequested = false;
        stopReason.clear();
        onlineResult = juce::var();
        onlineAnalysis = juce::var();
        activeReport = juce::var();
        systemEvents.clear();

        auditionBox.clear (juce::dontSendNotification);
        recordings.clear();
        analysisOverlay.reset();
        showWaveform (true);

        (void)storageFolder (storage(), "runs"); // a new run never goes through a linked "runs"
        const auto folder = newRunFolder (storage(), configPluginDisplayName (manifest));
        require (folder.createDirectory().wasOk() && folder.isDirectory(), "Cannot create run folder");
        // Set only once the folder is known to exist, because fail() and the writers below rely on
        // it.
        runFolder = folder;

        trace.reset();
        // Telemetry is on unless the manifest turns it off. When off, the trace stays null and is
        // passed on that way.
        if (static_cast<bool> (get (get (manifest, "telemetry"), "enabled", true)))
        {
            trace = std::make_shared<telemetry::TestTrace> (131072, 1800);
            trace->start();
        }
        telemetry::Scope setup (trace, "run_setup_and_freeze_inputs");

        const auto inputs = runFolder.getChildFile ("inputs");
        require (inputs.createDirectory().wasOk() && inputs.isDirectory(), "Cannot retain inputs");

        auto source = get (manifest, "source");
        const auto kind = string (source, "kind", {});
        if (kind == "audio_file" || kind == "midi_file")
        {
            const auto path = string (source, "path", {});
            // A relative path becomes an empty File, which the next check rejects with the import
            // message.
            const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
            require (file != juce::File() && isRegularFileWithin (file, maxSourceFileBytes),
                     "Import a source file under 64 MiB first");
            const auto copy = inputs.getChildFile ("source" + file.getFileExtension());
            // The regular file itself, every byte of it: not a link's target, and a full disk fails.
            require (RegularFileCopy::copy (file, copy, maxSourceFileBytes), "Cannot retain input");
            // From here on the manifest names the copy, so later changes to the user's file do not
            // reach this run.
            put (source, "path", copy.getFullPathName());
            put (manifest, "source", source);
        }

        const auto topTarget = string (manifest, "target", {});
        const auto settings = get (manifest, "instance_settings");
        juce::Array<juce::var> frozen;
        if (settings.isArray())
            for (int k = 0; k < settings.size(); ++k)
            {
                auto entry = settings[k];
                // An entry without its own target inherits the one at the top of the manifest.
                const auto target = string (entry, "target", topTarget);
                const auto stateFile = inputs.getChildFile ("state-" + juce::String (k) + ".bin");
                juce::MemoryBlock edited;
                // Edits held in a slot count only if they were made for this same target; a state
                // saved from another plug-in must not be loaded here. A replay ignores the slots
                // altogether.
                if (!replay && k < slotCount && slots[static_cast<size_t> (k)].stateTarget == target)
                {
                    const auto& slot = slots[static_cast<size_t> (k)];
                    edited = slot.state;
                    if (isObject (slot.parameters))
                        put (entry, "parameters", slot.parameters.clone());
                }
                // Edited bytes win over the entry's preset file. With neither, the entry is kept
                // without a state file.
                if (edited.getSize() > 0)
                {
                    require (AtomicFile::replace (stateFile, edited.getData(), edited.getSize()) ==
                                 AtomicFile::Outcome::written,
                             "Cannot retain edited state");
                    put (entry, "preset_path", stateFile.getFullPathName());
                }
                else if (const auto presetPath = string (entry, "preset_path", {}); presetPath.isNotEmpty())
                {
                    const juce::File preset =
                        juce::File::isAbsolutePath (presetPath) ? juce::File (presetPath) : juce::File();
                    require (preset != juce::File() && RegularFileCopy::copy (preset, stateFile, maxStateFileBytes),
                             "Cannot retain plug-in state");
                    put (entry, "preset_path", stateFile.getFullPathName());
                }
                frozen.add (entry);
            }
        put (manifest, "instance_settings", frozen);

        // Going through text gives runManifest its own object tree, because juce::var objects are
        // shared by reference. Without that copy, the change of mode below would also alter the
        // retained manifest.
        runManifest = juce::JSON::parse (juce::JSON::toString (manifest, true, 15));
        writeJson (runFolder.getChildFile ("manifest.json"), runManifest);

        // A comparison runs its live pass first, in the "online" subfolder. Only the manifest of
        // this pass says "live"; runMode and manifest.json still say "compare".
        if (string (manifest, "mode", {}) == "compare")
            put (manifest, "mode", "live");
        const auto firstPassFolder = runMode == "compare" ? runFolder.getChildFile ("online") : runFolder;
        startPass (manifest, firstPassFolder, trace, replay);
    }
    catch (...)
    {
        fail (caughtText ("Starting the run failed"));
    }
}
} // namespace lab
