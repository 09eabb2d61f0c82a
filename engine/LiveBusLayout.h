// Bus negotiation for a plug-in played live on the audio output device.
//
// Message thread, while the processor is not being processed (the live player calls it before
// preparing the plug-in).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lab::detail
{

// Tries a short list of mono and stereo main-bus layouts that suit a device with outputChannels
// active outputs, keeping the first the plug-in accepts. True when the plug-in ends with an active
// output (or is a MIDI effect); false when it has no output bus or nothing gives it an output.
bool negotiateLiveBusLayout (juce::AudioProcessor& processor, int outputChannels);

} // namespace lab::detail
