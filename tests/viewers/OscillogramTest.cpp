// The oscillogram: window reads against known samples, cancellation, MIDI markers, the component's
// background read and headless painting.
#include "viewers/Oscillogram.h"
#include "engine/Engine.h"
#include "tests/support/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using lab::Oscillogram;
using lab::test::onMessageThread;

// Constructor and destructor tie the folder to the scope of the test. Declare it before anything
// that uses its files: locals are destroyed in reverse order, so the folder then goes last.
struct TempDir
{
    juce::File dir = juce::File::createTempFile ("kelp-osc");
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};

// A stereo ramp-like signal with distinct values per sample and channel.
juce::AudioBuffer<float> makeSignal (int frames)
{
    // Both channels stay finite, with the left within 0.5 and the right within 0.25 in magnitude.
    // The peak check in the NaN test depends on that 0.5 limit.
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        b.setSample (0, i, 0.5f * std::sin (0.01f * static_cast<float> (i)));
        b.setSample (1, i, -0.25f * std::cos (0.003f * static_cast<float> (i)));
    }
    return b;
}

// The name is fixed, so a second call with the same folder targets the same path. Tests that need
// two recordings put the second in a subfolder.
juce::File writeWav (const juce::File& dir, const juce::AudioBuffer<float>& b, double rate = 48000.0)
{
    auto f = dir.getChildFile ("output.wav");
    lab::Engine::writeFloatWav (f, b, b.getNumSamples(), rate);
    return f;
}

Oscillogram::Window read (const juce::File& f, std::int64_t start, std::int64_t length, bool keep = false)
{
    // The shared counter and the expected generation are both 7, so the read counts as current and
    // runs to the end. The stale-generation test passes two different numbers instead.
    auto gen = std::make_shared<std::atomic<std::uint64_t>> (7);
    return Oscillogram::readWindow (f, start, length, gen, 7, nullptr, nullptr, {}, keep);
}

TEST (OscillogramRead, BinsMatchTheSamples)
{
    TempDir t;
    const int frames = 20000;
    const auto signal = makeSignal (frames);
    const auto file = writeWav (t.dir, signal);
    struct Case
    {
        std::int64_t start, length;
        bool exact;
        std::int64_t bins;
    };
    // A window of 4096 frames still gets one bin per sample, while 4097 frames drop to 2048 bins.
    // Length 0 means everything from the start on, here all 20000 frames, and a window of 8 gives
    // just 8 bins.
    const Case cases[] = {{0, 4096, true, 4096}, {100, 4097, false, 2048}, {0, 0, false, 2048}, {19990, 8, true, 8}};
    for (const auto& c : cases)
    {
        const auto w = read (file, c.start, c.length);
        ASSERT_TRUE (w.error.isEmpty()) << w.error;
        EXPECT_EQ (w.frames, frames);
        EXPECT_EQ (w.exact, c.exact) << c.length;
        ASSERT_EQ (w.minimum.size(), 2u);
        ASSERT_EQ (static_cast<std::int64_t> (w.minimum[0].size()), c.bins);
        double peak = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            // Starting from opposite infinities lets the first sample of a bin replace both
            // limits. No bin stays infinite, because no case has more bins than samples.
            std::vector<float> lo (static_cast<size_t> (c.bins), std::numeric_limits<float>::infinity());
            std::vector<float> hi (static_cast<size_t> (c.bins), -std::numeric_limits<float>::infinity());
            for (std::int64_t k = 0; k < w.count; ++k)
            {
                // Integer division sets the bin edges. With 4097 frames in 2048 bins, k = 2 gives
                // 4096 / 4097 = 0 and k = 3 gives 6144 / 4097 = 1, so bin 0 takes three samples.
                // When bins equal frames, the bin is k itself.
                const auto bin = static_cast<size_t> ((k * c.bins) / w.count);
                const float v = signal.getSample (ch, static_cast<int> (w.start + k));
                lo[bin] = std::min (lo[bin], v);
                hi[bin] = std::max (hi[bin], v);
                peak = std::max (peak, static_cast<double> (std::abs (v)));
            }
            for (size_t b = 0; b < lo.size(); ++b)
            {
                // Exact comparison works because the file holds floats and a minimum or maximum
                // picks an existing sample rather than computing a new value.
                ASSERT_EQ (w.minimum[static_cast<size_t> (ch)][b], lo[b]) << ch << " " << b;
                ASSERT_EQ (w.maximum[static_cast<size_t> (ch)][b], hi[b]) << ch << " " << b;
            }
        }
        EXPECT_DOUBLE_EQ (w.peak, peak);
        ASSERT_NE (w.suspects, nullptr);
        EXPECT_TRUE (w.suspects->available);
    }
}

TEST (OscillogramRead, PlacementAndFailures)
{
    TempDir t;
    const auto file = writeWav (t.dir, makeSignal (100));
    struct Case
    {
        std::int64_t start, length;
        bool keep;
        std::int64_t wantStart, wantCount;
    };
    // The file has 100 frames. Asking for 50 from 95 with keep set moves the start back to 50 and
    // preserves the length; without it the start stays and only 5 frames remain. A negative start
    // becomes 0 without shortening the window, and a start past the end lands on the last frame,
    // 99.
    const Case cases[] = {
        {95, 50, true, 50, 50}, {95, 50, false, 95, 5}, {-10, 8, false, 0, 8}, {500, 0, false, 99, 1}};
    for (const auto& c : cases)
    {
        const auto w = read (file, c.start, c.length, c.keep);
        EXPECT_EQ (w.start, c.wantStart) << c.start << "/" << c.length;
        EXPECT_EQ (w.count, c.wantCount) << c.start << "/" << c.length;
    }
    // A file that exists but holds no audio and a file that doesn't exist must give the same
    // message.
    auto text = t.dir.getChildFile ("not.wav");
    text.replaceWithText ("not audio at all");
    EXPECT_EQ (read (text, 0, 0).error, "Cannot decode selected recording.");
    EXPECT_EQ (read (t.dir.getChildFile ("missing.wav"), 0, 0).error, "Cannot decode selected recording.");
}

TEST (OscillogramRead, NonFiniteSamplesMarkTheirBinOnly)
{
    TempDir t;
    auto signal = makeSignal (10000);
    signal.setSample (0, 5000, std::numeric_limits<float>::quiet_NaN());
    // This finite neighbour shares the NaN's bin, so the bin still has real values to take its
    // minimum from.
    signal.setSample (0, 5001, 0.1f);
    const auto file = writeWav (t.dir, signal);
    const auto w = read (file, 0, 0);
    // 5000 * 2048 / 10000 is exactly 1024, and that bin covers samples 5000 to 5004. The whole
    // file is read, and 10000 frames is over the one-bin-per-sample limit, hence 2048 bins.
    const auto bin = static_cast<size_t> ((5000 * 2048) / 10000);
    EXPECT_EQ (w.nonFinite[0][bin], 1);
    EXPECT_TRUE (std::isfinite (w.minimum[0][bin]));
    EXPECT_LE (w.peak, 0.5);
    // The flag is kept per channel: the right channel has no NaN, so the same bin stays unmarked
    // there.
    EXPECT_EQ (w.nonFinite[1][bin], 0);
}

TEST (OscillogramRead, AStaleGenerationGivesAnEmptyWindow)
{
    TempDir t;
    const auto file = writeWav (t.dir, makeSignal (100000));
    // The counter holds 3 while the read is started for generation 2, so it is already out of date
    // and must return no frames, no bins and no suspects.
    auto gen = std::make_shared<std::atomic<std::uint64_t>> (3);
    const auto w = Oscillogram::readWindow (file, 0, 0, gen, 2, nullptr, nullptr, {}, false);
    EXPECT_EQ (w.frames, 0);
    EXPECT_TRUE (w.minimum.empty());
    EXPECT_EQ (w.suspects, nullptr);
}

juce::String timelineText (double rate, int frames)
{
    // Three decimals keep the small rate differences of the test cases in the text: 48000.005
    // would otherwise be rounded away. The events at 100 and 900 both lie inside the 1000 frames
    // of the shortest recording used with it.
    return "{\"schema_version\":1,\"reference\":\"host_input_samples\",\"sample_rate\":" + juce::String (rate, 3) +
           ",\"frames\":" + juce::String (frames) +
           ",\"events\":[{\"sample\":100,\"type\":\"note_on\",\"channel\":1,\"instances\":[0],\"note\":60,"
           "\"velocity\":0.5},{\"sample\":900,\"type\":\"note_off\",\"channel\":1,\"instances\":[0],\"note\":60,"
           "\"velocity\":0.0}]}";
}

TEST (OscillogramRead, TimelineMarkersMatchTheFile)
{
    struct Case
    {
        double rate;
        int frames;
        bool kept;
    };
    // The rate may differ slightly, as 0.005 Hz is accepted and 0.02 Hz refused, but the frame
    // count must match exactly: 1001 against 1000 is refused.
    const Case cases[] = {
        {48000.0, 1000, true}, {48000.005, 1000, true}, {48000.02, 1000, false}, {48000.0, 1001, false}};
    for (const auto& c : cases)
    {
        TempDir t;
        const auto file = writeWav (t.dir, makeSignal (1000));
        // The read is never given this path; it finds the timeline by its name beside the
        // recording, so the file must be in place before the read starts.
        t.dir.getChildFile ("midi-timeline.json").replaceWithText (timelineText (c.rate, c.frames));
        const auto w = read (file, 0, 0);
        // A refused timeline is still an object, with valid false and no markers, so the pointer
        // is set in every case here.
        ASSERT_NE (w.timeline, nullptr);
        EXPECT_EQ (w.timeline->valid, c.kept) << c.rate << " " << c.frames;
        if (c.kept)
        {
            ASSERT_EQ (w.timeline->markers.size(), 2u);
            EXPECT_EQ (w.timeline->markers[0].sample, 100);
            EXPECT_EQ (w.timeline->markers[1].type, "note_off");
        }
        else
            EXPECT_TRUE (w.timeline->markers.empty());
    }
}

// Waits off the message thread until the oscillogram has applied its read.
bool waitLoaded (Oscillogram& o)
{
    // Up to 500 tries with 10 ms between them give about five seconds. Sleeping on the test thread
    // leaves the message thread free to deliver the result.
    for (int i = 0; i < 500; ++i)
    {
        bool busy = true;
        // Both conditions matter: before the first load the frame count is 0, and on later loads
        // it can still hold the old file's count, so the pending flag has to decide. A component
        // left with 0 frames runs into the time limit and gives false.
        onMessageThread ([&] { busy = o.isReadPending() || o.getTotalFrames() == 0; });
        if (!busy)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

TEST (OscillogramComponent, ReadsViewsAndPaintsHeadless)
{
    TempDir t;
    const auto file = writeWav (t.dir, makeSignal (2000));
    t.dir.getChildFile ("midi-timeline.json").replaceWithText (timelineText (48000.0, 2000));
    std::unique_ptr<Oscillogram> o;
    std::atomic<int> loaded{0};
    onMessageThread (
        [&]
        {
            o = std::make_unique<Oscillogram>();
            // Set before setFile so that the first load is counted too.
            o->onWindowLoaded = [&] { ++loaded; };
            o->setFile (file, {}, false);
            EXPECT_EQ (o->getCaption(), "Loading oscillogram...");
        });
    ASSERT_TRUE (waitLoaded (*o));
    onMessageThread (
        [&]
        {
            EXPECT_EQ (o->getTotalFrames(), 2000);
            EXPECT_EQ (o->getViewLength(), 2000);
            EXPECT_EQ (o->getSelectedMarker(), 0);
            EXPECT_TRUE (o->getCaption().contains ("MIDI host input ON C4"));
            // No size is set in this test, so the snapshot relies on the component's own initial
            // bounds.
            const auto image = o->createComponentSnapshot (o->getLocalBounds(), true, 1.0f);
            int waveform = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    waveform +=
                        image.getPixelAt (x, y).getBlue() > 200 && image.getPixelAt (x, y).getRed() < 60 ? 1 : 0;
            EXPECT_GT (waveform, 50);
            o->setView (1000, 500);
            // The caption names the last sample inclusively: 1000 + 500 - 1 = 1499.
            EXPECT_EQ (o->getCaption(), "Loading 1000-1499 samples...");
            // The start is raised to 0 and the length to the minimum view of 8 samples.
            o->setView (-10, 3);
            EXPECT_EQ (o->getViewStart(), 0);
            EXPECT_EQ (o->getViewLength(), 8);
            // Restores the view that the checks after the wait expect; the last request must win
            // over the two before it.
            o->setView (1000, 500);
        });
    ASSERT_TRUE (waitLoaded (*o));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    onMessageThread (
        [&]
        {
            EXPECT_EQ (o->getWindow().start, 1000);
            EXPECT_EQ (o->getWindow().count, 500);
            // A short file with the zoom kept: the start is clamped so the whole length fits.
            juce::AudioBuffer<float> shortSignal = makeSignal (800);
            // The subfolder has no timeline file, which is why the caption later reports that MIDI
            // timing is unavailable.
            auto other = t.dir.getChildFile ("short").getChildFile ("output.wav");
            other.getParentDirectory().createDirectory();
            lab::Engine::writeFloatWav (other, shortSignal, 800, 48000.0);
            // The zoom of 500 samples is kept, but the old start of 1000 lies beyond 800 frames,
            // so the start becomes 800 - 500 = 300.
            o->setFile (other, {}, true);
        });
    ASSERT_TRUE (waitLoaded (*o));
    onMessageThread (
        [&]
        {
            EXPECT_EQ (o->getViewStart(), 300);
            EXPECT_EQ (o->getViewLength(), 500);
            EXPECT_TRUE (o->getCaption().contains ("MIDI input timing unavailable"));
            o->cancelAndWait();
            EXPECT_EQ (o->getCaption(), "No recorded audio selected.");
            EXPECT_EQ (o->getTotalFrames(), 0);
            // Destroys the component on the message thread, where it was made, instead of on the
            // test thread when the test body ends.
            o.reset();
        });
    // The first file, the final view and the short file each give a load. It is a lower bound
    // because the views replaced in between may or may not finish theirs.
    EXPECT_GE (loaded.load(), 3);
}

TEST (OscillogramComponent, ANewFileDropsTheOldRead)
{
    TempDir t;
    const auto file = writeWav (t.dir, makeSignal (300000));
    std::unique_ptr<Oscillogram> o;
    std::atomic<int> loaded{0};
    onMessageThread (
        [&]
        {
            o = std::make_unique<Oscillogram>();
            o->onWindowLoaded = [&] { ++loaded; };
            o->setFile (file, {}, false);
            o->setFile ({}, {}, false); // raises the generation before the first read can post
        });
    // A fixed pause replaces waitLoaded, which would run to its limit here since the frame count
    // should stay 0. It gives a dropped result time to show up wrongly.
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    onMessageThread (
        [&]
        {
            EXPECT_EQ (o->getTotalFrames(), 0);
            EXPECT_EQ (o->getCaption(), "No recorded audio selected.");
            o.reset();
        });
    EXPECT_EQ (loaded.load(), 0);
}
} // namespace

namespace
{
// A view that covers the whole old file grows with the new one, from 2000 to 5000 samples, whereas
// a zoomed view keeps its length.
TEST (OscillogramComponent, PreservingAWholeViewShowsTheWholeNewFile)
{
    TempDir t;
    const auto first = writeWav (t.dir, makeSignal (2000));
    auto second = t.dir.getChildFile ("b").getChildFile ("output.wav");
    second.getParentDirectory().createDirectory();
    lab::Engine::writeFloatWav (second, makeSignal (5000), 5000, 48000.0);
    std::unique_ptr<Oscillogram> o;
    onMessageThread (
        [&]
        {
            o = std::make_unique<Oscillogram>();
            o->setFile (first, {}, false);
        });
    ASSERT_TRUE (waitLoaded (*o));
    onMessageThread ([&] { o->setFile (second, {}, true); });
    ASSERT_TRUE (waitLoaded (*o));
    onMessageThread (
        [&]
        {
            EXPECT_EQ (o->getViewStart(), 0);
            EXPECT_EQ (o->getViewLength(), 5000);
            // 5000 frames exceed the 4096 that still get one bin per sample, so the window is
            // binned.
            EXPECT_FALSE (o->getWindow().exact);
            o.reset();
        });
}
} // namespace
