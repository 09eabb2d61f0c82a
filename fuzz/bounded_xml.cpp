// Arbitrary bytes as an analysis sheet on disk: the bounded reader takes well-formed text only,
// measures its nesting without recursion and parses only within the bound, never a crash; and
// whatever it parses is nested no deeper than it measured, so the framework's recursive parser never
// goes past the bound.
#include "engine/BoundedXml.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
// The deepest element nesting of a parsed document, walked with a stack of our own.
int depthOf (const juce::XmlElement& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> pending{{&root, 1}};
    while (!pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        if (element->isTextElement())
            continue;
        deepest = std::max (deepest, depth);
        for (const auto* child : element->getChildIterator())
            pending.emplace_back (child, depth + 1);
    }
    return deepest;
}

const juce::File& scratchFile()
{
    static const juce::File file =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("kelp-fuzz-sheet-" + juce::String (static_cast<int> (::getpid())) + ".svg");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& file = scratchFile();
    auto* handle = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (handle == nullptr)
        return 0;
    const bool written = std::fwrite (data, 1, size, handle) == size;
    std::fclose (handle);
    juce::String text;
    if (!written || !lab::BoundedXml::readText (file, text))
        return 0;
    constexpr int limit = 64;
    const int measured = lab::BoundedXml::nestingDepth (text, limit);
    const auto parsed = lab::BoundedXml::parse (text, limit);
    if (measured < 0 && parsed != nullptr)
        __builtin_trap(); // refused text is never parsed
    if (parsed != nullptr && depthOf (*parsed) > measured)
        __builtin_trap(); // the measure never falls short of what the parser walks
    return 0;
}
