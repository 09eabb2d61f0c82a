#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lab
{
// The framework's VST2 format, searching also where Linux distributions install VST2 plug-ins:
// the lxvst folders (LXVST_PATH when set, else ~/.lxvst, /usr/local/lib/lxvst and /usr/lib/lxvst),
// which the framework's default VST2 path leaves out. Message thread, like every plug-in format.
class LinuxVstFormat final : public juce::VSTPluginFormat
{
public:
    juce::FileSearchPath getDefaultLocationsToSearch() override;
};
} // namespace lab
