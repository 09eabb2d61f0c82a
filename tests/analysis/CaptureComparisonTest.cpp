/*
 * Exercises lab::compareCaptures, which subtracts an offline capture from an online one into a
 * caller-supplied residual buffer and returns a document of difference figures, and
 * lab::compareCapturesWithRates, which first checks each capture's rate and the channel counts. A
 * request can be refused for incompatible rates or channels, then for shape, then for the rate,
 * then for the residual's size; after that the samples are compared. The tests check the order of
 * these gates, the reason each one gives, and that a refusal leaves the residual empty. The last
 * test recomputes a finished comparison sample by sample and demands exact equality.
 */
#include "analysis/CaptureComparison.h"

#include "analysis/CaptureAnalysis.h"

#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
using lab::test::keysOf;
using lab::test::stored;

// Half-scale sines, offset by one radian per channel so that channels differ. The result depends
// only on the arguments, so two calls with the same shape give bit-identical buffers.
juce::AudioBuffer<float> ramp (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, static_cast<float> (std::sin (0.01 * i + c)) * 0.5f);
    return buffer;
}

// A residual with stale content, so that emptying and resizing are both visible.
juce::AudioBuffer<float> staleResidual()
{
    // Three channels of 17 frames is a shape that no capture compared against this buffer has, so
    // a residual that was not resized is noticed.
    juce::AudioBuffer<float> residual (3, 17);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 17; ++i)
            residual.setSample (c, i, 9.0f);
    return residual;
}

// Both lists start with the same ten keys, up to interpretation. A comparison that ran then adds
// the measurements and ends with the status; a refusal adds the status, zero frame counts and a
// reason.
const char* const ranKeys = "schema_version,method,sample_rate,online_frames,offline_frames,channels,length_mismatch,"
                            "channel_mismatch,residual_memory_limit_exceeded,interpretation,peak_abs_difference,"
                            "peak_dbfs,rms_difference,rms_dbfs,dc,finite_samples_per_channel,finite_samples,"
                            "nonfinite_inputs,nonfinite_samples,residual_overflow_samples,different_samples,"
                            "first_difference_sample,compared_frames,frames,exact_match,status";
const char* const refusedKeys = "schema_version,method,sample_rate,online_frames,offline_frames,channels,"
                                "length_mismatch,channel_mismatch,residual_memory_limit_exceeded,interpretation,"
                                "status,exact_match,compared_frames,frames,reason";

// Zero-filled memory from calloc: pages are only mapped when touched, so a capture of hundreds
// of MiB costs nothing until it is read.
struct ZeroCapture
{
    // Every channel points at the same block, so the memory needed is that of one channel whatever
    // the channel count. This works only while the capture is just read: a write to one channel
    // would appear in all of them.
    ZeroCapture (int channels, int frames)
        : memory (static_cast<float*> (std::calloc (static_cast<size_t> (frames), sizeof (float))), &std::free)
    {
        pointers.assign (static_cast<size_t> (channels), memory.get());
        // A buffer built from channel pointers refers to that memory and does not own it, so it
        // must not outlive the members above it.
        buffer = std::make_unique<juce::AudioBuffer<float>> (pointers.data(), channels, frames);
    }
    // Members are destroyed in reverse order, so declaring the memory first releases it last,
    // after the buffer that points into it.
    std::unique_ptr<float, decltype (&std::free)> memory;
    std::vector<float*> pointers;
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
};
} // namespace

TEST (CaptureComparison, IdenticalCaptures)
{
    const auto a = ramp (2, 4800);
    auto residual = staleResidual();
    // The same object is passed as both captures, so both inputs have to be left unmodified.
    const auto doc = lab::compareCaptures (a, a, 48000.0, residual);
    EXPECT_EQ (keysOf (doc).joinIntoString (","), ranKeys);
    EXPECT_EQ (keysOf (doc["nonfinite_inputs"]).joinIntoString (","), "online,offline");
    const auto parsed = stored (doc);
    EXPECT_EQ (parsed["status"].toString(), "identical");
    EXPECT_TRUE (static_cast<bool> (parsed["exact_match"]));
    EXPECT_EQ (static_cast<int> (parsed["different_samples"]), 0);
    // With no difference there is no frame to name, so the value is null; a 0 would mean the first
    // frame.
    EXPECT_TRUE (parsed["first_difference_sample"].isVoid());
    EXPECT_EQ (static_cast<int> (parsed["compared_frames"]), 4800);
    EXPECT_EQ (static_cast<int> (parsed["frames"]), 4800);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_DOUBLE_EQ (static_cast<double> (parsed["peak_abs_difference"][c]), 0.0);
        EXPECT_TRUE (parsed["peak_dbfs"][c].isVoid());
        EXPECT_TRUE (parsed["rms_dbfs"][c].isVoid());
        EXPECT_EQ (static_cast<int> (parsed["finite_samples"][c]), 4800);
    }
    // The shape is asserted first, because the magnitude check below reads 4800 frames.
    ASSERT_EQ (residual.getNumChannels(), 2);
    ASSERT_EQ (residual.getNumSamples(), 4800);
    EXPECT_EQ (residual.getMagnitude (0, 4800), 0.0f);
    EXPECT_EQ (parsed["interpretation"].toString(),
               "The residual is online minus offline with no alignment, gain matching, or normalization. "
               "Differences can reflect randomness, free-running state, mode changes, or scheduling; they are not "
               "automatically defects. Equal finite samples are exact cancellation, not a device-delivery "
               "certificate.");
}

TEST (CaptureComparison, DifferencesAreMeasured)
{
    const auto a = ramp (2, 4800);
    // Copying the buffer copies its samples, so the edits below change b alone.
    auto b = a;
    // The residual is a - b, so lowering b by 0.25 gives +0.25 here, and raising b by 0.5 on the
    // next line gives -0.5. The opposite signs would expose swapped operands.
    b.setSample (1, 100, b.getSample (1, 100) - 0.25f);
    b.setSample (0, 500, b.getSample (0, 500) + 0.5f);
    auto residual = staleResidual();
    const auto doc = stored (lab::compareCaptures (a, b, 48000.0, residual));
    EXPECT_EQ (doc["status"].toString(), "different");
    EXPECT_FALSE (static_cast<bool> (doc["exact_match"]));
    // The earliest frame over all channels counts, not the first one met channel by channel:
    // channel 0 first differs at 500, channel 1 at 100.
    EXPECT_EQ (static_cast<int> (doc["first_difference_sample"]), 100);
    EXPECT_EQ (static_cast<int> (doc["different_samples"]), 2);
    EXPECT_NEAR (static_cast<double> (doc["peak_abs_difference"][0]), 0.5, 1e-6);
    EXPECT_NEAR (static_cast<double> (doc["peak_dbfs"][0]), -6.0206, 1e-3);
    // A single difference of 0.25 in 4800 frames gives the square root of 0.0625 / 4800, which
    // equals 0.25 over the root of 4800, about 0.0036.
    EXPECT_NEAR (static_cast<double> (doc["rms_difference"][1]), 0.25 / std::sqrt (4800.0), 1e-7);
    EXPECT_NEAR (static_cast<double> (doc["dc"][0]), -0.5 / 4800.0, 1e-8);
    EXPECT_NEAR (static_cast<double> (doc["dc"][1]), 0.25 / 4800.0, 1e-8);
    EXPECT_NEAR (residual.getSample (0, 500), -0.5f, 1e-6f);
    EXPECT_NEAR (residual.getSample (1, 100), 0.25f, 1e-6f);
    EXPECT_EQ (residual.getSample (0, 499), 0.0f);
}

TEST (CaptureComparison, NonFiniteAndOverflowMakeItInvalid)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();

    auto a = ramp (2, 1000);
    auto b = a;
    a.setSample (0, 10, nan); // online only
    a.setSample (1, 20, inf); // both
    b.setSample (1, 20, -inf);
    // The difference is twice the largest float: too big for the float residual but well within a
    // double.
    a.setSample (0, 30, big); // overflow, positive
    b.setSample (0, 30, -big);
    a.setSample (1, 40, -big); // overflow, negative
    b.setSample (1, 40, big);
    auto residual = staleResidual();
    const auto doc = lab::compareCaptures (a, b, 48000.0, residual);
    EXPECT_EQ (keysOf (doc).joinIntoString (","), ranKeys); // full counts, no reason
    const auto parsed = stored (doc);
    EXPECT_EQ (parsed["status"].toString(), "invalid");
    EXPECT_EQ (static_cast<int> (parsed["nonfinite_inputs"]["online"]), 2);
    // Inputs are counted per capture, but nonfinite_samples counts positions. Frame 20 is bad in
    // both captures and adds one to each input count, yet only one position: 2 online, 1 offline,
    // 2 positions.
    EXPECT_EQ (static_cast<int> (parsed["nonfinite_inputs"]["offline"]), 1);
    EXPECT_EQ (static_cast<int> (parsed["nonfinite_samples"]), 2);
    EXPECT_EQ (static_cast<int> (parsed["residual_overflow_samples"]), 2);
    EXPECT_EQ (static_cast<int> (parsed["different_samples"]), 2);
    // Positions with a non-finite input do not count as differences, so the answer is frame 30 and
    // not 10. The two different samples are the overflows, whose inputs are finite.
    EXPECT_EQ (static_cast<int> (parsed["first_difference_sample"]), 30);
    // Only frame 10 drops out of channel 0. The overflow at frame 30 stays in the statistics,
    // because its difference is finite as a double, as the peak on the next line shows.
    EXPECT_EQ (static_cast<int> (parsed["finite_samples_per_channel"][0]), 999);
    EXPECT_NEAR (static_cast<double> (parsed["peak_abs_difference"][0]), 2.0 * big, 1e30);
    EXPECT_TRUE (std::isnan (residual.getSample (0, 10)));
    // Plain subtraction of -inf from +inf would give +inf. The residual holds NaN instead, so an
    // infinity there marks an overflow of finite inputs and NaN marks a bad input.
    EXPECT_TRUE (std::isnan (residual.getSample (1, 20)));
    EXPECT_EQ (residual.getSample (0, 30), inf);
    EXPECT_EQ (residual.getSample (1, 40), -inf);
}

TEST (CaptureComparison, OneNaNInTheFirstCapture)
{
    auto a = ramp (1, 100);
    const auto b = ramp (1, 100);
    a.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
    auto residual = staleResidual();
    const auto doc = lab::compareCaptures (a, b, 48000.0, residual);
    EXPECT_EQ (doc["status"].toString(), "invalid");
    // The reason key belongs to refusals. This comparison ran to the end, so an invalid status
    // comes without one, and readers must not assume that it is present.
    EXPECT_FALSE (doc.getDynamicObject()->hasProperty ("reason"));
    EXPECT_EQ (static_cast<int> (doc["nonfinite_inputs"]["online"]), 1);
    EXPECT_EQ (static_cast<int> (doc["nonfinite_inputs"]["offline"]), 0);
    EXPECT_EQ (static_cast<int> (doc["nonfinite_samples"]), 1);
    // The remaining samples are equal, so there is no first difference even though the captures do
    // not match exactly.
    EXPECT_TRUE (doc["first_difference_sample"].isVoid());
    EXPECT_TRUE (std::isnan (residual.getSample (0, 7)));
}

TEST (CaptureComparison, RefusalsGiveReasonsAndAnEmptyResidual)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* const shape = "Captures must have the same nonempty channel/frame shape.";
    const char* const rate = "Sample rate must be finite and positive.";
    struct Case
    {
        const char* name;
        int channelsA, framesA, channelsB, framesB;
        double rate;
        const char* reason;
        bool lengthMismatch, channelMismatch;
    };
    // Where both captures are empty in the same way, neither mismatch flag is set, yet the shape
    // is refused. The "shape before rate" case breaks both rules at once and expects the shape
    // reason, which fixes the order of the checks.
    const Case cases[] = {
        {"frame counts differ", 2, 48000, 2, 48001, 48000.0, shape, true, false},
        {"channel counts differ", 2, 100, 1, 100, 48000.0, shape, false, true},
        {"no frames", 2, 0, 2, 0, 48000.0, shape, false, false},
        {"no channels", 0, 100, 0, 100, 48000.0, shape, false, false},
        {"shape before rate", 2, 10, 2, 11, 0.0, shape, true, false},
        {"rate 0", 2, 100, 2, 100, 0.0, rate, false, false},
        {"negative rate", 2, 100, 2, 100, -1.0, rate, false, false},
        {"NaN rate", 2, 100, 2, 100, nan, rate, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto a = ramp (c.channelsA, c.framesA);
        auto b = ramp (c.channelsB, c.framesB);
        auto residual = staleResidual();
        const auto doc = lab::compareCaptures (a, b, c.rate, residual);
        EXPECT_EQ (keysOf (doc).joinIntoString (","), refusedKeys);
        EXPECT_EQ (doc["status"].toString(), "invalid");
        EXPECT_EQ (doc["reason"].toString(), c.reason);
        EXPECT_FALSE (static_cast<bool> (doc["exact_match"]));
        EXPECT_EQ (static_cast<int> (doc["compared_frames"]), 0);
        EXPECT_EQ (static_cast<int> (doc["frames"]), 0);
        // The real input sizes are reported even on a refusal, so the document shows what was
        // turned down.
        EXPECT_EQ (static_cast<int> (doc["online_frames"]), c.framesA);
        EXPECT_EQ (static_cast<int> (doc["offline_frames"]), c.framesB);
        EXPECT_EQ (static_cast<bool> (doc["length_mismatch"]), c.lengthMismatch);
        EXPECT_EQ (static_cast<bool> (doc["channel_mismatch"]), c.channelMismatch);
        // Of the rates used here only NaN becomes null; 0 and -1 are finite and are reported as
        // given.
        EXPECT_EQ (doc["sample_rate"].isVoid(), std::isnan (c.rate));
        // A refusal must shrink the stale residual to nothing in both dimensions, so that a caller
        // cannot take old samples for a result.
        EXPECT_EQ (residual.getNumChannels(), 0);
        EXPECT_EQ (residual.getNumSamples(), 0);
    }
}

// 2 x 33,554,432 samples is exactly the budget and is compared; one frame more is refused
// before the residual is allocated.
TEST (CaptureComparison, ResidualMemoryBudget)
{
    {
        // The residual would take 2 x 33554433 x 4 bytes = 268435464, which is 8 bytes more than
        // 256 MiB.
        ZeroCapture over (2, 33554433);
        auto residual = staleResidual();
        const auto doc = lab::compareCaptures (*over.buffer, *over.buffer, 48000.0, residual);
        EXPECT_EQ (doc["reason"].toString(), "Residual exceeds the 256 MiB memory budget.");
        EXPECT_TRUE (static_cast<bool> (doc["residual_memory_limit_exceeded"]));
        EXPECT_EQ (residual.getNumSamples(), 0);

        // Shape and rate are checked first.
        EXPECT_EQ (lab::compareCaptures (*over.buffer, *over.buffer, 0.0, residual)["reason"].toString(),
                   "Sample rate must be finite and positive.");
    }
    {
        // The first scope has closed, so its capture is freed before this one is made. Here the
        // residual takes exactly 268435456 bytes, which the limit still allows, and it really is
        // allocated and filled.
        ZeroCapture exact (2, 33554432);
        juce::AudioBuffer<float> residual;
        const auto doc = lab::compareCaptures (*exact.buffer, *exact.buffer, 48000.0, residual);
        EXPECT_FALSE (static_cast<bool> (doc["residual_memory_limit_exceeded"]));
        EXPECT_EQ (doc["status"].toString(), "identical");
        EXPECT_EQ (static_cast<juce::int64> (doc["compared_frames"]), 33554432);
        EXPECT_EQ (residual.getNumChannels(), 2);
        EXPECT_EQ (residual.getNumSamples(), 33554432);
    }
}

TEST (CaptureComparison, RatesAndChannelsGate)
{
    const auto a = ramp (2, 480);
    const auto mono = ramp (1, 480);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* const unavailable = "Sample rates are unavailable; comparison does not resample evidence";
    // The second capture is held by pointer, so a and mono must outlive the table.
    struct Case
    {
        const char* name;
        double rateA, rateB;
        const juce::AudioBuffer<float>* second;
        const char* status;
        const char* reason; // nullptr: compared
    };
    // A gap of 0.4 Hz passes while exactly 0.5 Hz is refused. The message shows rates rounded to
    // whole hertz, so 48000.5 appears as 48001. The "rate before channels" case breaks both rules
    // and must report the rate.
    const Case cases[] = {
        {"same rate", 48000.0, 48000.0, &a, "identical", nullptr},
        {"within half a hertz", 48000.0, 48000.4, &a, "identical", nullptr},
        {"half a hertz apart", 48000.0, 48000.5, &a, "incompatible",
         "Sample rates differ (48000 Hz vs 48001 Hz); comparison does not resample evidence"},
        {"different rates", 44100.0, 48000.0, &a, "incompatible",
         "Sample rates differ (44100 Hz vs 48000 Hz); comparison does not resample evidence"},
        {"rate 0", 0.0, 48000.0, &a, "incompatible", unavailable},
        {"NaN rate", 48000.0, nan, &a, "incompatible", unavailable},
        {"rate before channels", -1.0, 48000.0, &mono, "incompatible", unavailable},
        {"channels differ", 48000.0, 48000.0, &mono, "incompatible",
         "Channel counts differ (2 vs 1); comparison does not remix evidence"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto residual = staleResidual();
        const auto doc = lab::compareCapturesWithRates (a, c.rateA, *c.second, c.rateB, residual);
        EXPECT_EQ (doc["status"].toString(), c.status);
        if (c.reason == nullptr)
        {
            EXPECT_EQ (residual.getNumSamples(), 480);
            // When two rates are close enough to be accepted, the document carries the first one:
            // 48000, not 48000.4.
            EXPECT_DOUBLE_EQ (static_cast<double> (doc["sample_rate"]), c.rateA);
            continue;
        }
        // This refusal is a short document of five keys, unlike refusedKeys above, so keys such as
        // frames or sample_rate are not in it.
        EXPECT_EQ (keysOf (doc).joinIntoString (","), "status,exact_match,alignment,gain_matching,reason");
        EXPECT_EQ (doc["reason"].toString(), c.reason);
        EXPECT_FALSE (static_cast<bool> (doc["exact_match"]));
        EXPECT_EQ (doc["alignment"].toString(), "none");
        EXPECT_FALSE (static_cast<bool> (doc["gain_matching"]));
        EXPECT_EQ (residual.getNumSamples(), 0);
        EXPECT_EQ (residual.getNumChannels(), 0);
    }

    // Equal channel counts with different lengths fall through to the shape refusal.
    auto residual = staleResidual();
    // The status tells the two refusals apart: "incompatible" comes from the rate and channel
    // gate, "invalid" from the comparison behind it. One frame less passes the first and fails the
    // second.
    const auto shorter = ramp (2, 479);
    const auto doc = lab::compareCapturesWithRates (a, 48000.0, shorter, 48000.0, residual);
    EXPECT_EQ (doc["status"].toString(), "invalid");
    EXPECT_EQ (doc["reason"].toString(), "Captures must have the same nonempty channel/frame shape.");
}

// The comparison takes two channels at a time in blocks of 2048 frames, with shortcuts for
// blocks that hold only finite samples (and only moderate ones). Whatever blocks the
// non-finite and huge samples fall in, the residual and every figure must equal a plain
// sample-by-sample pass.
TEST (CaptureComparison, BlockedPassEqualsAPlainPass)
{
    // Three full blocks plus a tail of 7 frames, 6151 in total.
    const int frames = 3 * 2048 + 7;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Below the largest float, about 3.4e38, so it is a finite sample, but the difference of two
    // with opposite signs is 6e38 and overflows.
    const float huge = 3.0e38f;
    struct Mark
    {
        bool first;  // which capture
        int channel; // where
        int frame;
        float value;
    };
    // Frames 2047, 2048 and 4095 are block edges and frames - 1 lies in the tail. Marks on channel
    // 2 reach the channel that is left without a partner when two are taken at a time.
    const std::vector<std::vector<Mark>> cases = {
        {},
        {{true, 0, 0, nan}, {false, 1, 2047, inf}},
        {{true, 1, 2048, huge}, {false, 1, 2048, -huge}},     // overflows to +inf
        {{true, 0, 4095, -huge}, {false, 0, 4095, huge}},     // overflows to -inf
        {{true, 0, 100, huge}, {false, 2, frames - 1, -inf}}, // a huge sample that does not overflow
        {{false, 2, 6000, nan}, {true, 1, 3000, 0.9f}},
    };
    // One, two and three channels give a lone channel, a full pair, and a pair followed by a lone
    // channel.
    for (int channels : {1, 2, 3})
        for (size_t n = 0; n < cases.size(); ++n)
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, case " << n);
            auto a = ramp (channels, frames);
            auto b = ramp (channels, frames);
            // The stride of 701 puts three ordinary differences into each full block, at 7, 708,
            // 1409 and so on, so even the case without marks has something to measure.
            for (int c = 0; c < channels; ++c)
                for (int i = 7; i < frames; i += 701)
                    b.setSample (c, i, b.getSample (c, i) + 0.125f);
            // Marks come after the ordinary differences and overwrite whatever is at their
            // position. Marks for a channel that this run does not have are skipped.
            for (const auto& mark : cases[n])
                if (mark.channel < channels)
                    (mark.first ? a : b).setSample (mark.channel, mark.frame, mark.value);

            juce::AudioBuffer<float> residual;
            const auto doc = lab::compareCaptures (a, b, 48000.0, residual);
            ASSERT_EQ (residual.getNumChannels(), channels);
            ASSERT_EQ (residual.getNumSamples(), frames);

            // The -1 means that no difference has been found yet. It is always replaced, because
            // each channel has ordinary differences; otherwise the document would hold null, which
            // converts to 0 and not to -1.
            int64_t nonFinite = 0, overflow = 0, different = 0, firstDifference = -1;
            for (int c = 0; c < channels; ++c)
            {
                lab::mobile_analysis::ChannelStats s;
                for (int i = 0; i < frames; ++i)
                {
                    const float x = a.getSample (c, i), y = b.getSample (c, i);
                    const float r = residual.getSample (c, i);
                    if (!std::isfinite (x) || !std::isfinite (y))
                    {
                        ++nonFinite;
                        EXPECT_TRUE (std::isnan (r));
                        continue;
                    }
                    // Both samples are widened before subtracting, so the difference of two huge
                    // floats stays finite and can be measured.
                    const double d = static_cast<double> (x) - static_cast<double> (y);
                    // Overflowing differences enter the statistics too, since only the float
                    // residual cannot hold them.
                    s.add (d);
                    if (x != y)
                    {
                        ++different;
                        // Channels are walked one after another, so a later channel can still
                        // bring an earlier frame.
                        if (firstDifference < 0 || i < firstDifference)
                            firstDifference = i;
                    }
                    if (std::abs (d) > static_cast<double> (std::numeric_limits<float>::max()))
                    {
                        ++overflow;
                        EXPECT_EQ (r, d > 0.0 ? inf : -inf);
                    }
                    else
                    {
                        // The expected residual is the double difference rounded once to float.
                        EXPECT_EQ (r, static_cast<float> (d));
                    }
                }
                // These comparisons are exact, so the blocked pass has to add the differences of a
                // channel in the same order as the loop above.
                EXPECT_EQ (static_cast<double> (doc["peak_abs_difference"][c]), s.peak);
                EXPECT_EQ (static_cast<double> (doc["rms_difference"][c]),
                           std::sqrt (s.sumSquares / static_cast<double> (s.finiteCount)));
                EXPECT_EQ (static_cast<double> (doc["dc"][c]), s.sum / static_cast<double> (s.finiteCount));
                EXPECT_EQ (static_cast<juce::int64> (doc["finite_samples"][c]), s.finiteCount);
            }
            EXPECT_EQ (static_cast<juce::int64> (doc["nonfinite_samples"]), nonFinite);
            EXPECT_EQ (static_cast<juce::int64> (doc["residual_overflow_samples"]), overflow);
            EXPECT_EQ (static_cast<juce::int64> (doc["different_samples"]), different);
            EXPECT_EQ (static_cast<juce::int64> (doc["first_difference_sample"]), firstDifference);
        }
}
