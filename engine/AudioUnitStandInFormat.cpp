/*
 * Claims identifiers by their "AudioUnit:" prefix alone, ignoring case, and answers each request
 * for an instance with the refusal text.
 */
#include "engine/AudioUnitStandInFormat.h"

namespace lab
{
bool AudioUnitStandInFormat::isAudioUnitIdentifier (const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier.startsWithIgnoreCase ("AudioUnit:");
}

bool AudioUnitStandInFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    return isAudioUnitIdentifier (fileOrIdentifier);
}

juce::String AudioUnitStandInFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier;
}

void AudioUnitStandInFormat::createPluginInstance (const juce::PluginDescription&, double, int,
                                                   PluginCreationCallback callback)
{
    // Runs inside this call, before it returns, with a null instance and the reason as error text.
    callback (nullptr, refusal);
}
} // namespace lab
