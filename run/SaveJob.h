// The save-and-analysis job of a finished pass: what the controller's save step hands to the worker
// slot, and the job that writes the pass's evidence and posts the outcome back to MobileLab::passSaved.
// The job is built on the message thread and then owned by the worker thread.
#pragma once

#include "app/MobileLab.h"

#include <cstdint>
#include <memory>

namespace lab
{
class Engine;

struct SaveJob
{
    std::shared_ptr<Engine> engine;                // the pass's engine, shared until passSaved drops it
    juce::File passFolder, runFolder;              // where the pass's and the run's files go
    juce::var deviceFacts;                         // deep copy of device.json plus "device_xruns"
    bool compare = false;                          // the run is an online-versus-offline null test
    juce::Component::SafePointer<MobileLab> owner; // checked on the message thread only
    std::uint64_t generation = 0;                  // runGeneration at the save step
    std::uint64_t taskId = 0;                      // queued "save_and_analysis_worker" task, 0 without a trace
    int frames = 0;                                // samples the pass captured
    bool warm = false;                             // the pass keeps its instances
};

// What the worker hands to passSaved. The worker fills it; complete is set last, on the worker, and
// read on the message thread only after the worker slot was joined.
struct SaveOutcome
{
    juce::var result, analysis, comparison; // void until written
    juce::String error;                     // the job's failure text, "" when it saved the pass
    std::uint64_t generation = 0;           // the run generation of the job
    bool complete = false;                  // the job has ended and error is final
};

// Message thread: starts the job on the owner's worker slot (see WorkerSlot). Nothing thrown on the
// worker escapes it: every failure becomes the posted error text, "Saving the run failed" when it has
// none. The owner keeps the outcome as pendingSave until passSaved takes it. Throws when the slot is
// busy or no thread can start.
void startSaveJob (SaveJob job);
} // namespace lab
