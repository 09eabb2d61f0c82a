// Comparing two saved tests: the bundle folder and every file in it, the report, the button's
// worker round trip, and recordings that are missing, mismatched, damaged or too long.
#include "SavedRunFixture.h"

#include "analysis/SavedRunComparison.h"
#include "run/WorkerSlot.h"

#include <stdexcept>

namespace lab::test
{
namespace
{
// Compared as an ordered list, so the order in which the report is written counts too. The report
// of two comparable recordings has "analysis" after these.
const juce::StringArray bundleKeys{"schema_version", "platform",  "created_at", "mode",       "status",
                                   "plugin_name",    "test_name", "manifest",   "comparison", "runs_comparison"};

// Takes the folder and report from makeRun and adds the recording and a timeline with the same
// rate and frame count and no events. The mode in the report and the file layout have to agree,
// because the comparison picks its recording by mode.
SavedRun runWithAudio (const SavedStorage& storage, const juce::String& name, const juce::String& plugin,
                       const juce::AudioBuffer<float>& audio, double rate, const juce::String& mode = "offline")
{
    auto run = storage.makeRun (name, mode, plugin);
    // "compare" puts both files under offline/, as in offline/output.wav; another mode puts them
    // straight into the test's folder.
    const juce::String where = mode == "compare" ? "offline/" : "";
    run.writeAudio (where + "output.wav", audio, rate);
    auto timeline = makeObject();
    put (timeline, "sample_rate", rate);
    put (timeline, "frames", audio.getNumSamples());
    put (timeline, "events", juce::Array<juce::var>{});
    writeJson (run.file (where + "midi-timeline.json"), timeline);
    return run;
}

// An undecodable file gives an empty buffer and leaves rate as it was, so callers have to check
// the number of samples before they look at any.
juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    if (rate != nullptr)
        *rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// A 16-bit mono WAV whose data chunk claims `frames` frames; the file is sparse.
void writeLongWavHeader (const juce::File& file, juce::int64 frames)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream header;
    // Two bytes a frame: 32000001 frames give 64000002 bytes, which still fits the 32-bit size
    // fields.
    const auto dataBytes = (juce::uint32) (frames * 2);
    header.write ("RIFF", 4);
    // A RIFF size leaves out the first 8 bytes of the file: 44 bytes of header less 8 is 36, plus
    // the data.
    header.writeInt ((int)(36 + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1);
    header.writeShort (1);
    header.writeInt (48000);
    header.writeInt (96000);
    header.writeShort (2);
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt ((int)dataBytes);
    file.replaceWithData (header.getData(), header.getDataSize());
    // Extends the file to the length its header claims, without writing the samples. The header
    // has to be on disk first, and the two lengths have to agree so that the frame count is the
    // one thing wrong with the file.
    std::filesystem::resize_file (file.getFullPathName().toStdString(),
                                  (std::uintmax_t)header.getDataSize() + dataBytes);
}

// Turns the outcome into text: an empty string means that the bundle was built. Something other
// than a std::exception would pass through and fail the test.
juce::String bundleError (const SavedRun& reference, const SavedRun& candidate, const juce::File& runs)
{
    try
    {
        juce::var report;
        MobileLab::buildSavedComparisonBundle (reference.folder, candidate.folder, runs, report);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// Looks at folder names alone, directly under runs, so a half-made bundle is found as well as a
// finished one.
juce::Array<juce::File> bundlesIn (const juce::File& runs)
{
    return runs.findChildFiles (juce::File::findDirectories, false, "*-Compare-*");
}

// Lists the saved tests and compares the two the window chooses first.
void startComparingListedTests (HeldMainComponent& held)
{
    held.run (
        [] (MobileLab& lab)
        {
            lab.refreshHistory();
            lab.compareSavedTests();
            // Saving straight after the call shows that the comparison was accepted. Had it been
            // refused, a later wait for idle could end at once and prove nothing.
            EXPECT_EQ (lab.runState, MobileLab::RunState::Saving);
        });
}
} // namespace

// The button: a test compared with itself gives a listed, active bundle with a silent residual.
TEST (CompareBundle, ComparingATestWithItselfThroughTheButton)
{
    SavedStorage storage;
    const auto audio = tone (4800, 48000.0);
    runWithAudio (storage, "20260101-000001-a", "A Rather Long Plug-in Name (Mk II)", audio, 48000.0);
    runWithAudio (storage, "20260101-000002-b", "Other", audio, 48000.0);
    HeldMainComponent held;
    juce::File previous;
    held.run (
        [&] (MobileLab& lab)
        {
            lab.refreshHistory();
            ASSERT_EQ (lab.compareFolders.size(), 2u);
            // Ids start at 1, so id 2 is the second entry in both boxes. The report further down
            // names 20260101-000001-a for both sides, so that entry is the older test: the list
            // runs newest first.
            lab.compareReferenceBox.setSelectedId (2, juce::dontSendNotification);
            lab.compareCandidateBox.setSelectedId (2, juce::dontSendNotification);
            // The boxes were set without notification, so the button's state has to be brought up
            // to date by hand.
            lab.updateEnabled();
            EXPECT_TRUE (lab.compareButton.isEnabled());
            previous = lab.runFolder;
            lab.compareSavedTests();
            EXPECT_EQ (lab.runState, MobileLab::RunState::Saving);
            EXPECT_EQ (lab.statusLabel.getText(), "Comparing saved tests...");
            EXPECT_FALSE (lab.compareButton.isEnabled());
            lab.compareSavedTests(); // refused while the first runs
        });
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto name = juce::String ("A Rather Long Plug-in Name (Mk II)");
            ASSERT_EQ (lab.statusLabel.getText(), "Compared / " + name);
            const auto bundles = bundlesIn (storage.root.getChildFile ("runs"));
            ASSERT_EQ (bundles.size(), 1);
            const auto bundle = bundles[0];
            EXPECT_EQ (lab.runFolder, bundle);
            // local time, "-Compare-", the name's slug cut to 22, "-", 8 characters of a new id
            const auto folderName = bundle.getFileName();
            // The slug cut to 22 characters is "A-Rather-Long-Plug-in-". Its last dash is dropped,
            // which leaves 21, and the dash that ends this text is the separator before the id.
            // The whole name comes to 15 + 9 + 21 + 1 + 8 = 54 characters.
            EXPECT_EQ (folderName.substring (15, 46), "-Compare-A-Rather-Long-Plug-in-");
            EXPECT_EQ (folderName.length(), 15 + 9 + 21 + 1 + 8) << folderName;
            EXPECT_TRUE (juce::String ("0123456789").containsChar (folderName[0]));

            const auto report = readJson (bundle.getChildFile ("mobile-report.json"));
            auto expected = bundleKeys;
            expected.add ("analysis");
            EXPECT_EQ (keysOf (report), expected);
            EXPECT_EQ (string (report, "mode", {}), "compare_runs");
            EXPECT_EQ (string (report, "status", {}), "measured");
            EXPECT_EQ (string (report, "platform", {}), "Linux desktop");
            EXPECT_EQ (string (report, "plugin_name", {}), name);
            EXPECT_EQ (string (report, "test_name", {}), "Compare: " + name + " vs " + name);
            const auto manifest = get (report, "manifest");
            EXPECT_EQ (keysOf (manifest),
                       juce::StringArray ({"version", "mode", "target", "reference_id", "candidate_id"}));
            EXPECT_EQ (string (manifest, "reference_id", {}), "20260101-000001-a");
            EXPECT_EQ (string (manifest, "candidate_id", {}), "20260101-000001-a");
            EXPECT_EQ (string (get (report, "comparison"), "status", {}), "identical");
            EXPECT_TRUE (isObject (get (report, "runs_comparison")));

            for (const auto* file :
                 {"reference/output.wav", "reference/midi-timeline.json", "candidate/output.wav",
                  "candidate/midi-timeline.json", "null.wav", "analysis.json", "null-analysis.svg", "comparison.json"})
                EXPECT_TRUE (bundle.getChildFile (file).existsAsFile()) << file;
            // Compared byte for byte with the source: the bundle holds a copy and not re-encoded
            // audio.
            EXPECT_EQ (contentsOf (bundle.getChildFile ("reference/output.wav")),
                       contentsOf (storage.root.getChildFile ("runs/20260101-000001-a/output.wav")));
            double rate = 0;
            const auto residual = readWav (bundle.getChildFile ("null.wav"), &rate);
            EXPECT_EQ (residual.getNumSamples(), 4800);
            EXPECT_EQ (rate, 48000.0);
            // Subtracting a finite sample from itself gives exactly zero, so no tolerance is
            // needed.
            EXPECT_EQ (residual.getMagnitude (0, residual.getNumSamples()), 0.0f);

            // Listed and shown as the active test, but not offered for comparison.
            ASSERT_EQ (lab.savedTestFolders.size(), 3u);
            EXPECT_EQ (juce::File (lab.savedTestFolders[0]), bundle);
            EXPECT_EQ (lab.savedTestsBox.getSelectedId(), 1);
            EXPECT_EQ (lab.compareFolders.size(), 2u);
            EXPECT_EQ (string (lab.activeReport, "mode", {}), "compare_runs");
            EXPECT_FALSE (lab.replaySavedButton.isEnabled());
            EXPECT_TRUE (lab.recycleSavedButton.isEnabled());
        });
}

// Two names make a "-vs-" slug of ten characters each and a "vs" display name; a null test brings its
// offline recording; the residual is reference minus candidate.
TEST (CompareBundle, TwoNamesAndANullTestRecording)
{
    SavedStorage storage;
    const auto reference =
        runWithAudio (storage, "20260101-000001-a", "Reference Synth", tone (2400, 48000.0, 0.5f), 48000.0, "compare");
    // A decoy at another level: if the comparison took the online recording of the null test, the
    // residual checked below would come out at 0.1 - 0.25 instead of 0.5 - 0.25.
    reference.writeAudio ("online/output.wav", tone (2400, 48000.0, 0.1f), 48000.0);
    const auto candidate =
        runWithAudio (storage, "20260101-000002-b", "Candidate Synth", tone (2400, 48000.0, 0.25f), 48000.0);
    juce::var report;
    const auto bundle = MobileLab::buildSavedComparisonBundle (reference.folder, candidate.folder,
                                                               storage.root.getChildFile ("runs"), report);
    // Each name is cut to ten characters, "Reference-" and "Candidate-", and loses the dash at its
    // end.
    EXPECT_TRUE (bundle.getFileName().contains ("-Compare-Reference-vs-Candidate-")) << bundle.getFileName();
    EXPECT_EQ (string (report, "plugin_name", {}), "Reference Synth vs Candidate Synth");
    EXPECT_EQ (string (report, "test_name", {}), "Compare: Reference Synth vs Candidate Synth");
    EXPECT_EQ (string (get (report, "manifest"), "target", {}), "Reference Synth vs Candidate Synth");
    EXPECT_EQ (contentsOf (bundle.getChildFile ("reference/output.wav")),
               contentsOf (reference.file ("offline/output.wav")));
    const auto residual = readWav (bundle.getChildFile ("null.wav"));
    // The same tone at 0.5 less 0.25 leaves 0.25 with its sign kept. Candidate minus reference
    // would give the mirror image and fail.
    const auto expected = tone (2400, 48000.0, 0.25f);
    ASSERT_EQ (residual.getNumSamples(), 2400);
    // Checks 25 samples, from 0 to 2328. The tolerance covers float rounding in the tones and the
    // subtraction.
    for (int i = 0; i < 2400; i += 97)
        EXPECT_NEAR (residual.getSample (0, i), expected.getSample (0, i), 1e-6) << i;
    EXPECT_EQ (string (get (report, "comparison"), "status", {}), "different");
    // The stored comparison and the report's are the same document.
    EXPECT_EQ (juce::JSON::toString (readJson (bundle.getChildFile ("comparison.json"))),
               juce::JSON::toString (get (report, "comparison")));
    EXPECT_EQ (juce::JSON::toString (get (report, "runs_comparison")),
               juce::JSON::toString (compareSavedReportMetrics (readJson (reference.file ("mobile-report.json")),
                                                                readJson (candidate.file ("mobile-report.json")))));
}

// Recordings that cannot be compared still give a bundle with the reason in its comparison.
TEST (CompareBundle, UncomparableRecordingsStillMakeABundle)
{
    struct Case
    {
        const char* what;
        int candidateFrames; // 0: no recording
        double candidateRate;
        const char* status;
        const char* reportStatus;
        bool residual;
    };
    // Of these cases, only the length mismatch, 2000 against 2400 frames at the same rate, makes
    // the whole report inconclusive. A missing recording or another rate leaves it at "measured",
    // with the problem in the comparison's own status.
    const Case cases[] = {
        {"no candidate recording", 0, 48000.0, "unavailable", "measured", false},
        {"another rate", 2400, 44100.0, "incompatible", "measured", false},
        {"another length", 2000, 48000.0, "invalid", "inconclusive", false},
    };
    for (const auto& c : cases)
    {
        SavedStorage storage;
        const auto reference = runWithAudio (storage, "20260101-000001-a", "Synth", tone (2400, 48000.0), 48000.0);
        // With 0 frames the saved test has its folder and report but neither recording nor
        // timeline, which is why no candidate folder is expected in the bundle.
        const auto candidate = c.candidateFrames > 0
                                   ? runWithAudio (storage, "20260101-000002-b", "Synth",
                                                   tone (c.candidateFrames, c.candidateRate), c.candidateRate)
                                   : storage.makeRun ("20260101-000002-b", "offline", "Synth");
        juce::var report;
        const auto bundle = MobileLab::buildSavedComparisonBundle (reference.folder, candidate.folder,
                                                                   storage.root.getChildFile ("runs"), report);
        const auto comparison = get (report, "comparison");
        EXPECT_EQ (string (comparison, "status", {}), c.status) << c.what;
        // The default is true so that a comparison without exact_match fails here instead of
        // passing by its absence.
        EXPECT_FALSE ((bool)get (comparison, "exact_match", true)) << c.what;
        EXPECT_EQ (string (report, "status", {}), c.reportStatus) << c.what;
        EXPECT_EQ (keysOf (report), bundleKeys) << c.what;
        EXPECT_TRUE (isObject (get (report, "runs_comparison"))) << c.what;
        EXPECT_EQ (bundle.getChildFile ("null.wav").exists(), c.residual) << c.what;
        EXPECT_FALSE (bundle.getChildFile ("analysis.json").exists()) << c.what;
        EXPECT_FALSE (bundle.getChildFile ("null-analysis.svg").exists()) << c.what;
        // Written when both recordings were there, even if they did not fit each other; with one
        // missing, the outcome stands in the report alone.
        EXPECT_EQ (bundle.getChildFile ("comparison.json").existsAsFile(), c.candidateFrames > 0) << c.what;
        EXPECT_TRUE (bundle.getChildFile ("reference/output.wav").existsAsFile()) << c.what;
        EXPECT_EQ (bundle.getChildFile ("candidate").exists(), c.candidateFrames > 0) << c.what;
        if (c.candidateFrames == 0)
        {
            EXPECT_EQ (string (comparison, "reason", {}),
                       "One or both saved tests do not contain a comparable WAV recording");
        }
        EXPECT_TRUE (bundle.getChildFile ("mobile-report.json").existsAsFile()) << c.what;
    }
}

// Damaged or oversized recordings and unreadable reports fail with their message; the saved tests
// are untouched and the half-made bundle is never listed.
TEST (CompareBundle, BadRecordingsFailAndLoseNothing)
{
    struct Case
    {
        const char* what;
        std::function<void (const SavedRun&)> damage; // applied to the candidate
        juce::String error;                           // a trailing '*' means "starts with"
    };
    // The cases fail at different points: decoding the audio, checking its length and reading the
    // report. 32000001 frames is one more than the longest recording accepted. The JSON message
    // goes on with a part that this test does not pin down, hence the star.
    const std::vector<Case> cases = {
        {"not a WAV", [] (const SavedRun& run) { run.file ("output.wav").replaceWithText ("not audio at all"); },
         "Cannot decode saved WAV recordings for comparison"},
        {"one frame over the limit",
         [] (const SavedRun& run) { writeLongWavHeader (run.file ("output.wav"), 32000001); },
         "Saved audio exceeds bounded comparison limit"},
        {"damaged report", [] (const SavedRun& run) { run.file ("mobile-report.json").replaceWithText ("{oops"); },
         "Invalid JSON: *"},
    };
    for (const auto& c : cases)
    {
        SavedStorage storage;
        const auto reference = runWithAudio (storage, "20260101-000001-a", "Synth", tone (2400, 48000.0), 48000.0);
        const auto candidate = runWithAudio (storage, "20260101-000002-b", "Synth", tone (2400, 48000.0), 48000.0);
        c.damage (candidate);
        // Read after the damage, so the later check shows that a failed comparison leaves even a
        // broken recording as it found it.
        const auto before = contentsOf (candidate.file ("output.wav"));
        const auto runs = storage.root.getChildFile ("runs");
        const auto error = bundleError (reference, candidate, runs);
        if (c.error.endsWith ("*"))
            EXPECT_TRUE (error.startsWith (c.error.dropLastCharacters (1))) << c.what << ": " << error;
        else
            EXPECT_EQ (error, c.error) << c.what;
        EXPECT_EQ (contentsOf (candidate.file ("output.wav")), before) << c.what;
        EXPECT_TRUE (reference.file ("output.wav").existsAsFile()) << c.what;
        // A leftover folder is tolerated, as is none at all. What must not be there is
        // mobile-report.json, since a folder with it could pass for a finished test.
        for (const auto& bundle : bundlesIn (runs))
            EXPECT_FALSE (bundle.getChildFile ("mobile-report.json").exists()) << c.what;

        // Through the button the message gets its prefix, the active test stays and nothing is listed.
        HeldMainComponent held;
        held.run (
            [&] (MobileLab& lab)
            {
                // The lists were built before the damage happened.
                lab.runFolder = reference.folder;
                // The order has to match the boxes filled below: id 1 stands for index 0, the
                // reference, and id 2 for index 1, the damaged candidate.
                lab.compareFolders = {reference.folder.getFullPathName(), candidate.folder.getFullPathName()};
                for (auto* box : {&lab.compareReferenceBox, &lab.compareCandidateBox})
                {
                    box->clear (juce::dontSendNotification);
                    box->addItem ("reference", 1);
                    box->addItem ("candidate", 2);
                }
                lab.compareReferenceBox.setSelectedId (1, juce::dontSendNotification);
                lab.compareCandidateBox.setSelectedId (2, juce::dontSendNotification);
                lab.compareSavedTests();
                EXPECT_EQ (lab.runState, MobileLab::RunState::Saving) << c.what;
            });
        ASSERT_TRUE (waitForIdle (held));
        held.run (
            [&] (MobileLab& lab)
            {
                const auto status = lab.statusLabel.getText();
                if (c.error.endsWith ("*"))
                    EXPECT_TRUE (status.startsWith ("Compare failed: " + c.error.dropLastCharacters (1))) << status;
                else
                    EXPECT_EQ (status, "Compare failed: " + c.error) << c.what;
                EXPECT_EQ (lab.runFolder, reference.folder) << c.what;
                // Rescans the disk, so a bundle folder that the failed job left behind would show
                // up here if it counted as a saved test.
                lab.refreshHistory();
                for (const auto& listed : lab.savedTestFolders)
                    EXPECT_FALSE (listed.contains ("-Compare-")) << c.what;
            });
    }
}

// The recording a comparison takes from each kind of saved test.
TEST (CompareBundle, PrimaryRecordingOfEachMode)
{
    SavedStorage storage;
    auto nullTest = storage.makeRun ("20260101-000001-null", "compare", "Synth");
    // With no recording yet the result is an empty File, not an error. The files are then added
    // from least to most preferred, output.wav, online/output.wav and offline/output.wav, so each
    // answer shows the new file beating those already there.
    EXPECT_EQ (MobileLab::primaryRunAudioFile (nullTest.folder, nullTest.report), juce::File());
    nullTest.writeAudio ("output.wav", tone (10, 48000.0), 48000.0);
    EXPECT_EQ (MobileLab::primaryRunAudioFile (nullTest.folder, nullTest.report), nullTest.file ("output.wav"));
    nullTest.writeAudio ("online/output.wav", tone (10, 48000.0), 48000.0);
    EXPECT_EQ (MobileLab::primaryRunAudioFile (nullTest.folder, nullTest.report), nullTest.file ("online/output.wav"));
    nullTest.writeAudio ("offline/output.wav", tone (10, 48000.0), 48000.0);
    EXPECT_EQ (MobileLab::primaryRunAudioFile (nullTest.folder, nullTest.report), nullTest.file ("offline/output.wav"));

    auto live = storage.makeRun ("20260101-000002-live", "live", "Synth");
    live.writeAudio ("offline/output.wav", tone (10, 48000.0), 48000.0);
    // For a live test the recording under offline/ is passed over, and the answer stays empty
    // until output.wav exists.
    EXPECT_EQ (MobileLab::primaryRunAudioFile (live.folder, live.report), juce::File());
    live.writeAudio ("output.wav", tone (10, 48000.0), 48000.0);
    EXPECT_EQ (MobileLab::primaryRunAudioFile (live.folder, live.report), live.file ("output.wav"));
}

// Closing the window while the worker runs: the destructor joins it and the completion is dropped.
TEST (CompareBundle, ClosingWhileComparing)
{
    SavedStorage storage;
    // Four seconds each, 192000 frames, so that the worker probably still has work left when the
    // window closes.
    runWithAudio (storage, "20260101-000001-a", "Synth", tone (48000 * 4, 48000.0), 48000.0);
    runWithAudio (storage, "20260101-000002-b", "Synth", tone (48000 * 4, 48000.0, 0.2f), 48000.0);
    {
        HeldMainComponent held;
        startComparingListedTests (held);
    }
    pumpMessages (200); // the dropped completion is delivered to nobody
    const auto bundles = bundlesIn (storage.root.getChildFile ("runs"));
    // The destructor waits for the job instead of abandoning it, so the bundle on disk is
    // complete, down to the report, although nobody was shown the result.
    ASSERT_EQ (bundles.size(), 1);
    EXPECT_TRUE (bundles[0].getChildFile ("mobile-report.json").existsAsFile());
}
// A comparison that fails with no text, or with something that is not a std::exception, still says
// that it failed and names what failed; the window goes on.
TEST (CompareBundle, FailureWithoutTextIsNamed)
{
    const std::vector<std::pair<const char*, std::function<void()>>> faults{
        {"empty std::runtime_error", [] { throw std::runtime_error (""); }},
        {"not a std::exception", [] { throw 42; }},
    };
    for (const auto& [what, fault] : faults)
    {
        SCOPED_TRACE (what);
        SavedStorage storage;
        runWithAudio (storage, "20260101-000001-a", "Synth", tone (2400, 48000.0), 48000.0);
        runWithAudio (storage, "20260101-000002-b", "Synth", tone (2400, 48000.0), 48000.0);
        // C++17 does not let a lambda capture a structured binding by name, so fault is copied
        // into a capture of its own.
        WorkerSlot::faultForTests = [fault = fault] (const juce::String& failure)
        {
            if (failure == "Comparing saved tests failed")
                fault();
        };
        HeldMainComponent held;
        startComparingListedTests (held);
        // The result is kept and the hook cleared before the assert. A failed ASSERT returns from
        // the test at once and would leave the static hook armed for the tests that run after it.
        const bool idle = waitForIdle (held);
        WorkerSlot::faultForTests = nullptr;
        ASSERT_TRUE (idle);
        held.run (
            [&] (MobileLab& lab)
            {
                // The part after the prefix is the job's failure text, standing in for the one the
                // exception lacks.
                EXPECT_EQ (lab.statusLabel.getText(), "Compare failed: Comparing saved tests failed");
                EXPECT_TRUE (lab.compareButton.isEnabled());
            });
        // The fault strikes before the comparison has made its folder, so nothing is left behind.
        EXPECT_TRUE (bundlesIn (storage.root.getChildFile ("runs")).isEmpty());
    }
}
} // namespace lab::test
