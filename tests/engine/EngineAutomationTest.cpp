/*
 * Feeds a manifest "parameters" list to an engine with two instances and checks the sorted
 * automation list, or the error text, that scheduleAutomation() makes of it. The tests take one
 * path: automatedEngine() stores the list in a manifest and adds the instances,
 * scheduleAutomation() turns seconds into samples and ids into parameters, and the test then reads
 * engine->automation or the text from failureOf(). The instances have to be in place before
 * scheduling, because a scheduled change points at a parameter object inside its instance's
 * processor.
 */
#include "engine/Engine.h"
#include "engine/Json.h"
#include "tests/engine/SchedulingTestSupport.h"
#include "tests/support/TestErrors.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

using lab::test::makeSchedulingEngine;
using lab::test::parseObject;

namespace
{

using lab::test::PlainParameter;

// Parameters: 0 hosted "cutoff", 1 hosted "2", 2 plain (named "2" by index), 3 hosted "mix".
class AutomatedProcessor final : public lab::test::TestProcessor
{
public:
    AutomatedProcessor()
    {
        // The processor takes ownership of its parameters, and the order of these calls fixes the
        // indices that the cases below rely on.
        addParameter (new juce::AudioParameterFloat (juce::ParameterID ("cutoff", 1), "Cutoff", 0.0f, 1.0f, 0.5f));
        addParameter (new juce::AudioParameterFloat (juce::ParameterID ("2", 1), "Two", 0.0f, 1.0f, 0.5f));
        addParameter (new PlainParameter());
        addParameter (new juce::AudioParameterFloat (juce::ParameterID ("mix", 1), "Mix", 0.0f, 1.0f, 0.5f));
    }

    const juce::String getName() const override { return "automated"; }
};

// An engine with two automated instances and the given "parameters" value.
std::shared_ptr<lab::Engine> automatedEngine (const juce::var& parameters, double rate = 48000.0)
{
    auto manifest = lab::makeObject();
    lab::put (manifest, "parameters", parameters);
    auto engine = makeSchedulingEngine (manifest, rate);
    // Two instances make 0 and 1 the valid instance numbers; the refusal cases with -1 and 2 sit
    // just outside that range.
    for (int i = 0; i < 2; ++i)
    {
        lab::Instance instance;
        instance.processor = std::make_unique<AutomatedProcessor>();
        engine->instances.push_back (std::move (instance));
    }
    return engine;
}

juce::AudioProcessorParameter* parameterOf (lab::Engine& engine, int instance, int index)
{
    // The instance index is not checked here, while a parameter index out of range gives a null
    // pointer from juce::Array.
    return engine.instances[(size_t)instance].processor->getParameters()[index];
}

juce::String failureOf (const std::function<void()>& work)
{
    // The fallback text differs from all expected messages, so work that runs through without an
    // error shows up as a mismatch.
    return lab::test::errorOf (work, "(no failure)");
}

} // namespace

TEST (EngineAutomation, MatchesParametersByIdOrIndex)
{
    struct Case
    {
        const char* json;
        std::int64_t sample;
        int instance;
        int parameterIndex;
        float value;
    };
    // Time is in seconds: 1.5 s at 48000 Hz is sample 72000, and 0.25 s is 12000. A fractional
    // instance is cut down, so 1.9 means instance 1. The last case gives an id alone and shows the
    // defaults: instance 0, value 0 and time 0.
    const std::vector<Case> cases{
        {R"({"instance":0,"id":"cutoff","value":0.25,"time":1.5})", 72000, 0, 0, 0.25f},
        {R"({"instance":1.9,"id":"mix","value":1,"time":0})", 0, 1, 3, 1.0f},
        // A hosted parameter with id "2" and the plain parameter at index 2 both match: the last one wins.
        {R"({"instance":1,"id":"2","value":0.5,"time":0.25})", 12000, 1, 2, 0.5f},
        {R"({"id":"cutoff"})", 0, 0, 0, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        auto engine = automatedEngine (juce::Array<juce::var>{parseObject (c.json)});
        engine->scheduleAutomation();
        ASSERT_EQ (engine->automation.size(), 1u);
        const auto& change = engine->automation[0];
        EXPECT_EQ (change.sample, c.sample);
        EXPECT_EQ (change.instance, c.instance);
        // Comparing addresses tells the two parameters that answer to "2" apart; comparing their
        // names could not.
        EXPECT_EQ (change.parameter, parameterOf (*engine, c.instance, c.parameterIndex));
        EXPECT_EQ (change.value, c.value);
        // The change keeps the id text as the event gave it, even where the match was made by
        // index.
        EXPECT_EQ (change.parameterId, lab::string (parseObject (c.json), "id", ""));
    }
}

TEST (EngineAutomation, TimeFollowsTheRateInUse)
{
    auto engine = automatedEngine (juce::Array<juce::var>{parseObject (R"({"id":"mix","time":1.5})")}, 44100.0);
    engine->scheduleAutomation();
    ASSERT_EQ (engine->automation.size(), 1u);
    // 1.5 s x 44100 Hz is 66150; a fixed rate of 48000 would give 72000 instead.
    EXPECT_EQ (engine->automation[0].sample, 66150);
}

TEST (EngineAutomation, SortedBySampleKeepingListOrderAtEqualSamples)
{
    // The list is out of time order on purpose and has three events at 1 s. Their values 0.1, 0.2
    // and 0.4 have to come out in that order, so the sort must be stable.
    const auto parameters = juce::JSON::parse (R"([
        {"id":"cutoff","value":0.9,"time":2},
        {"id":"mix","value":0.1,"time":1},
        {"id":"mix","value":0.2,"time":1},
        {"id":"cutoff","value":0.3,"time":0},
        {"instance":1,"id":"mix","value":0.4,"time":1}])");
    auto engine = automatedEngine (parameters);
    engine->scheduleAutomation();

    const std::vector<std::pair<std::int64_t, float>> expected{
        {0, 0.3f}, {48000, 0.1f}, {48000, 0.2f}, {48000, 0.4f}, {96000, 0.9f}};
    ASSERT_EQ (engine->automation.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (engine->automation[i].sample, expected[i].first) << i;
        EXPECT_EQ (engine->automation[i].value, expected[i].second) << i;
    }

    // Applied in list order, the later of two changes at one sample stands.
    for (const auto& change : engine->automation)
        if (change.sample == 48000 && change.instance == 0)
            change.parameter->setValue (change.value);
    // Instance 0 received 0.1 and then 0.2 at sample 48000. The 0.4 at the same sample belongs to
    // instance 1 and is filtered out above; with the first two swapped, 0.1 would remain.
    EXPECT_FLOAT_EQ (parameterOf (*engine, 0, 3)->getValue(), 0.2f);
}

TEST (EngineAutomation, RefusesEventsItCannotPlace)
{
    // An event outside the instance, time or value range is refused rather than clamped. Ids are
    // case-sensitive, and "4" is one past the last parameter index, 3. An event without an id gets
    // as far as the lookup and is reported with an empty name.
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({"instance":-1,"id":"mix"})", "Invalid automation event"},
        {R"({"instance":2,"id":"mix"})", "Invalid automation event"},
        {R"({"instance":1e300,"id":"mix"})", "Invalid automation event"},
        {R"({"id":"mix","time":-0.1})", "Invalid automation event"},
        {R"({"id":"mix","value":1.0001})", "Invalid automation event"},
        // Text is no number, whatever it would convert to.
        {R"({"instance":"1","id":"cutoff"})", "Invalid automation event"},
        {R"({"id":"cutoff","value":"0.75"})", "Invalid automation event"},
        {R"({"id":"cutoff","time":"2"})", "Invalid automation event"},
        {R"({"id":"cutoff","value":true})", "Invalid automation event"},
        {R"({"id":"mix","value":-0.5})", "Invalid automation event"},
        {R"({"id":"gain"})", "Unknown automation parameter: gain"},
        {R"({"id":"CUTOFF"})", "Unknown automation parameter: CUTOFF"},
        {R"({"id":"4"})", "Unknown automation parameter: 4"},
        {R"({})", "Unknown automation parameter: "},
    };
    for (const auto& [json, message] : cases)
    {
        SCOPED_TRACE (json);
        auto engine = automatedEngine (juce::Array<juce::var>{parseObject (json)});
        EXPECT_EQ (failureOf ([&] { engine->scheduleAutomation(); }), message);
    }
}

TEST (EngineAutomation, ListLimitsAndAbsentList)
{
    {
        // A "parameters" value that is not a list counts as no automation and raises no error.
        auto engine = automatedEngine (juce::var ("not a list"));
        engine->scheduleAutomation();
        EXPECT_TRUE (engine->automation.empty());
    }
    // 10000 events is the largest list accepted. Identical events are not merged, so each of them
    // counts towards the limit.
    juce::Array<juce::var> many;
    for (int i = 0; i < 10000; ++i)
        many.add (parseObject (R"({"id":"mix"})"));
    {
        auto engine = automatedEngine (many);
        engine->scheduleAutomation();
        EXPECT_EQ (engine->automation.size(), 10000u);
    }
    // The 10001st event makes the whole list fail; it is not cut to the limit.
    many.add (parseObject (R"({"id":"mix"})"));
    {
        auto engine = automatedEngine (many);
        EXPECT_EQ (failureOf ([&] { engine->scheduleAutomation(); }), "Too many automation events");
    }
}

TEST (EngineAutomation, AFarFutureTimeNeverLandsEarly)
{
    // 1e300 s x 48000 is far beyond a 64-bit integer, and converting such a double directly is
    // undefined. The sample has to stop at the largest value, which also sorts this event behind
    // the one at 1 s although it comes first in the list.
    auto engine = automatedEngine (juce::Array<juce::var>{parseObject (R"({"id":"mix","time":1e300,"value":1})"),
                                                          parseObject (R"({"id":"mix","time":1,"value":0.5})")});
    engine->scheduleAutomation();
    ASSERT_EQ (engine->automation.size(), 2u);
    EXPECT_EQ (engine->automation[0].sample, 48000);
    EXPECT_EQ (engine->automation[1].sample, std::numeric_limits<std::int64_t>::max());
}
