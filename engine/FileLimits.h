// Checks a named input file before it is opened: only a regular file within a size bound may be
// read, so a FIFO or device node cannot block or flood the reader. Any thread.
#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <cstdint>

namespace lab
{

// Shared bounds of imported and frozen inputs.
constexpr std::int64_t maxSourceFileBytes = 67108864; // 64 MiB
constexpr std::int64_t maxStateFileBytes = 16777216;  // 16 MiB

// True when path names a regular file (after links) of at most maxBytes bytes.
inline bool isRegularFileWithin (const juce::File& file, std::int64_t maxBytes)
{
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode))
        return false;
    return static_cast<std::int64_t> (info.st_size) <= maxBytes;
}

// True when path names a regular file (after links), whatever its size.
inline bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

} // namespace lab
