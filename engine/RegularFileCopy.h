// Copies one regular file through the atomic writer. The framework's copy follows links, opens a FIFO
// (and waits on it for ever) and trusts a byte count that includes failed writes; this one opens the
// source without following a link and without blocking, copies a regular file only, within a size
// bound, and reports success only when every byte reached the target. Any thread except the
// processing thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lab
{
class RegularFileCopy final
{
public:
    // True when source (a regular file, not a link, of at most maxBytes bytes) now lies whole at
    // target. On failure the target is unchanged.
    static bool copy (const juce::File& source, const juce::File& target, std::int64_t maxBytes);

    // No objects: every member is static.
    RegularFileCopy() = delete;
};
} // namespace lab
