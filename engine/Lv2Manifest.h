#pragma once

#include <juce_core/juce_core.h>

namespace lab
{
// Reads which plug-ins an LV2 bundle declares. The framework names LV2 plug-ins by URI and finds
// nothing for a bundle path, so a target that is a .lv2 folder is resolved here, from the bundle's
// manifest.ttl (Turtle): every subject declared "a lv2:Plugin". The reader is our own, bounded and
// non-throwing; text that stops parsing keeps the plug-ins declared before the fault.
// Stateless: any thread.
class Lv2Manifest final
{
public:
    // Largest manifest.ttl read; real manifests are a few kilobytes.
    static constexpr juce::int64 maxManifestBytes = 4 * 1024 * 1024;

    // True for an existing folder whose name ends ".lv2" (any letter case) or that holds manifest.ttl.
    static bool isBundle (const juce::File& folder);

    // URIs of the plug-ins the bundle's manifest.ttl declares, in document order, without repeats;
    // empty when there is no readable manifest or it declares none.
    static juce::StringArray pluginUris (const juce::File& bundle);

    // The same for Turtle text; relative IRIs are resolved against baseUri.
    static juce::StringArray pluginUrisInText (const juce::String& text, const juce::String& baseUri);

    // The file URI of a bundle folder, ending in "/", as LV2 hosts use for its base.
    static juce::String bundleUri (const juce::File& bundle);
};
} // namespace lab
