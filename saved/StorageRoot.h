// Where everything kept between runs lives. Reads the environment on every call; any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{
// KELP_MOBILE_STORAGE when absolute, else "KELP" in the application-data folder (or an existing
// legacy "KELP-MobilePreview" directory while nothing named "KELP" exists). Nothing is created.
juce::File mobileStorageRoot();
} // namespace lab
