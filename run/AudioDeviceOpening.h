// What MobileLab::initialiseAudioDevice reports when the device manager opened no device at all (no
// JACK server running, no sound card): JUCE's manager then gives no error of its own. Any thread.
#pragma once

namespace lab
{
inline constexpr const char* noAudioDeviceOpened =
    "no audio device could be opened; start a JACK server or connect a sound card";
} // namespace lab
