// Inputs the fuzz targets found in the analysis readers of outside documents: each is refused
// or skipped instead of reaching undefined behaviour.
#include "analysis/DiscontinuityScan.h"
#include "analysis/SourceSummary.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// A PCM WAV header and data chunk as a damaged or hostile file may have them.
juce::MemoryBlock wavBytes (int channels, int bitsPerSample, int frames)
{
    // Bytes per frame over the channels: 2000 channels of 24 bits give 2000 * 24 / 8 = 6000, and
    // 40 such frames make 240000 data bytes. The header sizes are derived from these two values,
    // so header and data agree.
    const int blockAlign = channels * bitsPerSample / 8;
    const int dataBytes = blockAlign * frames;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (48000);
    out.writeInt (48000 * blockAlign);
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bitsPerSample));
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte (static_cast<char> (i * 7));
    return out.getMemoryBlock();
}
} // namespace

TEST (FuzzRegression, DamagedFindingsBesideARecordingAreSkipped)
{
    // A huge or non-finite "sample" or "channel" was cast straight to an integer.
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-fuzz-regression-markers");
    // Clears what an earlier run left behind when a failed ASSERT returned before the cleanup at
    // the end.
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    const auto analysis = folder.getChildFile ("analysis.json");
    // The first three entries must be dropped: 1e300 and -1e19 do not fit a 64-bit integer, and a
    // channel of 1e18 spoils the second entry although its sample of 10 is fine. The last sample,
    // 9e18, is still below 2^63 (about 9.22e18), so it has to survive.
    ASSERT_TRUE (analysis.replaceWithText (R"({"findings": [
        {"kind": "click_candidate", "sample": 1e300, "channel": 1},
        {"kind": "click_candidate", "sample": 10, "channel": 1e18},
        {"kind": "dropout_candidate", "sample": -1e19, "channel": -3e9},
        {"kind": "click_candidate", "sample": 4800, "time_seconds": 0.1, "channel": 2},
        {"kind": "dropout_candidate", "sample": 9000000000000000000, "channel": 1}]})"));

    const auto markers = lab::evidence::detail::loadMarkersNear (folder.getChildFile ("output.wav"));
    // Stops on a wrong count, because the lines below index both markers.
    ASSERT_EQ (markers.size(), 2u);
    EXPECT_EQ (markers[0].sample, 4800);
    EXPECT_EQ (markers[0].channel, 2);
    EXPECT_DOUBLE_EQ (markers[0].timeSeconds, 0.1);
    EXPECT_EQ (markers[1].sample, 9000000000000000000LL);
    EXPECT_EQ (markers[1].kind, "dropout_candidate");
    folder.deleteRecursively();
}

TEST (FuzzRegression, WavFramesWiderThanTheReaderBufferAreRefusedNotReadForever)
{
    // JUCE's WAV reader reads frames through a 5760-byte buffer and loops forever on wider ones.
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-fuzz-regression-wide");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    struct Case
    {
        int channels, bits;
        bool readable;
    };
    // The 65-channel frame takes just 130 bytes and is still refused, while 64 channels of 32 bits
    // at 256 bytes are read, so the cases pin a channel limit as well as the frame width.
    for (const auto& c : {Case{2000, 24, false}, Case{65, 16, false}, Case{64, 32, true}, Case{2, 16, true}})
    {
        const auto file = folder.getChildFile ("output.wav");
        const auto bytes = wavBytes (c.channels, c.bits, 40);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto summary = lab::evidence::scanAudioSummary (formats, file, folder.getChildFile ("none.json"), {});
        EXPECT_EQ (summary.valid, c.readable) << c.channels;

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        // The format reader itself opens even the refused files and reports their channel count,
        // so the refusal has to come from the scans that are handed such a reader.
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (static_cast<int> (reader->numChannels), c.channels);
        EXPECT_EQ (lab::readerDiscontinuities (*reader, {}).available, c.readable) << c.channels;
    }
    folder.deleteRecursively();
}
