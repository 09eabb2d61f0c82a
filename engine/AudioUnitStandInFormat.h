#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lab
{
// Stands in for the AudioUnit plug-in format on platforms without AudioUnit hosting (Linux). It
// is named "AudioUnit" so that format lists look as they do where AudioUnits exist, recognises
// "AudioUnit:" identifiers, finds nothing and refuses every instantiation with one clear message.
// Message thread, like every plug-in format.
class AudioUnitStandInFormat final : public juce::AudioPluginFormat
{
public:
    static constexpr const char* refusal = "AudioUnit plug-ins are not available on this platform";

    static bool isAudioUnitIdentifier (const juce::String& fileOrIdentifier);

    juce::String getName() const override { return "AudioUnit"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return false; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override;
};
} // namespace lab
