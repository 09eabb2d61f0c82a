/*
 * Stacks controls downwards by moving one cursor: begin() opens a card and leaves 32 px for its
 * title, row() places controls, and end() appends the finished rectangle to the caller's list.
 * They must be called in that order, since end() measures from the top that begin() stored. The
 * list is held by pointer and must outlive the builder.
 */
#include "app/CardBuilder.h"

namespace lab
{
CardBuilder::CardBuilder (std::vector<SectionPanel::Card>& cardList, int left, int columnWidth)
    : cards (&cardList), x (left), width (columnWidth)
{
    innerX = x + innerPad;
    innerWidth = juce::jmax (1, width - 2 * innerPad);
}

void CardBuilder::begin (const juce::String& cardTitle, juce::Colour cardAccent)
{
    title = cardTitle;
    accent = cardAccent;
    cardTop = cursorY;
    innerPad = width < 360 ? 8 : 12;
    innerX = x + innerPad;
    innerWidth = juce::jmax (1, width - 2 * innerPad);
    cursorY += 32;
}

void CardBuilder::row (std::initializer_list<Item> items, int gap, int after)
{
    const int n = static_cast<int> (items.size());
    if (n == 0)
        return;
    const int column = juce::jmax (1, (innerWidth - gap * (n - 1)) / n);

    bool anyCaption = false;
    for (const auto& item : items)
        anyCaption = anyCaption || item.caption != nullptr;
    if (anyCaption)
    {
        int i = 0;
        for (const auto& item : items)
        {
            if (item.caption != nullptr)
            {
                item.caption->setVisible (true);
                item.caption->setBounds (innerX + i * (column + gap), cursorY, column, 18);
            }
            ++i;
        }
        cursorY += 20;
    }

    int i = 0;
    int tallest = 0;
    for (const auto& item : items)
    {
        const int left = innerX + i * (column + gap);
        // The last item takes the pixels the division drops: 301 px, two items and gap 8 give 146
        // and 147.
        const int w = i == n - 1 ? juce::jmax (1, innerX + innerWidth - left) : column;
        if (item.component != nullptr)
        {
            item.component->setVisible (true);
            item.component->setBounds (left, cursorY, w, item.height);
        }
        // An item without a component still counts, so it can reserve height.
        tallest = juce::jmax (tallest, item.height);
        ++i;
    }
    cursorY += tallest + after;
}

void CardBuilder::end (int after)
{
    cards->push_back ({{x, cardTop, width, cursorY + 6 - cardTop}, title, accent});
    cursorY += 6 + after;
}
} // namespace lab
