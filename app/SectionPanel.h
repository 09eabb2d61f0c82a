// A panel that paints titled cards behind the controls that a layout pass placed on it.
// Message thread only.
#pragma once

#include "app/PaintedPanel.h"

#include <vector>

namespace lab
{
class SectionPanel final : public PaintedPanel
{
public:
    struct Card
    {
        juce::Rectangle<int> bounds; // in panel coordinates
        juce::String title;          // drawn in the card's title band
        juce::Colour accent;         // colour of the small bar before the title
    };

    void paint (juce::Graphics& g) override;

    std::vector<Card> cards; // replaced as a whole by each layout pass
};
} // namespace lab
