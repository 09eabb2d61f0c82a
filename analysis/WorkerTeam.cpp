#include "analysis/WorkerTeam.h"

#include <algorithm>
#include <utility>

namespace lab::mobile_analysis::detail
{

int WorkerTeam::hardwareThreads() noexcept
{
    const auto h = static_cast<int> (std::thread::hardware_concurrency());
    return h > 0 ? h : 2;
}

WorkerTeam::WorkerTeam (int requested, bool enabled)
{
    size = enabled ? std::min (std::max (requested, 1), hardwareThreads()) : 1;
    threads.reserve (static_cast<size_t> (size - 1));

    for (int slot = 1; slot < size; ++slot)
    {
        try
        {
            threads.emplace_back ([this, slot] { workerMain (slot); });
        }
        catch (const std::system_error&)
        {
            // Fewer threads than asked for: the slots that started still work.
            size = slot;
            break;
        }
    }
}

WorkerTeam::~WorkerTeam()
{
    if (!threads.empty())
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
            ++generation;
        }
        workReady.notify_all();

        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }
}

void WorkerTeam::runIndices (int slot, const Task& job, int count)
{
    for (;;)
    {
        const int i = nextIndex.fetch_add (1);
        if (i >= count)
            return;

        try
        {
            job (i, slot);
        }
        catch (...)
        {
            // An escaping exception on a team thread would end the process.
            std::lock_guard<std::mutex> lock (mutex);
            if (!firstError)
                firstError = std::current_exception();
        }

        if (remaining.fetch_sub (1) == 1)
        {
            // Notify under the mutex so the caller's wait cannot miss it.
            std::lock_guard<std::mutex> lock (mutex);
            allDone.notify_one();
        }
    }
}

void WorkerTeam::parallelFor (int n, const Task& job)
{
    if (n <= 0)
        return;

    if (n == 1 || size < 2)
    {
        for (int i = 0; i < n; ++i)
            job (i, 0);
        return;
    }

    {
        std::lock_guard<std::mutex> lock (mutex);
        task = &job;
        taskCount = n;
        nextIndex.store (0);
        remaining.store (n);
        firstError = nullptr;
        ++generation;
    }
    workReady.notify_all();

    runIndices (0, job, n);

    // Also wait for team threads still inside the job, so that none of them
    // can take an index of the next job with this job's task.
    std::unique_lock<std::mutex> lock (mutex);
    allDone.wait (lock, [this] { return remaining.load() == 0 && busyThreads == 0; });
    task = nullptr;

    if (firstError)
        std::rethrow_exception (std::exchange (firstError, nullptr));
}

void WorkerTeam::workerMain (int slot)
{
    std::uint64_t served = 0;

    for (;;)
    {
        const Task* job = nullptr;
        int count = 0;
        {
            std::unique_lock<std::mutex> lock (mutex);
            workReady.wait (lock, [&] { return generation != served; });
            if (stopping)
                return;
            served = generation;
            job = task;
            count = taskCount;
            if (job == nullptr)
                continue; // woke after the job had already ended
            ++busyThreads;
        }

        runIndices (slot, *job, count);

        std::lock_guard<std::mutex> lock (mutex);
        if (--busyThreads == 0)
            allDone.notify_one();
    }
}

} // namespace lab::mobile_analysis::detail
