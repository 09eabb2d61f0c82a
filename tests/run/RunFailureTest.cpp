// Runs that fail or are stopped: failure.json, the status text, and the evidence of a stopped run.
#include "RunTestSupport.h"
#include "engine/Engine.h"
#include "tests/support/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using lab::MobileLab;
using namespace lab::test;

// One row of the table below. spoil gets the manifest that makeManifest built and changes only the
// entries it needs, so the rest of the manifest stays as the controls gave it.
struct FailureCase
{
    const char* name;
    std::function<void (juce::var&)> spoil; // makes a good manifest bad
    juce::String message;                   // the failure shown and stored
    bool folderExpected;                    // the failure happens after the run folder exists
};

// Each row gets its own storage root and component. The row's manifest is requested, the message
// loop runs until the controller is Idle again, and the same message must then stand in the status
// label, the report text and failure.json.
TEST (RunFailure, BadManifestsFailWithFailureJson)
{
    // Inputs that are FIFOs (a copy would wait on them for ever) or links (a copy would take the bytes
    // of whatever they name).
    const TempFolder inputs;
    // The special files live outside the storage roots, because those are made and deleted once
    // per row while these must last through the whole table. The lambdas below hold fifo and
    // linked by reference.
    const auto fifo = inputs.folder.getChildFile ("pipe.bin").getFullPathName();
    const auto linked = inputs.folder.getChildFile ("linked.bin").getFullPathName();
    // The link needs a real target. Without one, a refusal could just as well come from a file
    // that is not there.
    inputs.folder.getChildFile ("real.bin").replaceWithText ("state");
    // Mode 0600 lets the owner read and write, so permissions cannot be what stops the copy. No
    // process opens the other end, so a plain blocking open for reading would not return.
    ASSERT_EQ (::mkfifo (fifo.toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink (inputs.folder.getChildFile ("real.bin").getFullPathName().toRawUTF8(), linked.toRawUTF8()),
               0);
    // Replaces the whole source object instead of editing it, so no key of the controls' own
    // source is left beside the new kind and path.
    const auto withSource = [] (juce::var& m, const juce::String& path)
    {
        auto source = lab::makeObject();
        lab::put (source, "kind", "audio_file");
        lab::put (source, "path", path);
        lab::put (m, "source", source);
    };
    const std::vector<FailureCase> cases{
        {"source file is a FIFO", [&] (juce::var& m) { withSource (m, fifo); },
         "Import a source file under 64 MiB first", true},
        {"source file is a link", [&] (juce::var& m) { withSource (m, linked); }, "Cannot retain input", true},
        {"state file is a FIFO",
         [&] (juce::var& m) { lab::put (lab::get (m, "instance_settings")[0], "preset_path", fifo); },
         "Cannot retain plug-in state", true},
        {"state file is a link",
         [&] (juce::var& m) { lab::put (lab::get (m, "instance_settings")[0], "preset_path", linked); },
         "Cannot retain plug-in state", true},
        {"unknown built-in target",
         [] (juce::var& m)
         {
             // The target is named in two places: the top-level one serves instances without a
             // settings entry, as ReadersOfAnyManifest shows. The var that get returns refers to
             // the same counted object as the manifest, so a put through it changes the manifest
             // itself.
             lab::put (m, "target", "builtin:nope");
             lab::put (lab::get (m, "instance_settings")[0], "target", "builtin:nope");
         },
         "Cannot instantiate plug-in: Unknown built-in target", true},
        {"target not discovered",
         [] (juce::var& m) { lab::put (lab::get (m, "instance_settings")[0], "target", "/nowhere/plug.vst3"); },
         "Cannot instantiate plug-in: This plug-in is not installed or unavailable. Refresh plug-ins and try again.",
         true},
        {"AudioUnit target on a platform without AudioUnits",
         [] (juce::var& m)
         { lab::put (lab::get (m, "instance_settings")[0], "target", "AudioUnit:Synths/aumu,Dls ,appl"); },
         "Cannot instantiate plug-in: AudioUnit plug-ins are not available on this platform", true},
        {"duration out of range", [] (juce::var& m) { lab::put (m, "duration", 400.0); },
         "Duration must be 0-300 s and tail 0-30 s", true},
        {"capture budget",
         [] (juce::var& m)
         {
             // Both times sit at the top of their permitted ranges, so the range check passes and
             // the budget is what refuses. 330 s at 192000 Hz is 63,360,000 frames per channel,
             // while the 24,960,000 frames of startLongOfflineRun are accepted.
             lab::put (m, "duration", 300.0);
             lab::put (m, "tail", 30.0);
             lab::put (m, "sample_rate", 192000);
         },
         "This take exceeds the capture memory budget. Shorten it or lower the sample rate.", true},
        {"missing source file",
         [] (juce::var& m)
         {
             // A path that does not exist gives the same message as the FIFO above; only the link
             // has its own wording.
             auto source = lab::makeObject();
             lab::put (source, "kind", "audio_file");
             lab::put (source, "path", "/nowhere/source.wav");
             lab::put (m, "source", source);
         },
         "Import a source file under 64 MiB first", true},
        {"missing state file",
         [] (juce::var& m) { lab::put (lab::get (m, "instance_settings")[0], "preset_path", "/nowhere/state.bin"); },
         "Cannot retain plug-in state", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Must come before held: the environment variable is then set before held is constructed,
        // and the folder is deleted after held is destroyed.
        TemporaryStorage storage;
        HeldMainComponent held;
        held.run (
            [&] (MobileLab& lab)
            {
                lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
                auto manifest = lab.makeManifest();
                // The manifest is spoiled after the controls have built it and goes straight to
                // requestRun, so the bad value meets the run's own checks and not those of the
                // controls.
                c.spoil (manifest);
                lab.requestRun (manifest, false);
            });
        // Some failures only arrive with a posted message, so nothing is read until the loop has
        // been pumped. A time-out here ends the whole test, not just this row.
        ASSERT_TRUE (waitForIdle (held));
        held.run (
            [&] (MobileLab& lab)
            {
                EXPECT_EQ (lab.statusLabel.getText(), c.message);
                EXPECT_EQ (lab.reportEditor.getText(),
                           c.message + "\n\nAny completed audio and state files remain in device storage.");
                // A failed run must let go of its engine and processors, so that nothing of it is
                // carried into the next run.
                EXPECT_EQ (lab.engine, nullptr);
                EXPECT_TRUE (lab.passProcessors.empty());
                const auto folders = storage.runFolders();
                // A fatal check inside a lambda leaves only the lambda. With a wrong count the
                // folder is not read, and the loop goes on to the next row.
                ASSERT_EQ (folders.size(), c.folderExpected ? 1 : 0);
                const auto folder = folders[0];
                // A run folder ends with either a report or a failure. Finding both would leave
                // the outcome of the run in doubt.
                EXPECT_FALSE (folder.getChildFile ("mobile-report.json").exists());
                const auto failure = lab::readJson (folder.getChildFile ("failure.json"));
                // StringArray compares in order, so the order in which the keys are written is
                // checked too, not just their presence.
                EXPECT_EQ (keysOf (failure), juce::StringArray ({"error", "status", "system_events"}));
                EXPECT_EQ (lab::string (failure, "error", {}), c.message);
                EXPECT_EQ (lab::string (failure, "status", {}), "harness_error");
                // The run's trace is exported beside the failure.
                EXPECT_TRUE (folder.getChildFile ("test-trace.json").existsAsFile());
            });
    }
}

// A "runs" that is a link to a folder elsewhere: no run folder is made through it.
TEST (RunFailure, ALinkedRunsFolderIsRefused)
{
    TemporaryStorage storage;
    const TempFolder elsewhere;
    // The link has to be in place before the request. The storage root is fresh, so the name
    // "runs" is still free, and the link points at an existing, empty folder.
    ASSERT_EQ (::symlink (elsewhere.folder.getFullPathName().toRawUTF8(),
                          storage.root.getChildFile ("runs").getFullPathName().toRawUTF8()),
               0);
    HeldMainComponent held;
    held.run (
        [&] (MobileLab& lab)
        {
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.requestRun (lab.makeManifest(), false);
        });
    ASSERT_TRUE (waitForIdle (held));
    held.run ([&] (MobileLab& lab)
              { EXPECT_EQ (lab.statusLabel.getText(), "Storage folder 'runs' is a link and is not used"); });
    // Counts folders as well as files, so neither a run folder nor a failure.json may have been
    // written through the link.
    EXPECT_EQ (elsewhere.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// The stop comes in the same lambda as the start. The message loop gets no turn between them, so
// the posted instance cannot arrive first and the state is certain to be Loading.
TEST (RunFailure, StopWhileLoadingSavesAStoppedReport)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.onRunClicked();
            ASSERT_EQ (lab.runState, MobileLab::RunState::Loading); // the instance arrives by a posted message
            const auto generation = lab.runGeneration;
            lab.stopButton.onClick();
            EXPECT_EQ (lab.runGeneration, generation + 1); // the pending delivery is disowned
            // Stopping does not go straight to Idle: a report still has to be written, so the run
            // passes through Saving and the test waits for the end of that.
            EXPECT_EQ (lab.runState, MobileLab::RunState::Saving);
        });
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto folder = lab.runFolder;
            EXPECT_TRUE (folder.getChildFile ("replay.json").existsAsFile());
            // No frame was rendered, so there is no audio file and, further down, no entry in the
            // recordings list.
            EXPECT_FALSE (folder.getChildFile ("output.wav").exists());
            const auto report = lab::readJson (folder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "status", {}), "stopped");
            EXPECT_EQ (lab::string (report, "stop_reason", {}), "Stopped by the user");
            const auto result = lab::get (report, "result");
            // The fallback of -1 keeps a missing "frames" key from passing as the expected zero.
            EXPECT_EQ (static_cast<int> (lab::get (result, "frames", -1)), 0);
            EXPECT_TRUE (static_cast<bool> (lab::get (result, "stopped", false)));
            EXPECT_EQ (lab.statusLabel.getText(), "Stopped / evidence retained");
            EXPECT_TRUE (lab.reportEditor.getText().contains ("\nStop reason: Stopped by the user\n"));
            EXPECT_TRUE (lab.recordings.isEmpty());
            EXPECT_TRUE (lab.passProcessors.empty());
        });
}

TEST (RunFailure, StopDuringCaptureKeepsWhatWasRendered)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    // Asks for 60 s plus a 5 s tail at 384000 Hz, 24,960,000 frames in all, which leaves time to
    // stop in mid-render.
    startLongOfflineRun (held);
    ASSERT_TRUE (waitForState (held, MobileLab::RunState::Capturing));
    // Let the render get a quarter of a second in, so there is audio to keep.
    juce::int64 before = 0;
    // 96000 frames at 384000 Hz are the quarter second. The engine is owned by the controller and
    // may be gone, so it is tested for null on each pass, and a null counts as no progress.
    for (int waited = 0; waited < 30000 && before < 96000; waited += 10)
    {
        held.run ([&] (MobileLab& lab) { before = lab.engine != nullptr ? lab.engine->publishedFrames.load() : 0; });
        pumpMessages (10);
    }
    ASSERT_GE (before, 96000);
    held.run (
        [] (MobileLab& lab)
        {
            // The render went on after the last reading, so the state is tested again. A run that
            // has already left Capturing is not stopped, and the "stopped" status expected below
            // then shows the difference.
            if (lab.runState != MobileLab::RunState::Capturing)
                return;
            lab.stopRun ("Stopped by the user", false);
            EXPECT_EQ (lab.statusLabel.getText(), "Stopped by the user / retaining evidence...");
        });
    ASSERT_TRUE (waitForIdle (held, 120000));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto report = lab::readJson (lab.runFolder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "status", {}), "stopped");
            const auto frames = static_cast<juce::int64> (lab::get (lab::get (report, "result"), "frames", -1));
            // Rendering may go on between the reading and the stop, so before is a lower bound and
            // not the exact count. The upper bound, the full 65 s, proves that the run was cut
            // short.
            EXPECT_GE (frames, before);
            EXPECT_LT (frames, static_cast<juce::int64> (65 * 384000));
            EXPECT_EQ (lab.statusLabel.getText(), "Stopped / evidence retained");

            // output.wav holds exactly the frames rendered so far, and they are the synth's audio.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (
                formats.createReaderFor (lab.runFolder.getChildFile ("output.wav")));
            ASSERT_NE (reader, nullptr);
            // The file must end where the render did: it is neither padded to the requested length
            // nor cut below the reported count.
            EXPECT_EQ (reader->lengthInSamples, frames);
            EXPECT_EQ (reader->sampleRate, 384000.0);
            // The cast to int holds because a stopped run has fewer than 24,960,000 frames.
            juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (frames));
            ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
            // Bad samples are counted and checked once. An expectation per sample would mean
            // millions of checks and, on failure, as many messages.
            int nonFinite = 0;
            for (int c = 0; c < audio.getNumChannels(); ++c)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    nonFinite += std::isfinite (audio.getSample (c, i)) ? 0 : 1;
            EXPECT_EQ (nonFinite, 0);
            // The first quarter second, rendered before the stop, is there and is not silence.
            EXPECT_GT (audio.getRMSLevel (0, 0, 96000), 0.01f);
            // Both channels are measured, so one silent side is noticed. The 96000 frames lie
            // inside the buffer because frames is at least before, and a level of 0.01 is -40
            // dBFS.
            EXPECT_GT (audio.getRMSLevel (1, 0, 96000), 0.01f);
        });
}

// These refusals are made inside the call itself, so no message loop is pumped and the state can
// be checked on the next line. The storage root is there to show that no run folder was made.
TEST (RunFailure, RequestsRefusedWithoutStarting)
{
    TemporaryStorage storage;
    withMainComponent (
        [&] (MobileLab& lab)
        {
            auto manifest = lab.makeManifest();
            auto source = lab::makeObject();
            lab::put (source, "kind", "live_audio");
            lab::put (manifest, "source", source);
            lab.requestRun (manifest, false);
            EXPECT_EQ (lab.statusLabel.getText(), "Choose live recording or comparison for microphone input");
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);

            // Variable tempo with an empty map makes the manifest itself impossible. onRunClicked
            // reports that without starting; the bare message goes to the label, and the report
            // text puts "Cannot start test: " before it.
            lab.tempoModeBox.setSelectedId (2, juce::dontSendNotification);
            lab.tempoMapEditor.setText ("", false);
            lab.onRunClicked();
            EXPECT_EQ (lab.statusLabel.getText(), "Add at least one variable tempo point (e.g. 0:120).");
            EXPECT_EQ (lab.reportEditor.getText(),
                       "Cannot start test: Add at least one variable tempo point (e.g. 0:120).");
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);

            // Stop with nothing running changes nothing.
            lab.statusLabel.setText ("unchanged", juce::dontSendNotification);
            // The label was given a marker text first, so a write by stopRun would show, even one
            // of its usual messages.
            lab.stopRun ("Stopped by the user", false);
            EXPECT_EQ (lab.statusLabel.getText(), "unchanged");
        });
    EXPECT_EQ (storage.runFolders().size(), 0);
}
} // namespace
