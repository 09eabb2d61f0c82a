/*
 * Shows the instance slots as rows of a list box for which this component is also the model. The
 * owner pushes rows and the highlighted index in through setEntries; painting reads both, and a
 * click goes out through onSlotClicked without moving the highlight here.
 */
#include "app/InstanceRoster.h"

#include "app/CompactList.h"

namespace lab
{
InstanceRoster::InstanceRoster() : list ("Configured instances", this)
{
    list.setMouseClickGrabsKeyboardFocus (false);
    configureCompactList (list, 40);
    addAndMakeVisible (list);
}

InstanceRoster::~InstanceRoster()
{
    // Detaches the list first, so that it cannot call back into a model that is being destroyed.
    list.setModel (nullptr);
}

void InstanceRoster::resized()
{
    list.setBounds (getLocalBounds());
}

int InstanceRoster::getNumRows()
{
    return static_cast<int> (entries.size());
}

juce::String InstanceRoster::detailText (const Entry& entry)
{
    // Channel 3 with gain 0.5 ends in "Ch 3 · 0.50x"; channel 0 reads "Any ch".
    const juce::String channel = entry.midiChannel != 0 ? "Ch " + juce::String (entry.midiChannel) : "Any ch";
    return entry.state + juce::String::fromUTF8 (" \xc2\xb7 ") + channel + juce::String::fromUTF8 (" \xc2\xb7 ") +
           juce::String (entry.gain, 2) + "x";
}

void InstanceRoster::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // A list box may ask for rows past the last entry, which are left blank.
    if (row < 0 || row >= static_cast<int> (entries.size()))
        return;
    const auto& entry = entries[static_cast<size_t> (row)];
    const bool active = row == activeRow;
    const juce::Colour accent (0xffe65078);
    if (active)
    {
        g.setColour (accent.withAlpha (0.18f));
        g.fillRect (0, 0, width, height);
        g.setColour (accent);
        g.fillRect (0, 2, 3, height - 4);
    }
    g.setColour (juce::Colour (0xff484e66).withAlpha (0.25f));
    g.drawHorizontalLine (height - 1, 8.0f, static_cast<float> (width - 8));

    const auto title = "#" + juce::String (row + 1) + "  " + entry.name;
    const auto detail = detailText (entry);
    const juce::Colour titleColour (active ? 0xfff0f0f0 : 0xffc2c3cb);
    const juce::Colour detailColour (active ? 0xff00dcf5 : 0xffc2c3cb);
    const int titleStyle = active ? juce::Font::bold : juce::Font::plain;

    if (width < 340)
    {
        const int w = width < 20 ? 1 : width - 18;
        g.setColour (titleColour);
        g.setFont (juce::Font (12.5f, titleStyle));
        g.drawFittedText (title, 10, 2, w, 19, juce::Justification::centredLeft, 1);
        g.setColour (detailColour);
        g.setFont (juce::Font (10.5f));
        g.drawFittedText (detail, 10, 20, w, 17, juce::Justification::centredLeft, 1);
        return;
    }
    const int half = width / 2 - 10;
    // The detail column takes at most 185 px. At width 400 the title spans 10 to 205 and the
    // detail 207 to 392; at 340 the column shrinks to 160.
    const int d = half < 185 ? half : 185;
    g.setColour (titleColour);
    g.setFont (juce::Font (13.0f, titleStyle));
    g.drawFittedText (title, 10, 0, width - d - 20, height, juce::Justification::centredLeft, 1);
    g.setColour (detailColour);
    g.setFont (juce::Font (11.0f));
    g.drawFittedText (detail, width - d - 8, 0, d, height, juce::Justification::centredRight, 1);
}

void InstanceRoster::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (row >= 0 && row < static_cast<int> (entries.size()) && onSlotClicked)
        onSlotClicked (row);
}

void InstanceRoster::setEntries (std::vector<Entry> newEntries, int newActiveRow)
{
    entries = std::move (newEntries);
    activeRow = newActiveRow;
    // The list asks getNumRows here, so the entries must already be replaced. The repaint also
    // covers rows whose text changed while their count did not.
    list.updateContent();
    list.repaint();
}
} // namespace lab
