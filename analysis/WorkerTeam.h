#pragma once

// Fork-join team for one spectral render call: the calling thread (slot 0)
// plus up to three threads that live only as long as the team. Owned and
// driven by the one thread that constructed it; tasks run on every slot.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lab::mobile_analysis::detail
{

class WorkerTeam final
{
public:
    using Task = std::function<void (int index, int workerSlot)>;

    // enabled false gives a team of the caller alone.
    WorkerTeam (int requested, bool enabled);
    ~WorkerTeam();

    WorkerTeam (const WorkerTeam&) = delete;
    WorkerTeam& operator= (const WorkerTeam&) = delete;

    // Runs task(i, slot) for every i in [0, n) and returns when all have
    // finished. Tasks running at the same time never share a slot. The first
    // exception a task throws (on any slot) is rethrown here after the join.
    void parallelFor (int n, const Task& job);

    int getSize() const noexcept { return size; }

    // Hardware threads, or 2 when the platform does not say.
    static int hardwareThreads() noexcept;

private:
    void workerMain (int slot);
    void runIndices (int slot, const Task& job, int count);

    int size = 1;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable allDone;
    bool stopping = false;
    std::uint64_t generation = 0;
    int taskCount = 0;
    std::atomic<int> nextIndex{0};
    std::atomic<int> remaining{0};
    const Task* task = nullptr;
    std::exception_ptr firstError; // guarded by mutex
    int busyThreads = 0;           // team threads inside the current job (guarded by mutex)
};

} // namespace lab::mobile_analysis::detail
