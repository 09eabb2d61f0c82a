// Opening a recording: damaged headers are refused or cut to the data the file holds, so no read
// spins and no buffer is sized for data that is not there; and an audio-file source is bounded by
// what it decodes to, not by its size on disk.
#include "engine/RecordingFile.h"
#include "engine/FileLimits.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/HandMadeWav.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
using namespace lab::test;

struct BasicFormats
{
    BasicFormats() { formats.registerBasicFormats(); }
    juce::AudioFormatManager formats;
};

TEST (RecordingFile, DamagedHeadersAreRefusedOrCutToTheHeldData)
{
    TempFolder temp;
    BasicFormats basic;
    struct Case
    {
        const char* name;
        HandMadeWav wav;
        bool opens;
        juce::int64 frames; // when it opens
    };
    const Case cases[] = {
        {"whole stereo", {2, 16, 48000, 4000, 4000}, true, 1000},
        {"4,000 channels of 16 bits", {4000, 16, 48000, 8000 * 10, 8000 * 10}, false, 0},
        {"65 channels", {65, 16, 48000, 130 * 10, 130 * 10}, false, 0},
        {"64 channels", {64, 16, 48000, 128 * 10, 128 * 10}, true, 10},
        {"data claims more than the file", {2, 16, 48000, 0xfffffff0u, 400}, true, 100},
        {"data claims a frame and a half too many", {1, 16, 48000, 203, 200}, true, 100},
        {"data chunk with nothing in it", {2, 16, 48000, 4000, 0}, true, 0},
    };
    for (const auto& c : cases)
    {
        const auto file = writeHandMadeWav (temp.folder.getChildFile (juce::String (c.name) + ".wav"), c.wav);
        for (const int buffered : {0, 1 << 16})
        {
            const auto started = std::chrono::steady_clock::now();
            const auto reader = lab::openRecordingFile (basic.formats, file, buffered);
            ASSERT_EQ (reader != nullptr, c.opens) << c.name;
            if (reader == nullptr)
                continue;
            EXPECT_EQ (reader->lengthInSamples, c.frames) << c.name;
            // The whole claimed range reads, promptly: the held frames as written, zeros beyond.
            juce::AudioBuffer<float> all (static_cast<int> (reader->numChannels), static_cast<int> (c.frames) + 7);
            ASSERT_TRUE (reader->read (&all, 0, all.getNumSamples(), 0, true, true)) << c.name;
            if (c.frames > 1)
            {
                const auto last = static_cast<int> (c.frames) - 1;
                const int ch = static_cast<int> (reader->numChannels) - 1;
                const auto ramp = static_cast<float> (last * static_cast<int> (reader->numChannels) + ch) / 32768.0f;
                EXPECT_FLOAT_EQ (all.getSample (ch, last), ramp) << c.name;
            }
            EXPECT_EQ (all.getSample (0, all.getNumSamples() - 1), 0.0f) << c.name;
            EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5)) << c.name;
        }
    }
}

TEST (RecordingFile, WhatIsNoRecordingIsNotOpened)
{
    TempFolder temp;
    BasicFormats basic;
    const auto fifo = temp.folder.getChildFile ("output.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto garbage = temp.folder.getChildFile ("garbage.wav");
    garbage.replaceWithText ("RIFF but not really");
    const auto zeroRate = writeHandMadeWav (temp.folder.getChildFile ("rate.wav"), {2, 16, 0, 400, 400});
    for (const auto& file :
         {fifo, garbage, zeroRate, temp.folder.getChildFile ("gone.wav"), temp.folder, juce::File ("/dev/zero")})
        EXPECT_EQ (lab::openRecordingFile (basic.formats, file), nullptr) << file.getFullPathName();
}

TEST (RecordingFile, AFloatRecordingOfTheEngineOpensWhole)
{
    TempFolder temp;
    BasicFormats basic;
    juce::AudioBuffer<float> audio (2, 4801);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, c == 0 ? 0.5f : -0.25f);
    const auto file = writeTestWav (temp.folder.getChildFile ("output.wav"), audio, 48000.0);
    const auto reader = lab::openRecordingFile (basic.formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 4801);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
}

TEST (RecordingFile, ACompressedRecordingKeepsItsLength)
{
    TempFolder temp;
    BasicFormats basic;
    const auto file = temp.folder.getChildFile ("output.flac");
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> silence (2, 48000); // compresses far below its decoded size
        silence.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples()));
    }
    ASSERT_LT (file.getSize(), 48000);
    const auto reader = lab::openRecordingFile (basic.formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 48000);
}

// Configure with an audio-file source; the refusal text, or empty with the decoded size (and the
// decoded samples when asked for).
juce::String configureSource (const juce::File& file, const juce::File& folder, int& channels, int& frames,
                              juce::AudioBuffer<float>* decoded = nullptr)
{
    auto manifest = engineManifest (R"({"duration": 0.2, "source": {"kind": "audio_file"}})");
    auto source = lab::get (manifest, "source");
    lab::put (source, "path", file.getFullPathName());
    ProbeLog log;
    auto engine = makeEngine (manifest, folder);
    const auto error = configureEngine (*engine, probes (log, 1));
    channels = engine->sourceAudio.getNumChannels();
    frames = engine->sourceAudio.getNumSamples();
    if (decoded != nullptr)
        *decoded = engine->sourceAudio;
    return error;
}

// FLAC decodes through the framework's decoder, whose left shift of negative samples the sanitizer
// build lets pass in that one file only: this runs there too, with a signal of both signs.
TEST (RecordingFile, AFlacRecordingAndSourceDecodeTheirSamples)
{
    TempFolder temp;
    BasicFormats basic;
    juce::AudioBuffer<float> written (2, 4801);
    for (int i = 0; i < written.getNumSamples(); ++i)
    {
        written.setSample (0, i, 0.5f * std::sin (0.01f * static_cast<float> (i)));
        written.setSample (1, i, static_cast<float> ((i % 200) - 100) / 128.0f);
    }
    const auto file = temp.folder.getChildFile ("output.flac");
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (written, 0, written.getNumSamples()));
    }
    auto expectSamples = [&] (const juce::AudioBuffer<float>& decoded, const char* what)
    {
        ASSERT_EQ (decoded.getNumChannels(), 2) << what;
        ASSERT_EQ (decoded.getNumSamples(), written.getNumSamples()) << what;
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < decoded.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (decoded.getSample (c, i) - written.getSample (c, i)));
        EXPECT_LE (worst, 1.0f / 32768.0f) << what;
        EXPECT_FLOAT_EQ (decoded.getSample (1, 0), -100.0f / 128.0f) << what;
    };

    const auto reader = lab::openRecordingFile (basic.formats, file);
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> recording (2, static_cast<int> (reader->lengthInSamples));
    ASSERT_TRUE (reader->read (&recording, 0, recording.getNumSamples(), 0, true, true));
    expectSamples (recording, "recording");

    int channels = 0, frames = 0;
    juce::AudioBuffer<float> source;
    EXPECT_EQ (configureSource (file, temp.folder, channels, frames, &source), "");
    expectSamples (source, "source");
}

TEST (EngineSourceLimits, WhatIsDecodedIsBoundedNotTheFileSize)
{
    TempFolder temp;
    struct Case
    {
        const char* name;
        HandMadeWav wav;
        juce::String expected;
    };
    constexpr std::uint32_t stereoFrames = 17000000; // 354 s at 48 kHz, 34,000,000 samples, 68 MB of 16 bits
    constexpr std::uint32_t quadFrames = 16000001;   // 64,000,004 samples in 333 s
    const Case cases[] = {
        {"long 16-bit stereo", {2, 16, 48000, stereoFrames * 4, stereoFrames * 4, true}, ""},
        {"one frame past 64,000,000 samples",
         {4, 16, 48000, quadFrames * 8, quadFrames * 8, true},
         "Audio file exceeds bounded decode-memory limits"},
        {"33 channels", {33, 16, 48000, 66 * 100, 66 * 100, true}, "Audio file exceeds bounded decode-memory limits"},
        {"4,000 channels", {4000, 16, 48000, 8000 * 10, 8000 * 10, true}, "Cannot decode audio file"},
        // A claim of a billion frames in a file of one hundred is a file of one hundred frames.
        {"data claims more than the file", {1, 16, 48000, 2000000000u, 200, false}, ""},
    };
    for (const auto& c : cases)
    {
        const auto file = writeHandMadeWav (temp.folder.getChildFile (juce::String (c.name) + ".wav"), c.wav);
        int channels = 0, frames = 0;
        EXPECT_EQ (configureSource (file, temp.folder, channels, frames), c.expected) << c.name;
        if (c.expected.isEmpty())
        {
            EXPECT_EQ (channels, c.wav.channels) << c.name;
            EXPECT_EQ (frames, c.wav.heldDataBytes / (c.wav.channels * 2)) << c.name;
        }
        file.deleteFile();
    }
    EXPECT_GT (static_cast<std::int64_t> (stereoFrames) * 4, lab::maxSourceFileBytes);
}

} // namespace
