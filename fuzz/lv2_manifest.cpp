// manifest.ttl of an LV2 bundle found on disk: lab::Lv2Manifest's own Turtle reader gives the
// declared plug-in URIs (those before a fault), never a crash or a hang.
#include "engine/Lv2Manifest.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace
{
juce::File bundle()
{
    static const juce::File folder = []
    {
        auto made = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("kelp-fuzz-" + juce::String (static_cast<int> (::getpid())) + ".lv2");
        made.createDirectory();
        return made;
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (lab::Lv2Manifest::maxManifestBytes))
        return 0;
    // Through the file, as a scan meets it: the reader sees the bytes as they are.
    const auto manifest = bundle().getChildFile ("manifest.ttl");
    auto* handle = std::fopen (manifest.getFullPathName().toRawUTF8(), "wb");
    if (handle == nullptr)
        return 0;
    const bool written = std::fwrite (data, 1, size, handle) == size;
    std::fclose (handle);
    if (!written)
        return 0;
    const auto uris = lab::Lv2Manifest::pluginUris (bundle());
    for (int i = 0; i < uris.size(); ++i)
        if (uris[i].isEmpty() || uris.indexOf (uris[i]) != i)
            __builtin_trap(); // URIs are named and listed once
    return 0;
}
