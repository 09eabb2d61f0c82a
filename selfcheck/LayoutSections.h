// The sections of the layout self-check that follow the device loop: search, multi-instance
// manifest and tempo controls on the off-screen component, and the touch keyboard, protection
// flags and live gestures. Message thread only; each throws std::runtime_error with its first
// failure.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
class MobileLab;

// Operates the off-screen component's setup controls; writes the two tempo previews into folder.
void checkSearchInstancesAndTempo (MobileLab& offscreen, const juce::File& folder);

// The touch keyboard overlay and live gestures use the live component (in the application window);
// the click-focus isolation uses the off-screen one.
void checkTouchAndProtection (MobileLab& live, MobileLab& offscreen, juce::AudioProcessor& fixture);

// Makes the target the active slot's, selecting it in the target combo when it is listed.
void chooseSlotTarget (MobileLab& lab, const juce::String& target);
} // namespace lab
