// A decoder that writes nothing (a depth it cannot copy, a failed decode) leaves old memory in the
// caller's buffer; read through ClearedReader the same read gives silence and its own result.
#include "engine/ClearedReader.h"

#include <gtest/gtest.h>

namespace
{

// Reports a read (true or false) and writes no sample.
class SilentDecoder final : public juce::AudioFormatReader
{
public:
    explicit SilentDecoder (bool reportedResult) : juce::AudioFormatReader (nullptr, "silent"), result (reportedResult)
    {
        sampleRate = 44100.0;
        bitsPerSample = 16;
        lengthInSamples = 1000;
        numChannels = 2;
    }
    bool readSamples (int* const*, int, int, juce::int64, int) override { return result; }

private:
    bool result;
};

TEST (ClearedReader, AReadThatWritesNothingLeavesSilenceAndItsResult)
{
    for (const bool result : {true, false})
    {
        lab::ClearedReader reader (std::make_unique<SilentDecoder> (result));
        EXPECT_EQ (reader.sampleRate, 44100.0);
        EXPECT_EQ (reader.lengthInSamples, 1000);
        EXPECT_EQ (reader.numChannels, 2u);
        EXPECT_EQ (reader.getFormatName(), "silent");
        juce::AudioBuffer<float> buffer (2, 300);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 7.0f, 300);
        // Both reading paths of the framework end in the one decoding call.
        EXPECT_EQ (reader.read (&buffer, 10, 200, 0, true, true), result);
        EXPECT_EQ (buffer.getMagnitude (10, 200), 0.0f) << result;
        EXPECT_EQ (buffer.getSample (0, 9), 7.0f); // outside the read: untouched
        EXPECT_EQ (buffer.getSample (1, 210), 7.0f);
        EXPECT_EQ (reader.read (buffer.getArrayOfWritePointers(), 2, 500, 300), result);
        EXPECT_EQ (buffer.getMagnitude (0, 300), 0.0f) << result;
    }
}

} // namespace
