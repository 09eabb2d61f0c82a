// The one way a job runs on MobileLab's worker slot (the save-and-analysis worker, the stop finisher,
// the failure trace export, the comparison bundle and the evidence ZIP): the job starts only into an
// empty slot, runs at the lowered worker priority, never lets anything escape its thread, always names
// its failure with a non-empty text, and posts its outcome back to the message thread guarded by the
// component's weak reference (and the run generation when the job has one).
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace lab
{
class MobileLab;

class WorkerSlot final
{
public:
    struct Job
    {
        juce::String failure;                      // the plain message of a failure that carries no text
        std::function<void()> work;                // worker thread; may throw anything
        std::function<void (juce::String&)> after; // worker thread, after work with its error text; optional
        std::function<void (MobileLab&, const juce::String&)> done; // message thread: owner and error ("" if none)
    };

    // Message thread. Starts the job on owner's slot. done runs, with the slot joined, only while owner
    // exists and, when a generation is given, its runGeneration still equals it. Throws
    // std::runtime_error when the slot is busy and std::system_error when no thread can start.
    static void start (MobileLab& owner, std::optional<std::uint64_t> generation, Job job);

    // Any thread. Runs work; returns "" when it ended normally, else its text, or failure when the
    // exception carries no text or is not a std::exception.
    static juce::String attempt (const juce::String& failure, const std::function<void()>& work) noexcept;

    // Test seam: when set, a job calls it with its failure text on its worker thread before work; what
    // it throws is that job's failure. start copies it on the message thread; set it before the job starts.
    static std::function<void (const juce::String& failure)> faultForTests;

    WorkerSlot() = delete;
};
} // namespace lab
