// A framed image that opens its link target. Message thread only.
#pragma once

#include "app/TouchScrollButton.h"

#include <functional>

namespace lab::ui
{
class ImageLinkButton final : public touchScroll::Button<juce::Button>
{
public:
    ImageLinkButton (const juce::String& name, const juce::String& target, juce::Image picture);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void clicked() override;

    juce::String url;
    std::function<void (const juce::String&)> openLink;
    juce::Image image;
};
} // namespace lab::ui
