/*
 * Replaces the global operator new and delete with versions built on malloc and free that count
 * calls while an AllocationScope is open. The operators note the call first and then touch memory.
 * The counters only grow and are never reset: a scope stores their values when it starts and
 * reports the difference, which lets scopes nest.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Depths count the open scopes, so an inner scope that ends leaves counting on for the outer one.
// None of these variables needs the heap, so noting a call cannot re-enter operator new.
thread_local int threadDepth = 0;
thread_local std::size_t threadAllocations = 0;
thread_local std::size_t threadFrees = 0;
std::atomic<int> globalDepth{0};
std::atomic<std::size_t> globalAllocations{0};
std::atomic<std::size_t> globalFrees{0};
// Where allocateAndFreeOnce's pointer escapes: a volatile store must happen, so must the allocation.
int* volatile keptAllocation = nullptr;

void noteAllocation() noexcept
{
    if (threadDepth > 0)
        ++threadAllocations;
    if (globalDepth.load (std::memory_order_relaxed) > 0)
        globalAllocations.fetch_add (1, std::memory_order_relaxed);
}

void noteFree (void* p) noexcept
{
    // Deleting null is legal and releases nothing, so counting it would let frees outnumber
    // allocations.
    if (p == nullptr)
        return;
    if (threadDepth > 0)
        ++threadFrees;
    if (globalDepth.load (std::memory_order_relaxed) > 0)
        globalFrees.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size)
{
    noteAllocation();
    // malloc may return null for 0 bytes, which would be taken for exhaustion here, so 1 byte is
    // requested instead. A request that fails has already been counted.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 give 163 / 64 *
    // 64 = 128, and 0 bytes give 64.
    auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form reports failure as null; an exception leaving this noexcept function would
    // end the program.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void operator delete (void* p) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    noteFree (p);
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    noteFree (p);
    std::free (p);
}

namespace lab::test
{
AllocationScope::AllocationScope (bool all) : allThreads (all)
{
    if (allThreads)
    {
        startAllocations = globalAllocations.load();
        startFrees = globalFrees.load();
        globalDepth.fetch_add (1);
    }
    else
    {
        // These counters are the calling thread's own, so such a scope must be read and destroyed
        // on the thread that made it.
        startAllocations = threadAllocations;
        startFrees = threadFrees;
        ++threadDepth;
    }
}

AllocationScope::~AllocationScope()
{
    if (allThreads)
        globalDepth.fetch_sub (1);
    else
        --threadDepth;
}

std::size_t AllocationScope::allocations() const
{
    // If the counter stood at 5 when the scope began and is 7 now, the result is 2.
    return (allThreads ? globalAllocations.load() : threadAllocations) - startAllocations;
}

std::size_t AllocationScope::frees() const
{
    return (allThreads ? globalFrees.load() : threadFrees) - startFrees;
}

std::size_t AllocationScope::count() const
{
    return allocations() + frees();
}

void allocateAndFreeOnce()
{
    keptAllocation = new int (3);
    delete keptAllocation;
    keptAllocation = nullptr;
}
} // namespace lab::test
