// Stacks rows of controls into titled cards during one layout pass of one column. Message thread only.
#pragma once

#include "app/SectionPanel.h"

#include <initializer_list>

namespace lab
{
struct CardBuilder final
{
    struct Item
    {
        juce::Component* component = nullptr; // may be null: the column stays empty
        juce::Label* caption = nullptr;       // drawn above the component when given
        int height = 0;
    };

    CardBuilder (std::vector<SectionPanel::Card>& cardList, int left, int columnWidth);

    void begin (const juce::String& cardTitle, juce::Colour cardAccent);
    // One to three items side by side; a caption line comes first when any item has a caption.
    void row (std::initializer_list<Item> items, int gap, int after);
    void end (int after);

    std::vector<SectionPanel::Card>* cards;
    int x;
    int width;
    int cursorY = 0;
    int innerX = 0;
    int innerWidth = 0;
    int cardTop = 0;
    int innerPad = 12;
    juce::String title;
    juce::Colour accent{0xff008cc8};
};
} // namespace lab
