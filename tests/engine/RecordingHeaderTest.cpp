// Our walk of WAV and AIFF headers in front of the framework's readers: headers made byte by byte
// that would trap them (a division of INT_MIN by -1, a walk that never ends, a frame of 0 bytes,
// depths decoded as nothing) are refused, promptly and without a signal, and every depth and shape
// the readers decode opens with its samples read as written.
#include "engine/RecordingHeader.h"
#include "engine/FileLimits.h"
#include "engine/RecordingFile.h"
#include "tests/support/CraftedHeaders.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>

namespace
{
using namespace lab::test::crafted;
using lab::test::TempFolder;

struct Case
{
    std::string name;
    const char* extension;
    Bytes bytes;
    juce::int64 frames; // frames of the opened reader; -1: refused
};

// Two mono frames: the largest value of the depth, then the smallest (float: 0.5, then -0.25).
Bytes edgeFrames (int bits, bool floating, bool bigEndian, bool unsigned8)
{
    Bytes b;
    auto put = [&] (std::uint64_t v)
    {
        const int n = bits / 8;
        for (int i = 0; i < n; ++i)
            b.push_back (static_cast<std::uint8_t> (v >> (8 * (bigEndian ? n - 1 - i : i))));
    };
    if (floating)
    {
        for (float f : {0.5f, -0.25f})
        {
            std::uint32_t v = 0;
            std::memcpy (&v, &f, 4);
            put (v);
        }
        return b;
    }
    const auto top = (std::uint64_t{1} << (bits - 1)) - 1;
    put (unsigned8 ? 0xff : top);
    put (unsigned8 ? 0x00 : top + 1);
    return b;
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const auto& t : traps())
        all.push_back ({t.name, t.extension, t.bytes, -1});

    const auto pcm = fmt (1, 1, 48000, 16);
    const auto data = chunk ("data", zeros (400)); // 200 mono 16-bit frames
    Bytes adtl, labelTooShort, info;
    tag (adtl, "adtl");
    labelTooShort = adtl;
    tag (labelTooShort, "labl");
    le32 (labelTooShort, 2);
    le16 (labelTooShort, 0);
    tag (info, "INFO");
    tag (info, "INAM");
    le32 (info, 4);
    tag (info, "take");
    Bytes entryPastList = adtl;
    tag (entryPastList, "note");
    le32 (entryPastList, 100);
    le32 (entryPastList, 0);

    const std::vector<Case> shaped = {
        // Framework: reads the data chunk as the walk finds it.
        {"plain 16-bit mono", ".wav", wave ({pcm, data}), 200},
        {"1-bit, 8 channels", ".wav", wave ({fmt (1, 8, 48000, 1), data}), -1},
        {"7-bit, 8 channels", ".wav", wave ({fmt (1, 8, 48000, 7), data}), -1},
        {"AIFF of 46,080 bits", ".aiff", form ({comm (1, 10, 46080, 48000), ssnd (zeros (16))}), -1},
        {"chunk past the end before the data", ".wav", wave ({pcm, chunk ("junk", zeros (8), 100000), data}), -1},
        {"chunk past the end after the data", ".wav", wave ({pcm, data, chunk ("junk", zeros (8), 100000)}), -1},
        {"adtl entry past its list", ".wav", wave ({pcm, chunk ("LIST", entryPastList), data}), -1},
        {"adtl label shorter than its identifier", ".wav", wave ({pcm, chunk ("LIST", labelTooShort), data}), -1},
        {"INFO list before the data", ".wav", wave ({pcm, chunk ("LIST", info), data}), 200},
        {"data claims more than the file", ".wav", wave ({pcm, chunk ("data", zeros (400), 0xfffffff0u)}), 200},
        {"data of odd size without its pad", ".wav",
         [&]
         {
             auto b = wave ({fmt (1, 1, 48000, 8), chunk ("data", Bytes (201, 0x80))}); // unsigned silence
             b.pop_back();
             return b;
         }(),
         201},
        {"data before the format", ".wav", wave ({data, pcm}), -1},
        {"two formats", ".wav", wave ({pcm, pcm, data}), -1},
        {"two data chunks", ".wav", wave ({pcm, data, data}), -1},
        {"no data", ".wav", wave ({pcm}), -1},
        {"format chunk of 14 bytes", ".wav",
         [&]
         {
             auto f = pcm;
             f[4] = 14;
             f.resize (8 + 14);
             return wave ({f, data});
         }(),
         -1},
        {"A-law", ".wav", wave ({fmt (6, 1, 48000, 8), data}), -1},
        {"Ogg in WAV", ".wav", wave ({fmt (0x6750, 1, 48000, 16), data}), -1},
        {"float of 64 bits", ".wav", wave ({fmt (3, 1, 48000, 64), data}), -1},
        {"float of 16 bits", ".wav", wave ({fmt (3, 1, 48000, 16), data}), -1},
        {"extensible 24-bit PCM", ".wav",
         wave ({fmtExtensible (1, 48000, 24, extensiblePcm), chunk ("data", zeros (300))}), 100},
        {"extensible ADPCM", ".wav", wave ({fmtExtensible (1, 48000, 16, 2), data}), -1},
        {"0 channels", ".wav", wave ({fmt (1, 0, 48000, 16), data}), -1},
        {"64 channels", ".wav", wave ({fmt (1, 64, 48000, 16), chunk ("data", zeros (128 * 3))}), 3},
        {"65 channels", ".wav", wave ({fmt (1, 65, 48000, 16), chunk ("data", zeros (130 * 3))}), -1},
        {"rate 0", ".wav", wave ({fmt (1, 1, 0, 16), data}), -1},
        {"rate 0x80000000", ".wav", wave ({fmt (1, 1, 0x80000000u, 16), data}), -1},
        {"rate 1", ".wav", wave ({fmt (1, 1, 1, 16), data}), 200},
        {"chunk header cut by the end", ".wav", wave ({pcm, data, zeros (6)}), -1},
        {"two stray bytes at the end", ".wav", wave ({pcm, data, zeros (2)}), 200},
        {"RF64", ".wav", rf64 ({pcm, chunk ("data", zeros (400), 0xffffffffu)}, 400), 200},
        {"RF64 data claims more than the file", ".wav", rf64 ({pcm, chunk ("data", zeros (400), 0xffffffffu)}, 4000),
         200},
        {"RF64 data of INT64_MAX bytes", ".wav",
         rf64 ({pcm, chunk ("data", zeros (400), 0xffffffffu)},
               static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max())),
         -1},
        {"RF64 without ds64", ".wav",
         [&]
         {
             auto b = wave ({pcm, data});
             std::memcpy (b.data(), "RF64", 4);
             return b;
         }(),
         -1},
        {"AIFC ima4", ".aiff", form ({comm (1, 200, 16, 48000, "ima4"), ssnd (zeros (400))}, "AIFC"), -1},
        {"AIFC fl32 of 16 bits", ".aiff", form ({comm (1, 200, 16, 48000, "fl32"), ssnd (zeros (400))}, "AIFC"), -1},
        {"AIFF sound before common", ".aiff", form ({ssnd (zeros (400)), comm (1, 200, 16, 48000)}), -1},
        {"AIFF sound offset past its chunk", ".aiff", form ({comm (1, 200, 16, 48000), ssnd (zeros (400), 500)}), -1},
        {"AIFF sound offset of 4 bytes", ".aiff", form ({comm (1, 200, 16, 48000), ssnd (zeros (404), 4)}), 200},
        {"AIFF frame count negative", ".aiff", form ({comm (1, 0x80000000u, 16, 48000), ssnd (zeros (400))}), -1},
        {"AIFF rate 0", ".aiff", form ({comm (1, 200, 16, 0), ssnd (zeros (400))}), -1},
        {"AIFF sound claims more than the file", ".aiff",
         [&]
         {
             auto b = form ({comm (1, 200, 16, 48000), ssnd (zeros (400))});
             b[b.size() - 400 - 12] = 0x10; // the size's top byte
             return b;
         }(),
         200},
        {"AIFF 2 channels of 8 bits", ".aiff", form ({comm (2, 50, 8, 48000), ssnd (zeros (100))}), 50},
    };
    all.insert (all.end(), shaped.begin(), shaped.end());

    // Depths at the edges of each accepted one.
    for (int bits : {7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33})
    {
        const bool accepted = bits % 8 == 0;
        const auto bytes = static_cast<std::size_t> ((bits + 7) / 8 * 10);
        all.push_back ({"WAV of " + std::to_string (bits) + " bits", ".wav",
                        wave ({fmt (1, 1, 48000, bits), chunk ("data", Bytes (bytes, bits == 8 ? 0x80 : 0))}),
                        accepted ? 10 : -1});
        all.push_back ({"AIFF of " + std::to_string (bits) + " bits", ".aiff",
                        form ({comm (1, 10, bits, 48000), ssnd (zeros (bytes))}), accepted ? 10 : -1});
    }

    // The number of chunks, at its bound and one past it.
    for (int junk : {lab::maxHeaderChunks - 2, lab::maxHeaderChunks - 1})
    {
        std::vector<Bytes> chunks (static_cast<std::size_t> (junk), chunk ("junk", zeros (2)));
        chunks.push_back (pcm);
        chunks.push_back (data);
        all.push_back ({std::to_string (junk + 2) + " chunks", ".wav", wave (chunks),
                        junk + 2 <= lab::maxHeaderChunks ? 200 : -1});
    }
    return all;
}

TEST (RecordingHeader, HeadersThatTrapTheFrameworkAreRefusedPromptly)
{
    TempFolder temp;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    int n = 0;
    for (const auto& c : cases())
    {
        const auto file = write (temp.folder.getChildFile ("case-" + juce::String (n++) + c.extension), c.bytes);
        juce::MemoryInputStream in (c.bytes.data(), c.bytes.size(), false);
        const auto header = lab::readRecordingHeader (in);
        EXPECT_NE (header.container, lab::RecordingHeader::Container::other) << c.name;
        EXPECT_EQ (header.accepted, c.frames >= 0) << c.name << ": " << header.refusal;
        EXPECT_EQ (header.refusal.isEmpty(), c.frames >= 0) << c.name;
        for (const int buffered : {0, 1 << 16})
        {
            const auto started = std::chrono::steady_clock::now();
            const auto reader = lab::openRecordingFile (formats, file, buffered);
            ASSERT_EQ (reader != nullptr, c.frames >= 0) << c.name;
            if (reader != nullptr)
            {
                EXPECT_EQ (reader->lengthInSamples, c.frames) << c.name;
                juce::AudioBuffer<float> all (static_cast<int> (reader->numChannels), static_cast<int> (c.frames) + 3);
                EXPECT_TRUE (reader->read (&all, 0, all.getNumSamples(), 0, true, true)) << c.name;
                EXPECT_EQ (all.getMagnitude (0, all.getNumSamples()), 0.0f) << c.name; // every case holds zeros
            }
            EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5)) << c.name;
        }
    }
}

TEST (RecordingHeader, EveryAcceptedDepthDecodesItsEdgeValues)
{
    struct Depth
    {
        const char* name;
        const char* extension;
        Bytes bytes;
        double first, second; // the two frames as read
    };
    const Depth depths[] = {
        {"WAV 8", ".wav", wave ({fmt (1, 1, 48000, 8), chunk ("data", edgeFrames (8, false, false, true))}),
         127.0 / 128.0, -1.0},
        {"WAV 16", ".wav", wave ({fmt (1, 1, 48000, 16), chunk ("data", edgeFrames (16, false, false, false))}),
         32767.0 / 32768.0, -1.0},
        {"WAV 24", ".wav", wave ({fmt (1, 1, 48000, 24), chunk ("data", edgeFrames (24, false, false, false))}),
         8388607.0 / 8388608.0, -1.0},
        {"WAV 32", ".wav", wave ({fmt (1, 1, 48000, 32), chunk ("data", edgeFrames (32, false, false, false))}), 1.0,
         -1.0},
        {"WAV float", ".wav", wave ({fmt (3, 1, 48000, 32), chunk ("data", edgeFrames (32, true, false, false))}), 0.5,
         -0.25},
        {"WAV extensible 24", ".wav",
         wave ({fmtExtensible (1, 48000, 24, extensiblePcm), chunk ("data", edgeFrames (24, false, false, false))}),
         8388607.0 / 8388608.0, -1.0},
        {"WAV extensible float", ".wav",
         wave ({fmtExtensible (1, 48000, 32, extensibleFloat), chunk ("data", edgeFrames (32, true, false, false))}),
         0.5, -0.25},
        {"AIFF 8", ".aiff", form ({comm (1, 2, 8, 48000), ssnd (edgeFrames (8, false, true, false))}), 127.0 / 128.0,
         -1.0},
        {"AIFF 16", ".aiff", form ({comm (1, 2, 16, 48000), ssnd (edgeFrames (16, false, true, false))}),
         32767.0 / 32768.0, -1.0},
        {"AIFF 24", ".aiff", form ({comm (1, 2, 24, 48000), ssnd (edgeFrames (24, false, true, false))}),
         8388607.0 / 8388608.0, -1.0},
        {"AIFF 32", ".aiff", form ({comm (1, 2, 32, 48000), ssnd (edgeFrames (32, false, true, false))}), 1.0, -1.0},
        {"AIFC sowt 16", ".aiff",
         form ({comm (1, 2, 16, 48000, "sowt"), ssnd (edgeFrames (16, false, false, false))}, "AIFC"),
         32767.0 / 32768.0, -1.0},
        {"AIFC fl32", ".aiff",
         form ({comm (1, 2, 32, 44100, "fl32"), ssnd (edgeFrames (32, true, true, false))}, "AIFC"), 0.5, -0.25},
    };
    TempFolder temp;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& d : depths)
    {
        const auto file = write (temp.folder.getChildFile (juce::String (d.name) + d.extension), d.bytes);
        const auto reader = lab::openRecordingFile (formats, file);
        ASSERT_NE (reader, nullptr) << d.name;
        EXPECT_EQ (reader->lengthInSamples, 2) << d.name;
        EXPECT_GT (reader->sampleRate, 44000.0) << d.name;
        juce::AudioBuffer<float> frames (1, 2);
        ASSERT_TRUE (reader->read (&frames, 0, 2, 0, true, false)) << d.name;
        EXPECT_NEAR (frames.getSample (0, 0), d.first, 1.0e-6) << d.name;
        EXPECT_NEAR (frames.getSample (0, 1), d.second, 1.0e-6) << d.name;
    }
}

TEST (RecordingHeader, OtherFilesAreLeftToTheirDecoders)
{
    for (const char* text : {"", "fLaC", "OggS and more", "RIF"})
    {
        juce::MemoryInputStream in (text, std::strlen (text), false);
        const auto header = lab::readRecordingHeader (in);
        EXPECT_EQ (header.container, lab::RecordingHeader::Container::other) << text;
        EXPECT_FALSE (header.accepted) << text;
    }
}

} // namespace
