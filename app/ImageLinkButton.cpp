/*
 * Paints a rounded frame with a picture inside and, on a click, passes the target to the openLink
 * callback or, when none is set, to ExternalLauncher.
 */
#include "app/ImageLinkButton.h"

#include "app/ExternalLauncher.h"

namespace lab::ui
{
ImageLinkButton::ImageLinkButton (const juce::String& name, const juce::String& target, juce::Image picture)
    : touchScroll::Button<juce::Button> (name), url (target), image (std::move (picture))
{
    setTooltip (target);
    setClickingTogglesState (false);
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ImageLinkButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    // A 1 px stroke is centred on its path, so the half-pixel inset keeps its outer half inside
    // the component.
    const auto outline = bounds.reduced (0.5f);
    if (down)
    {
        g.setColour (juce::Colour (0xff008cc8).withAlpha (0.18f));
        g.fillRoundedRectangle (bounds, 10.0f);
        g.setColour (juce::Colour (0xff00dcf5).withAlpha (0.65f));
    }
    else
    {
        g.setColour (juce::Colour (0xff23283c).withAlpha (highlighted ? 0.75f : 0.35f));
        g.fillRoundedRectangle (bounds, 10.0f);
        g.setColour (juce::Colour (0xff484e66).withAlpha (highlighted ? 0.85f : 0.35f));
    }
    g.drawRoundedRectangle (outline, 10.0f, 1.0f);

    if (!image.isValid())
        return;
    // A 200 x 60 button leaves the picture 172 x 44 at (14, 8). Below 28 wide or 16 high the
    // clamps give zero, not a negative size.
    const juce::Rectangle<int> inner (14, 8, juce::jmax (0, getWidth() - 28), juce::jmax (0, getHeight() - 16));
    // Images are drawn with the current colour's opacity, so without this the picture would be as
    // faint as the frame.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageWithin (image, inner.getX(), inner.getY(), inner.getWidth(), inner.getHeight(),
                       juce::RectanglePlacement::centred);
}

void ImageLinkButton::clicked()
{
    if (openLink)
        openLink (url);
    else
        ExternalLauncher::openLink (url);
}
} // namespace lab::ui
