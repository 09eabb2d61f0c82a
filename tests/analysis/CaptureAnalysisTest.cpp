/*
 * Exercises lab::analyseCapture, which turns an audio buffer and a sample rate into a JSON-like
 * document of levels, stereo figures, non-finite counts and click findings. Most tests synthesise
 * a buffer whose figures follow from arithmetic, analyse it and read the keys back. Two tests use
 * an outside yardstick instead: one runs the sox program on the same file, the other recomputes
 * each figure sample by sample and demands exact equality. One test skips the analysis and drives
 * ChannelStats and writeChannels directly, and one runs several analyses in parallel. Channel
 * indices passed to the buffer count from 0, while channel numbers in the document count from 1.
 */
#include "analysis/CaptureAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

using lab::test::keysOf;
using lab::test::stored;

// Builds one channel per amplitude, all with the same frequency and starting phase, so any two
// channels correlate at +1 or, with opposite signs, at -1. The default 1000 Hz at 48000 Hz has 48
// samples per period: frame 12 falls on the crest, and 4800 frames hold exactly 100 periods.
// Sample peak, RMS and mean therefore match the textbook values of a sine. Another rate or length
// may lose that.
juce::AudioBuffer<float> sines (int frames, double rate, std::initializer_list<double> amplitudes, double hz = 1000.0)
{
    // JUCE leaves the samples of a newly sized buffer undefined; the loops below write every one
    // of them.
    juce::AudioBuffer<float> buffer (static_cast<int> (amplitudes.size()), frames);
    int c = 0;
    for (double amplitude : amplitudes)
    {
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, static_cast<float> (amplitude * std::sin (twoPi * hz * i / rate)));
        ++c;
    }
    return buffer;
}

// A null element converts to 0.0 here, so this cannot tell a null level from a measured zero.
// Tests that care check isVoid() on the element itself.
double at (const juce::var& array, int index)
{
    return static_cast<double> (array[index]);
}
} // namespace

TEST (CaptureAnalysis, KeysAreInDocumentOrder)
{
    // The keys are joined into one string, so a renamed, added, missing or moved key fails the
    // comparison. Any change to the document's layout has to be made here too.
    const auto doc = lab::analyseCapture (sines (4800, 48000.0, {0.5, 0.5}), 48000.0);
    EXPECT_EQ (keysOf (doc).joinIntoString (","),
               "schema_version,method,sample_rate,frames,channels,duration_seconds,peak,peak_dbfs,rms,rms_dbfs,dc,"
               "finite_samples_per_channel,finite_samples,nonfinite,stereo,click_candidate_count,findings,"
               "click_detector,status,interpretation");
    EXPECT_EQ (keysOf (doc["nonfinite"]).joinIntoString (","), "nan,positive_inf,negative_inf,total");
    EXPECT_EQ (keysOf (doc["stereo"]).joinIntoString (","),
               "available,convention,channel_pair,correlation,finite_pairs,mid_rms,side_rms,mid_peak,side_peak,"
               "mid_rms_dbfs,side_rms_dbfs");
    // The version, method, convention and interpretation are compared verbatim, so rewording them
    // in the analysis breaks this test even when no figure changes.
    EXPECT_EQ (static_cast<int> (doc["schema_version"]), 1);
    EXPECT_EQ (doc["method"].toString(), "ios-full-capture-v1");
    EXPECT_EQ (doc["stereo"]["convention"].toString(), "M=(L+R)/2; S=(L-R)/2; mono M=channel 1 and S=0");
    EXPECT_EQ (doc["interpretation"].toString(),
               "Levels and stereo measurements describe the retained samples. Nonfinite samples are excluded from "
               "level estimates and reported separately. Finite audio is not a click-free, musical-quality, or "
               "device-delivery certificate. Silence dB and unavailable correlation are JSON null.");
}

// Sines of known amplitude: 0.5 on the left (-6.02 dBFS peak, -9.03 dBFS RMS) and 0.25 on the
// right, in phase, so the correlation is 1, mid = 0.375 sin and side = 0.125 sin.
TEST (CaptureAnalysis, LevelsOfKnownSines)
{
    const double rate = 48000.0;
    const auto doc = stored (lab::analyseCapture (sines (48000, rate, {0.5, 0.25}), rate));
    EXPECT_EQ (doc["status"].toString(), "measured");
    EXPECT_DOUBLE_EQ (static_cast<double> (doc["duration_seconds"]), 1.0);
    EXPECT_EQ (static_cast<int> (doc["frames"]), 48000);
    EXPECT_EQ (static_cast<int> (doc["channels"]), 2);

    // The crest at frame 12 is an actual sample, so the sample peak is the amplitude itself and
    // the tolerance only has to cover float rounding.
    EXPECT_NEAR (at (doc["peak"], 0), 0.5, 1e-7);
    EXPECT_NEAR (at (doc["peak_dbfs"], 0), -6.0206, 1e-4);
    EXPECT_NEAR (at (doc["peak_dbfs"], 1), -12.0412, 1e-4);
    // A sine's RMS is its amplitude over the square root of 2: 0.5 gives 0.35355, which is -9.03
    // dB. The 48000 frames hold 1000 whole periods, so no partial period biases this or the mean.
    EXPECT_NEAR (at (doc["rms"], 0), 0.5 / std::sqrt (2.0), 1e-6);
    EXPECT_NEAR (at (doc["rms_dbfs"], 0), -9.0309, 1e-4);
    EXPECT_NEAR (at (doc["rms_dbfs"], 1), -15.0515, 1e-4);
    EXPECT_NEAR (at (doc["dc"], 0), 0.0, 1e-7);
    EXPECT_EQ (static_cast<int> (doc["finite_samples_per_channel"][1]), 48000);

    // This is a reference into doc, which has to outlive it.
    const auto& stereo = doc["stereo"];
    EXPECT_TRUE (static_cast<bool> (stereo["available"]));
    // The pair is reported with channel numbers from 1, so buffer channels 0 and 1 appear as 1 and
    // 2.
    EXPECT_EQ (static_cast<int> (stereo["channel_pair"][0]), 1);
    EXPECT_EQ (static_cast<int> (stereo["channel_pair"][1]), 2);
    EXPECT_NEAR (static_cast<double> (stereo["correlation"]), 1.0, 1e-9);
    EXPECT_EQ (static_cast<int> (stereo["finite_pairs"]), 48000);
    EXPECT_NEAR (static_cast<double> (stereo["mid_rms"]), 0.375 / std::sqrt (2.0), 1e-6);
    EXPECT_NEAR (static_cast<double> (stereo["side_rms"]), 0.125 / std::sqrt (2.0), 1e-6);
    EXPECT_NEAR (static_cast<double> (stereo["mid_peak"]), 0.375, 1e-6);
    EXPECT_NEAR (static_cast<double> (stereo["side_peak"]), 0.125, 1e-6);
    // This works out to about -11.53 dB.
    EXPECT_NEAR (static_cast<double> (stereo["mid_rms_dbfs"]), 20.0 * std::log10 (0.375 / std::sqrt (2.0)), 1e-4);
    // A steady tone must not count as clicks. The largest step between neighbouring samples of the
    // left sine is about 0.065, while 8 times the RMS step, the threshold recomputed in
    // BlockedPassesEqualAPlainPass, is about 0.37.
    EXPECT_EQ (static_cast<int> (doc["click_candidate_count"]), 0);
    EXPECT_TRUE (static_cast<bool> (doc["click_detector"]["available"]));
}

// Covers the sign of the correlation and its independence from a shared offset. At 750 Hz a period
// is 64 samples, so 9600 frames hold 150 whole periods; the sine averages to zero and the mean
// that remains is the offset alone.
TEST (CaptureAnalysis, DcAndCorrelationSigns)
{
    struct Case
    {
        const char* name;
        double left, right, offset, correlation;
    };
    for (const auto& c : {Case{"inverted", 0.5, -0.5, 0.0, -1.0}, Case{"identical", 0.3, 0.3, 0.0, 1.0},
                          Case{"identical with DC", 0.3, 0.3, 0.125, 1.0}})
    {
        SCOPED_TRACE (c.name);
        auto buffer = sines (9600, 48000.0, {c.left, c.right}, 750.0);
        // The same offset goes on both channels, so it cancels in the side signal (L-R)/2 and
        // shows up only in the mid signal and the DC figures.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 9600; ++i)
                buffer.setSample (ch, i, buffer.getSample (ch, i) + static_cast<float> (c.offset));
        const auto doc = lab::analyseCapture (buffer, 48000.0);
        EXPECT_NEAR (static_cast<double> (doc["stereo"]["correlation"]), c.correlation, 1e-9);
        EXPECT_NEAR (at (doc["dc"], 0), c.offset, 1e-6);
        // Exact comparison of doubles works here because both fields come from the same literal.
        // Equal amplitudes give bit-identical channels, so each side sample is exactly 0 and its
        // level has no finite dB value, hence the null.
        if (c.left == c.right)
        {
            EXPECT_DOUBLE_EQ (static_cast<double> (doc["stereo"]["side_rms"]), 0.0);
            EXPECT_TRUE (doc["stereo"]["side_rms_dbfs"].isVoid());
        }
    }
}

TEST (CaptureAnalysis, SilenceGivesNullLevels)
{
    juce::AudioBuffer<float> buffer (2, 4800);
    // The buffer has to be cleared explicitly, because its constructor leaves the samples
    // undefined.
    buffer.clear();
    const auto doc = stored (lab::analyseCapture (buffer, 48000.0));
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_DOUBLE_EQ (at (doc["peak"], c), 0.0);
        // Zero has no finite level in dB, and JSON cannot hold minus infinity, so the linear
        // figure stays 0 while the dB figure becomes null.
        EXPECT_TRUE (doc["peak_dbfs"][c].isVoid());
        EXPECT_DOUBLE_EQ (at (doc["rms"], c), 0.0);
        EXPECT_TRUE (doc["rms_dbfs"][c].isVoid());
        EXPECT_DOUBLE_EQ (at (doc["dc"], c), 0.0);
    }
    // Null levels still take up their slot, so an index into the array keeps matching its channel.
    EXPECT_EQ (doc["peak_dbfs"].size(), 2);
    // With no variation in either channel the correlation would be 0 divided by 0, so it is
    // reported as null.
    EXPECT_TRUE (doc["stereo"]["correlation"].isVoid());
    EXPECT_TRUE (doc["stereo"]["mid_rms_dbfs"].isVoid());
    EXPECT_TRUE (doc["stereo"]["side_rms_dbfs"].isVoid());
    // Silence is a valid measurement: null levels alone do not make the status a failure. The
    // click detector has thresholds for both channels as well, even though every step between
    // samples is 0.
    EXPECT_EQ (doc["status"].toString(), "measured");
    EXPECT_EQ (doc["click_detector"]["threshold_amplitude_per_channel"].size(), 2);
}

// With one channel, mid is that channel and side is 0, so the mid and side figures are still
// filled in while the pair and the correlation are null.
TEST (CaptureAnalysis, MonoCapture)
{
    auto buffer = sines (4800, 48000.0, {0.5});
    // One NaN shows that finite_pairs counts the usable frames of the single channel: 4800 - 1 =
    // 4799. Frame 10 is not a crest, so the expected mid peak stays 0.5.
    buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    const auto doc = lab::analyseCapture (buffer, 48000.0);
    const auto& stereo = doc["stereo"];
    EXPECT_FALSE (static_cast<bool> (stereo["available"]));
    EXPECT_TRUE (stereo["channel_pair"].isVoid());
    EXPECT_TRUE (stereo["correlation"].isVoid());
    EXPECT_EQ (static_cast<int> (stereo["finite_pairs"]), 4799);
    EXPECT_DOUBLE_EQ (static_cast<double> (stereo["side_rms"]), 0.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (stereo["side_peak"]), 0.0);
    EXPECT_TRUE (stereo["side_rms_dbfs"].isVoid());
    EXPECT_NEAR (static_cast<double> (stereo["mid_peak"]), 0.5, 1e-6);
    EXPECT_EQ (doc["peak"].size(), 1);
}

// Non-finite samples are counted by kind and left out of every finite figure.
TEST (CaptureAnalysis, NonFiniteSamplesAreCountedNotMeasured)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The pairs field counts the frames where both channels are finite, which is not the same as
    // the total minus the number of bad samples.
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> left, right; // (frame, value)
        int nans, positive, negative, pairs;
    };
    // In the second case three samples are bad, but frame 5 is bad on both channels, so only
    // frames 5 and 6 are lost: 4800 - 2 = 4798 pairs. In the third, frames 1, 2 and 3 each lose
    // one channel, which leaves 4797.
    const Case cases[] = {
        {"one NaN", {{100, nan}}, {}, 1, 0, 0, 4799},
        {"infinities both channels", {{5, inf}}, {{5, -inf}, {6, inf}}, 0, 2, 1, 4798},
        {"mixed", {{1, nan}, {2, -inf}}, {{3, nan}}, 2, 0, 1, 4797},
    };
    // The undamaged signal is the baseline for the levels, so the loop below needs no separate
    // expected values for each case.
    const auto clean = lab::analyseCapture (sines (4800, 48000.0, {0.5, 0.25}), 48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto buffer = sines (4800, 48000.0, {0.5, 0.25});
        for (auto [frame, value] : c.left)
            buffer.setSample (0, frame, value);
        for (auto [frame, value] : c.right)
            buffer.setSample (1, frame, value);
        const auto doc = stored (lab::analyseCapture (buffer, 48000.0));
        EXPECT_EQ (static_cast<int> (doc["nonfinite"]["nan"]), c.nans);
        EXPECT_EQ (static_cast<int> (doc["nonfinite"]["positive_inf"]), c.positive);
        EXPECT_EQ (static_cast<int> (doc["nonfinite"]["negative_inf"]), c.negative);
        EXPECT_EQ (static_cast<int> (doc["nonfinite"]["total"]), c.nans + c.positive + c.negative);
        // Subtracting the list size works because no list names the same frame twice; a repeated
        // frame would be overwritten but counted only once by the analysis.
        EXPECT_EQ (static_cast<int> (doc["finite_samples_per_channel"][0]), 4800 - static_cast<int> (c.left.size()));
        EXPECT_EQ (static_cast<int> (doc["finite_samples_per_channel"][1]), 4800 - static_cast<int> (c.right.size()));
        for (int ch = 0; ch < 2; ++ch)
        {
            // Two keys carry the same per-channel counts, and both have to stay in step.
            EXPECT_EQ (static_cast<int> (doc["finite_samples"][ch]),
                       static_cast<int> (doc["finite_samples_per_channel"][ch]));
            // The crests lie at frames 12 and 36 of each 48-sample period, and none of the damaged
            // frames is one of them, so the peak must not move. A new case that hits crests could
            // still pass, since other periods reach the same height.
            EXPECT_NEAR (at (doc["peak"], ch), at (clean["peak"], ch), 1e-9);
            // Dropping at most 2 of 4800 samples shifts the RMS level by under 0.002 dB, well
            // inside this tolerance.
            EXPECT_NEAR (at (doc["rms_dbfs"], ch), at (clean["rms_dbfs"], ch), 0.01);
            EXPECT_TRUE (std::isfinite (at (doc["dc"], ch)));
        }
        EXPECT_EQ (static_cast<int> (doc["stereo"]["finite_pairs"]), c.pairs);
        // Leaving out a whole frame when either side is bad keeps the remaining pairs aligned, so
        // the in-phase sines still correlate at 1.
        EXPECT_NEAR (static_cast<double> (doc["stereo"]["correlation"]), 1.0, 1e-9);
        EXPECT_EQ (static_cast<int> (doc["click_candidate_count"]), 0);
        // The status reports the bad samples even though the figures from the finite ones are
        // close to the baseline, so a reader of the document has to check it separately from the
        // levels.
        EXPECT_EQ (doc["status"].toString(), "numerical_failure");
    }
}

TEST (CaptureAnalysis, UnmeasurableCapturesAreInvalid)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The two flags say whether the key holds a number or null, which is decided separately for
    // the rate and the duration.
    struct Case
    {
        const char* name;
        int channels, frames;
        double rate;
        bool rateWritten, durationWritten;
        const char* status;
    };
    // Zero and negative rates are finite, so they are echoed back, but they give no duration. NaN
    // and infinity have no JSON number, so those rates become null. A missing frame or channel
    // does not affect the duration: 100 frames at 48000 Hz still have one without any channels.
    const Case cases[] = {
        {"no frames", 2, 0, 48000.0, true, true, "invalid_capture"},
        {"no channels", 0, 100, 48000.0, true, true, "invalid_capture"},
        {"rate 0", 2, 100, 0.0, true, false, "invalid_capture"},
        {"negative rate", 2, 100, -48000.0, true, false, "invalid_capture"},
        {"NaN rate", 2, 100, nan, false, false, "invalid_capture"},
        {"infinite rate", 2, 100, inf, false, false, "invalid_capture"},
        // usable, but frames / rate overflows: no duration, yet measured
        {"subnormal rate", 1, 100, 4.9e-324, true, false, "measured"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> buffer (c.channels, c.frames);
        buffer.clear();
        const auto doc = stored (lab::analyseCapture (buffer, c.rate));
        EXPECT_EQ (doc["status"].toString(), c.status);
        EXPECT_EQ (doc["sample_rate"].isVoid(), !c.rateWritten);
        // A null rate would convert to 0, so the value is compared only where one is expected.
        if (c.rateWritten)
        {
            EXPECT_DOUBLE_EQ (static_cast<double> (doc["sample_rate"]), c.rate);
        }
        EXPECT_EQ (doc["duration_seconds"].isVoid(), !c.durationWritten);
        // The per-channel arrays keep one entry per channel even when the status is invalid, so
        // readers can index them without checking the status first.
        EXPECT_EQ (doc["peak"].size(), c.channels);
        EXPECT_EQ (doc["rms_dbfs"].size(), c.channels);
        EXPECT_EQ (static_cast<int> (doc["click_candidate_count"]), 0);
        EXPECT_EQ (doc["findings"].size(), 0);
        EXPECT_EQ (static_cast<bool> (doc["click_detector"]["available"]), juce::String (c.status) == "measured");
    }

    // Zero frames at a usable rate: duration 0 and two zero levels with null dB.
    juce::AudioBuffer<float> empty (2, 0);
    // Every per-channel figure is present here, but the threshold array is empty. That differs
    // from the silent capture in SilenceGivesNullLevels, which has one threshold per channel.
    const auto doc = stored (lab::analyseCapture (empty, 48000.0));
    EXPECT_DOUBLE_EQ (static_cast<double> (doc["duration_seconds"]), 0.0);
    EXPECT_DOUBLE_EQ (at (doc["peak"], 1), 0.0);
    EXPECT_TRUE (doc["peak_dbfs"][1].isVoid());
    EXPECT_DOUBLE_EQ (at (doc["rms"], 0), 0.0);
    EXPECT_EQ (doc["click_detector"]["threshold_amplitude_per_channel"].size(), 0);
}

// Two lone samples in silence, one positive on the left and one negative on the right. Each
// channel has just two non-zero steps of 0.6 in 47999, so 8 times the RMS step is about 0.031 and
// the 0.05 floor applies.
TEST (CaptureAnalysis, ClicksReachTheFindings)
{
    juce::AudioBuffer<float> buffer (2, 48000);
    buffer.clear();
    buffer.setSample (0, 12000, 0.6f);
    buffer.setSample (1, 36000, -0.6f);
    const auto doc = stored (lab::analyseCapture (buffer, 48000.0));
    // ASSERT stops the test here on a wrong count, because the lines below index the findings.
    // Each impulse has a rising and a falling step yet must give a single finding.
    ASSERT_EQ (static_cast<int> (doc["click_candidate_count"]), 2);
    // The sample index counts from 0, as in the buffer, while the channel number counts from 1.
    // The time is index over rate: 36000 / 48000 = 0.75 s.
    EXPECT_EQ (static_cast<int> (doc["findings"][0]["sample"]), 12000);
    EXPECT_EQ (static_cast<int> (doc["findings"][0]["channel"]), 1);
    EXPECT_EQ (static_cast<int> (doc["findings"][1]["sample"]), 36000);
    EXPECT_EQ (static_cast<int> (doc["findings"][1]["channel"]), 2);
    EXPECT_DOUBLE_EQ (static_cast<double> (doc["findings"][1]["time_seconds"]), 0.75);
}

TEST (CaptureAnalysis, WriteChannelsAppendsSevenKeysWithCustomNames)
{
    // The three accumulators cover a normal channel, one that measured a single zero, and one that
    // received no samples. For the first, the sum is 0, the squares add up to 0.0625 + 0.25 +
    // 0.0625 = 0.375 and the peak is 0.5.
    lab::mobile_analysis::ChannelStats quiet, loud, none;
    for (double x : {0.25, -0.5, 0.25})
        loud.add (x);
    quiet.add (0.0);
    // The var holds a reference-counted pointer to the new object and frees it, so no delete is
    // needed.
    juce::var doc (new juce::DynamicObject());
    // A property that is already present shows that writeChannels appends after existing keys and
    // does not replace the object.
    doc.getDynamicObject()->setProperty ("before", 1);
    // The two strings rename only the linear peak and RMS keys; the other five keep their fixed
    // names. CaptureComparisonTest.cpp expects the same two names in comparison documents.
    lab::mobile_analysis::writeChannels (doc, {loud, quiet, none}, "peak_abs_difference", "rms_difference");
    EXPECT_EQ (keysOf (doc).joinIntoString (","), "before,peak_abs_difference,peak_dbfs,rms_difference,rms_dbfs,dc,"
                                                  "finite_samples_per_channel,finite_samples");
    EXPECT_DOUBLE_EQ (at (doc["peak_abs_difference"], 0), 0.5);
    EXPECT_NEAR (at (doc["rms_difference"], 0), std::sqrt (0.375 / 3.0), 1e-12);
    EXPECT_DOUBLE_EQ (at (doc["dc"], 0), 0.0);
    // Index 1 measured a zero and index 2 measured nothing; in both cases the dB value is null.
    // Only the finite count tells the two apart.
    EXPECT_TRUE (doc["peak_dbfs"][1].isVoid());
    EXPECT_TRUE (doc["rms_dbfs"][2].isVoid());
    EXPECT_EQ (static_cast<int> (doc["finite_samples"][0]), 3);
    EXPECT_EQ (static_cast<int> (doc["finite_samples_per_channel"][2]), 0);
}

// sox as an independent meter: it makes a stereo file (0.8 x 440 Hz left, 0.25 x 1 kHz right,
// 0.05 DC on both) and measures it; our figures of the same file must agree to its precision.
TEST (CaptureAnalysis, AgreesWithSoxStats)
{
    // The path is absolute, so a sox installed elsewhere counts as missing and the test is
    // skipped, not failed.
    if (!juce::File ("/usr/bin/sox").existsAsFile())
        GTEST_SKIP() << "sox is not installed";

    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-analysis-sox");
    dir.createDirectory();
    const auto wav = dir.getChildFile ("tones.wav");
    // Deleting any file left by an earlier run makes the existence check below prove that this run
    // wrote it.
    wav.deleteFile();

    juce::ChildProcess make;
    // Passing the arguments as a list avoids shell quoting. The -n stands for no input file, synth
    // makes two seconds with one sine per channel, remix scales channel 1 by 0.8 and channel 2 by
    // 0.25, and dcshift then adds 0.05 to both.
    ASSERT_TRUE (make.start (juce::StringArray{"/usr/bin/sox",
                                               "-n",
                                               "-r",
                                               "44100",
                                               "-c",
                                               "2",
                                               "-b",
                                               "32",
                                               "-e",
                                               "floating-point",
                                               wav.getFullPathName(),
                                               "synth",
                                               "2",
                                               "sine",
                                               "440",
                                               "sine",
                                               "1000",
                                               "remix",
                                               "1v0.8",
                                               "2v0.25",
                                               "dcshift",
                                               "0.05"}));
    // The process runs in the background, so the file can only be checked and read after it has
    // finished; the limit is 20 seconds.
    make.waitForProcessToFinish (20000);
    ASSERT_TRUE (wav.existsAsFile());

    juce::ChildProcess stats;
    // The stats effect prints its table to standard error, so that stream has to be captured along
    // with standard output.
    ASSERT_TRUE (stats.start (juce::StringArray{"/usr/bin/sox", wav.getFullPathName(), "-n", "stats"},
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto text = stats.readAllProcessOutput();
    // Each row: label, overall, left, right; take the last two columns.
    const auto column = [&text] (const char* label, int channel)
    {
        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.startsWith (label))
            {
                // Labels such as "Pk lev dB" contain spaces themselves, so the label is cut off by
                // length before the rest is split at spaces.
                auto tokens = juce::StringArray::fromTokens (line.substring ((int)strlen (label)), " ", "");
                // The columns are padded with runs of spaces, which would otherwise yield empty
                // tokens and shift the index.
                tokens.removeEmptyStrings();
                // Counting from the end picks the channel columns: with overall, left and right
                // there are 3 tokens, so left is 3 - 2 + 0 = 1 and right is 2.
                return tokens[tokens.size() - 2 + channel].getDoubleValue();
            }
        // ADD_FAILURE records the failure and carries on, which a lambda returning a value needs;
        // the ASSERT macros return without a value and would not compile here.
        ADD_FAILURE() << "no " << label << " in sox output:\n" << text;
        return 0.0;
    };

    juce::WavAudioFormat format;
    // release() hands the stream to the reader, which deletes it; the true flag also has it
    // deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> buffer (2, static_cast<int> (reader->lengthInSamples));
    ASSERT_TRUE (reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true));
    const auto doc = lab::analyseCapture (buffer, reader->sampleRate);

    // Two seconds at 44100 Hz.
    EXPECT_EQ (static_cast<int> (doc["frames"]), 88200);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        // sox prints levels to two decimals, so rounding alone can account for a difference of
        // 0.005 dB.
        EXPECT_NEAR (at (doc["peak_dbfs"], c), column ("Pk lev dB", c), 0.006);
        EXPECT_NEAR (at (doc["rms_dbfs"], c), column ("RMS lev dB", c), 0.006);
        EXPECT_NEAR (at (doc["dc"], c), column ("DC offset", c), 1e-5);
    }
    EXPECT_EQ (doc["status"].toString(), "measured");
    EXPECT_EQ (static_cast<int> (doc["click_candidate_count"]), 0);
}

// No hidden shared state: four threads analysing different captures at once get the documents a
// lone call gets.
TEST (CaptureAnalysis, ConcurrentCallsAgreeWithSerialOnes)
{
    std::vector<juce::AudioBuffer<float>> captures;
    for (int n = 0; n < 4; ++n)
    {
        // Amplitude and frequency grow with n, so the four documents differ and a result mixed up
        // between threads would show.
        captures.push_back (sines (96000, 48000.0, {0.1 * (n + 1), 0.05}, 300.0 * (n + 1)));
        // One sample of 0.9 goes on alternating channels at frames 20000, 27000, 34000 and 41000,
        // so the click findings are part of what is compared.
        captures.back().setSample (n % 2, 20000 + n * 7000, 0.9f);
    }
    // The result vector gets its full size up front, so each thread assigns its own element and
    // nothing reallocates while they run. No lock is needed.
    std::vector<juce::String> serial, parallel (4);
    for (const auto& capture : captures)
        serial.push_back (juce::JSON::toString (lab::analyseCapture (capture, 48000.0), true));

    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes n while the threads that have
    // already started are still using theirs.
    for (size_t n = 0; n < 4; ++n)
        threads.emplace_back (
            [&, n]
            {
                for (int repeat = 0; repeat < 3; ++repeat)
                    parallel[n] = juce::JSON::toString (lab::analyseCapture (captures[n], 48000.0), true);
            });
    // All threads must be joined before the results are read, and also before the vector of
    // threads goes away, since destroying a joinable thread terminates the program.
    for (auto& thread : threads)
        thread.join();
    for (size_t n = 0; n < 4; ++n)
        EXPECT_EQ (parallel[n], serial[n]);
    // Confirms that the compared documents really contain a click, so the equality above is not
    // between documents without findings.
    EXPECT_EQ (static_cast<int> (juce::JSON::parse (serial[0])["click_candidate_count"]), 1);
}

// The measuring passes take blocks of 2048 frames; a block with a non-finite sample takes the
// per-sample rules. Whatever blocks the non-finite samples fall in, every figure must equal a
// plain pass over the samples in frame order, to the last bit.
TEST (CaptureAnalysis, BlockedPassesEqualAPlainPass)
{
    const double rate = 48000.0;
    // Three full blocks and a tail of 5 frames, 6149 in total, so the short last block is covered
    // as well.
    const int frames = 3 * 2048 + 5;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        int channels;
        std::vector<std::pair<int, int>> nonFinite; // (channel, frame)
    };
    // The frames sit on block edges: 0 and 2047 are the ends of the first block, 2048 and 4095
    // those of the second, 4096 starts the third, and frames - 1 lies in the tail. The
    // three-channel case also damages a channel that takes no part in the stereo figures.
    const std::vector<Case> cases = {
        {1, {}},
        {1, {{0, 0}, {0, 2047}, {0, 4096}}},
        {2, {}},
        {2, {{0, 0}}},
        {2, {{1, 2047}, {0, 2048}, {1, frames - 1}}},
        {2, {{0, 4095}, {1, 4095}, {0, 6000}}},
        {3, {{2, 10}, {1, 3000}, {0, frames - 1}}},
    };
    for (const auto& test : cases)
    {
        juce::AudioBuffer<float> capture (test.channels, frames);
        for (int c = 0; c < test.channels; ++c)
            for (int i = 0; i < frames; ++i)
                capture.setSample (c, i, static_cast<float> (0.3 * std::sin (0.05 * i * (c + 1)) + 0.01 * c));
        int k = 0;
        // The first mark becomes NaN, the second +inf and the third -inf. The post-increment has
        // already happened when k % 2 is evaluated, so the second mark sees k = 2 and the third k
        // = 3.
        for (const auto& [c, i] : test.nonFinite)
            capture.setSample (c, i, (k++ % 3) == 0 ? nan : (k % 2 == 0 ? inf : -inf));

        // Reference: one plain pass per channel, then the stereo sums and the deviations.
        const auto doc = lab::analyseCapture (capture, rate);
        for (int c = 0; c < test.channels; ++c)
        {
            lab::mobile_analysis::ChannelStats s;
            for (int i = 0; i < frames; ++i)
                if (std::isfinite (capture.getSample (c, i)))
                    s.add (capture.getSample (c, i));
            SCOPED_TRACE (testing::Message() << test.channels << " channels, channel " << c);
            // EXPECT_EQ on doubles is deliberate. Floating-point addition depends on order, so the
            // figures match only if the analysis adds the samples of a channel in frame order and
            // in double precision.
            EXPECT_EQ (static_cast<double> (doc["peak"][c]), s.peak);
            EXPECT_EQ (static_cast<double> (doc["rms"][c]),
                       std::sqrt (s.sumSquares / static_cast<double> (s.finiteCount)));
            EXPECT_EQ (static_cast<double> (doc["dc"][c]), s.sum / static_cast<double> (s.finiteCount));
            EXPECT_EQ (static_cast<juce::int64> (doc["finite_samples"][c]), s.finiteCount);
        }
        // For mono the only channel serves as both sides, so mid equals the channel and side comes
        // out as 0 through the same formulas.
        const int right = test.channels > 1 ? 1 : 0;
        int64_t pairs = 0;
        double sumL = 0.0, sumR = 0.0, mid = 0.0, side = 0.0, midPeak = 0.0, sidePeak = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const double l = capture.getSample (0, i), r = capture.getSample (right, i);
            // A frame with either side non-finite is dropped whole, so both sums and the pair
            // count cover the same frames.
            if (!std::isfinite (l) || !std::isfinite (r))
                continue;
            ++pairs;
            sumL += l;
            sumR += r;
            mid += ((l + r) * 0.5) * ((l + r) * 0.5);
            side += ((l - r) * 0.5) * ((l - r) * 0.5);
            midPeak = std::max (midPeak, std::abs ((l + r) * 0.5));
            sidePeak = std::max (sidePeak, std::abs ((l - r) * 0.5));
        }
        // The means have to be complete before any deviation can be taken, which is why the
        // samples are walked a second time.
        const double meanL = sumL / static_cast<double> (pairs), meanR = sumR / static_cast<double> (pairs);
        double devL = 0.0, devR = 0.0, co = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const double l = capture.getSample (0, i), r = capture.getSample (right, i);
            if (!std::isfinite (l) || !std::isfinite (r))
                continue;
            devL += (l - meanL) * (l - meanL);
            devR += (r - meanR) * (r - meanR);
            co += (l - meanL) * (r - meanR);
        }
        const auto& stereo = doc["stereo"];
        SCOPED_TRACE (testing::Message() << test.channels << " channels, stereo");
        EXPECT_EQ (static_cast<juce::int64> (stereo["finite_pairs"]), pairs);
        EXPECT_EQ (static_cast<double> (stereo["mid_rms"]), std::sqrt (mid / static_cast<double> (pairs)));
        EXPECT_EQ (static_cast<double> (stereo["side_rms"]), std::sqrt (side / static_cast<double> (pairs)));
        EXPECT_EQ (static_cast<double> (stereo["mid_peak"]), midPeak);
        EXPECT_EQ (static_cast<double> (stereo["side_peak"]), sidePeak);
        // For mono the correlation is null, which would convert to 0, so it is checked only for
        // two or more channels.
        if (test.channels > 1)
        {
            EXPECT_EQ (static_cast<double> (stereo["correlation"]),
                       std::clamp (co / std::sqrt (devL * devR), -1.0, 1.0));
        }
        // The total covers all channels, including a third one that the stereo figures ignore.
        EXPECT_EQ (static_cast<juce::int64> (doc["nonfinite"]["total"]),
                   static_cast<juce::int64> (test.nonFinite.size()));

        // The click thresholds come from the scan's first pass, made here during the level pass.
        for (int c = 0; c < test.channels; ++c)
        {
            double squares = 0.0;
            int64_t steps = 0;
            for (int i = 1; i < frames; ++i)
            {
                const double a = capture.getSample (c, i - 1), b = capture.getSample (c, i);
                // A step exists only between two finite neighbours, so a bad sample inside the
                // capture removes two steps and one at either end removes one. Steps across block
                // borders, such as 2047 to 2048, must be included.
                if (std::isfinite (a) && std::isfinite (b))
                {
                    squares += (b - a) * (b - a);
                    ++steps;
                }
            }
            const double threshold = std::max (0.05, 8.0 * std::sqrt (squares / static_cast<double> (steps)));
            // Makes sure the RMS term decides the threshold. On channel 0 the RMS step is about
            // 0.0106, and 8 times that is about 0.085. If the 0.05 floor won, the exact comparison
            // below would pass whatever the sum of squares was.
            EXPECT_GT (threshold, 0.05);
            EXPECT_EQ (static_cast<double> (doc["click_detector"]["threshold_amplitude_per_channel"][c]), threshold);
        }
    }
}
