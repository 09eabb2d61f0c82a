/*
 * Walks from the widget outwards until a component decides whether a drag would scroll.
 */
#include "app/TouchScrollContext.h"

namespace lab::touchScroll
{
bool isInDragScrollingContext (const juce::Component& widget, const juce::MouseInputSource& source)
{
    using Mode = juce::Viewport::ScrollOnDragMode;
    for (auto* c = &widget; c != nullptr; c = c->getParentComponent())
    {
        // The widget itself is checked too, and an opt-out here overrides the viewports further
        // out.
        if (c->getViewportIgnoreDragFlag())
            return false;
        if (auto* viewport = dynamic_cast<const juce::Viewport*> (c))
        {
            const auto mode = viewport->getScrollOnDragMode();
            if (mode == Mode::all)
                return true;
            if (mode == Mode::never)
                return false;
            // The remaining mode scrolls only for inputs that cannot hover, such as touch.
            if (!source.canHover())
                return true;
            // A hover-capable input does not scroll this one; an outer viewport may still decide.
        }
    }
    return false;
}

float travel (const juce::MouseEvent& e)
{
    // Straight-line distance, not path length: 6 across and 6 down is about 8.5, past the slop,
    // but returning to the start gives 0, so callers remember an earlier excess.
    return e.position.getDistanceFrom (e.mouseDownPosition);
}
} // namespace lab::touchScroll
