// Reading an XML document from disk within bounds. The framework's parser recurses once per nesting
// level (20,000 levels overflow a thread's stack), and its file reading follows links, opens a FIFO and
// waits on it, and has no size bound. Here a document is read only from a regular file (not a link)
// within a size bound, and parsed only when its nesting, measured without recursion, stays within a
// depth bound. Any thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace lab
{
class BoundedXml final
{
public:
    static constexpr int maxDepth = 256;                       // deeper than any document we write
    static constexpr std::int64_t maxBytes = 64 * 1024 * 1024; // larger than any sheet we write

    // The deepest element nesting of the text, or -1 when it passes limit or a tag, comment or
    // section is left open.
    static int nestingDepth (const juce::String& text, int limit = maxDepth);

    // The parsed document; null when it does not parse or is nested deeper than limit.
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int limit = maxDepth);

    // The text of a regular file (not a link, not a FIFO) of at most limit bytes that is well-formed
    // UTF-8 without NUL; false otherwise.
    static bool readText (const juce::File& file, juce::String& text, std::int64_t limit = maxBytes);

    // No objects: every member is static.
    BoundedXml() = delete;
};
} // namespace lab
