#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// JSON helpers shared by the test binaries; any thread.
namespace lab::test
{
// The property names of a JSON object in their stored order; empty for anything that is not an object.
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add (property.name.toString());
    return keys;
}

// JSON text parsed; a parse error fails the calling test.
inline juce::var parseJson (const char* text)
{
    juce::var value;
    const auto result = juce::JSON::parse (juce::String::fromUTF8 (text), value);
    EXPECT_TRUE (result.wasOk()) << text;
    return value;
}

// The document as it is stored: written to JSON text and parsed back.
inline juce::var stored (const juce::var& doc)
{
    return juce::JSON::parse (juce::JSON::toString (doc, true, 15));
}
} // namespace lab::test
