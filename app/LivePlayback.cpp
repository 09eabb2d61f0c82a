/*
 * Refuses live playing: start resets the keyboard state and returns a reason, and as nothing here
 * sets `active`, setMidiInput accepts only an empty identifier.
 */
#include "app/LivePlayback.h"

namespace lab
{
juce::String LivePlayback::start (juce::AudioDeviceManager&, juce::AudioProcessor&)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stop();
    return "Live playing is not available in this build yet.";
}

void LivePlayback::stop()
{
    active = false;
    keyboardState.reset();
}

juce::String LivePlayback::setMidiInput (const juce::String& identifier)
{
    if (identifier.isEmpty())
        return {};
    if (!active)
        return "Start live playback before connecting MIDI.";
    return {};
}

void LivePlayback::panic()
{
    // Channel 0 stands for all channels.
    keyboardState.allNotesOff (0);
}
} // namespace lab
