#pragma once

#include <juce_core/juce_core.h>

#include <exception>

// The text a failure handler shows for what it caught: the exception's own message, or the handler's
// plain name for the failure when the exception carries no text (empty or blank) or is not a
// std::exception. So no failure is shown as a blank line or recorded as an empty error.
// Any thread; no state.
namespace lab
{
juce::String failureText (const std::exception& e, const juce::String& plain);

// Inside a catch block: failureText of the exception being handled (plain outside one).
juce::String caughtText (const juce::String& plain);
} // namespace lab
