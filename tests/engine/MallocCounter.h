// Counts the C allocator calls (malloc, calloc, realloc, free) of one thread while a scope is alive.
//
// JUCE's HeapBlock (behind AudioBuffer, Array and MidiBuffer storage) allocates with malloc and
// realloc, which the operator new counter of tests/support does not see. The test binary replaces
// the C allocation functions with counting ones that forward to the C library. Sanitizer builds keep
// the sanitizer's own allocator: there available() is false and nothing is counted.
#pragma once

#include <cstddef>

namespace lab::test
{

class MallocScope final
{
public:
    MallocScope();  // starts counting the calling thread; one scope at a time
    ~MallocScope(); // stops counting

    MallocScope (const MallocScope&) = delete;
    MallocScope& operator= (const MallocScope&) = delete;

    std::size_t count() const; // malloc, calloc, realloc and free calls seen since the scope began

    static bool available(); // false where the C allocator could not be replaced
};

} // namespace lab::test
