/*
 * Writes a finished pass to disk on the worker thread and carries the results back to the message
 * thread. startSaveJob puts the job and an empty outcome into shared ownership and splits the work
 * into three closures: evidence, telemetry and completion. The evidence step writes the result
 * first, then the analysis, and for an offline pass of a comparison run it also subtracts the pass
 * from the stored online recording. Failures travel as exceptions until WorkerSlot turns them into
 * the error text given to passSaved.
 */
#include "run/SaveJob.h"

#include "analysis/AnalysisSheet.h"
#include "analysis/CaptureAnalysis.h"
#include "analysis/CaptureComparison.h"
#include "analysis/CaptureReading.h"
#include "analysis/TimingEvidence.h"
#include "engine/Engine.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "engine/MidiTimeline.h"
#include "engine/RecordingFile.h"
#include "run/ResultStub.h"
#include "run/WorkerSlot.h"
#include "telemetry/FinishCapturedTelemetry.h"
#include "telemetry/Scope.h"

namespace lab
{
namespace
{
// The null test: the stored online capture minus this offline pass.
juce::var compareWithOnline (const SaveJob& job, const juce::AudioBuffer<float>& offline)
{
    auto& engine = *job.engine;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = openRecordingFile (formats, job.runFolder.getChildFile ("online").getChildFile ("output.wav"));
    // Checked before any sample is read, so the length of the file cannot size the buffer beyond
    // maxCaptureFrames.
    require (reader != nullptr && reader->numChannels == 2 && reader->lengthInSamples < maxCaptureFrames + 1,
             "Cannot load bounded online capture for comparison");
    // Subtracting sample by sample needs equal rates. 48000.05 against 48000 passes, 44100 against
    // 48000 throws.
    require (std::abs (reader->sampleRate - engine.sampleRate) < 0.1, "Comparison sample rates differ");
    juce::AudioBuffer<float> online;
    require (mobile_analysis::readWholeRecording (*reader, online), "Cannot read online capture");
    reader.reset();

    juce::AudioBuffer<float> residual;
    auto comparison = compareCaptures (online, offline, engine.sampleRate, residual);
    // The online samples are not needed once the residual exists, so their memory is freed before
    // the files are written.
    online.setSize (0, 0);
    // An empty residual gives no audio file and no drawing, but comparison.json is still written.
    if (residual.getNumSamples() > 0)
    {
        Engine::writeFloatWav (job.runFolder.getChildFile ("null.wav"), residual, residual.getNumSamples(),
                               engine.sampleRate);
        const auto timeline =
            midi::loadTimeline (job.runFolder.getChildFile ("online").getChildFile ("midi-timeline.json"));
        writeMobileAnalysisSVG (job.runFolder.getChildFile ("null-analysis.svg"), residual, engine.sampleRate,
                                &timeline, nullptr);
    }
    writeJson (job.runFolder.getChildFile ("comparison.json"), comparison);
    return comparison;
}

// Steps 2 and 3 of the worker: the evidence of the pass. Throws on the first failure.
void writeEvidence (const SaveJob& job, SaveOutcome& outcome)
{
    auto& engine = *job.engine;
    auto& result = outcome.result;
    telemetry::Scope span (engine.trace, "save_and_analysis_worker", job.taskId);
    // With nothing captured, finish is not called, so the manifest is written as replay.json here.
    if (job.frames < 1)
    {
        result = stoppedResultStub (engine.live, engine.sampleRate, engine.blockSize);
        writeJson (job.passFolder.getChildFile ("replay.json"), engine.manifest);
    }
    else
        result = engine.finish (nullptr, false, job.warm);
    // The puts below need an object to add to, whatever the branch above returned.
    if (!isObject (result))
        result = makeObject();

    put (result, "device_context", job.deviceFacts);
    put (result, "timing_reference", captureTimingEvidence (result, job.deviceFacts));
    put (result, "instance_lifecycle", get (engine.manifest, "instance_lifecycle"));
    auto timing = get (result, "timing");
    if (!isObject (timing))
        timing = makeObject();
    put (timing, "device_xruns", get (job.deviceFacts, "device_xruns"));
    put (result, "timing", timing);
    // Written ahead of the analysis, so a failure in a later step still leaves the result on disk.
    writeJson (job.passFolder.getChildFile ("result.json"), result);

    // A non-owning view of the master's first two channels: a long capture is not copied.
    const bool captured = engine.capture.getNumChannels() >= 2;
    // The frame count is held to what the buffer contains: 5000 frames against a capture of 4800
    // samples gives 4800. With fewer than two channels the view is empty.
    const int frames = captured ? juce::jlimit (0, engine.capture.getNumSamples(), job.frames) : 0;
    juce::AudioBuffer<float> view = captured
                                        ? juce::AudioBuffer<float> (engine.capture.getArrayOfWritePointers(), 2, frames)
                                        : juce::AudioBuffer<float> (2, 0);
    // Runs for an empty view too, so analysis.json is written for a pass without frames; only the
    // drawing needs samples.
    outcome.analysis = analyseCapture (view, engine.sampleRate);
    writeJson (job.passFolder.getChildFile ("analysis.json"), outcome.analysis);
    if (frames > 0)
        writeMobileAnalysisSVG (job.passFolder.getChildFile ("analysis.svg"), view, engine.sampleRate, nullptr,
                                &outcome.analysis);

    // Frees these buffers before the comparison loads a whole recording. engine.capture must stay,
    // because view points into its memory.
    engine.dryCapture.setSize (0, 0);
    engine.inputBlock.setSize (0, 0);
    engine.mixBlock.setSize (0, 0);

    // The null test needs an offline pass that was not asked to stop.
    if (job.compare && !engine.live && !engine.stopRequested.load())
        outcome.comparison = compareWithOnline (job, view);
}
} // namespace

// Message thread only, since the owner is looked up through its SafePointer. Throws if the owner
// is already gone.
void startSaveJob (SaveJob job)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* owner = job.owner.getComponent();
    require (owner != nullptr, "Saving the run failed");
    // Read before the job is moved into shared ownership on the next line.
    const auto generation = job.generation;
    // The closures are stored as copyable functions and must all see the same job and outcome,
    // hence shared pointers instead of captured copies.
    auto shared = std::make_shared<SaveJob> (std::move (job));
    auto outcome = std::make_shared<SaveOutcome>();
    outcome->generation = generation;
    WorkerSlot::Job work;
    work.failure = "Saving the run failed";
    work.work = [shared, outcome] { writeEvidence (*shared, *outcome); };
    // The telemetry is finished whatever the evidence step did; its own failure counts only when the
    // evidence step succeeded.
    work.after = [shared, outcome] (juce::String& error)
    {
        // error arrives holding the evidence step's failure, if any, and is passed by reference,
        // so the outcome copies it only after this call.
        finishCapturedTelemetry (shared->engine, outcome->result, error);
        outcome->error = error;
        outcome->complete = true;
    };
    work.done = [outcome] (MobileLab& self, const juce::String& error)
    { self.passSaved (outcome->result, outcome->analysis, outcome->comparison, error); };
    // If this throws, pendingSave is left as it was. The completion is posted to the message
    // thread, which is busy here, so it cannot run before the assignment below.
    WorkerSlot::start (*owner, generation, std::move (work));
    owner->pendingSave = outcome;
}
} // namespace lab
