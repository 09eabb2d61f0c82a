/*
 * Runs one background job at a time on the owner's thread and brings its outcome back to the
 * message thread. The work and the optional after step run on the worker, each wrapped so that an
 * exception becomes text. The completion is then posted, joins the thread and calls done only if
 * the owner still exists and the generation still matches.
 */
#include "run/WorkerSlot.h"

#include "app/MobileLab.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "telemetry/Performance.h"

#include <exception>
#include <thread>

namespace lab
{
// When set, it runs ahead of the work inside the same attempt, so an exception from it counts as a
// failure of the job.
std::function<void (const juce::String&)> WorkerSlot::faultForTests;

// Returns an empty string on success, which callers read as no error.
juce::String WorkerSlot::attempt (const juce::String& failure, const std::function<void()>& work) noexcept
{
    try
    {
        if (work)
            work();
        return {};
    }
    catch (...)
    {
        return caughtText (failure);
    }
}

void WorkerSlot::start (MobileLab& owner, std::optional<std::uint64_t> generation, Job job)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Assigning over a running thread would end the program.
    require (!owner.worker.joinable(), "The worker is still busy");
    jassert (job.failure.isNotEmpty());
    juce::Component::SafePointer<MobileLab> weak (&owner);
    // Copied on the message thread, so the worker does not read the static while it may be
    // changed.
    auto fault = faultForTests;
    owner.worker = std::thread (
        [weak, generation, fault, job = std::move (job)]() mutable
        {
            (void)performance::setUtilityQualityOfService();
            auto error = attempt (job.failure,
                                  [&]
                                  {
                                      if (fault)
                                          fault (job.failure);
                                      if (job.work)
                                          job.work();
                                  });
            // Runs even when the work failed, and can read or change error. Its own exception is
            // kept only if error is still empty.
            if (job.after)
            {
                const auto late = attempt (job.failure, [&] { job.after (error); });
                if (error.isEmpty())
                    error = late;
            }
            // Releases what these closures captured here on the worker, before the completion is
            // posted.
            job.work = nullptr;
            job.after = nullptr;
            juce::MessageManager::callAsync (
                [weak, generation, done = std::move (job.done), error, thread = std::this_thread::get_id()]
                {
                    auto* self = weak.getComponent();
                    if (self == nullptr)
                        return;
                    // Only this job's own thread is joined (a caller may have joined it and started
                    // another), and it is joined even when the result is dropped, so the slot is free.
                    if (self->worker.joinable() && self->worker.get_id() == thread)
                        self->worker.join();
                    // A job started under generation 4 is dropped once the owner is at 5. Without
                    // a generation the result is delivered whatever the owner's count.
                    if (generation.has_value() && self->runGeneration != *generation)
                        return;
                    if (done)
                        done (*self, error);
                });
        });
}
} // namespace lab
