#include "saved/StorageRoot.h"

namespace lab
{
juce::File mobileStorageRoot()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("KELP_MOBILE_STORAGE", {});
    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto primary = appData.getChildFile ("KELP");
    const auto legacy = appData.getChildFile ("KELP-MobilePreview");
    return !primary.exists() && legacy.isDirectory() ? legacy : primary;
}
} // namespace lab
