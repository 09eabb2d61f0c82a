/*
 * Paints the inherited background first and then the cards in list order, so a later card covers
 * an earlier one where they overlap.
 */
#include "app/SectionPanel.h"

namespace lab
{
void SectionPanel::paint (juce::Graphics& g)
{
    PaintedPanel::paint (g);
    for (const auto& card : cards)
    {
        const auto b = card.bounds.toFloat();
        g.setColour (juce::Colour (0xff1b1f2e).withAlpha (0.92f));
        g.fillRoundedRectangle (b, 8.0f);
        g.setColour (juce::Colour (0xff484e66).withAlpha (0.55f));
        // The half-pixel inset centres the 1-pixel stroke inside the card's edge; jmax keeps an
        // empty card from giving a negative size.
        g.drawRoundedRectangle (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                juce::jmax (0.0f, b.getHeight() - 1.0f), 8.0f, 1.0f);
        g.setColour (card.accent);
        g.fillRoundedRectangle (b.getX() + 12.0f, b.getY() + 10.0f, 3.0f, 13.0f, 1.5f);
        g.setColour (juce::Colour (0xffc2c3cb));
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        // The title starts 21 pixels in and stops 11 short of the right edge: a 200-pixel card
        // leaves 168. Below 34 the width is held at 1.
        const int titleWidth = card.bounds.getWidth() < 34 ? 1 : card.bounds.getWidth() - 32;
        g.drawFittedText (card.title, card.bounds.getX() + 21, card.bounds.getY() + 7, titleWidth, 20,
                          juce::Justification::centredLeft, 1);
    }
}
} // namespace lab
