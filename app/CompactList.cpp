/*
 * Gives a list box its row height, touch scrolling and colours.
 */
#include "app/CompactList.h"

namespace lab
{
void configureCompactList (juce::ListBox& listBox, int rowHeight)
{
    listBox.setRowHeight (rowHeight);
    // An enclosing viewport skips drags that start under a component with this flag, so only the
    // list's own viewport scrolls.
    listBox.setViewportIgnoreDragFlag (true);
    if (auto* viewport = listBox.getViewport())
    {
        viewport->setViewportIgnoreDragFlag (true);
        viewport->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
    }
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff0a0a0f));
    listBox.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff484e66));
    listBox.setOutlineThickness (1);
}
} // namespace lab
