/*
 * Hands work to the JUCE message thread as a posted job and blocks the caller until it has run,
 * carrying any exception back.
 */
#include "tests/support/MessageThread.h"

#include <juce_events/juce_events.h>

#include <exception>

namespace lab::test
{
void onMessageThread (const std::function<void()>& work)
{
    auto* mm = juce::MessageManager::getInstance();
    // Posting and then waiting here would block the very thread that has to run the job.
    if (mm->isThisTheMessageThread())
    {
        work();
        return;
    }

    struct Job final : juce::CallbackMessage
    {
        const std::function<void()>* work = nullptr;
        std::exception_ptr error;
        juce::WaitableEvent finished;
        void messageCallback() override
        {
            try
            {
                (*work)();
            }
            catch (...)
            {
                error = std::current_exception();
            }
            finished.signal();
        }
    };

    // This reference keeps the job alive after delivery, so error can still be read.
    juce::ReferenceCountedObjectPtr<Job> job (new Job());
    job->work = &work;
    job->post();
    job->finished.wait();
    if (job->error)
        std::rethrow_exception (job->error);
}

void pumpMessages (int milliseconds)
{
    juce::Thread::sleep (milliseconds);
    onMessageThread ([] {});
}
} // namespace lab::test
