// Jobs on the worker slot that fail without a usable text, or with something that is not a
// std::exception: each ends as the run's failure with a message naming the job, and the program goes on.
#include "RunTestSupport.h"

#include "run/WorkerSlot.h"

#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using lab::MobileLab;
using lab::WorkerSlot;
using namespace lab::test;

// Makes the named job fail with `fault` for the life of the object.
struct InjectedFault
{
    // Fills a static hook shared by the whole program, so two of these objects alive at once would
    // overwrite each other and the first to be destroyed would switch off both.
    InjectedFault (juce::String job, std::function<void()> fault)
    {
        // Job and fault are copied into the hook, which therefore holds no reference to this
        // object. The match is on the exact failure text; a job with another text runs on
        // unharmed.
        WorkerSlot::faultForTests = [job, fault] (const juce::String& failure)
        {
            if (failure == job)
                fault();
        };
    }
    ~InjectedFault() { WorkerSlot::faultForTests = nullptr; }
};

struct Fault
{
    const char* name;
    std::function<void()> fault;
};

// Three ways an exception can carry no usable text: what() is empty, what() is just spaces, or a
// handler for std::exception does not see it because an int was thrown.
const std::vector<Fault> faults{
    {"empty std::runtime_error", [] { throw std::runtime_error (""); }},
    {"blank std::runtime_error", [] { throw std::runtime_error ("  "); }},
    {"a value that is not a std::exception", [] { throw 42; }},
};

void startShortRun (HeldMainComponent& held)
{
    held.run (
        [] (MobileLab& lab)
        {
            // Synchronous notification runs the slider listeners before setValue returns, so
            // whatever they update is in place before the run starts.
            lab.durationSlider.setValue (0.5, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
            lab.onRunClicked();
        });
}

void expectFailedRun (HeldMainComponent& held, const TemporaryStorage& storage, const juce::String& message)
{
    held.run (
        [&] (MobileLab& lab)
        {
            EXPECT_EQ (lab.statusLabel.getText(), message);
            EXPECT_EQ (lab.engine, nullptr);
            const auto folders = storage.runFolders();
            ASSERT_EQ (folders.size(), 1);
            EXPECT_FALSE (folders[0].getChildFile ("mobile-report.json").exists());
            const auto failure = lab::readJson (folders[0].getChildFile ("failure.json"));
            EXPECT_EQ (lab::string (failure, "error", {}), message);
            EXPECT_EQ (lab::string (failure, "status", {}), "harness_error");
        });
}

TEST (WorkerJob, SaveWorkerFailureWithoutTextIsNamed)
{
    for (const auto& f : faults)
    {
        SCOPED_TRACE (f.name);
        TemporaryStorage storage;
        HeldMainComponent held;
        // Declared after the window and so destroyed before it, in each pass of the loop. The text
        // has to match the job's own failure text, which is also the message expected when the
        // exception has none to offer.
        InjectedFault injected ("Saving the run failed", f.fault);
        startShortRun (held);
        ASSERT_TRUE (waitForIdle (held));
        expectFailedRun (held, storage, "Saving the run failed");
    }
}

TEST (WorkerJob, SaveWorkerWriteErrorLeavesFailureJsonAndNoReport)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    // A folder where analysis.json belongs: the worker's own write fails with its real message.
    InjectedFault injected ("Saving the run failed",
                            [&] { storage.runFolders()[0].getChildFile ("analysis.json").createDirectory(); });
    // The hook above returns without throwing, so the job carries on into its real write. It looks
    // up the run folder when it fires, because no run has been started while the hook is being set
    // up.
    startShortRun (held);
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto message = lab.statusLabel.getText();
            EXPECT_TRUE (message.isNotEmpty());
            EXPECT_NE (message, "Saving the run failed");
            const auto folder = storage.runFolders()[0];
            EXPECT_EQ (lab::string (lab::readJson (folder.getChildFile ("failure.json")), "error", {}), message);
            EXPECT_FALSE (folder.getChildFile ("mobile-report.json").exists());
            // What was written before the failure stays.
            EXPECT_TRUE (folder.getChildFile ("output.wav").existsAsFile());
            EXPECT_TRUE (folder.getChildFile ("result.json").existsAsFile());
        });
}

TEST (WorkerJob, StopFinisherFailureWithoutTextIsNamed)
{
    for (const auto& f : faults)
    {
        SCOPED_TRACE (f.name);
        TemporaryStorage storage;
        HeldMainComponent held;
        InjectedFault injected ("Finishing the stopped run failed", f.fault);
        held.run (
            [] (MobileLab& lab)
            {
                // Run and stop share one callback, and the state check between them proves that
                // the stop meets a run that is still loading.
                lab.onRunClicked();
                ASSERT_EQ (lab.runState, MobileLab::RunState::Loading);
                lab.stopRun ("Stopped by the user", false);
            });
        ASSERT_TRUE (waitForIdle (held));
        expectFailedRun (held, storage, "Finishing the stopped run failed");
    }
}

TEST (WorkerJob, TraceExportFailureWithoutTextIsNamed)
{
    for (const auto& f : faults)
    {
        SCOPED_TRACE (f.name);
        TemporaryStorage storage;
        HeldMainComponent held;
        InjectedFault injected ("Exporting the trace failed", f.fault);
        held.run (
            [] (MobileLab& lab)
            {
                auto manifest = lab.makeManifest();
                lab::put (manifest, "duration", 400.0);
                lab.requestRun (manifest, false);
            });
        ASSERT_TRUE (waitForIdle (held));
        held.run (
            [&] (MobileLab& lab)
            {
                const juce::String message ("Duration must be 0-300 s and tail 0-30 s");
                // The duration of 400 s is refused first, and the export of the trace fails on top
                // of that. The label shows both in that order; failure.json keeps the refusal
                // alone, so the second failure does not hide the cause.
                EXPECT_EQ (lab.statusLabel.getText(), message + " / trace export: Exporting the trace failed");
                const auto failure = lab::readJson (storage.runFolders()[0].getChildFile ("failure.json"));
                EXPECT_EQ (lab::string (failure, "error", {}), message);
            });
    }
}

TEST (WorkerJob, AttemptNamesEveryFailure)
{
    struct Case
    {
        const char* name;
        // Null in one case: calling an empty std::function would throw std::bad_function_call, so
        // the empty result expected there shows that it is not called.
        std::function<void()> work;
        juce::String expected;
    };
    // The result is the error text, empty on success. A thrown string literal is a const char*
    // without a what(), so its text is lost and the job's name is used.
    const std::vector<Case> cases{
        {"success", [] {}, ""},
        {"text", [] { throw std::runtime_error ("Cannot write"); }, "Cannot write"},
        {"empty text", [] { throw std::runtime_error (""); }, "Job failed"},
        {"not a std::exception", [] { throw "text"; }, "Job failed"},
        {"no work", nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (WorkerSlot::attempt ("Job failed", c.work), c.expected) << c.name;
}

TEST (WorkerJob, JobRunsLoweredAndOnlyIntoAnEmptySlot)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    std::atomic<int> niceness{-100};
    std::atomic<bool> release{false};
    juce::String posted = "not posted";
    held.run (
        [&] (MobileLab& lab)
        {
            WorkerSlot::Job job;
            job.failure = "Test job failed";
            job.work = [&]
            {
                // Linux keeps nice values per thread, so the kernel's thread id is passed; the
                // process id would report the main thread.
                niceness = getpriority (PRIO_PROCESS, static_cast<id_t> (syscall (SYS_gettid)));
                while (!release.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                throw 7;
            };
            // posted has no lock: the test counts on done being run by the message pump and not by
            // the worker.
            job.done = [&] (MobileLab&, const juce::String& error) { posted = error; };
            WorkerSlot::start (lab, lab.runGeneration, std::move (job));

            // A second job is refused while the first runs; the running one is untouched.
            WorkerSlot::Job second;
            second.failure = "Second job failed";
            EXPECT_THROW (WorkerSlot::start (lab, std::nullopt, std::move (second)), std::runtime_error);
            EXPECT_TRUE (lab.worker.joinable());
        });
    release = true;
    for (int waited = 0; waited < 5000 && posted == "not posted"; waited += 10)
        pumpMessages (10);
    EXPECT_EQ (posted, "Test job failed");
    EXPECT_EQ (niceness.load(), 10);
    held.run ([] (MobileLab& lab) { EXPECT_FALSE (lab.worker.joinable()); }); // joined before done ran
}

TEST (WorkerJob, ResultOfAnOldGenerationIsDropped)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    std::atomic<bool> finished{false};
    bool applied = false;
    held.run (
        [&] (MobileLab& lab)
        {
            WorkerSlot::Job job;
            job.failure = "Test job failed";
            job.work = [&] { finished = true; };
            job.done = [&] (MobileLab&, const juce::String&) { applied = true; };
            WorkerSlot::start (lab, lab.runGeneration, std::move (job));
            // The job was started under the old number, so its completion no longer matches when
            // it arrives and done is not called.
            ++lab.runGeneration;
        });
    while (!finished.load())
        pumpMessages (5);
    // finished is set inside the work, before the completion can be delivered; the extra pumping
    // gives a stale completion time to arrive and be noticed.
    pumpMessages (200);
    EXPECT_FALSE (applied);
    held.run (
        [] (MobileLab& lab)
        {
            // A dropped completion may leave the thread unjoined, and its work refers to locals of
            // this test.
            if (lab.worker.joinable())
                lab.worker.join();
        });
}
} // namespace
