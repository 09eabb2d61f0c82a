/*
 * Turns whatever a plug-in call throws into one exception type, or into plain text for attempt().
 * messageOf() supplies the prefix of the message and nameOf() the description handed to
 * caughtText(). The detail is stored apart from the full message, so guard() and naming() can
 * rebuild a failure with a target without repeating the prefix.
 */
#include "engine/PluginFailure.h"

#include "engine/FailureText.h"

namespace lab
{
juce::String PluginFailure::messageOf (Step step)
{
    switch (step)
    {
    case Step::create:
        return "Cannot instantiate plug-in: ";
    case Step::prepare:
        return "Cannot prepare plug-in: ";
    case Step::restoreState:
        return "Cannot restore plug-in state: ";
    case Step::release:
        return "Cannot release plug-in: ";
    }
    return "Plug-in failure: ";
}

juce::String PluginFailure::nameOf (Step step)
{
    switch (step)
    {
    case Step::create:
        return "the plug-in failed while it was created";
    case Step::prepare:
        return "the plug-in failed while it was prepared";
    case Step::restoreState:
        return "the plug-in failed while its state was restored";
    case Step::release:
        return "the plug-in failed while it was released";
    }
    return "the plug-in failed";
}

// Step prepare, detail "bad rate" and target "x.vst3" give "Cannot prepare plug-in: bad rate
// (x.vst3)".
PluginFailure::PluginFailure (Step s, const juce::String& d, const juce::String& t)
    : std::runtime_error ((messageOf (s) + d + (t.isNotEmpty() ? " (" + t + ")" : juce::String())).toStdString()),
      step (s), detail (d), target (t)
{
}

juce::String PluginFailure::attempt (Step step, const std::function<void()>& call) noexcept
{
    try
    {
        call();
        return {};
    }
    catch (const PluginFailure& failure)
    {
        return failure.detail;
    }
    catch (...)
    {
        return caughtText (nameOf (step));
    }
}

void PluginFailure::guard (Step step, const std::function<void()>& call, const juce::String& target)
{
    try
    {
        call();
    }
    catch (const PluginFailure& failure)
    {
        // The innermost target wins. A bare throw passes on the original exception object.
        if (target.isEmpty() || failure.target.isNotEmpty())
            throw;
        // Uses the caught failure's step, not this call's argument, so a nested failure keeps the
        // step in which it happened.
        throw PluginFailure (failure.step, failure.detail, target);
    }
    catch (...)
    {
        throw PluginFailure (step, caughtText (nameOf (step)), target);
    }
}

void PluginFailure::naming (const juce::String& target, const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const PluginFailure& failure)
    {
        if (target.isEmpty() || failure.target.isNotEmpty())
            throw;
        throw PluginFailure (failure.step, failure.detail, target);
    }
}
} // namespace lab
