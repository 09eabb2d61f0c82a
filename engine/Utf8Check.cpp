#include "engine/Utf8Check.h"

namespace lab
{
bool Utf8Check::isValid (const char* bytes, std::size_t length)
{
    if (bytes == nullptr)
        return length == 0;
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const auto* end = p + length;
    while (p < end)
    {
        const unsigned c = *p++;
        if (c < 0x80)
            continue;
        int more = 0;
        unsigned low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf)
            more = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            more = 2;
            if (c == 0xe0)
                low = 0xa0; // no overlong forms
            else if (c == 0xed)
                high = 0x9f; // no surrogates
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            more = 3;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f; // nothing above U+10FFFF
        }
        else
            return false; // a lone continuation byte, an overlong lead or a byte UTF-8 never uses
        for (int i = 0; i < more; ++i, low = 0x80, high = 0xbf)
        {
            if (p >= end || *p < low || *p > high)
                return false;
            ++p;
        }
    }
    return true;
}
} // namespace lab
