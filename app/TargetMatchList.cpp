/*
 * Shows the items in a list box that this object both owns and serves as model. setItems replaces
 * the rows and the highlight together, while setActiveTargetId moves only the highlight; the
 * painting and click handlers then look items up by row. An empty list still has one row, which
 * carries a message, so a valid row number does not imply an item.
 */
#include "app/TargetMatchList.h"

#include "app/CompactList.h"

namespace lab
{
TargetMatchList::TargetMatchList() : list ("Matching plug-ins", this)
{
    configureCompactList (list, 38);
    addAndMakeVisible (list);
}

TargetMatchList::~TargetMatchList()
{
    // The list is destroyed after the items and the callback, so it is detached first and cannot
    // call a model that is half gone.
    list.setModel (nullptr);
}

void TargetMatchList::resized()
{
    list.setBounds (getLocalBounds());
}

int TargetMatchList::getNumRows()
{
    // The extra row for an empty list gives paintListBoxItem a place for its message.
    return juce::jmax (1, static_cast<int> (items.size()));
}

void TargetMatchList::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (items.empty())
    {
        if (row != 0)
            return;
        g.setColour (juce::Colour (0xffc2c3cb));
        g.setFont (juce::Font (12.0f));
        g.drawFittedText ("No plug-ins match the current search", 10, 0, width < 22 ? 1 : width - 20, height,
                          juce::Justification::centredLeft, 1);
        return;
    }
    if (row < 0 || row >= static_cast<int> (items.size()))
        return;
    const auto& item = items[static_cast<size_t> (row)];
    // Matched by id and not by row, so the highlight follows its target when setItems reorders the
    // list.
    const bool active = item.id == activeTargetId;
    const juce::Colour blue (0xff008cc8);
    if (active)
    {
        g.setColour (blue.withAlpha (0.22f));
        g.fillRect (0, 0, width, height);
        g.setColour (blue);
        g.fillRect (0, 2, 3, height - 4);
    }
    g.setColour (juce::Colour (0xff484e66).withAlpha (0.25f));
    g.drawHorizontalLine (height - 1, 8.0f, static_cast<float> (width - 8));

    const int nameStyle = active ? juce::Font::bold : juce::Font::plain;
    // From 310 pixels on, name and detail share one line; narrower rows stack them.
    if (width > 309 && item.detail.isNotEmpty())
    {
        // Half the row less 16 until that reaches 170: a width of 310 gives 139, 371 gives 169,
        // and 372 or more gives 170. The name's width is derived from this, which leaves a gap of
        // 4 pixels between the two texts.
        const int dw = width - 32 < 340 ? width / 2 - 16 : 170;
        g.setColour (juce::Colour (0xfff0f0f0));
        g.setFont (juce::Font (13.0f, nameStyle));
        g.drawFittedText (item.name, 10, 0, width - dw - 22, height, juce::Justification::centredLeft, 1);
        g.setColour (juce::Colour (0xffc2c3cb));
        g.setFont (juce::Font (11.0f));
        g.drawFittedText (item.detail, width - dw - 8, 0, dw, height, juce::Justification::centredRight, 1);
        return;
    }
    const int w = width < 20 ? 1 : width - 18;
    g.setColour (juce::Colour (0xfff0f0f0));
    g.setFont (juce::Font (13.0f, nameStyle));
    // The name spans 2 to 22 and the detail 20 to 36 vertically, so these fixed offsets need a row
    // at least 36 pixels high.
    g.drawFittedText (item.name, 10, 2, w, 20, juce::Justification::centredLeft, 1);
    if (item.detail.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffc2c3cb));
        g.setFont (juce::Font (10.5f));
        g.drawFittedText (item.detail, 10, 20, w, 16, juce::Justification::centredLeft, 1);
    }
}

void TargetMatchList::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    // A click on the message row stops here, since row 0 is not below a size of 0.
    if (row >= 0 && row < static_cast<int> (items.size()) && onTargetClicked)
        onTargetClicked (items[static_cast<size_t> (row)].id);
}

void TargetMatchList::setItems (std::vector<Item> newItems, const juce::String& activeId)
{
    items = std::move (newItems);
    activeTargetId = activeId;
    // updateContent picks up a changed row count; the repaint redraws rows whose number stayed the
    // same but whose item or highlight changed.
    list.updateContent();
    list.repaint();
}

void TargetMatchList::setActiveTargetId (const juce::String& activeId)
{
    activeTargetId = activeId;
    list.repaint();
}
} // namespace lab
