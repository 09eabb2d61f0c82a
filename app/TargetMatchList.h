// The list of targets that match the search; a click picks one for the active slot.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace lab
{
class TargetMatchList final : public juce::Component, public juce::ListBoxModel
{
public:
    struct Item
    {
        juce::String id;     // target identifier
        juce::String name;   // display name
        juce::String detail; // format label or "Built-in / Diagnostic"
    };

    TargetMatchList();
    ~TargetMatchList() override;

    void resized() override;
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& e) override;

    // Replaces the items and the highlighted id, then updates and repaints the list.
    void setItems (std::vector<Item> newItems, const juce::String& activeId);
    void setActiveTargetId (const juce::String& activeId);

    juce::ListBox list;
    std::vector<Item> items;
    juce::String activeTargetId;
    std::function<void (const juce::String&)> onTargetClicked;

private:
    JUCE_DECLARE_NON_COPYABLE (TargetMatchList)
};
} // namespace lab
