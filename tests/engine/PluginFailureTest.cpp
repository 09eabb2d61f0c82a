// What reaches a caller of a guarded plug-in step, for everything a plug-in may throw, and the text
// a failure handler shows for a caught failure.
#include "engine/PluginFailure.h"
#include "engine/FailureText.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace
{
using lab::PluginFailure;
using Step = PluginFailure::Step;

// One row of the table that both suites walk. call does nothing but throw, and detail is the text
// expected to survive; an empty detail means the catching side has to supply its own words.
struct Thrown
{
    const char* name;
    std::function<void()> call;
    const char* detail; // "" for the step's name
};

// The first three carry no usable text: a value that is no std::exception, an empty what(), and
// one of blanks alone. They must all end in the fallback, and the last must keep its own text.
const Thrown thrownValues[] = {
    {"Number", [] { throw 42; }, ""},
    {"EmptyText", [] { throw std::runtime_error (""); }, ""},
    {"BlankText", [] { throw std::logic_error (" \t"); }, ""},
    {"Text", [] { throw std::runtime_error ("denied"); }, "denied"},
};

TEST (PluginFailure, EveryStepNamesWhatWasThrownOrItself)
{
    const std::pair<Step, const char*> steps[] = {
        {Step::create, "Cannot instantiate plug-in: "},
        {Step::prepare, "Cannot prepare plug-in: "},
        {Step::restoreState, "Cannot restore plug-in state: "},
        {Step::release, "Cannot release plug-in: "},
    };
    for (const auto& [step, message] : steps)
        for (const auto& thrown : thrownValues)
        {
            SCOPED_TRACE (juce::String (message) + thrown.name);
            // For Step::create, "denied" must give "Cannot instantiate plug-in: denied
            // (/plug/in.so)" from guard and plain "denied" from attempt. A thrown 42 puts nameOf
            // (step) in the place of "denied".
            const auto detail =
                juce::String (thrown.detail).isEmpty() ? PluginFailure::nameOf (step) : juce::String (thrown.detail);
            EXPECT_FALSE (PluginFailure::nameOf (step).isEmpty());
            EXPECT_EQ (PluginFailure::messageOf (step), message);
            EXPECT_EQ (PluginFailure::attempt (step, thrown.call), detail);
            try
            {
                PluginFailure::guard (step, thrown.call, "/plug/in.so");
                ADD_FAILURE() << "nothing thrown";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ (juce::String (e.what()), message + detail + " (/plug/in.so)");
            }
        }
    // An empty result from attempt means success, which is why a throw without text still has to
    // yield a non-empty detail.
    EXPECT_EQ (PluginFailure::attempt (Step::create, [] {}), "");
    EXPECT_NO_THROW (PluginFailure::guard (Step::create, [] {}));
}

TEST (PluginFailure, AStepFailurePassesOnceAndOnlyPluginFailuresGetATarget)
{
    // A failure of an inner step keeps its own step, and its target once named.
    const auto inner = [] { throw PluginFailure (Step::prepare, "inner"); };
    EXPECT_EQ (PluginFailure::attempt (Step::create, inner), "inner");
    try
    {
        // The exception meets guard first, which adds the target "B" but leaves Step::prepare in
        // place of its own Step::release. naming then finds a target already set, so "A" is
        // dropped.
        PluginFailure::naming ("A", [&] { PluginFailure::guard (Step::release, inner, "B"); });
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const PluginFailure& e)
    {
        EXPECT_EQ (juce::String (e.what()), "Cannot prepare plug-in: inner (B)");
        EXPECT_EQ (e.target, "B");
    }
    // naming leaves the caller's own failures as they are.
    try
    {
        PluginFailure::naming ("A", [] { throw std::runtime_error ("Target not found: A"); });
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const PluginFailure&)
    {
        // Handlers are tried in order, so the more specific type is listed ahead of
        // std::runtime_error.
        ADD_FAILURE() << "a failure of the host was made a plug-in's";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (juce::String (e.what()), "Target not found: A");
    }
}

TEST (FailureText, AFailureWithoutTextIsNamedByItsHandler)
{
    for (const auto& thrown : thrownValues)
    {
        SCOPED_TRACE (thrown.name);
        juce::String text;
        try
        {
            thrown.call();
        }
        catch (...)
        {
            // caughtText is given just the fallback, so it has to be called while the exception is
            // being handled. The last assertions show that outside a handler it returns the
            // fallback.
            text = lab::caughtText ("Saving failed");
        }
        EXPECT_EQ (text, juce::String (thrown.detail).isEmpty() ? juce::String ("Saving failed") : thrown.detail);
    }
    EXPECT_EQ (lab::caughtText ("outside"), "outside");
    EXPECT_EQ (lab::failureText (std::runtime_error (""), "plain"), "plain");
    EXPECT_EQ (lab::failureText (std::runtime_error ("said"), "plain"), "said");
}
} // namespace
