// Whether a plug-in format can take a plug-in file or folder chosen by hand. Message thread only.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lab
{
// The format's own answer, and for LV2 also a bundle folder: the framework names LV2 plug-ins only
// by URI, so it never accepts a path, while the loader resolves a bundle to its plug-ins' URIs.
bool formatMightHoldPlugin (juce::AudioPluginFormat& format, const juce::String& path);
} // namespace lab
