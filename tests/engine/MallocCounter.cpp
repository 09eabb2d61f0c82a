/*
 * Replaces the C allocation functions, on glibc builds without a sanitizer, by ones that note the
 * call and forward it. A scope's constructor stores its thread's id, note() compares each calling
 * thread with it, and the destructor clears it. The state is global, so a second scope would
 * restart the first one's count.
 */
#include "tests/engine/MallocCounter.h"

#include <atomic>
#include <cstdlib>

#include <pthread.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KELP_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers by these macros, Clang through __has_feature above.
#define KELP_SANITIZED_ALLOCATOR 1
#endif

namespace
{

// The thread being counted (0: none) and its count. Plain atomics: the allocator may be entered
// before any constructor of this file has run, and from every thread.
std::atomic<unsigned long> watchedThread{0};
std::atomic<std::size_t> callCount{0};

// Runs inside malloc itself, so it must not allocate: that would call it again without end.
inline void note() noexcept
{
    const auto watched = watchedThread.load (std::memory_order_relaxed);
    if (watched != 0 && watched == static_cast<unsigned long> (pthread_self()))
        callCount.fetch_add (1, std::memory_order_relaxed);
}

} // namespace

#if !defined(KELP_SANITIZED_ALLOCATOR) && defined(__GLIBC__)

extern "C"
{
    // The C library's own entry points. Forwarding to plain malloc would re-enter the replacement.
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* pointer, std::size_t size);
    void __libc_free (void* pointer);

    void* malloc (std::size_t size) noexcept
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        note();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size) noexcept
    {
        note();
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer) noexcept
    {
        // Freeing null does nothing, so it is not counted.
        if (pointer != nullptr)
            note();
        __libc_free (pointer);
    }
}

#define KELP_COUNTS_MALLOC 1
#endif

namespace lab::test
{

MallocScope::MallocScope()
{
    // Zeroed before the watch begins, so no counted call is lost.
    callCount.store (0);
    watchedThread.store (static_cast<unsigned long> (pthread_self()));
}

MallocScope::~MallocScope()
{
    watchedThread.store (0);
}

std::size_t MallocScope::count() const
{
    return callCount.load();
}

bool MallocScope::available()
{
#if defined(KELP_COUNTS_MALLOC)
    return true;
#else
    return false;
#endif
}

} // namespace lab::test
