// The two embedded branding images. Message thread (image decoding) or any thread.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lab::ui
{
// "kelp-launch-wordmark.png" or "gorvane.png" decoded from the program; any other name, or a
// missing or empty resource, gives an invalid image.
juce::Image loadBrandingImage (const juce::String& fileName);
} // namespace lab::ui
