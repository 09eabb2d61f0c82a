#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Target identifiers and the processors made from them: "builtin:" fixtures, "AudioUnit:" identifiers,
// plug-in file paths (.vst3 bundles, VST2 .so files, .lv2 bundles) and, on Linux, the URIs of installed
// LV2 plug-ins; their description for the pass result, and the names shown for a target or a saved run.
namespace lab
{
// Fills a format manager with the framework's default formats for this platform, adjusted for Linux:
// the VST2 format also searches the lxvst folders, the LV2 format names plug-ins by the names their
// bundles declare, and an "AudioUnit" stand-in refuses AudioUnit identifiers clearly where the
// platform has no AudioUnit hosting. Message thread.
void addDefaultPluginFormats (juce::AudioPluginFormatManager& formats);

// Collects the plug-in types every format finds for a target, in the manager's order. A .lv2 bundle
// path is resolved to the URIs of the plug-ins its manifest declares, since LV2 types are named by
// URI. Loads nothing. Message thread.
void findPluginTypes (const juce::String& target, juce::AudioPluginFormatManager& formats,
                      juce::OwnedArray<juce::PluginDescription>& results);

// The AudioUnit stand-in's refusal for an "AudioUnit:" identifier when no format of the manager can
// host AudioUnits (Linux): refreshing or installing cannot help there. Empty otherwise. Message thread.
juce::String audioUnitRefusal (const juce::String& target, juce::AudioPluginFormatManager& formats);

// Creates the unprepared processor of a target synchronously. Throws std::runtime_error with the
// user-facing message on failure; never returns null. Message thread.
std::unique_ptr<juce::AudioProcessor> load (const juce::String& target, juce::AudioPluginFormatManager& formats,
                                            double sampleRate, int blockSize);

// "Fixture", "AudioUnit", "VST3", "VST2", "LV2" or the format name a hosted instance reports.
// Any thread, while the processor is not being processed.
juce::String detectPluginFormat (juce::AudioProcessor& processor, const juce::String& target);

// The key that names a parameter everywhere: result.json's "id", a "parameters" object, an automation
// lane and a slot's saved values. A hosted parameter's non-empty identifier, else its index as decimal
// text. Any thread.
juce::String parameterKey (const juce::AudioProcessorParameter& parameter, int index);

// The plug-in description object of result.json's "plugins" array (without the pass's additions).
// Message thread, while the processor is not being processed.
juce::var describe (juce::AudioProcessor& processor, const juce::String& target);

// A display name derived from the identifier alone; empty for an empty identifier. Any thread.
juce::String targetDisplayFallback (const juce::String& target);

// The display name of the plug-ins a run report tested, or the fallback. Never throws. Any thread.
juce::String pluginDisplayNameFromReport (const juce::var& report, const juce::String& fallback);
} // namespace lab
