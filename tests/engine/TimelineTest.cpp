/*
 * Builds timelines from manifests with a "tempo" object and checks the conversions between beats,
 * seconds, samples and tempo against values worked out by hand. The constructor validates the JSON
 * and turns it into a list of points with beat, seconds and sample; the queries then read that
 * list. Position and recording are set from outside, and getPosition reports whatever they hold at
 * the time of the call. Further tests cover the exact refusal messages, rounding to samples,
 * positions too large for an integer and queries that must not allocate.
 */
#include "engine/Timeline.h"

#include "engine/Json.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
// Text that is not valid JSON gives a void value and no error, so a typo in a test's tempo would
// quietly test the default tempo instead.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

juce::var manifestWithTempo (const char* tempoJson)
{
    auto manifest = lab::makeObject();
    lab::put (manifest, "tempo", parse (tempoJson));
    return manifest;
}

// One tempo value with the number of points it must produce and one beat whose time is known.
struct MapCase
{
    const char* name;
    const char* tempo; // the manifest's "tempo" value as JSON text, nullptr for none
    // Includes the point at beat 0, which exists even when the manifest names none.
    int pointCount;
    double beat;            // a beat to convert
    double expectedSeconds; // secondsAtBeat(beat)
};

class TimelineMap : public ::testing::TestWithParam<MapCase>
{
};

// The two conversions must be inverses of each other, so one pair of beat and seconds checks both.
TEST_P (TimelineMap, BuildsPointsAndConvertsBeats)
{
    const auto& c = GetParam();
    const auto manifest = c.tempo == nullptr ? lab::makeObject() : manifestWithTempo (c.tempo);
    const lab::Timeline timeline (manifest, 48000.0);

    // Stops here on a mismatch, since front() on an empty list is undefined.
    ASSERT_EQ (static_cast<int> (timeline.points.size()), c.pointCount);
    EXPECT_EQ (timeline.points.front().beat, 0.0);
    EXPECT_EQ (timeline.points.front().seconds, 0.0);
    EXPECT_EQ (timeline.points.front().sample, 0);
    EXPECT_NEAR (timeline.secondsAtBeat (c.beat), c.expectedSeconds, 1e-9);
    EXPECT_NEAR (timeline.beatAtTime (c.expectedSeconds), c.beat, 1e-9);
}

// Times add up segment by segment. In UnsortedPointsAreSorted, 4 beats at 120 take 2 s, 4 at 60
// take 4 s and 2 at 240 take 0.5 s, together 6.5 s. In LaterOfEqualBeatsWins the tempo from beat 4
// is 240, so 8 beats take 2 + 1 = 3 s. A linear last point has nothing to ramp to and holds its
// tempo: 2 s, then 4 beats at 60, is 6 s.
INSTANTIATE_TEST_SUITE_P (
    Maps, TimelineMap,
    ::testing::Values (
        MapCase{"NoTempo", nullptr, 1, 8.0, 4.0}, MapCase{"NotAnObject", "[1, 2]", 1, 8.0, 4.0},
        MapCase{"SteadyIgnoresPoints", R"({"mode":"steady","bpm":60,"points":[{"beat":4,"bpm":240}]})", 1, 8.0, 8.0},
        MapCase{"VariableWithoutPoints", R"({"mode":"variable","bpm":90})", 1, 3.0, 2.0},
        MapCase{"VariablePointsNotArray", R"({"mode":"variable","bpm":90,"points":{"beat":4}})", 1, 3.0, 2.0},
        MapCase{"StepAtBeat8", R"({"mode":"variable","bpm":120,"points":[{"beat":8,"bpm":60}]})", 2, 12.0, 8.0},
        MapCase{"PointAtZeroReplacesBase", R"({"mode":"variable","bpm":120,"points":[{"beat":0,"bpm":60}]})", 1, 2.0,
                2.0},
        MapCase{"LaterOfEqualBeatsWins",
                R"({"mode":"variable","bpm":120,"points":[{"beat":4,"bpm":30},{"beat":4,"bpm":240}]})", 2, 8.0, 3.0},
        MapCase{"UnsortedPointsAreSorted",
                R"({"mode":"variable","bpm":120,"points":[{"beat":8,"bpm":240},{"beat":4,"bpm":60}]})", 3, 10.0, 6.5},
        MapCase{"LinearLastPointIsAStep",
                R"({"mode":"variable","bpm":120,"points":[{"beat":4,"bpm":60,"curve":"linear"}]})", 2, 8.0, 6.0},
        MapCase{
            "RampBetweenEqualTemposIsAStep",
            R"({"mode":"variable","bpm":100,"points":[{"beat":0,"bpm":100,"curve":"linear"},{"beat":5,"bpm":100}]})", 2,
            10.0, 6.0}),
    [] (const auto& info) { return std::string (info.param.name); });

// From 60 to 120 BPM over 4 beats the tempo is 60 + 15b, so reaching beat b takes 4 ln((60 + 15b)
// / 60) seconds. The whole ramp lasts 4 ln 2, about 2.7726 s.
TEST (Timeline, RampSegmentIsExponentialInTime)
{
    const auto manifest = manifestWithTempo (
        R"({"mode":"variable","bpm":120,"points":[{"beat":0,"bpm":60,"curve":"linear"},{"beat":4,"bpm":120}]})");
    const lab::Timeline timeline (manifest, 48000.0);

    ASSERT_EQ (timeline.points.size(), 2u);
    EXPECT_TRUE (timeline.points[0].linear);
    EXPECT_NEAR (timeline.points[1].seconds, 4.0 * std::log (2.0), 1e-12);
    // 2.772589 s times 48000 is 133084.26, rounded to the nearest sample.
    EXPECT_EQ (timeline.points[1].sample, 133084);
    // The inverse at 1 s: 4 (e^0.25 - 1) is 1.1361 beats, where the tempo is 60 e^0.25, or 77.04
    // BPM.
    EXPECT_NEAR (timeline.beatAtTime (1.0), 1.1361017, 1e-7);
    EXPECT_NEAR (timeline.bpmAtSample (48000), 77.041525, 1e-6);

    // Tempo is linear in beats inside the ramp: at beat 2 it is 90 BPM.
    const auto secondsAtTwo = timeline.secondsAtBeat (2.0);
    EXPECT_NEAR (secondsAtTwo, 4.0 * std::log (1.5), 1e-12);
    // The query takes whole samples, so the time is rounded first and the tempo may be slightly
    // off 90; hence the wider tolerance.
    EXPECT_NEAR (timeline.bpmAtSample (static_cast<std::int64_t> (std::llround (secondsAtTwo * 48000.0))), 90.0, 1e-3);

    // After the ramp the tempo stays at the last point's.
    EXPECT_EQ (timeline.bpmAtSample (133084 + 48000), 120.0);
    // Two more beats at 120 BPM add exactly one second to the ramp.
    EXPECT_NEAR (timeline.secondsAtBeat (6.0), 4.0 * std::log (2.0) + 1.0, 1e-12);
    EXPECT_EQ (timeline.bpmAtSample (0), 60.0);
}

TEST (Timeline, DescendingRampAndSeriesBranchAgree)
{
    // A ramp whose change is too small for the logarithm uses the series; it must match the closed form.
    const auto tiny = manifestWithTempo (
        R"({"mode":"variable","points":[{"beat":0,"bpm":120,"curve":"linear"},{"beat":4,"bpm":120.000001}]})");
    const lab::Timeline timeline (tiny, 44100.0);
    // log1p keeps its precision for tiny arguments, where the logarithm of a ratio so close to 1
    // would lose most of its digits. The value is very nearly 2 s, as for 4 beats at a steady 120.
    const auto expected = 4.0 * 60.0 / (0.000001) * std::log1p (0.000001 / 120.0);
    EXPECT_NEAR (timeline.points[1].seconds, expected, 1e-9);
    EXPECT_NEAR (timeline.beatAtTime (timeline.secondsAtBeat (3.0)), 3.0, 1e-9);

    const auto down = manifestWithTempo (
        R"({"mode":"variable","points":[{"beat":0,"bpm":180,"curve":"linear"},{"beat":6,"bpm":90}]})");
    // A falling ramp has a negative slope, here -15 BPM per beat; the round trip covers both of
    // its ends and the half beats between them.
    const lab::Timeline falling (down, 44100.0);
    for (double beat = 0.0; beat <= 6.0; beat += 0.5)
        EXPECT_NEAR (falling.beatAtTime (falling.secondsAtBeat (beat)), beat, 1e-9) << beat;
    EXPECT_EQ (falling.bpmAtSample (falling.points[1].sample + 10), 90.0);
}

// Anything before the start answers as the start does, so a negative position yields no negative
// time or beat. The empty manifest gives the default 120 BPM.
TEST (Timeline, QueriesClampOutOfRangeArguments)
{
    const lab::Timeline timeline (lab::makeObject(), 48000.0);
    EXPECT_EQ (timeline.secondsAtBeat (-3.0), 0.0);
    EXPECT_EQ (timeline.beatAtTime (-1.0), 0.0);
    EXPECT_EQ (timeline.bpmAtSample (-100), 120.0);
}

struct FailureCase
{
    const char* name;
    const char* tempo;
    const char* message;
};

class TimelineFailure : public ::testing::TestWithParam<FailureCase>
{
};

// The text is compared in full because it is what a caller gets to see. FAIL returns from the test
// and does not throw, so the handler cannot swallow it, and an exception that is not a
// runtime_error fails the test as well.
TEST_P (TimelineFailure, ThrowsTheExactMessage)
{
    const auto& c = GetParam();
    try
    {
        lab::Timeline timeline (manifestWithTempo (c.tempo), 48000.0);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), c.message);
    }
}

// The values lie just outside the range, such as 9.99 and 600.5. A missing beat or BPM in a point
// is refused and gets no default. CurveCheckedBeforeBeat has a bad curve and a negative beat at
// once, and the curve's message wins.
INSTANTIATE_TEST_SUITE_P (
    Refusals, TimelineFailure,
    ::testing::Values (
        FailureCase{"UnknownMode", R"({"mode":"ramp"})", "Tempo mode must be steady or variable"},
        FailureCase{"NumericMode", R"({"mode":1})", "Tempo mode must be steady or variable"},
        FailureCase{"BpmTooLow", R"({"bpm":9.99})", "BPM must be 10-600"},
        FailureCase{"BpmTooHigh", R"({"bpm":600.5})", "BPM must be 10-600"},
        FailureCase{"CurveNumber", R"({"mode":"variable","points":[{"beat":1,"bpm":100,"curve":1}]})",
                    "Tempo curve must be step or linear"},
        FailureCase{"CurveUnknown", R"({"mode":"variable","points":[{"beat":1,"bpm":100,"curve":"smooth"}]})",
                    "Tempo curve must be step or linear"},
        FailureCase{"CurveCheckedBeforeBeat", R"({"mode":"variable","points":[{"beat":-1,"curve":"x"}]})",
                    "Tempo curve must be step or linear"},
        FailureCase{"NegativeBeat", R"({"mode":"variable","points":[{"beat":-0.5,"bpm":100}]})",
                    "Invalid tempo-map point"},
        FailureCase{"BpmAboveRange", R"({"mode":"variable","points":[{"beat":1,"bpm":601}]})",
                    "Invalid tempo-map point"},
        FailureCase{"MissingBeat", R"({"mode":"variable","points":[{"bpm":100}]})", "Invalid tempo-map point"},
        FailureCase{"MissingBpm", R"({"mode":"variable","points":[{"beat":2}]})", "Invalid tempo-map point"},
        FailureCase{"NotAnObjectPoint", R"({"mode":"variable","points":[5]})", "Invalid tempo-map point"}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Timeline, PositionInfoFollowsPosition)
{
    auto manifest = lab::makeObject();
    lab::put (manifest, "tempo", parse (R"({"mode":"steady","bpm":120})"));
    lab::Timeline timeline (manifest, 44100.0);
    // 88200 samples at 44100 Hz are 2 s, or 4 beats at 120 BPM: exactly the start of the second
    // bar in 4/4, so position and bar start are equal.
    timeline.position = 88200;

    const auto info = timeline.getPosition();
    ASSERT_TRUE (info.hasValue());
    EXPECT_EQ (*info->getTimeInSamples(), 88200);
    EXPECT_DOUBLE_EQ (*info->getTimeInSeconds(), 2.0);
    EXPECT_DOUBLE_EQ (*info->getPpqPosition(), 4.0);
    EXPECT_DOUBLE_EQ (*info->getPpqPositionOfLastBarStart(), 4.0);
    EXPECT_DOUBLE_EQ (*info->getBpm(), 120.0);
    EXPECT_EQ (info->getTimeSignature()->numerator, 4);
    EXPECT_EQ (info->getTimeSignature()->denominator, 4);
    EXPECT_TRUE (info->getIsPlaying());
    EXPECT_FALSE (info->getIsRecording());
    EXPECT_FALSE (info->getIsLooping());
    // Fields the timeline has no value for stay unset, so a plug-in sees them as unknown and not
    // as zero.
    EXPECT_FALSE (info->getLoopPoints().hasValue());
    EXPECT_FALSE (info->getFrameRate().hasValue());
    EXPECT_FALSE (info->getEditOriginTime().hasValue());
    EXPECT_FALSE (info->getBarCount().hasValue());
    EXPECT_FALSE (info->getHostTimeNs().hasValue());

    timeline.position = 44100 * 3 + 100; // inside the second bar
    timeline.recording = true;
    const auto later = timeline.getPosition();
    // Just over 3 s is a little past beat 6; rounding down to a multiple of four beats gives bar
    // start 4.
    EXPECT_DOUBLE_EQ (*later->getPpqPositionOfLastBarStart(), 4.0);
    EXPECT_TRUE (later->getIsRecording());
}

TEST (Timeline, PointSamplesFollowTheRate)
{
    const auto manifest =
        manifestWithTempo (R"({"mode":"variable","bpm":120,"points":[{"beat":1,"bpm":90},{"beat":3,"bpm":60}]})");
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        const lab::Timeline timeline (manifest, rate);
        ASSERT_EQ (timeline.points.size(), 3u);
        // Beat 1 comes after 0.5 s at 120 BPM, and the next two beats at 90 BPM take 2 x 60 / 90 s
        // more. The sample is rounded once from the total time, so no rounding error builds up
        // from point to point.
        EXPECT_EQ (timeline.points[1].sample, std::llround (0.5 * rate));
        EXPECT_EQ (timeline.points[2].sample, std::llround ((0.5 + 2.0 * 60.0 / 90.0) * rate));
        // A new tempo applies from the sample of its point on, and the sample before it still has
        // the old one.
        EXPECT_EQ (timeline.bpmAtSample (timeline.points[1].sample - 1), 120.0);
        EXPECT_EQ (timeline.bpmAtSample (timeline.points[1].sample), 90.0);
    }
}

// A point between two samples lands on the nearer one; the cases round up and down.
TEST (Timeline, PointsBetweenSamplesLandOnTheNearestSample)
{
    struct Case
    {
        double rate;
        double beat;
        std::int64_t sample; // beat x 60 / 110 s at the rate, to the nearest sample
    };
    const Case cases[] = {
        {44100.0, 1.0, 24055},  // 24,054.55
        {44100.0, 2.0, 48109},  // 48,109.09
        {48000.0, 1.0, 26182},  // 26,181.82
        {96000.0, 3.0, 157091}, // 157,090.91
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, beat " << c.beat);
        // The point is parsed without a beat, which would be refused as it stands; the case's own
        // beat is filled in before the timeline is built.
        auto tempo = parse (R"({"mode":"variable","bpm":110,"points":[{"bpm":60}]})");
        auto point = tempo["points"][0]; // shares the parsed object
        lab::put (point, "beat", c.beat);
        auto manifest = lab::makeObject();
        lab::put (manifest, "tempo", tempo);
        const lab::Timeline timeline (manifest, c.rate);
        ASSERT_EQ (timeline.points.size(), 2u);
        EXPECT_EQ (timeline.points[1].sample, c.sample);
        // If the position were cut off instead of rounded, 24054.55 would become 24054 and the new
        // tempo would begin one sample early, which this line would catch.
        EXPECT_EQ (timeline.bpmAtSample (c.sample - 1), 110.0);
        EXPECT_EQ (timeline.bpmAtSample (c.sample), 60.0);
    }
}

TEST (Timeline, FarPointsKeepSamplesAscending)
{
    // A beat far beyond any pass must not wrap its sample position round to a negative value.
    const auto manifest =
        manifestWithTempo (R"({"mode":"variable","bpm":120,"points":[{"beat":4,"bpm":90},{"beat":1e300,"bpm":10}]})");
    const lab::Timeline timeline (manifest, 48000.0);
    ASSERT_EQ (timeline.points.size(), 3u);
    // The position is capped at the largest value. Converting a number that far out of range
    // directly has no dependable result, and a negative one would break the ascending order that
    // the tempo queries rely on.
    EXPECT_EQ (timeline.points[2].sample, std::numeric_limits<std::int64_t>::max());
    // One minute in, the point at beat 4, reached after 2 s, is in force and the far one is not.
    EXPECT_EQ (timeline.bpmAtSample (48000 * 60), 90.0);
    EXPECT_EQ (timeline.bpmAtSample (std::numeric_limits<std::int64_t>::max()), 10.0);
}

// Plug-ins ask for the position from inside the audio callback, where an allocation could block
// and cause a dropout.
TEST (Timeline, QueriesDoNotAllocate)
{
    const auto manifest = manifestWithTempo (
        R"({"mode":"variable","bpm":120,"points":[{"beat":0,"bpm":60,"curve":"linear"},{"beat":4,"bpm":120},{"beat":8,"bpm":80}]})");
    lab::Timeline timeline (manifest, 48000.0);

    // Collects the results so that the queries cannot be dropped as unused.
    double sink = 0.0;
    // Counting begins here, after the manifest and the timeline have made their own allocations.
    lab::test::AllocationScope scope;
    // The ramp ends after about 2.77 s and the next point follows 2 s later, so ten seconds cover
    // the ramp, the step and the last tempo. The odd step of 4801 keeps the positions off round
    // sample numbers.
    for (std::int64_t s = 0; s < 48000 * 10; s += 4801)
    {
        timeline.position = s;
        const auto info = timeline.getPosition();
        sink += *info->getBpm() + timeline.beatAtTime (static_cast<double> (s) / 48000.0) +
                timeline.secondsAtBeat (static_cast<double> (s) / 20000.0);
    }
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_GT (sink, 0.0);
}
} // namespace
