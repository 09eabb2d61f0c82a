#include "analysis/CaptureReading.h"

#include "engine/Engine.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
juce::AudioBuffer<float> pattern (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, static_cast<float> ((i * 7 + c * 13) % 1001) / 1000.0f - 0.5f);
    return buffer;
}

std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}
} // namespace

// The whole-recording read equals the reader's own read into a plain buffer, sample for sample,
// for lengths around the large-page size and for an empty recording.
TEST (CaptureReading, WholeRecordingEqualsThePlainRead)
{
    lab::test::TempFolder temp;
    for (const auto& [channels, frames] : std::vector<std::pair<int, int>>{{2, 0}, {1, 5}, {2, 48000}, {2, 600000}})
    {
        SCOPED_TRACE (testing::Message() << channels << " x " << frames);
        const auto file = temp.folder.getChildFile ("take.wav");
        file.deleteFile();
        const auto source = pattern (channels, frames);
        lab::Engine::writeFloatWav (file, source, frames, 48000.0);

        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> plain (static_cast<int> (reader->numChannels), frames);
        if (frames > 0)
        {
            ASSERT_TRUE (reader->read (&plain, 0, frames, 0, true, true));
        }

        juce::AudioBuffer<float> whole (3, 17); // stale size and content are replaced
        ASSERT_TRUE (lab::mobile_analysis::readWholeRecording (*open (file), whole));
        ASSERT_EQ (whole.getNumChannels(), channels);
        ASSERT_EQ (whole.getNumSamples(), frames);
        for (int c = 0; c < channels && frames > 0; ++c)
            EXPECT_EQ (std::memcmp (whole.getReadPointer (c), plain.getReadPointer (c), sizeof (float) * frames), 0);
    }
}

// The large-page hint changes nothing a caller can see, also for a buffer that refers to memory
// it does not own and for an empty one.
TEST (CaptureReading, LargePageHintKeepsContents)
{
    auto owned = pattern (2, 1 << 20);
    const auto copy = owned;
    lab::mobile_analysis::adviseLargePages (owned);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (owned.getReadPointer (c), copy.getReadPointer (c), sizeof (float) << 20), 0);

    std::vector<float> memory (4096, 0.25f);
    float* pointers[] = {memory.data(), memory.data()};
    juce::AudioBuffer<float> referred (pointers, 2, 4096);
    lab::mobile_analysis::adviseLargePages (referred);
    EXPECT_EQ (referred.getSample (1, 4095), 0.25f);

    juce::AudioBuffer<float> empty;
    lab::mobile_analysis::adviseLargePages (empty);
    EXPECT_EQ (empty.getNumSamples(), 0);
}
