// Turns a display name into a short, file-system-safe piece of a folder or file name. Pure function:
// any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{
// ASCII letters, digits, '_' and '.' are kept; every other run of characters becomes one '-'; ends are
// trimmed of ".-_"; cut to maxLength when it is above 0; "plugin" when nothing is left; reserved
// device names get a "t-" prefix.
juce::String sanitizePathSlug (const juce::String& text, int maxLength);
} // namespace lab
