#pragma once

// Number texts of the analysis sheet, written the way C's printf writes them
// in the "C" locale, whatever the process locale is. Any thread.

#include <juce_core/juce_core.h>

namespace lab::mobile_analysis::detail
{

// printf("%.*f", decimals, value)
juce::String fixed (double value, int decimals);

// printf("%g", value): six significant digits, general notation
juce::String general (double value);

// {20 log10(x):1} when x > 0, else "-inf"
juce::String decibels (double x);

// A JSON number as integer text when it is whole, else in general notation;
// any other value as its own text ("" when void).
juce::String numberText (const juce::var& value);

// Text made safe for an XML attribute or element (& < > " escaped, characters
// XML cannot hold replaced by U+FFFD).
juce::String xmlEscape (const juce::String& text);

} // namespace lab::mobile_analysis::detail
