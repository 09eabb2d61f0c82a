/*
 * Turns a manifest's tempo settings into an ascending list of points, each with its beat, tempo,
 * start time and start sample, and converts between beats, seconds and samples from it. The
 * constructor does the checking and adds up the start times; the queries then find a segment by
 * binary search on the matching key and solve a step or ramp from its start. getPosition combines
 * them into the playhead answer for the current sample position.
 */
#include "engine/Timeline.h"

#include "engine/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab
{
namespace
{
constexpr double seriesLimit = 1e-7;

bool isTempo (double bpm)
{
    return std::isfinite (bpm) && bpm >= 10.0 && bpm <= 600.0;
}

// Seconds spent crossing the first x beats of a ramp that starts at bpm0 and would reach bpm1 after `span` beats.
double rampSeconds (double x, double span, double bpm0, double bpm1)
{
    if (x <= 0.0)
        return 0.0;

    // Tempo changes linearly per beat, so time is the integral of 60 / bpm, a logarithm; r is the
    // relative tempo change after x beats. Four beats from 60 to 120 BPM take ln 2 x 4 x 60 / 60,
    // about 2.77 s.
    const auto r = x / span * (bpm1 - bpm0) / bpm0;

    // Equal tempos would make the logarithm form 0 / 0, so a short series takes over when the
    // change is tiny.
    if (std::abs (r) < seriesLimit)
        return x * 60.0 / bpm0 * (1.0 - r / 2.0 + r * r / 3.0 - r * r * r / 4.0);

    return std::log1p (r) * span * 60.0 / (bpm1 - bpm0);
}

// Index of the last point whose key is not greater than the query, 0 before every point.
template <typename Key, typename Value>
size_t segmentOf (const std::vector<TempoPoint>& points, Value query, Key TempoPoint::*key)
{
    // The points must ascend in the chosen key. Where keys are equal the last such point is taken.
    const auto it = std::upper_bound (points.begin(), points.end(), query,
                                      [key] (Value value, const TempoPoint& point) { return value < point.*key; });
    return it == points.begin() ? 0 : static_cast<size_t> (it - points.begin()) - 1;
}

// llround of seconds x rate, saturated: a point far beyond any pass (a huge beat) must keep the
// sample positions ascending instead of wrapping to a negative value. An unusable rate gives 0.
std::int64_t toSample (double seconds, double rate)
{
    if (!std::isfinite (rate) || rate <= 0.0)
        return 0;
    const auto samples = seconds * rate;
    // Written negated so that NaN also takes this branch.
    if (!(samples < 9.2e18))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t> (std::llround (samples));
}
} // namespace

Timeline::Timeline (const juce::var& manifest, double rate) : sampleRate (rate)
{
    // A missing or non-object "tempo" leaves every key at its default (lab::get falls back).
    const auto tempo = get (manifest, "tempo");

    const auto mode = string (tempo, "mode", "steady");
    require (mode == "steady" || mode == "variable", "Tempo mode must be steady or variable");

    const auto baseBpm = number (tempo, "bpm", 120.0);
    require (isTempo (baseBpm), "BPM must be 10-600");

    // The base tempo holds from beat 0 to the first mapped point and keeps the list from ever
    // being empty. The stable sort leaves it ahead of a mapped point at beat 0, which then
    // replaces it.
    points.push_back ({0.0, baseBpm, false, 0.0, 0});

    if (mode == "variable")
    {
        const auto list = get (tempo, "points");
        if (const auto* array = list.getArray())
        {
            points.reserve (static_cast<size_t> (array->size()) + 1);

            for (const auto& element : *array)
            {
                const auto curve = get (element, "curve", "step");
                require (curve.isString() && (curve.toString() == "step" || curve.toString() == "linear"),
                         "Tempo curve must be step or linear");

                const auto beat = number (element, "beat", -1.0);
                const auto bpm = number (element, "bpm", 0.0);
                require (std::isfinite (beat) && beat >= 0.0 && isTempo (bpm), "Invalid tempo-map point");

                points.push_back ({beat, bpm, curve.toString() == "linear", 0.0, 0});
            }
        }
    }

    std::stable_sort (points.begin(), points.end(),
                      [] (const TempoPoint& a, const TempoPoint& b) { return a.beat < b.beat; });

    // Equal beats: the later point (in array order) replaces the one kept before it.
    std::vector<TempoPoint> kept;
    kept.reserve (points.size());
    for (const auto& point : points)
    {
        if (!kept.empty() && kept.back().beat == point.beat)
            kept.back() = point;
        else
            kept.push_back (point);
    }
    points = std::move (kept);

    points.front().seconds = 0.0;
    // Start times add up from point to point: 0:120 as a step followed by 8:90 puts the second
    // point at 8 x 60 / 120 = 4 s.
    for (size_t i = 0; i + 1 < points.size(); ++i)
    {
        const auto& here = points[i];
        auto& next = points[i + 1];
        const auto d = next.beat - here.beat;
        next.seconds = here.seconds + (here.linear ? rampSeconds (d, d, here.bpm, next.bpm) : d * 60.0 / here.bpm);
    }

    for (auto& point : points)
        point.sample = toSample (point.seconds, sampleRate);
}

double Timeline::secondsAtBeat (double beat) const
{
    if (beat <= 0.0)
        return 0.0;

    const auto i = segmentOf (points, beat, &TempoPoint::beat);
    const auto& point = points[i];
    const auto x = beat - point.beat;

    if (!ramps (i))
        return point.seconds + x * 60.0 / point.bpm;

    const auto& next = points[i + 1];
    return point.seconds + rampSeconds (x, next.beat - point.beat, point.bpm, next.bpm);
}

double Timeline::beatAtTime (double seconds) const
{
    if (seconds <= 0.0)
        return 0.0;

    const auto i = segmentOf (points, seconds, &TempoPoint::seconds);
    const auto& point = points[i];
    const auto x = seconds - point.seconds;

    if (!ramps (i))
        return point.beat + x * point.bpm / 60.0;

    if (x <= 0.0)
        return point.beat;

    const auto& next = points[i + 1];
    const auto d = next.beat - point.beat;
    // Inverts rampSeconds: with k in BPM per beat, tempo changes exponentially in time. From 60 to
    // 120 BPM over 4 beats k is 15, and after 2 s e is 0.5, giving about 2.59 beats. The series
    // covers k = 0, and the final clamp stops rounding from passing the next point.
    const auto k = (next.bpm - point.bpm) / d;
    const auto e = x * k / 60.0;
    const auto f = std::abs (e) < seriesLimit ? x * point.bpm / 60.0 * (1.0 + e / 2.0 + e * e / 6.0 + e * e * e / 24.0)
                                              : std::expm1 (e) * point.bpm / k;
    return point.beat + std::clamp (f, 0.0, d);
}

double Timeline::bpmAtSample (std::int64_t sample) const
{
    // Searching by sample, not seconds, makes a new tempo start exactly on the point's rounded
    // sample.
    const auto i = segmentOf (points, sample, &TempoPoint::sample);
    const auto& point = points[i];

    if (!ramps (i))
        return point.bpm;

    const auto& next = points[i + 1];
    const auto span = std::max (0.0, next.seconds - point.seconds);
    // Rounding can place a point's sample slightly before its exact time, which would make elapsed
    // negative without the clamp.
    const auto elapsed = std::clamp (static_cast<double> (sample) / sampleRate - point.seconds, 0.0, span);

    if (!(elapsed > 0.0))
        return point.bpm;

    const auto k = (next.bpm - point.bpm) / (next.beat - point.beat);
    const auto bpm = point.bpm * std::exp (k * elapsed / 60.0);
    return std::clamp (bpm, std::min (point.bpm, next.bpm), std::max (point.bpm, next.bpm));
}

juce::Optional<juce::AudioPlayHead::PositionInfo> Timeline::getPosition() const
{
    const auto seconds = static_cast<double> (position) / sampleRate;
    const auto beat = beatAtTime (seconds);

    PositionInfo info;
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature{4, 4});
    info.setTimeInSamples (position);
    info.setTimeInSeconds (seconds);
    info.setBpm (bpmAtSample (position));
    info.setPpqPosition (beat);
    // With the fixed 4/4 signature a bar is four quarter notes: beat 9.5 lies in the bar starting
    // at 8.
    info.setPpqPositionOfLastBarStart (std::floor (beat / 4.0) * 4.0);
    info.setIsPlaying (true);
    info.setIsRecording (recording);
    info.setIsLooping (false);
    return info;
}

} // namespace lab
