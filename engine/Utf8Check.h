// The check in front of every juce::String made from outside bytes (a name read from disk, a file's
// text): the framework sizes such a string by decoding it and then copies the raw bytes, so some
// invalid sequences (a lone continuation byte, a lead byte cut short) overflow the heap. Any thread.
#pragma once

#include <cstddef>

namespace lab
{
class Utf8Check final
{
public:
    // True when the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing above
    // U+10FFFF, no sequence cut short.
    static bool isValid (const char* bytes, std::size_t length);

    // No objects: every member is static.
    Utf8Check() = delete;
};
} // namespace lab
