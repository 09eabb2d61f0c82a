// Describes the platform's audio session as a JSON object (stored in device.json) and compares two
// such snapshots. Free functions in lab::mobilePlatform without state: any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab::mobilePlatform
{

// On this desktop platform: "platform" "desktop_preview", "on_device" false, "os_version",
// "device_model" "Desktop preview".
juce::var sessionSnapshot();

// True when both describe the same audio configuration; two desktop snapshots always do. Missing or
// mistyped properties answer false.
bool sameAudioConfiguration (const juce::var& before, const juce::var& after);

} // namespace lab::mobilePlatform
