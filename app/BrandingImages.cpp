/*
 * Maps two file names to embedded resource names and decodes the bytes anew on each call, without
 * caching the image.
 */
#include "app/BrandingImages.h"

#include <BrandingData.h>

namespace lab::ui
{
juce::Image loadBrandingImage (const juce::String& fileName)
{
    const char* resource = nullptr;
    if (fileName == "kelp-launch-wordmark.png")
        resource = "kelplaunchwordmark_png";
    else if (fileName == "gorvane.png")
        resource = "gorvane_png";
    if (resource == nullptr)
        return {};
    int size = 0;
    const char* data = BrandingData::getNamedResource (resource, size);
    // The lookup gives null for an unknown name, which must not reach the decoder.
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}
} // namespace lab::ui
