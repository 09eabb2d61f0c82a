/*
 * Checks the summary scan of a WAV file: peak and level scale, stereo figures, decoded copy,
 * cancelling, and the markers read from JSON files beside the recording. Tests write files into a
 * temporary folder, run scan on them and compare the returned SourceSummary. The folder's contents
 * steer the result, since scan passes on the midi-timeline.json next to the WAV and
 * loadMarkersNear depends on analysis.json and comparison.json there, so the order in which a test
 * writes and deletes files matters. The format manager is the one object shared between tests.
 */
#include "analysis/SourceSummary.h"
#include "tests/analysis/SpectralTestSupport.h"
#include "tests/support/HandMadeWav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using lab::evidence::scanAudioSummary;
using lab::evidence::SourceSummary;
using lab::test::TempFolder;

namespace
{
juce::AudioFormatManager& formats()
{
    // Registering in the constructor of a function-local static ties it to the first call, so the
    // basic formats are added once and later calls get the same manager.
    struct Formats
    {
        juce::AudioFormatManager manager;
        Formats() { manager.registerBasicFormats(); }
    };
    static Formats formats;
    return formats.manager;
}

SourceSummary scan (const juce::File& wav, const std::function<bool()>& cancel = {})
{
    // The timeline path is passed whether or not that file exists, and most tests leave it
    // missing. A cancel function that returns true stops the scan.
    return scanAudioSummary (formats(), wav, wav.getSiblingFile ("midi-timeline.json"), cancel);
}

void expectInvalidDefaults (const SourceSummary& s)
{
    // Unreadable, refused and cancelled inputs must all end in these same values, so a scan
    // stopped halfway leaves no partial figure behind.
    EXPECT_FALSE (s.valid);
    EXPECT_EQ (s.displayMaximumHz, 30000.0);
    EXPECT_EQ (s.peakDb, -120.0);
    EXPECT_EQ (s.levelTopDb, -36.0);
    EXPECT_EQ (s.amplitudeScale, 1.0);
    EXPECT_EQ (s.stereoExtent, 1.0);
    EXPECT_EQ (s.decoded, nullptr);
}

void writeTimeline (const juce::File& file, double rate, std::int64_t frames)
{
    // The document holds one event and declares one scheduled and one delivered, so a timeline
    // that is kept yields exactly one marker. Text from an earlier case is replaced.
    file.replaceWithText ("{\"schema_version\":1,\"sample_rate\":" + juce::String (rate) +
                          ",\"frames\":" + juce::String (frames) +
                          ",\"reference\":\"host_input_samples\",\"scheduled_event_count\":1,"
                          "\"delivered_event_count\":1,\"events\":[{\"sample\":10,\"type\":\"note_on\","
                          "\"channel\":1,\"instances\":[0],\"note\":60,\"velocity\":1}]}");
}
} // namespace

TEST (SpectralSummary, UnreadableInputGivesTheInvalidSummary)
{
    TempFolder temp;
    // The three inputs fail for different reasons: no file, a file that is no audio format, and a
    // WAV with zero frames.
    expectInvalidDefaults (scan (temp.folder.getChildFile ("missing.wav")));

    const auto garbage = temp.folder.getChildFile ("garbage.wav");
    garbage.replaceWithText ("this is not audio");
    expectInvalidDefaults (scan (garbage));

    juce::AudioBuffer<float> none (2, 0);
    expectInvalidDefaults (scan (lab::test::writeTestWav (temp.folder.getChildFile ("empty.wav"), none, 48000.0)));
}

TEST (SpectralSummary, LevelsByPeak)
{
    struct Case
    {
        double peak;
        double peakDb;
        double top;
        double amplitude;
    };
    TempFolder temp;
    // The expected tops fit rounding the peak up to the next multiple of 6 dB, with -36 as the
    // lowest: -6.02 gives -6, 6.02 gives 12, and silence at -120 gives -36. The amplitude scale is
    // the peak but not less than 1, so 0.5 still gives 1.
    for (const auto& c : {Case{1.0, 0.0, 0.0, 1.0}, Case{0.5, -6.0206, -6.0, 1.0}, Case{2.0, 6.0206, 12.0, 2.0},
                          Case{0.0, -120.0, -36.0, 1.0}})
    {
        juce::AudioBuffer<float> b (1, 1000);
        b.clear();
        // A single negative sample in silence, so the peak has to come from the absolute value.
        // The table's peaks are exact in float, which allows the exact comparison below.
        b.setSample (0, 500, static_cast<float> (-c.peak));
        const auto s = scan (lab::test::writeTestWav (temp.folder.getChildFile ("p.wav"), b, 44100.0));
        ASSERT_TRUE (s.valid);
        EXPECT_EQ (s.peak, c.peak);
        EXPECT_NEAR (s.peakDb, c.peakDb, 1e-3);
        EXPECT_EQ (s.levelTopDb, c.top);
        EXPECT_EQ (s.amplitudeScale, c.amplitude);
        EXPECT_EQ (s.displayMaximumHz, 30000.0);
        EXPECT_NEAR (s.durationSeconds, 1000.0 / 44100.0, 1e-12);
    }
}

TEST (SpectralSummary, StereoFiguresAndCorrelation)
{
    TempFolder temp;
    struct Case
    {
        const char* name;
        float rightSign; // R = sign x L (0: constant)
        double correlation;
        bool valid;
    };
    for (const auto& c :
         {Case{"same", 1.0f, 1.0, true}, Case{"opposite", -1.0f, -1.0, true}, Case{"constant", 0.0f, 0.0, false}})
    {
        auto b = lab::test::makeSine (2, 5000, 300.0, 96000.0, 0.5);
        // A right channel held at 0.25 has no variance. The correlation would be 0 / 0, so it has
        // to be reported as not valid.
        for (int i = 0; i < 5000; ++i)
            b.setSample (1, i, c.rightSign == 0.0f ? 0.25f : c.rightSign * b.getSample (0, i));
        const auto s = scan (lab::test::writeTestWav (temp.folder.getChildFile ("s.wav"), b, 96000.0));
        ASSERT_TRUE (s.valid) << c.name;
        EXPECT_TRUE (s.stereo);
        EXPECT_EQ (s.displayMaximumHz, 48000.0);
        EXPECT_EQ (s.stereoFrames, 5000);
        EXPECT_EQ (s.correlationValid, c.valid) << c.name;
        if (c.valid)
        {
            EXPECT_NEAR (s.correlation, c.correlation, 1e-9) << c.name;
        }
        // With equal channels the difference is exactly 0 in each frame, and with opposite ones
        // the sum is, so neither check needs a tolerance.
        if (c.rightSign > 0)
        {
            EXPECT_EQ (s.sideRms, 0.0);
        }
        if (c.rightSign < 0)
        {
            EXPECT_EQ (s.midRms, 0.0);
        }
        ASSERT_NE (s.decoded, nullptr);
        EXPECT_EQ (s.decoded->channels, 2);
        // Frame 1234 is compared exactly, so the decoded copy has to hold the samples as written,
        // without scaling or rounding.
        EXPECT_EQ (s.decoded->samples.getSample (1, 1234), b.getSample (1, 1234));
    }
}

TEST (SpectralSummary, MonoNonFiniteAndFourChannelLimits)
{
    TempFolder temp;
    auto mono = lab::test::makeSine (1, 3000, 100.0, 48000.0, 0.3);
    const auto m = scan (lab::test::writeTestWav (temp.folder.getChildFile ("m.wav"), mono, 48000.0));
    ASSERT_TRUE (m.valid);
    EXPECT_FALSE (m.stereo);
    EXPECT_EQ (m.stereoFrames, 0);
    EXPECT_FALSE (m.correlationValid);
    // A valid mono file gets small positive stereo figures rather than zeros. They also differ
    // from the invalid summary, whose extent is 1.
    EXPECT_EQ (m.stereoPeak, 0.0001);
    EXPECT_EQ (m.stereoExtent, 0.05);
    ASSERT_NE (m.decoded, nullptr);
    EXPECT_EQ (m.decoded->channels, 1);

    // A NaN in one channel drops the frame from the stereo figures; five
    // channels: the fifth is neither examined nor decoded.
    juce::AudioBuffer<float> five (5, 100);
    five.clear();
    // Frame 10 pairs this NaN with 0.75 in the other channel. The 0.75 still counts as the peak
    // although the frame is left out of the stereo figures, which leaves 100 - 1 = 99 frames.
    five.setSample (0, 10, NAN);
    five.setSample (1, 10, 0.75f);
    // Index 3 is still examined, so this infinity brings the non-finite count to 2. It isn't in
    // the stereo pair and therefore drops no frame.
    five.setSample (3, 20, INFINITY);
    // If index 4 were examined, the peak would be 0.99 and the non-finite count 3.
    five.setSample (4, 30, 0.99f);
    five.setSample (4, 31, NAN);
    const auto s = scan (lab::test::writeTestWav (temp.folder.getChildFile ("five.wav"), five, 48000.0));
    ASSERT_TRUE (s.valid);
    EXPECT_EQ (s.channels, 5);
    EXPECT_EQ (s.nonfiniteSamples, 2);
    EXPECT_EQ (s.peak, 0.75);
    EXPECT_EQ (s.stereoFrames, 99);
    EXPECT_EQ (s.decoded->channels, 2);
}

TEST (SpectralSummary, DecodedCopyLimitAndChunkedCancel)
{
    TempFolder temp;
    // The two lengths lie on either side of the limit for keeping a decoded copy. Past it the copy
    // is null, but the summary itself stays valid and complete.
    for (const auto& [frames, decoded] : {std::pair<int, bool>{4000000, true}, {4000001, false}})
    {
        juce::AudioBuffer<float> b (1, frames);
        b.clear();
        // The peak is in the very last frame, so finding 0.5 proves that the short final chunk was
        // read.
        b.setSample (0, frames - 1, 0.5f);
        const auto wav = lab::test::writeTestWav (temp.folder.getChildFile ("big.wav"), b, 48000.0);
        int polls = 0;
        const auto s = scan (wav,
                             [&]
                             {
                                 ++polls;
                                 return false;
                             });
        ASSERT_TRUE (s.valid);
        EXPECT_EQ (s.decoded != nullptr, decoded) << frames;
        EXPECT_EQ (s.peak, 0.5);
        // Rounds up to whole chunks of 32768 frames: 4000000 / 32768 is 122.07, so 123 polls.
        EXPECT_EQ (polls, (frames + 32767) / 32768) << "polled once per chunk";

        int later = 0;
        // The third poll returns true, and the count staying at 3 shows that the scan doesn't ask
        // again. What it had gathered by then is thrown away.
        const auto cancelled = scan (wav, [&] { return ++later == 3; });
        expectInvalidDefaults (cancelled);
        EXPECT_EQ (later, 3);
    }
}

TEST (SpectralSummary, TimelineMatchAndMarkers)
{
    TempFolder temp;
    juce::AudioBuffer<float> b (2, 4800);
    b.clear();
    const auto wav = lab::test::writeTestWav (temp.folder.getChildFile ("output.wav"), b, 48000.0);
    const auto timeline = temp.folder.getChildFile ("midi-timeline.json");

    struct Case
    {
        double rate;
        std::int64_t frames;
        bool kept;
    };
    // The rate may differ slightly, as 48000.5 against 48000 is accepted, but one frame more in
    // the count is enough for the timeline to be dropped.
    for (const auto& c :
         {Case{48000.0, 4800, true}, Case{48000.5, 4800, true}, Case{44100.0, 4800, false}, Case{48000.0, 4801, false}})
    {
        writeTimeline (timeline, c.rate, c.frames);
        const auto s = scan (wav);
        EXPECT_EQ (s.timeline.valid, c.kept) << c.rate << " " << c.frames;
        EXPECT_EQ (s.timeline.markers.size(), c.kept ? 1u : 0u);
    }

    // Two of the four findings are kept; the kind "other" and the entry without a kind are passed
    // over. The dropout has no channel, which then reads as 1.
    temp.folder.getChildFile ("analysis.json")
        .replaceWithText (R"({"findings":[{"kind":"click_candidate","sample":100,"channel":2,"time_seconds":0.5},)"
                          R"({"kind":"other","sample":5},{"kind":"dropout_candidate","sample":7},{"sample":9}]})");
    const auto markers = lab::evidence::detail::loadMarkersNear (wav);
    ASSERT_EQ (markers.size(), 2u);
    EXPECT_EQ (markers[0].sample, 100);
    EXPECT_EQ (markers[0].channel, 2);
    EXPECT_EQ (markers[0].timeSeconds, 0.5);
    EXPECT_EQ (markers[0].kind, "click_candidate");
    EXPECT_EQ (markers[1].kind, "dropout_candidate");
    EXPECT_EQ (markers[1].channel, 1);
    // The timeline on disk is now the last one written, with 4801 frames, and doesn't match. The
    // transitions come from analysis.json and don't depend on it.
    EXPECT_EQ (scan (wav).transitions.size(), 2u);

    // Only the recording the document describes carries its markers.
    const auto dry = lab::test::writeTestWav (temp.folder.getChildFile ("dry.wav"), b, 48000.0);
    const auto null = lab::test::writeTestWav (temp.folder.getChildFile ("null.wav"), b, 48000.0);
    EXPECT_TRUE (lab::evidence::detail::loadMarkersNear (dry).empty());
    EXPECT_TRUE (scan (dry).transitions.empty());
    EXPECT_TRUE (lab::evidence::detail::loadMarkersNear (null).empty()) << "pass folder: output.wav only";
    // An empty object is enough: the presence of comparison.json switches the rule, so null.wav
    // now carries the markers and output.wav no longer does.
    temp.folder.getChildFile ("comparison.json").replaceWithText ("{}");
    EXPECT_EQ (lab::evidence::detail::loadMarkersNear (null).size(), 2u);
    EXPECT_TRUE (lab::evidence::detail::loadMarkersNear (wav).empty()) << "comparison folder: null.wav only";
    EXPECT_TRUE (lab::evidence::detail::loadMarkersNear (dry).empty());
    // This has to go before the malformed documents are tried. With it present, output.wav would
    // get no markers whatever analysis.json holds, and the checks below would say nothing about
    // parsing.
    temp.folder.getChildFile ("comparison.json").deleteFile();

    temp.folder.getChildFile ("analysis.json").replaceWithText ("{\"findings\": [");
    EXPECT_TRUE (lab::evidence::detail::loadMarkersNear (wav).empty());
    // Well-formed JSON of the wrong shape: findings is a number here, not an array.
    temp.folder.getChildFile ("analysis.json").replaceWithText ("{\"findings\": 3}");
    EXPECT_TRUE (lab::evidence::detail::loadMarkersNear (wav).empty());
}

TEST (SpectralSummary, HeaderClaimingMoreThanTheFileHoldsIsReadAsTheHeldFrames)
{
    // A damaged mono float WAV whose data chunk claims 0x7ffffff0 bytes (536 million frames).
    TempFolder temp;
    juce::AudioBuffer<float> b (1, 64);
    b.clear();
    const auto wav = lab::test::writeTestWav (temp.folder.getChildFile ("claims.wav"), b, 48000.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    bool patched = false;
    // The first 12 bytes are RIFF, a size and WAVE, and the chunks start after them. The search
    // moves one byte at a time, and the i + 8 limit keeps both the chunk id and its size field
    // inside the block.
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, "data", 4) == 0)
        {
            const std::uint32_t huge = 0x7ffffff0u;
            // The size field follows the 4-byte id. memcpy works at any alignment and writes the
            // host's byte order, which is the order WAV uses on a little-endian machine.
            std::memcpy (data + i + 4, &huge, 4);
            patched = true;
            break;
        }
    ASSERT_TRUE (patched);
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));

    // createReaderFor hands over ownership, hence the unique_ptr. This second reader serves to
    // show the length that JUCE takes from the damaged header.
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (wav));
    ASSERT_NE (reader, nullptr);
    int polls = 0;
    const auto s = scan (wav,
                         [&]
                         {
                             ++polls;
                             return false;
                         });
    // Rules out a trivial pass: the claimed length is beyond maximumFrames, so a scan going by the
    // header alone would have refused the file instead of returning 64 frames.
    ASSERT_GT (reader->lengthInSamples, SourceSummary::maximumFrames) << "JUCE takes the header's length";
    EXPECT_TRUE (s.valid);
    EXPECT_EQ (s.frames, 64);
    EXPECT_EQ (polls, 1) << "one chunk of held frames";
}

TEST (SpectralSummary, ARecordingLongerThanTheLongestCaptureIsRefused)
{
    TempFolder temp;
    // At 2 bytes a frame this makes 64000002 bytes, still within std::uint32_t, the type in which
    // the products below are computed. Unlike the damaged header above, the length here is no
    // false claim, so the limit applies.
    constexpr std::uint32_t frames = 32000001; // mono 16-bit, a hole of zeros on disk
    const auto wav = lab::test::writeHandMadeWav (temp.folder.getChildFile ("long.wav"),
                                                  {1, 16, 48000, 2 * frames, 2 * frames, true});
    int polls = 0;
    const auto s = scan (wav,
                         [&]
                         {
                             ++polls;
                             return false;
                         });
    expectInvalidDefaults (s);
    // The scan polls once per chunk, so a count of 0 means that no chunk was begun.
    EXPECT_EQ (polls, 0) << "refused before reading";
}
