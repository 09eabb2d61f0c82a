/*
 * Turns a caught exception into displayable text, with the caller's plain wording as the fallback.
 */
#include "engine/FailureText.h"

namespace lab
{
juce::String failureText (const std::exception& e, const juce::String& plain)
{
    const auto text = juce::String::fromUTF8 (e.what());
    return text.trim().isNotEmpty() ? text : plain;
}

juce::String caughtText (const juce::String& plain)
{
    // A bare throw with no exception in flight would terminate the program.
    if (std::current_exception() == nullptr)
        return plain;
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return failureText (e, plain);
    }
    catch (...)
    {
        return plain;
    }
}
} // namespace lab
