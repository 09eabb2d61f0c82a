// The list of configured instance slots; a click selects the slot to edit. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace lab
{
class InstanceRoster final : public juce::Component, public juce::ListBoxModel
{
public:
    struct Entry
    {
        juce::String name;   // display name of the slot's target
        juce::String state;  // the slot's state summary
        int midiChannel = 0; // 0 = any channel
        double gain = 1.0;   // mix gain
    };

    InstanceRoster();
    ~InstanceRoster() override;

    void resized() override;
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;

    // Replaces the rows and the highlighted row, then repaints.
    void setEntries (std::vector<Entry> newEntries, int newActiveRow);

    // "Any ch" or "Ch n", and the gain with two decimals.
    static juce::String detailText (const Entry& entry);

    std::function<void (int)> onSlotClicked;
    juce::ListBox list;
    std::vector<Entry> entries;
    int activeRow = 0;

private:
    JUCE_DECLARE_NON_COPYABLE (InstanceRoster)
};
} // namespace lab
