// The window title and its version mark. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{
// "KELP Tool" followed by a blank and the version mark.
juce::String appTitle (const juce::String& version);

// Trimmed version text with a "v" in front unless it already starts with v or V; blank gives "v1.0".
juce::String formatVersionMark (const juce::String& text);
} // namespace lab
