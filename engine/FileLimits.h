// The program's limits on inputs, captures and recordings, and the check of a named input file
// before it is opened: only a regular file within a size bound may be read, so a FIFO or device
// node cannot block or flood the reader. Any thread.
#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace lab
{

// The program's shared bounds; every user takes them from here.
constexpr std::int64_t maxSourceFileBytes = 67108864; // 64 MiB: a source frozen, imported or prepared
constexpr std::int64_t maxStateFileBytes = 16777216;  // 16 MiB: a plug-in state
constexpr std::int64_t maxCaptureFrames = 32000000;   // a capture made, read back or compared
constexpr std::size_t maxScheduledEvents = 100000;    // MIDI events of one pass, before the end-of-pass ones
constexpr std::size_t maxTraceEvents = 100000;        // built-in fixture events of one pass
constexpr int maxRecordingChannels = 64;              // channels of a recording that is read

// What our walk of a WAV or AIFF header accepts before the framework's reader sees the file.
constexpr int maxHeaderChunks = 1024; // chunks of one header, list entries included
// The widest frame the framework's WAV and AIFF readers finish a read of: their read buffer
// (480 x 3 x 4 bytes); a wider frame makes them read zero frames a turn, for ever.
constexpr int maxReadableFrameBytes = 5760;
// The most a 64-bit (RF64) size may claim, so that no sum on it can overflow.
constexpr std::int64_t maxClaimedDataBytes = std::int64_t{1} << 48;

// What an audio-file source may decode to.
constexpr double maxSourceSeconds = 600.0;          // at the processing rate
constexpr int maxSourceChannels = 32;               // channels
constexpr std::int64_t maxSourceSamples = 64000000; // frames x channels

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
