/*
 * Joins a fixed name to a normalised version mark, so a version of blanks still yields "KELP Tool
 * v1.0".
 */
#include "app/AppTitle.h"

namespace lab
{
juce::String appTitle (const juce::String& version)
{
    return "KELP Tool " + formatVersionMark (version);
}

juce::String formatVersionMark (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return "v1.0";
    if (trimmed.startsWithChar ('v') || trimmed.startsWithChar ('V'))
        return trimmed;
    return "v" + trimmed;
}
} // namespace lab
