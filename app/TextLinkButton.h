// An underlined text link that opens its target in the browser or hands it to an opener.
// Message thread only.
#pragma once

#include "app/TouchScrollButton.h"

#include <functional>

namespace lab::ui
{
class TextLinkButton final : public touchScroll::Button<juce::Button>
{
public:
    TextLinkButton (const juce::String& text, const juce::String& target, float height);

    // Text width in the underlined font, rounded up, plus 16.
    int preferredWidth() const;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void clicked() override;

    juce::String url;
    std::function<void (const juce::String&)> openLink;
    float fontHeight;
};
} // namespace lab::ui
