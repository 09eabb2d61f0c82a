/*
 * One pass over the text builds the slug, then trimming, cutting and the reserved-name test follow
 * in that order, each working on the result of the one before.
 */
#include "saved/PathSlug.h"

namespace lab
{
namespace
{
bool keeps (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}

juce::String trimEnds (const juce::String& text, bool start)
{
    const juce::String trimmed = start ? text.trimCharactersAtStart (".-_") : text;
    return trimmed.trimCharactersAtEnd (".-_");
}
} // namespace

juce::String sanitizePathSlug (const juce::String& text, int maxLength)
{
    juce::String result;
    bool separator = false;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (keeps (c))
        {
            result += juce::String::charToString (c);
            separator = false;
        }
        else if (!separator && result.isNotEmpty())
        {
            result += "-";
            separator = true;
        }
    }
    result = trimEnds (result, true);
    // A cut can end on a separator: "ab-cd" cut to 3 gives "ab-", so the end is trimmed once more.
    if (maxLength > 0 && result.length() > maxLength)
        result = trimEnds (result.substring (0, maxLength), false);
    if (result.isEmpty())
        return "plugin";
    const auto upper = result.toUpperCase();
    // Compared in upper case, so "con" becomes "t-con" and "lpt1" becomes "t-lpt1", while "com0"
    // and "console" stay unchanged.
    const bool reserved = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                          (upper.length() == 4 && (upper.startsWith ("COM") || upper.startsWith ("LPT")) &&
                           upper[3] >= '1' && upper[3] <= '9');
    return reserved ? "t-" + result : result;
}
} // namespace lab
