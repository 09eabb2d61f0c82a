// The delayed part of the live-playing self-check: with note 60 still held from the start, an
// unchanged route keeps live playing, going to the background stops it and releases the key, the
// edit survives, live playing starts again and a test detaches it. Message thread only.
#pragma once

#include "app/MobilePlatformEvent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace lab
{
class MobileLab;

// The check's edit: the live plug-in's first parameter is set to this normalised value.
constexpr float liveCheckEditedValue = 0.37f;

// sends each platform notification to the component (MobileLab::systemEvent; tests plant faults
// through it). Throws std::runtime_error with the first failure.
void checkLiveRestartAndDetach (MobileLab& lab, const std::function<void (const mobilePlatform::Event&)>& send);

// The first parameter of the processor; throws "Live plug-in has no parameter to edit".
juce::AudioProcessorParameter& liveCheckParameter (juce::AudioProcessor& processor);
} // namespace lab
