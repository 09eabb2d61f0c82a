// Whether a window can be opened at all: the framework crashes on its first window without a
// display. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{
// Empty when a display can be reached, else why not (in English).
juce::String missingDisplayReason();
} // namespace lab
