// The list of this process's threads for one snapshot, read from
// /proc/self/task (the Linux stand-in for a task's thread-port list).
// Owned by one captureSample call; the list is released on every exit.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lab::performance::detail
{

class ThreadPorts final
{
public:
    // Lists the threads; ok() tells whether the listing succeeded.
    ThreadPorts();
    ~ThreadPorts() = default;

    bool ok() const noexcept { return listed; }
    int size() const noexcept { return static_cast<int> (threads.size()); }
    // Kernel thread id of entry i, in listing order.
    int operator[] (int i) const noexcept { return threads[static_cast<size_t> (i)]; }

private:
    std::vector<int> threads;
    bool listed = false;

    JUCE_DECLARE_NON_COPYABLE (ThreadPorts)
};

} // namespace lab::performance::detail
