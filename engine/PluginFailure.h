#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <stdexcept>

// What a hosted plug-in threw while it was created, prepared, given a state or released. A plug-in
// may throw anything from any call (the VST2 host calls effOpen and effSetSampleRate with no guard of
// its own, and `throw 42` is no std::exception), so every such step runs through guard(): what
// reaches the caller is then always this std::runtime_error, whose message names the step ("Cannot
// instantiate plug-in: " and so on) followed by what was thrown, or by the step's name when that
// carried no text. Any thread that may make the plug-in call; no state.
namespace lab
{
class PluginFailure final : public std::runtime_error
{
public:
    enum class Step
    {
        create,       // found, scanned or instantiated
        prepare,      // prepareToPlay
        restoreState, // setStateInformation
        release       // releaseResources
    };

    // The message is the step's, the detail, then the target in brackets when one is given.
    PluginFailure (Step step, const juce::String& detail, const juce::String& target = {});

    // Runs call; whatever it throws leaves as a PluginFailure of the step (one passes through as it
    // is), naming the target when one is given and the failure names none yet.
    static void guard (Step step, const std::function<void()>& call, const juce::String& target = {});

    // Runs call; a PluginFailure it throws leaves naming the target; anything else passes unchanged.
    static void naming (const juce::String& target, const std::function<void()>& call);

    // Runs call; "" when it returned, else the detail of what it threw (without the step's message).
    static juce::String attempt (Step step, const std::function<void()>& call) noexcept;

    // The message of a step's failure ("Cannot prepare plug-in: ") and its name for a failure
    // without text.
    static juce::String messageOf (Step step);
    static juce::String nameOf (Step step);

    const Step step;
    const juce::String detail; // what was thrown, or the step's name
    const juce::String target; // the target identifier of the plug-in, when known
};
} // namespace lab
