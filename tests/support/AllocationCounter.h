#pragma once

#include <cstddef>

// Counts calls to the global operator new and operator delete while a scope is alive.
// The test binaries replace the global allocation functions (AllocationCounter.cpp), so any
// allocation or free inside the scope is seen, including those made by JUCE or std containers.
// A scope counts the thread that created it, or every thread when asked.
namespace lab::test
{
class AllocationScope final
{
public:
    explicit AllocationScope (bool allThreads = false);
    ~AllocationScope();

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    // allocations plus frees seen since the scope began
    std::size_t count() const;
    std::size_t allocations() const;
    std::size_t frees() const;

private:
    bool allThreads;
    std::size_t startAllocations;
    std::size_t startFrees;
};

// One operator new and one operator delete that no optimiser may drop (a new-expression whose
// result is unused may be elided, as in a Release build): the counter's own check uses it.
void allocateAndFreeOnce();
} // namespace lab::test
