/*
 * Draws a text link and, on a click, passes url to openLink if that is set, otherwise to
 * ExternalLauncher. Measuring and painting use the same underlined font, so a button at least
 * preferredWidth() wide shows its text at fontHeight, and a narrower one picks a smaller font.
 */
#include "app/TextLinkButton.h"

#include "app/ExternalLauncher.h"

#include <cmath>

namespace lab::ui
{
TextLinkButton::TextLinkButton (const juce::String& text, const juce::String& target, float height)
    : touchScroll::Button<juce::Button> (text), url (target), fontHeight (height)
{
    setButtonText (text);
    setTooltip (target);
    setClickingTogglesState (false);
    // Together with the next call this leaves keyboard focus where it was when the link is
    // clicked.
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

int TextLinkButton::preferredWidth() const
{
    const juce::Font font (fontHeight, juce::Font::underlined);
    // Painting insets the text by 4 pixels on each side, so 8 of these 16 remain spare.
    return static_cast<int> (std::ceil (font.getStringWidthFloat (getButtonText()))) + 16;
}

void TextLinkButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds();
    if (highlighted || down)
    {
        g.setColour (juce::Colour (0xff008cc8).withAlpha (down ? 0.2f : 0.1f));
        g.fillRoundedRectangle (
            bounds.toFloat().withTrimmedLeft (2).withTrimmedRight (2).withTrimmedTop (4).withTrimmedBottom (4), 6.0f);
    }
    auto colour = juce::Colour (0xff00dcf5);
    if (down)
        colour = colour.brighter (0.35f);
    else if (highlighted)
        colour = colour.brighter (0.2f);
    float height = fontHeight;
    // Too narrow a button scales the font with its width, from 11 up to fontHeight: with a
    // fontHeight of 16, a width of 200 gives 14 and a width of 100 gives 11.
    if (getWidth() < preferredWidth())
        height = juce::jmin (fontHeight, juce::jmax (11.0f, 0.07f * static_cast<float> (getWidth())));
    g.setColour (colour);
    g.setFont (juce::Font (height, juce::Font::underlined));
    // What still does not fit may wrap to two lines and be squeezed to 72 % of its width.
    g.drawFittedText (getButtonText(), bounds.getX() + 4, bounds.getY(), bounds.getWidth() - 8, bounds.getHeight(),
                      juce::Justification::centred, 2, 0.72f);
}

void TextLinkButton::clicked()
{
    if (openLink)
        openLink (url);
    else
        ExternalLauncher::openLink (url);
}
} // namespace lab::ui
