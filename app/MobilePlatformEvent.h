// A platform notification handed to the main component (suspend, audio route changes). Any thread
// may build one; the main component receives it on the message thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab::mobilePlatform
{
struct Event
{
    juce::String message;                   // what happened, in English
    bool audioConfigurationChanged = false; // the audio device's configuration changed
};
} // namespace lab::mobilePlatform
