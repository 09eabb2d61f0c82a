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
#include "telemetry/FinishCapturedTelemetry.h"
#include "telemetry/Performance.h"
#include "telemetry/Scope.h"

namespace lab
{
namespace
{
juce::var resultStub (const Engine& engine)
{
    auto stub = makeObject();
    put (stub, "schema_version", 1);
    put (stub, "mode", engine.live ? "live" : "offline");
    put (stub, "sample_rate", engine.sampleRate);
    put (stub, "block_size", engine.blockSize);
    put (stub, "frames", 0);
    put (stub, "stopped", true);
    return stub;
}

// The null test: the stored online capture minus this offline pass.
juce::var compareWithOnline (const SaveJob& job, const juce::AudioBuffer<float>& offline)
{
    auto& engine = *job.engine;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = openRecordingFile (formats, job.runFolder.getChildFile ("online").getChildFile ("output.wav"));
    require (reader != nullptr && reader->numChannels == 2 && reader->lengthInSamples < maxCaptureFrames + 1,
             "Cannot load bounded online capture for comparison");
    require (std::abs (reader->sampleRate - engine.sampleRate) < 0.1, "Comparison sample rates differ");
    juce::AudioBuffer<float> online;
    require (mobile_analysis::readWholeRecording (*reader, online), "Cannot read online capture");
    reader.reset();

    juce::AudioBuffer<float> residual;
    auto comparison = compareCaptures (online, offline, engine.sampleRate, residual);
    online.setSize (0, 0);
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

void post (const SaveJob& job, juce::var result, juce::var analysis, juce::var comparison, juce::String error)
{
    auto owner = job.owner;
    const auto generation = job.generation;
    juce::MessageManager::callAsync (
        [owner, generation, result, analysis, comparison, error]
        {
            auto* self = owner.getComponent();
            if (self != nullptr && self->runGeneration == generation)
                self->passSaved (result, analysis, comparison, error);
        });
}
} // namespace

void runSaveJob (SaveJob job)
{
    (void)performance::setUtilityQualityOfService();
    auto& engine = *job.engine;
    juce::var result, analysis, comparison;
    juce::String error;
    {
        telemetry::Scope span (engine.trace, "save_and_analysis_worker", job.taskId);
        try
        {
            if (job.frames < 1)
            {
                result = resultStub (engine);
                writeJson (job.passFolder.getChildFile ("replay.json"), engine.manifest);
            }
            else
                result = engine.finish (nullptr, false, job.warm);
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
            writeJson (job.passFolder.getChildFile ("result.json"), result);

            // A non-owning view of the master's first two channels: a long capture is not copied.
            const bool captured = engine.capture.getNumChannels() >= 2;
            const int frames = captured ? juce::jlimit (0, engine.capture.getNumSamples(), job.frames) : 0;
            juce::AudioBuffer<float> view =
                captured ? juce::AudioBuffer<float> (engine.capture.getArrayOfWritePointers(), 2, frames)
                         : juce::AudioBuffer<float> (2, 0);
            analysis = analyseCapture (view, engine.sampleRate);
            writeJson (job.passFolder.getChildFile ("analysis.json"), analysis);
            if (frames > 0)
                writeMobileAnalysisSVG (job.passFolder.getChildFile ("analysis.svg"), view, engine.sampleRate, nullptr,
                                        &analysis);

            engine.dryCapture.setSize (0, 0);
            engine.inputBlock.setSize (0, 0);
            engine.mixBlock.setSize (0, 0);

            if (job.compare && !engine.live && !engine.stopRequested.load())
                comparison = compareWithOnline (job, view);
        }
        catch (const std::exception& e)
        {
            error = juce::String::fromUTF8 (e.what());
        }
    }
    finishCapturedTelemetry (job.engine, result, error);
    post (job, result, analysis, comparison, error);
}
} // namespace lab
