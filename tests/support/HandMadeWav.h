#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>

// WAV files written byte by byte, so that a test can make headers no writer would: thousands of
// channels, or a data chunk that claims more than the file holds. Any thread.
namespace lab::test
{
struct HandMadeWav
{
    int channels = 2;
    int bitsPerSample = 16;
    int sampleRate = 48000;
    std::uint32_t claimedDataBytes = 0; // the data chunk's size field
    std::int64_t heldDataBytes = 0;     // bytes really written after the header
    bool sparse = false;                // held bytes are a hole of zeros instead of a ramp
};

// Writes a 44-byte PCM header and the held data: a 16-bit ramp (sample k of the file holds k)
// unless sparse. Returns the file.
inline juce::File writeHandMadeWav (const juce::File& file, const HandMadeWav& w)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::MemoryOutputStream out;
    const auto frameBytes = static_cast<std::uint32_t> (w.channels * w.bitsPerSample / 8);
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (std::min<std::uint64_t> (36u + std::uint64_t{w.claimedDataBytes}, 0xffffffffu)));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (w.channels));
    out.writeInt (w.sampleRate);
    out.writeInt (static_cast<int> (static_cast<std::uint32_t> (w.sampleRate) * frameBytes));
    out.writeShort (static_cast<short> (frameBytes));
    out.writeShort (static_cast<short> (w.bitsPerSample));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (w.claimedDataBytes));
    if (!w.sparse)
        for (std::int64_t i = 0; i + 1 < w.heldDataBytes; i += 2)
            out.writeShort (static_cast<short> (i / 2));
    file.replaceWithData (out.getData(), out.getDataSize());
    if (w.sparse)
        (void)::truncate (file.getFullPathName().toRawUTF8(), static_cast<off_t> (44 + w.heldDataBytes));
    return file;
}
} // namespace lab::test
