// Our own walk of a WAV (RIFF, RF64) or AIFF (FORM) file's chunks, made before the framework's
// reader sees the file. Those readers trust the header: a depth above 64 bits can divide INT_MIN by
// -1, a chunk that runs past the end of the file makes their chunk walk spin for ever, a depth they
// cannot decode leaves the destination unwritten, and an AIFF without a sound chunk leaves the data
// start and the frame size unset. So only what they decode is accepted: PCM of 8, 16, 24 or 32 bits
// or 32-bit float (plain or extensible WAV; AIFF / AIFC "NONE", "twos", "sowt", "fl32"), 1 to
// maxRecordingChannels channels, a positive rate, a frame of 1 to maxReadableFrameBytes bytes, and
// a data or sound chunk. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{

struct RecordingHeader
{
    enum class Container
    {
        other, // not a file the framework's WAV or AIFF reader opens (FLAC, Ogg, anything else)
        wave,  // RIFF or RF64 WAVE
        aiff   // FORM AIFF or AIFC
    };

    Container container = Container::other; // what the first bytes say
    bool accepted = false;                  // a WAV or AIFF file the framework's reader decodes
    juce::String refusal;                   // why a WAV or AIFF file was refused (for diagnostics)
    int channels = 0;                       // channels of a frame
    int bitsPerSample = 0;                  // 8, 16, 24 or 32 when accepted
    bool floatingPoint = false;             // 32-bit float samples
    double sampleRate = 0.0;                // frames per second, positive when accepted
    juce::int64 dataStart = 0;              // file offset of the first sample
    juce::int64 dataBytes = 0;              // bytes the data chunk claims (may run past the file's end)
};

// Walks in from its start, reading at most maxHeaderChunks chunk headers and a few fixed-size
// fields; every size is checked against the stream's length before it is added to anything.
// Leaves in at an unspecified position. Never throws.
RecordingHeader readRecordingHeader (juce::InputStream& in);

} // namespace lab
