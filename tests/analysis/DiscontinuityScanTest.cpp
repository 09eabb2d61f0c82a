/*
 * Checks the click scan in two ways: on small synthetic buffers whose candidates can be worked out
 * by hand, and on noisy ones against a direct scan of the whole buffer. Most cases start from a
 * silent buffer, draw a step or spike and pass it to the capture scan; others drive the callback
 * scan, which pulls its samples chunk by chunk, or the scan of a file reader. Reports are then
 * compared field by field, and a scan that was refused, failed or cancelled must leave an empty
 * one. The last steps of the path, from report to JSON fields, are tested too.
 */
#include "analysis/DiscontinuityScan.h"

#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace
{
using lab::DiscontinuityReport;

juce::AudioBuffer<float> silence (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    // The AudioBuffer constructor leaves its samples uninitialised, so without the clear leftover
    // memory could show up as steps.
    buffer.clear();
    return buffer;
}

// Seed for the randomised tests. The default is fixed so that ordinary runs repeat; the
// environment variable replays or varies them. It is read as decimal, and text that does not start
// with a number gives seed 0.
uint32_t testSeed()
{
    if (const char* text = std::getenv ("KELP_TEST_SEED"))
        return static_cast<uint32_t> (std::strtoul (text, nullptr, 10));
    return 20261221u;
}

// Straightforward whole-buffer version of the scan (windows scanned directly, no chunks, no
// queues): the reference the chunked scan must agree with wherever chunk boundaries fall.
DiscontinuityReport referenceScan (const juce::AudioBuffer<float>& x, double rate)
{
    const int channels = x.getNumChannels();
    const int64_t frames = x.getNumSamples();
    const auto w = lab::discontinuity::windowsFor (rate, frames);
    DiscontinuityReport report;
    // steps[c][k] is the absolute difference between frames k - 1 and k, so a step carries the
    // number of the frame it arrives at. Entry 0 is never written and stays 0.
    std::vector<std::vector<double>> steps (static_cast<size_t> (channels),
                                            std::vector<double> (static_cast<size_t> (frames), 0.0));
    for (int c = 0; c < channels; ++c)
    {
        double sum = 0.0;
        int64_t count = 0;
        for (int64_t k = 1; k < frames; ++k)
        {
            const float a = x.getSample (c, static_cast<int> (k - 1));
            const float b = x.getSample (c, static_cast<int> (k));
            // A pair with a NaN or infinite sample keeps its step at 0 and enters neither the sum
            // nor the count. One such value in the sum would spoil the threshold of the whole
            // channel.
            if (std::isfinite (a) && std::isfinite (b))
            {
                const double d = static_cast<double> (b) - static_cast<double> (a);
                steps[c][k] = std::abs (d);
                sum += d * d;
                ++count;
            }
        }
        // Eight times the RMS step, but at least 0.05. One 0.5 step in 48000 frames gives an RMS
        // of sqrt(0.25 / 47999), about 0.0023, and eight times that is 0.018, so the floor
        // applies. The count test avoids dividing by zero when no pair was finite.
        report.thresholds.push_back (std::max (0.05, 8.0 * (count > 0 ? std::sqrt (sum / count) : 0.0)));
    }
    // Starts far enough back for a candidate at frame 1 to pass the distance test below: with a
    // dedup of 24, last is -25 and 1 + 25 is more than 24.
    int64_t last = -w.dedup - 1;
    for (int64_t k = 1; k < frames; ++k)
    {
        lab::DiscontinuityCandidate best;
        for (int c = 0; c < channels; ++c)
        {
            double b = 0.0;
            // The background is the largest step on either side of k, without the guard frames
            // next to it. At 8 kHz that is k - 400 to k - 9 and k + 9 to k + 400, cut off at the
            // ends of the buffer. The guard keeps the two steps of one spike from masking each
            // other.
            for (int64_t j = std::max<int64_t> (1, k - w.context); j <= k - w.guard - 1; ++j)
                b = std::max (b, steps[c][j]);
            for (int64_t j = k + w.guard + 1; j <= std::min<int64_t> (frames - 1, k + w.context); ++j)
                b = std::max (b, steps[c][j]);
            const double t = std::max (1.5 * b, report.thresholds[c]);
            // Both comparisons are strict: a step equal to its limit is no candidate, and on equal
            // ratios the lower channel stays. The limit t is at least 0.05, so the division is
            // defined.
            if (steps[c][k] > t && steps[c][k] / t > best.ratio)
                best = {k, c, steps[c][k], b, steps[c][k] / t};
        }
        // The distance is measured from the last counted candidate, because a dropped one does not
        // move `last`. With a dedup of 24 and a candidate at 1000, one at 1024 is dropped and one
        // at 1025 counts again.
        if (best.ratio > 0.0 && k - last > w.dedup)
        {
            ++report.total;
            if (report.events.size() < 32)
                report.events.push_back (best);
            last = k;
        }
    }
    report.available = true;
    return report;
}

// Pass the report under test first and the reference second. The size checks are ASSERTs because
// the loops index both reports; they leave only this helper, and the calling test goes on.
// Thresholds get a small tolerance, since sums added up in another order may differ in the last
// bits.
void expectSameReport (const DiscontinuityReport& actual, const DiscontinuityReport& expected)
{
    EXPECT_EQ (actual.available, expected.available);
    EXPECT_EQ (actual.total, expected.total);
    ASSERT_EQ (actual.thresholds.size(), expected.thresholds.size());
    for (size_t c = 0; c < expected.thresholds.size(); ++c)
        EXPECT_NEAR (actual.thresholds[c], expected.thresholds[c], 1e-12);
    ASSERT_EQ (actual.events.size(), expected.events.size());
    for (size_t i = 0; i < expected.events.size(); ++i)
    {
        SCOPED_TRACE ("event " + std::to_string (i));
        EXPECT_EQ (actual.events[i].sample, expected.events[i].sample);
        EXPECT_EQ (actual.events[i].channel, expected.events[i].channel);
        EXPECT_DOUBLE_EQ (actual.events[i].delta, expected.events[i].delta);
        EXPECT_DOUBLE_EQ (actual.events[i].background, expected.events[i].background);
        EXPECT_DOUBLE_EQ (actual.events[i].ratio, expected.events[i].ratio);
    }
}

// The state required when a scan gives no result: no thresholds or events from a partly finished
// run may remain. `available` tells this apart from a completed scan that found nothing.
void expectEmpty (const DiscontinuityReport& report)
{
    EXPECT_FALSE (report.available);
    EXPECT_EQ (report.total, 0);
    EXPECT_TRUE (report.thresholds.empty());
    EXPECT_TRUE (report.events.empty());
}
} // namespace

// The windows are 50 ms, 1 ms and 0.5 ms in whole frames, so 44.1 kHz gives 2205, 44 and 22. The
// low rates reach the minimums: at 1 kHz the guard would be 1 frame but is 2. At 2 MHz the context
// of 100000 frames is cut to 65536.
TEST (DiscontinuityScan, WindowSizesFollowTheRate)
{
    struct Case
    {
        double rate;
        int context, guard;
        int64_t dedup;
    };
    const Case cases[] = {
        {8000.0, 400, 8, 4},
        {44100.0, 2205, 44, 22},
        {48000.0, 2400, 48, 24},
        {96000.0, 4800, 96, 48},
        {768000.0, 38400, 768, 384},
        {2000000.0, 65536, 2000, 1000},
        {1.0e12, 65536, 65535, 1000000}, // guard capped at C - 1, dedup capped at the frames
        {10.0, 4, 2, 2},
        {1000.0, 50, 2, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto w = lab::discontinuity::windowsFor (c.rate, 1000000);
        EXPECT_EQ (w.context, c.context);
        EXPECT_EQ (w.guard, c.guard);
        EXPECT_EQ (w.dedup, c.dedup);
    }
}

// With no steps the RMS is 0, so both thresholds sit on the 0.05 floor. The report is still
// available, unlike that of a refused input.
TEST (DiscontinuityScan, SilenceHasNoCandidates)
{
    const auto report = lab::captureDiscontinuities (silence (2, 48000), 48000.0);
    EXPECT_TRUE (report.available);
    EXPECT_EQ (report.total, 0);
    ASSERT_EQ (report.thresholds.size(), 2u);
    EXPECT_DOUBLE_EQ (report.thresholds[0], 0.05);
    EXPECT_DOUBLE_EQ (report.thresholds[1], 0.05);
}

// A held step from silence to 0.5, wherever it falls: at the first frame that has a step, inside
// the first chunk, either side of the chunk boundary (the local scan's chunks start at frame 1,
// so frame 32768 ends the first and 32769 starts the second), and at the very last frame.
TEST (DiscontinuityScan, HeldStepIsFoundAtItsExactFrameAnywhere)
{
    const int frames = 100000;
    // With chunks of 32768 steps starting at frame 1, frame 65536 ends the second chunk and 65537
    // starts the third, so these values test that boundary as well.
    for (int at : {1, 2, 24000, 32767, 32768, 32769, 32770, 65536, 65537, frames - 1})
    {
        SCOPED_TRACE (at);
        auto buffer = silence (1, frames);
        for (int i = at; i < frames; ++i)
            buffer.setSample (0, i, 0.5f);
        const auto report = lab::captureDiscontinuities (buffer, 48000.0);
        ASSERT_TRUE (report.available);
        ASSERT_EQ (report.total, 1);
        ASSERT_EQ (report.events.size(), 1u);
        EXPECT_EQ (report.events[0].sample, at);
        EXPECT_EQ (report.events[0].channel, 0);
        EXPECT_DOUBLE_EQ (report.events[0].delta, 0.5);
        EXPECT_DOUBLE_EQ (report.events[0].background, 0.0);
        // Eight times the RMS of a single 0.5 step in 100000 frames is about 0.013, so the floor
        // decides and the ratio is 0.5 / 0.05 = 10.
        EXPECT_DOUBLE_EQ (report.thresholds[0], 0.05);
        EXPECT_DOUBLE_EQ (report.events[0].ratio, 10.0);
    }
}

// A one-sample spike makes two steps one frame apart; deduplication keeps the first, also when
// the pair straddles a chunk boundary. A spike on frame 0 has its only step at frame 1.
TEST (DiscontinuityScan, SpikeGivesOneCandidateAcrossChunkBoundaries)
{
    const int frames = 70000;
    struct Case
    {
        int spike;
        int64_t expected;
    };
    // The spike at 32768 has its steps at 32768 and 32769, in different chunks, so the dedup
    // position must carry over from one chunk to the next. The spike at 32767 has both steps in
    // the first chunk, and the one on the last frame has no step back.
    for (const Case c : {Case{0, 1}, Case{32768, 32768}, Case{32767, 32767}, Case{frames - 1, frames - 1}})
    {
        SCOPED_TRACE (c.spike);
        auto buffer = silence (2, frames);
        buffer.setSample (1, c.spike, -0.8f);
        const auto report = lab::captureDiscontinuities (buffer, 48000.0);
        ASSERT_EQ (report.total, 1);
        EXPECT_EQ (report.events[0].sample, c.expected);
        EXPECT_EQ (report.events[0].channel, 1);
        EXPECT_NEAR (report.events[0].delta, 0.8, 1e-7);
    }
}

TEST (DiscontinuityScan, NeighbouringStepsAndDeduplication)
{
    struct Case
    {
        const char* name;
        int first, second;
        float secondLevel; // level held from the second step on
        int64_t total;
        // -1 means that no event is expected, and the position check is skipped.
        int64_t firstSample;
    };
    // Steps: silence -> 0.5 at `first`, then -> secondLevel at `second`.
    const Case cases[] = {
        {"10 frames apart: inside the dedup window, first kept", 1000, 1010, 0.0f, 1, 1000},
        {"100 frames apart: each masks the other", 1000, 1100, 0.0f, 0, -1},
        {"beyond the context: both found", 1000, 1000 + 2401, 0.0f, 2, 1000},
        {"smaller neighbour inside the context: only the larger", 1000, 1100, 0.3f, 1, 1000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto buffer = silence (1, 48000);
        for (int i = c.first; i < c.second; ++i)
            buffer.setSample (0, i, 0.5f);
        for (int i = c.second; i < 48000; ++i)
            buffer.setSample (0, i, c.secondLevel);
        const auto report = lab::captureDiscontinuities (buffer, 48000.0);
        EXPECT_EQ (report.total, c.total);
        if (c.firstSample >= 0)
        {
            ASSERT_FALSE (report.events.empty());
            EXPECT_EQ (report.events[0].sample, c.firstSample);
        }
    }

    // The smaller neighbour sets the background of the larger step: 0.5 against 1.5 x 0.2.
    auto buffer = silence (1, 48000);
    for (int i = 1000; i < 1100; ++i)
        buffer.setSample (0, i, 0.5f);
    for (int i = 1100; i < 48000; ++i)
        buffer.setSample (0, i, 0.3f);
    const auto report = lab::captureDiscontinuities (buffer, 48000.0);
    ASSERT_EQ (report.events.size(), 1u);
    EXPECT_NEAR (report.events[0].background, 0.2, 1e-7);
    EXPECT_NEAR (report.events[0].ratio, 0.5 / 0.3, 1e-6);
}

// A candidate's ratio is always above 1: a step exactly 1.5 times its background is none, one float
// more is one. Steps: silence -> 0.25 at frame 1000, then up by the second step at 1100 (values exact in
// float, so the second step is exactly 0.375 = 1.5 x 0.25 in the first case).
TEST (DiscontinuityScan, AStepExactlyOneAndAHalfTimesItsBackgroundIsNoCandidate)
{
    struct Case
    {
        const char* name;
        float secondLevel;
        int64_t total;
    };
    const Case cases[] = {
        {"exactly 1.5 times", 0.625f, 0},
        {"one float above", std::nextafter (0.625f, 1.0f), 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto buffer = silence (1, 48000);
        for (int i = 1000; i < 1100; ++i)
            buffer.setSample (0, i, 0.25f);
        for (int i = 1100; i < 48000; ++i)
            buffer.setSample (0, i, c.secondLevel);
        const auto report = lab::captureDiscontinuities (buffer, 48000.0);
        ASSERT_EQ (report.thresholds.size(), 1u);
        EXPECT_EQ (report.thresholds[0], 0.05);
        EXPECT_EQ (report.total, c.total);
        // Only frame 1100 can appear here. The step at 1000 has the larger one in its context, and
        // 0.25 is below 1.5 x 0.375 = 0.5625.
        for (const auto& event : report.events)
        {
            EXPECT_EQ (event.sample, 1100);
            EXPECT_EQ (event.background, 0.25);
            EXPECT_GT (event.ratio, 1.0);
        }
    }
}

TEST (DiscontinuityScan, SameFrameInBothChannelsKeepsTheLargerRatio)
{
    struct Case
    {
        float left, right;
        int channel;
    };
    // Background and threshold belong to each channel, so the two steps do not mask each other.
    // The 0.5 step has ratio 10; the 0.9 step lifts its own threshold to about 0.0509 and still
    // reaches about 17.7. The equal pair must settle on the lower channel.
    for (const Case c : {Case{0.5f, 0.9f, 1}, Case{0.9f, 0.5f, 0}, Case{0.6f, 0.6f, 0}})
    {
        auto buffer = silence (2, 20000);
        for (int i = 5000; i < 20000; ++i)
        {
            buffer.setSample (0, i, c.left);
            buffer.setSample (1, i, c.right);
        }
        const auto report = lab::captureDiscontinuities (buffer, 48000.0);
        ASSERT_EQ (report.total, 1);
        EXPECT_EQ (report.events[0].sample, 5000);
        EXPECT_EQ (report.events[0].channel, c.channel);
    }
}

TEST (DiscontinuityScan, CountsAllButKeepsTheFirst32)
{
    const int spacing = 5000; // beyond the 2400-frame context at 48 kHz
    auto buffer = silence (1, 41 * spacing);
    // Each spike makes two steps and the dedup removes the second, so 40 spikes count as 40. Their
    // 80 steps raise the threshold above the floor, to about 0.11, which 0.7 still clears. The
    // last event kept is the one at 160000.
    for (int n = 1; n <= 40; ++n)
        buffer.setSample (0, n * spacing, 0.7f);
    const auto report = lab::captureDiscontinuities (buffer, 48000.0);
    EXPECT_EQ (report.total, 40);
    ASSERT_EQ (report.events.size(), 32u);
    for (int n = 0; n < 32; ++n)
        EXPECT_EQ (report.events[static_cast<size_t> (n)].sample, (n + 1) * spacing);
}

TEST (DiscontinuityScan, ContextIsCappedAt65536)
{
    // At 2 MHz the context would be 100000 frames; capped, steps 70000 apart no longer mask
    // each other while steps 60000 apart still do.
    struct Case
    {
        int gap;
        int64_t total;
    };
    for (const Case c : {Case{60000, 0}, Case{70000, 2}})
    {
        SCOPED_TRACE (c.gap);
        auto buffer = silence (1, 300000);
        for (int i = 100000; i < 100000 + c.gap; ++i)
            buffer.setSample (0, i, 0.5f);
        EXPECT_EQ (lab::captureDiscontinuities (buffer, 2000000.0).total, c.total);
    }
}

TEST (DiscontinuityScan, NonFiniteSamplesMakeNoSteps)
{
    auto buffer = silence (1, 48000);
    // Each non-finite sample removes two steps, the one into it and the one out of it. What
    // remains here is all zero, which is why the threshold must be exactly the floor.
    buffer.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (0, 2000, std::numeric_limits<float>::infinity());
    for (int i = 30000; i < 48000; ++i)
        buffer.setSample (0, i, 0.25f);
    buffer.setSample (0, 30000, -std::numeric_limits<float>::infinity()); // hides the step at 30000
    const auto report = lab::captureDiscontinuities (buffer, 48000.0);
    EXPECT_TRUE (report.available);
    EXPECT_DOUBLE_EQ (report.thresholds[0], 0.05);
    EXPECT_EQ (report.total, 0);
}

// A scan needs at least one channel, two frames to form a step, and a finite rate above zero. Each
// case breaks one of these conditions.
TEST (DiscontinuityScan, RefusedInputGivesAnEmptyReport)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        int channels, frames;
        double rate;
    };
    for (const Case c : {Case{1, 1, 48000.0}, Case{2, 0, 48000.0}, Case{0, 1000, 48000.0}, Case{1, 1000, 0.0},
                         Case{1, 1000, -48000.0}, Case{1, 1000, nan}, Case{1, 1000, inf}})
    {
        SCOPED_TRACE (std::to_string (c.channels) + " x " + std::to_string (c.frames) + " @ " +
                      std::to_string (c.rate));
        auto buffer = silence (c.channels, c.frames);
        expectEmpty (lab::captureDiscontinuities (buffer, c.rate));
    }
}

TEST (DiscontinuityScan, FailedReadOrCancelGivesAnEmptyReport)
{
    auto buffer = silence (1, 100000);
    // The click makes a completed scan report a candidate, so each run below must really be
    // stopped to pass. This also ties the loop bound to the chunk size: a scan making fewer than
    // eight calls would finish and fail the test.
    buffer.setSample (0, 50000, 0.9f);

    // Fail (or cancel) at the n-th call: 4 first-pass chunks, then 4 local-scan chunks.
    for (int failAt = 1; failAt <= 8; ++failAt)
    {
        SCOPED_TRACE (failAt);
        int reads = 0;
        // The callback's contract: put `count` frames beginning at frame `start` of the recording
        // into `work` from index 0, and return false on failure. From the fifth call on, the
        // thresholds are already known and must be dropped too.
        auto read = [&] (juce::AudioBuffer<float>& work, int64_t start, int count)
        {
            if (++reads == failAt)
                return false;
            for (int i = 0; i < count; ++i)
                work.setSample (0, i, buffer.getSample (0, static_cast<int> (start) + i));
            return true;
        };
        expectEmpty (lab::scanDiscontinuities (100000, 1, 48000.0, read, [] { return false; }));

        int polls = 0;
        auto fill = [&] (juce::AudioBuffer<float>& work, int64_t start, int count)
        {
            work.copyFrom (0, 0, buffer, 0, static_cast<int> (start), count);
            return true;
        };
        // This read always succeeds, so only the cancel poll can end the scan.
        expectEmpty (lab::scanDiscontinuities (100000, 1, 48000.0, fill, [&] { return ++polls == failAt; }));
    }
}

// The chunked scan against the direct whole-buffer scan, on noise with clicks placed on and
// around every chunk boundary, the first and last frames and each other.
TEST (DiscontinuityScan, ChunkedScanMatchesDirectScan)
{
    const uint32_t seed = testSeed();
    // Printed on each run so that a failure can be repeated with the same seed.
    std::printf ("DiscontinuityScan seed %u (set KELP_TEST_SEED)\n", seed);
    std::mt19937 random (seed);
    // Two noise samples differ by at most 0.008, well below the 0.05 floor, so only the clicks can
    // produce candidates.
    std::uniform_real_distribution<float> noise (-0.004f, 0.004f);
    std::uniform_int_distribution<int> jitter (-30, 30);

    const double rate = 8000.0; // C = 400: a small context keeps the direct scan quick
    // Three full chunks and a short fourth one of 1233 steps, frames 98305 to 99537.
    const int frames = 3 * 32768 + 1234;
    auto buffer = juce::AudioBuffer<float> (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, noise (random));

    std::vector<int> positions = {0, 1, 2, frames - 2, frames - 1};
    // The offsets sit at the edges of the 8 kHz windows: 400 and 401 around the context, 9 just
    // outside the guard of 8, 3 inside the dedup of 4. Integer division turns the jitter into -3
    // to 3, and offset 0 gets none, so the boundary frames themselves are always hit.
    for (int boundary : {32768, 32769, 65536, 65537, 98304, 98305})
        for (int offset : {-401, -400, -9, -4, -1, 0, 1, 3, 9, 400, 401})
            positions.push_back (boundary + offset + (offset == 0 ? 0 : jitter (random) / 10));
    for (int i = 0; i < 40; ++i)
        positions.push_back (std::uniform_int_distribution<int> (0, frames - 1) (random));
    for (int p : positions)
        buffer.setSample (static_cast<int> (random() % 2), std::clamp (p, 0, frames - 1),
                          std::uniform_real_distribution<float> (-1.0f, 1.0f) (random));

    const auto direct = referenceScan (buffer, rate);
    const auto chunked = lab::captureDiscontinuities (buffer, rate);
    // Keeps the comparison from passing on two nearly empty reports.
    EXPECT_GT (direct.total, 10);
    expectSameReport (chunked, direct);
}

TEST (DiscontinuityScan, ReaderScanMatchesCaptureScan)
{
    // A three-channel file: the reader use scans its first two channels.
    juce::AudioBuffer<float> buffer (3, 60000);
    buffer.clear();
    for (int i = 20000; i < 60000; ++i)
        buffer.setSample (0, i, 0.4f);
    buffer.setSample (1, 32768, 0.9f);
    buffer.setSample (2, 10000, 0.9f); // third channel: ignored by the file scan

    juce::MemoryBlock bytes;
    {
        // The inner scope matters: the writer completes the WAV header and hands over its stream's
        // data when it is destroyed, which must happen before the reader opens the bytes. At 32
        // bits JUCE stores floats, so the samples come back exactly.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0, 3, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }
    juce::WavAudioFormat wav;
    // The input stream refers to `bytes` without copying, so the block has to outlive the reader.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    ASSERT_NE (reader, nullptr);

    juce::AudioBuffer<float> firstTwo (2, 60000);
    firstTwo.copyFrom (0, 0, buffer, 0, 0, 60000);
    firstTwo.copyFrom (1, 0, buffer, 1, 0, 60000);

    const auto fromFile = lab::readerDiscontinuities (*reader, [] { return false; });
    expectSameReport (fromFile, lab::captureDiscontinuities (firstTwo, 48000.0));
    ASSERT_EQ (fromFile.total, 2);
    EXPECT_EQ (fromFile.events[0].sample, 20000);
    EXPECT_EQ (fromFile.events[1].sample, 32768);

    expectEmpty (lab::readerDiscontinuities (*reader, [] { return true; }));
}

TEST (DiscontinuityScan, ClickFieldsOfTheAnalysisDocument)
{
    auto buffer = silence (2, 48000);
    buffer.setSample (1, 24000, 0.5f);
    const auto report = lab::captureDiscontinuities (buffer, 48000.0);
    juce::var doc (new juce::DynamicObject());
    lab::mobile_analysis::writeClickFields (doc, report, 48000.0);

    // The checks run on the text after parsing it again, so they cover what a consumer of the JSON
    // receives, including the order of the keys.
    const auto text = juce::JSON::toString (doc, true);
    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ (static_cast<int> (parsed["click_candidate_count"]), 1);
    const auto& finding = parsed["findings"][0];
    EXPECT_EQ (lab::test::keysOf (finding).joinIntoString (","),
               "severity,kind,sample,channel,time_seconds,delta_amplitude,"
               "local_background_peak_delta,message");
    EXPECT_EQ (finding["severity"].toString(), "suspect");
    EXPECT_EQ (finding["kind"].toString(), "click_candidate");
    EXPECT_EQ (finding["message"].toString(), "Isolated amplitude transition; a valid transient can also cause this. "
                                              "Not a confirmed phase discontinuity.");
    EXPECT_EQ (static_cast<int> (finding["sample"]), 24000);
    // Channels are numbered from 1 in the document but from 0 in the report, while `sample` stays
    // 0-based. The time is 24000 / 48000 = 0.5 s.
    EXPECT_EQ (static_cast<int> (finding["channel"]), 2);
    EXPECT_DOUBLE_EQ (static_cast<double> (finding["time_seconds"]), 0.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (finding["delta_amplitude"]), 0.5);
    // The spike's step back at 24001 falls within the guard, so it does not count as background.
    EXPECT_DOUBLE_EQ (static_cast<double> (finding["local_background_peak_delta"]), 0.0);

    const auto& detector = parsed["click_detector"];
    EXPECT_EQ (lab::test::keysOf (detector).joinIntoString (","),
               "available,method,threshold_amplitude_per_channel,criterion,retained_candidate_limit,limitation");
    EXPECT_TRUE (static_cast<bool> (detector["available"]));
    EXPECT_EQ (detector["threshold_amplitude_per_channel"].size(), 2);
    EXPECT_EQ (static_cast<int> (detector["retained_candidate_limit"]), 32);
    // These texts state the scan's own numbers: windows, floor, factors and context cap. A change
    // to the rule has to change them as well.
    EXPECT_EQ (detector["method"].toString(),
               "First-difference outlier with local edge-novelty gating; 0.5 ms deduplication");
    EXPECT_EQ (detector["limitation"].toString(),
               "Amplitude-transition suspects, not confirmed phase errors. May miss quieter, repeated, or slope-only "
               "discontinuities; intentional transients may be marked. Local context is 50 ms each side excluding a "
               "1 ms guard, capped at 65536 samples.");
    EXPECT_EQ (detector["criterion"].toString(),
               "delta > max(0.05, 8 * global RMS first difference, 1.5 * surrounding peak difference)");
}

TEST (DiscontinuityScan, EmptyCancelPredicateNeverCancels)
{
    auto buffer = silence (1, 1000);
    buffer.setSample (0, 500, 0.5f);
    // Calling a std::function without a target throws, so the scan has to check for one before it
    // polls.
    const std::function<bool()> none;
    auto read = [&] (juce::AudioBuffer<float>& work, int64_t start, int count)
    {
        work.copyFrom (0, 0, buffer, 0, static_cast<int> (start), count);
        return true;
    };
    EXPECT_EQ (lab::scanDiscontinuities (1000, 1, 48000.0, read, none).total, 1);
}

// A chunk is looked at closely only when a step might exceed its channel's threshold; that
// test is made in float. Steps one float either side of the 0.05 threshold, and one exactly on
// it (0.05f is slightly above 0.05 in double), must come out as the direct scan says.
TEST (DiscontinuityScan, StepsAtTheThresholdAreJudgedExactly)
{
    const double rate = 48000.0;
    const float on = 0.05f;
    const float below = std::nextafter (on, 0.0f);
    const float above = std::nextafter (on, 1.0f);
    for (const float step : {below, on, above})
        for (const float base : {0.0f, 0.25f, -0.75f})
        {
            SCOPED_TRACE (testing::Message() << "step " << step << " from " << base);
            auto buffer = silence (2, 3 * 32768);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, base);
            for (int i = 40000; i < buffer.getNumSamples(); ++i)
                buffer.setSample (1, i, base + step);
            const auto report = lab::captureDiscontinuities (buffer, rate);
            expectSameReport (report, referenceScan (buffer, rate));
            // The expected result comes from the step actually stored. Around 0.25 or -0.75 the
            // float sum is rounded, so the difference is not exactly `step` and may land on the
            // other side of 0.05.
            const double exact = std::abs (static_cast<double> (base + step) - static_cast<double> (base));
            EXPECT_EQ (report.total, exact > 0.05 ? 1 : 0);
        }
}

// analyseCapture hands the scan its first pass (made while it measures the levels); the scan
// given that pass must equal the scan that makes its own, non-finite samples included.
TEST (DiscontinuityScan, GivenFirstPassEqualsItsOwn)
{
    std::mt19937 random (testSeed());
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    const int frames = 2 * 32768 + 999;
    juce::AudioBuffer<float> buffer (3, frames);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, noise (random));
    for (int i : {500, 32768, 40000})
        buffer.setSample (i % 3, i, 0.8f);
    buffer.setSample (1, 2047, std::numeric_limits<float>::quiet_NaN());
    // This infinity sits just before the spike at 32768 in the same channel and hides the step up.
    // Only the step down at 32769 remains, the first step of the second chunk.
    buffer.setSample (2, 32767, std::numeric_limits<float>::infinity());

    std::vector<lab::discontinuity::StepSums> firstPass (3);
    // The sums must also include the step between two pieces, such as 999 to 1000, so each add has
    // to remember the last sample of the one before. Each channel needs its own object.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < frames; i += 1000) // fed in pieces, as a blocked caller does
            firstPass[static_cast<size_t> (c)].add (buffer.getReadPointer (c, i), std::min (1000, frames - i));

    const auto own = lab::captureDiscontinuities (buffer, 48000.0);
    const auto given = lab::captureDiscontinuities (buffer, 48000.0, firstPass);
    EXPECT_GT (own.total, 0);
    expectSameReport (given, own);
    // Stricter than the tolerance used above: the totals must not depend at all on how the samples
    // were divided between calls.
    EXPECT_EQ (given.thresholds, own.thresholds);
    expectSameReport (own, referenceScan (buffer, 48000.0));
}
