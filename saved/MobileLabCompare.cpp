// MobileLab: comparing two saved tests into a comparison bundle, a new folder in "runs" with copies of
// both recordings, their null residual, its analysis and a report of mode "compare_runs". The bundle is
// built on the worker slot; the button handler and the completion run on the message thread.
#include "analysis/AnalysisSheet.h"
#include "analysis/CaptureAnalysis.h"
#include "analysis/CaptureComparison.h"
#include "analysis/CaptureReading.h"
#include "analysis/SavedRunComparison.h"
#include "app/MobileLab.h"
#include "engine/Engine.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "engine/MidiTimeline.h"
#include "engine/PluginTargets.h"
#include "engine/RecordingFile.h"
#include "engine/RegularFileCopy.h"
#include "engine/StorageTree.h"
#include "run/WorkerSlot.h"
#include "saved/PathSlug.h"
#include "saved/StorageRoot.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace lab
{
namespace
{
// A file of a saved test, used only as a regular file inside its run folder (never through a link,
// which could name a private file elsewhere, and never a FIFO, whose reading waits for ever).
bool isSavedFile (const juce::File& file, const juce::File& folder)
{
    // The size limit is the largest possible value, so a file is refused here only for its kind or
    // its place, never for its length.
    return StorageTree::isRegularFileInside (file, folder, std::numeric_limits<std::int64_t>::max());
}

// Copies a recording of the saved test in folder (and the MIDI timeline beside it) into destination;
// nothing without a recording. Each copy holds the regular file itself, whole, or is not made.
void copyRunAudio (const juce::File& recording, const juce::File& folder, const juce::File& destination)
{
    // This comes before the folder is made, so a side without a recording leaves no empty
    // "reference" or "candidate" folder in the bundle.
    if (!isSavedFile (recording, folder))
        return;
    require (destination.createDirectory().wasOk() && destination.isDirectory(), "Cannot create pass audio folder");
    (void)RegularFileCopy::copy (recording, destination.getChildFile ("output.wav"),
                                 std::numeric_limits<std::int64_t>::max());
    // The timeline is looked for beside the recording that was picked: for "offline/output.wav"
    // that is "offline/midi-timeline.json". The reference side's copy is the one loaded later for
    // the drawing of the residual.
    const auto timeline = recording.getSiblingFile ("midi-timeline.json");
    if (isSavedFile (timeline, folder))
        (void)RegularFileCopy::copy (timeline, destination.getChildFile ("midi-timeline.json"),
                                     std::numeric_limits<std::int64_t>::max());
}

// The whole recording, at least one channel wide; an empty one is not read.
juce::AudioBuffer<float> readWhole (juce::AudioFormatReader& reader, const juce::String& failure)
{
    juce::AudioBuffer<float> buffer;
    require (mobile_analysis::readWholeRecording (reader, buffer), failure);
    return buffer;
}

// Used when either side has no recording. It goes into the report only: comparison.json is not
// written for it.
juce::var unavailableComparison()
{
    auto comparison = makeObject();
    put (comparison, "status", "unavailable");
    put (comparison, "exact_match", false);
    put (comparison, "reason", "One or both saved tests do not contain a comparable WAV recording");
    return comparison;
}
} // namespace

// Picks the one recording that stands for a saved test, or an empty File when there is none.
// Callers test for that empty File before they open anything.
juce::File MobileLab::primaryRunAudioFile (const juce::File& folder, const juce::var& report)
{
    if (string (report, "mode", {}) == "compare")
    {
        // The order is the preference: a folder with "online/output.wav" and "output.wav" but no
        // "offline/output.wav" gives the online one.
        for (const auto* path : {"offline/output.wav", "online/output.wav", "output.wav"})
            if (isSavedFile (folder.getChildFile (path), folder))
                return folder.getChildFile (path);
        return {};
    }
    const auto output = folder.getChildFile ("output.wav");
    return isSavedFile (output, folder) ? output : juce::File();
}

// Runs on the worker thread with everything it needs passed in. It reads both reports, creates the
// bundle folder, copies the audio, compares the recordings and writes the report last. Any failed
// requirement leaves by exception, which the worker slot turns into the error text for the
// completion.
juce::File MobileLab::buildSavedComparisonBundle (const juce::File& reference, const juce::File& candidate,
                                                  const juce::File& runsFolder, juce::var& report)
{
    const auto savedReport = [] (const juce::File& folder)
    {
        const auto file = folder.getChildFile ("mobile-report.json");
        require (isSavedFile (file, folder), "File not found: " + file.getFullPathName());
        return readJson (file);
    };
    // Both reports are read before the bundle folder is created, so a missing or unreadable one
    // adds no bundle to "runs".
    const auto referenceReport = savedReport (reference);
    const auto candidateReport = savedReport (candidate);

    const auto referenceName = pluginDisplayNameFromReport (referenceReport, "Plug-in");
    const auto candidateName = pluginDisplayNameFromReport (candidateReport, "Plug-in");
    // Two tests of plug-in "A" give the name "A"; tests of "A" and "B" give "A vs B". The folder
    // slug follows the same choice.
    const bool sameName = referenceName == candidateName;
    const auto displayName = sameName ? referenceName : referenceName + " vs " + candidateName;
    const auto slug = sameName ? sanitizePathSlug (referenceName, 22)
                               : sanitizePathSlug (referenceName, 10) + "-vs-" + sanitizePathSlug (candidateName, 10);
    (void)storageFolder (runsFolder.getParentDirectory(), runsFolder.getFileName()); // never into a linked "runs"
    // The time comes first because the history sorts by folder name. The eight characters of the
    // UUID keep two comparisons made within the same second apart.
    const auto bundle = runsFolder.getChildFile (juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") +
                                                 "-Compare-" + slug + "-" + juce::Uuid().toString().substring (0, 8));
    require (bundle.createDirectory().wasOk() && bundle.isDirectory(), "Cannot create comparison folder");

    const auto referenceAudio = primaryRunAudioFile (reference, referenceReport);
    const auto candidateAudio = primaryRunAudioFile (candidate, candidateReport);
    copyRunAudio (referenceAudio, reference, bundle.getChildFile ("reference"));
    copyRunAudio (candidateAudio, candidate, bundle.getChildFile ("candidate"));

    // The analysis stays void unless there is a residual with samples to analyse.
    juce::var comparison, analysis;
    if (referenceAudio != juce::File() && candidateAudio != juce::File())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto referenceReader = openRecordingFile (formats, referenceAudio);
        auto candidateReader = openRecordingFile (formats, candidateAudio);
        require (referenceReader != nullptr && candidateReader != nullptr,
                 "Cannot decode saved WAV recordings for comparison");
        // Frames and samples are both bounded: a damaged header may claim any number of channels.
        const auto bounded = [] (const juce::AudioFormatReader& reader)
        {
            // Counting at least one channel keeps a header that claims zero channels from making
            // the product zero. A stereo file of 1,000 frames counts as 2,000 samples.
            const auto channels = std::max<juce::int64> (1, static_cast<juce::int64> (reader.numChannels));
            // The frame limit is tested first, so the multiplication runs only with a length
            // already within maxCaptureFrames.
            return reader.lengthInSamples <= maxCaptureFrames &&
                   reader.lengthInSamples * channels <= lab::comparison::residualSampleBudget;
        };
        // Both files must pass before either is read, since readWhole holds a whole recording in
        // memory.
        require (bounded (*referenceReader) && bounded (*candidateReader),
                 "Saved audio exceeds bounded comparison limit");

        // Kept in a local because the reader is gone by the time the residual is written and
        // analysed.
        const double referenceRate = referenceReader->sampleRate;
        juce::AudioBuffer<float> residual;
        {
            // The inner block frees both full recordings before the residual is analysed. The
            // residual is declared outside it because it must outlive them.
            const auto first = readWhole (*referenceReader, "Cannot read reference WAV");
            const auto second = readWhole (*candidateReader, "Cannot read candidate WAV");
            comparison = compareCapturesWithRates (first, referenceRate, second, candidateReader->sampleRate, residual);
        }
        // The readers can go only now: the comparison above still takes the candidate's sample
        // rate from its reader.
        referenceReader.reset();
        candidateReader.reset();

        // Without residual samples there is no null.wav, drawing or analysis.json, but
        // comparison.json is still written below.
        if (residual.getNumSamples() > 0)
        {
            Engine::writeFloatWav (bundle.getChildFile ("null.wav"), residual, residual.getNumSamples(), referenceRate);
            analysis = analyseCapture (residual, referenceRate);
            // Read from the bundle's own copy, so copyRunAudio must have run for the reference
            // before this point.
            const auto timeline = midi::loadTimeline (bundle.getChildFile ("reference/midi-timeline.json"));
            writeMobileAnalysisSVG (bundle.getChildFile ("null-analysis.svg"), residual, referenceRate, &timeline,
                                    &analysis);
            writeJson (bundle.getChildFile ("analysis.json"), analysis);
        }
        writeJson (bundle.getChildFile ("comparison.json"), comparison);
    }
    else
        comparison = unavailableComparison();

    // Works from the two reports alone, so a bundle without comparable audio still carries this
    // part.
    const auto runsComparison = compareSavedReportMetrics (referenceReport, candidateReport);

    auto manifest = makeObject();
    put (manifest, "version", 1);
    put (manifest, "mode", "compare_runs");
    put (manifest, "target", displayName);
    // The ids are the folder names of the two tests, not full paths.
    put (manifest, "reference_id", reference.getFileName());
    put (manifest, "candidate_id", candidate.getFileName());

    // The caller's report is assigned only from here on; an exception further up leaves it
    // untouched.
    report = makeObject();
    put (report, "schema_version", 1);
    put (report, "platform", "Linux desktop");
    put (report, "created_at", juce::Time::getCurrentTime().toISO8601 (true));
    put (report, "mode", "compare_runs");
    // Only the status "invalid" makes the report inconclusive; any other, "unavailable" included,
    // gives "measured".
    put (report, "status", string (comparison, "status", {}) == "invalid" ? "inconclusive" : "measured");
    put (report, "plugin_name", displayName);
    put (report, "test_name", "Compare: " + referenceName + " vs " + candidateName);
    put (report, "manifest", manifest);
    put (report, "comparison", comparison);
    put (report, "runs_comparison", runsComparison);
    // The file exists only when the residual had samples, so the report has no "analysis" entry
    // otherwise.
    if (bundle.getChildFile ("analysis.json").existsAsFile())
        put (report, "analysis", analysis);
    // Written last on purpose of order: refreshHistory lists only folders that hold this file, so
    // a bundle that failed earlier does not appear as a saved test.
    writeJson (bundle.getChildFile ("mobile-report.json"), report);
    return bundle;
}

// Takes the two choices on the message thread, hands the work to the worker slot and returns at
// once. The outcome arrives later in job.done.
void MobileLab::compareSavedTests()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int referenceId = compareReferenceBox.getSelectedId();
    const int candidateId = compareCandidateBox.getSelectedId();
    const int listed = static_cast<int> (compareFolders.size());
    // Item ids start at 1 and 0 means nothing is selected, so both ends are checked before an id
    // becomes an index.
    const bool chosen = referenceId >= 1 && referenceId <= listed && candidateId >= 1 && candidateId <= listed;
    if (!beginIdleAction (chosen, true))
        return;

    // Id 1 is index 0. The paths are copied here, so the job does not depend on compareFolders,
    // which refreshHistory rebuilds.
    const juce::File reference (compareFolders[static_cast<size_t> (referenceId - 1)]);
    const juce::File candidate (compareFolders[static_cast<size_t> (candidateId - 1)]);
    const auto runs = storage().getChildFile ("runs");

    // Every way out from here must return to Idle: job.done does it after a job that ran, the
    // catch below when none started.
    runState = RunState::Saving;
    updateEnabled();
    statusLabel.setText ("Comparing saved tests...", juce::dontSendNotification);
    // The job carries the new number. If it rises from 7 to 8, the completion applies only while
    // runGeneration is still 8; a later increase drops it.
    const auto generation = ++runGeneration;

    struct Outcome
    {
        juce::File bundle;
        juce::var report;
    };
    // Shared by both lambdas: the worker fills it and the completion reads it. No lock is needed,
    // because the slot is joined before done runs.
    auto outcome = std::make_shared<Outcome>();
    WorkerSlot::Job job;
    job.failure = "Comparing saved tests failed";
    job.work = [outcome, reference, candidate, runs]
    { outcome->bundle = buildSavedComparisonBundle (reference, candidate, runs, outcome->report); };
    job.done = [outcome] (MobileLab& self, const juce::String& error)
    {
        self.runState = RunState::Idle;
        if (error.isNotEmpty())
        {
            self.updateEnabled();
            self.statusLabel.setText ("Compare failed: " + error, juce::dontSendNotification);
            return;
        }
        // Set before refreshHistory, which selects the list item whose folder equals runFolder;
        // that is how the new bundle becomes the selected test.
        self.runFolder = outcome->bundle;
        self.activeReport = outcome->report;
        self.refreshHistory();
        self.showReport (self.activeReport, true);
        self.updateEnabled();
        self.statusLabel.setText ("Compared / " + pluginDisplayNameFromReport (outcome->report, "Plug-in"),
                                  juce::dontSendNotification);
    };
    try
    {
        WorkerSlot::start (*this, generation, std::move (job));
    }
    catch (const std::exception& e)
    {
        // The slot was busy or no thread could start, so done will never run and the state has to
        // be put back here.
        runState = RunState::Idle;
        updateEnabled();
        statusLabel.setText ("Compare failed: " + juce::String::fromUTF8 (e.what()), juce::dontSendNotification);
    }
}
} // namespace lab
