// The oscillogram self-check run by the real program: its pass line, the fixtures and previews it
// leaves, and the failures it reports when its folder or a preview cannot be written.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "SmokeRun.h"
#include "engine/Json.h"
#include "selfcheck/OscillogramReadCheck.h"
#include "tests/support/TestFiles.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using lab::test::runSmoke;

// The whole line is compared as text, so key order, spacing and number format count, down to the
// trailing zero in 0.250. That value agrees with the delta in samples: 12 / 48000 s is 0.25 ms at
// the rate of the phase-step fixture.
const char* const passLine =
    "{\"status\":\"passed\",\"exact_samples\":128,\"phase_step_sample\":4096,\"last_peak\":\"preserved\","
    "\"nonfinite\":\"marked\",\"midi_edges\":2,\"midi_cursor_delta_samples\":12,\"midi_cursor_delta_ms\":0.250,"
    "\"onset_stem_delta_samples\":0}";

// One launch of the program supplies the data for the whole test: first its exit code and output
// line, then the pictures, the audio and the MIDI timelines it left in the store. The store has to
// stay until the last of these is read, so it is removed at the very end.
TEST (OscillogramSmoke, PassesAndLeavesFixturesAndPreviews)
{
    // The skip returns from the test body, so without a display the program is not started at all.
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    // An older, larger preview must be replaced, not overwritten in place with its tail left behind;
    // the target variable is not applied by this mode, so one that cannot load changes nothing.
    juce::StringPairArray environment;
    environment.set ("KELP_SMOKE_TARGET", "builtin:no-such-fixture");
    const auto r = runSmoke (
        "oscillogram",
        [] (const juce::File& store)
        {
            const auto folder = store.getChildFile ("oscillogram-checks");
            folder.createDirectory();
            // 4 MiB is 4194304 bytes, while 800 x 500 pixels at four bytes each are only 1600000
            // before compression. A properly replaced preview is therefore well below the planted
            // size.
            juce::MemoryBlock junk (4 * 1024 * 1024, true);
            folder.getChildFile ("overview.png").replaceWithData (junk.getData(), junk.getSize());
        },
        environment);
    EXPECT_EQ (r.exitCode, 0) << r.err;
    ASSERT_EQ (r.jsonLines().size(), 1) << r.outLines.joinIntoString ("\n");
    EXPECT_EQ (r.jsonLines()[0], juce::String (passLine));

    const auto folder = r.store.getChildFile ("oscillogram-checks");
    struct Preview
    {
        const char* name;
        int width, height;
    };
    // Sizes are compared exactly, so a change of layout size in the check has to be repeated here.
    // The two narrow pictures share the 500 pixel height of the wide ones.
    for (const auto& p : {Preview{"overview.png", 800, 500}, Preview{"sample-detail.png", 800, 500},
                          Preview{"phone-detail.png", 320, 500}, Preview{"sample-stems.png", 320, 500}})
    {
        const auto image = lab::test::loadPng (folder.getChildFile (p.name));
        ASSERT_TRUE (image.isValid()) << p.name;
        EXPECT_EQ (image.getWidth(), p.width) << p.name;
        EXPECT_EQ (image.getHeight(), p.height) << p.name;
    }
    // The image checks above cannot see a leftover tail, because a PNG decoder stops at the end
    // chunk. Only the file length shows it.
    EXPECT_LT (folder.getChildFile ("overview.png").getSize(), 4 * 1024 * 1024);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // createReaderFor hands over ownership and returns null for a missing or unreadable file,
    // hence the assertion before the reader is used.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile ("phase-step.wav")));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 8192);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_TRUE (reader->usesFloatingPointData);
    juce::AudioBuffer<float> audio (2, 8192);
    ASSERT_TRUE (reader->read (&audio, 0, 8192, 0, true, true));
    // The last sample, 8192 - 1, stands above the sine's 0.7 amplitude, so an overview that loses
    // it shows a visibly lower final peak.
    EXPECT_EQ (audio.getSample (0, 8191), 0.95f);
    // A NaN is unequal even to itself, so it needs isnan. It sits in the second channel only, and
    // the first stays finite.
    EXPECT_TRUE (std::isnan (audio.getSample (1, 4110)));
    // Exact equality works because the file stores floats. The expression has to stay in float and
    // in this form, as another way of computing it could round differently.
    EXPECT_EQ (audio.getSample (0, 100), 0.7f * std::sin (0.08f * 100.0f));
    EXPECT_EQ (audio.getSample (1, 100), -audio.getSample (0, 100));
    // Sample 5000 lies past the step at 4096, so pi is added to the phase. It is added inside the
    // sine instead of negating the result, because float pi is rounded and the two need not match
    // to the last bit.
    EXPECT_EQ (audio.getSample (0, 5000), 0.7f * std::sin (0.08f * 5000.0f + juce::MathConstants<float>::pi));

    const auto timeline = lab::readJson (folder.getChildFile ("midi-timeline.json"));
    const auto mismatched = lab::readJson (folder.getChildFile ("mismatched-midi.json"));
    const auto onset = lab::readJson (folder.getChildFile ("onset-midi.json"));
    // Joins the property names in stored order, so the comparisons below cover the order of the
    // fields as well as their presence. The value passed in must be a JSON object.
    const auto keys = [] (const juce::var& v)
    {
        juce::StringArray names;
        for (const auto& p : v.getDynamicObject()->getProperties())
            names.add (p.name.toString());
        return names.joinIntoString (",");
    };
    EXPECT_EQ (keys (timeline),
               "schema_version,reference,sample_rate,frames,events,scheduled_event_count,delivered_event_count");
    EXPECT_EQ (keys (mismatched), keys (timeline));
    // The audio runs at 48000, so this timeline does not belong to it. The reader must refuse it
    // instead of drawing its events at wrong positions.
    EXPECT_EQ (lab::number (mismatched, "sample_rate", 0), 44100.0);
    EXPECT_EQ (keys (onset), "schema_version,reference,sample_rate,frames,scheduled_event_count,"
                             "delivered_event_count,events");
    // The fallback values here and below differ from the expected ones, so a missing field fails
    // instead of passing by default.
    EXPECT_EQ (lab::number (onset, "frames", 0), 16.0);
    ASSERT_EQ (lab::arraySize (lab::get (onset, "events")), 1);
    const auto first = lab::element (lab::get (onset, "events"), 0);
    EXPECT_EQ (lab::number (first, "sample", -1), 8.0);
    EXPECT_EQ (lab::string (first, "type", {}), "note_on");
    ASSERT_EQ (lab::arraySize (lab::get (timeline, "events")), 2);
    EXPECT_EQ (lab::number (lab::element (lab::get (timeline, "events"), 1), "sample", -1), 4144.0);
    r.remove();
}

using FailureCase = lab::test::BlockedFolderCase;

class OscillogramSmokeFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P (OscillogramSmokeFailure, ReportsItsMessageAndReturnsOne)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    const auto r = lab::test::runBlocked ("oscillogram", "oscillogram-checks", GetParam());
    EXPECT_TRUE (lab::test::failedWith (r, GetParam().errorText));
    r.remove();
}

// Two cases expect the same message, so the text alone does not tell which picture failed. Test
// names come from the position in this list, and inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P (
    Blocked, OscillogramSmokeFailure,
    ::testing::Values (FailureCase{"", "Cannot create oscillogram checks"},
                       FailureCase{"phase-step.wav/keep", "Cannot write oscillogram fixture"},
                       FailureCase{"note-on.wav/keep", "Cannot write onset fixture"},
                       // the first load's preview: the asynchronous part reports like the synchronous one
                       FailureCase{"overview.png", "Cannot save oscillogram preview"},
                       // reached only after the MIDI-to-cursor caption was accepted
                       FailureCase{"phone-detail.png", "Cannot save narrow oscillogram preview"},
                       FailureCase{"sample-stems.png", "Cannot save oscillogram preview"}),
    [] (const auto& info) { return "Case" + std::to_string (info.index); });
} // namespace

namespace
{
using lab::OscillogramReadCheck;
using Window = lab::Oscillogram::Window;

// A reader fault planted into the viewer's synchronous reads, and the check's message for it.
struct ReaderFault
{
    const char* message;
    // Has the parameters of readSync: audio file, first sample, sample count and timeline file. A
    // count below 1 asks for the overview.
    std::function<Window (const juce::File&, std::int64_t, std::int64_t, const juce::File&)> read;
};

// Runs the check in a temporary folder of its own and turns the outcome into text: the exception's
// message, or an empty string when it passes.
juce::String readCheckMessage (const OscillogramReadCheck::Reader& read)
{
    lab::test::TempFolder temp;
    try
    {
        OscillogramReadCheck::run (temp.folder, read);
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    return {};
}

// A namespace-scope reference needs no capture, so the fault lambdas below can call the real
// reader directly.
const auto& honest = OscillogramReadCheck::readSync;

TEST (OscillogramReadCheck, TheViewersReaderPasses)
{
    // This is the baseline for the planted faults: with the real reader the check raises nothing,
    // so the messages below come from the faults.
    EXPECT_EQ (readCheckMessage (&OscillogramReadCheck::readSync), juce::String());
}

class OscillogramReaderFault : public ::testing::TestWithParam<ReaderFault>
{
};

TEST_P (OscillogramReaderFault, IsReportedByTheCheck)
{
    EXPECT_EQ (readCheckMessage (GetParam().read), juce::String (GetParam().message));
}

// Each fault starts from a real read and spoils one thing, because the check must get past its
// other tests to reach the expected message. In the last case 8188 leaves only 8192 - 8188 = 4
// samples, while 8064 leaves 128, so the shifted window starts too early.
INSTANTIATE_TEST_SUITE_P (
    Planted, OscillogramReaderFault,
    ::testing::Values (
        // the overview's last bin loses the single-sample transient at the very end
        ReaderFault{"Overview discarded the final transient",
                    [] (const juce::File& a, std::int64_t s, std::int64_t n, const juce::File& t)
                    {
                        auto w = honest (a, s, n, t);
                        // Copies the neighbouring bin's peak over the last one. The overview needs
                        // at least two bins for this index to be valid, and exact windows are left
                        // alone.
                        if (n < 1 && !w.maximum.empty() && !w.maximum[0].empty())
                            w.maximum[0].back() = w.maximum[0][w.maximum[0].size() - 2];
                        return w;
                    }},
        // the suspects report comes back empty
        ReaderFault{"Waveform did not mark the injected phase-reversal transition",
                    [] (const juce::File& a, std::int64_t s, std::int64_t n, const juce::File& t)
                    {
                        auto w = honest (a, s, n, t);
                        // Puts a new empty report in place of the pointer, so the report made by
                        // the real read is not modified.
                        w.suspects = std::make_shared<lab::DiscontinuityReport>();
                        return w;
                    }},
        // a bin holding a NaN drops its finite extrema
        ReaderFault{"Mixed nonfinite bin discarded its finite extrema",
                    [] (const juce::File& a, std::int64_t s, std::int64_t n, const juce::File& t)
                    {
                        auto w = honest (a, s, n, t);
                        // Only the second channel's minimum is spoiled, and only in bins flagged
                        // as nonfinite. The flags and the maximum stay right, so losing one
                        // extremum must be enough to fail.
                        if (n < 1 && w.minimum.size() == 2)
                            for (size_t bin = 0; bin < w.minimum[1].size(); ++bin)
                                if (w.nonFinite[1][bin] != 0)
                                    w.minimum[1][bin] = std::numeric_limits<float>::quiet_NaN();
                        return w;
                    }},
        // a timeline of another sample rate is shown anyway (the one beside the file is read instead)
        ReaderFault{"Misaligned MIDI sample rate was plotted", [] (const juce::File& a, std::int64_t s, std::int64_t n,
                                                                   const juce::File&) { return honest (a, s, n, {}); }},
        // exact samples come back scaled by one float step
        ReaderFault{"Oscillogram changed sample amplitude or position",
                    [] (const juce::File& a, std::int64_t s, std::int64_t n, const juce::File& t)
                    {
                        auto w = honest (a, s, n, t);
                        // The size test makes index 64 valid. One float step, such as 0.5 to about
                        // 0.50000006, is the smallest possible change, so a check with any
                        // tolerance would miss it.
                        if (w.exact && !w.maximum.empty() && w.maximum[0].size() > 64)
                            w.maximum[0][64] = std::nextafter (w.maximum[0][64], 2.0f);
                        return w;
                    }},
        // a window at the end is moved back to keep its length
        ReaderFault{"End-window bounds lost a sample",
                    [] (const juce::File& a, std::int64_t s, std::int64_t n, const juce::File& t)
                    { return honest (a, s == 8188 ? 8064 : s, n, t); }}),
    [] (const auto& info) { return "Fault" + std::to_string (info.index + 1); });
} // namespace
