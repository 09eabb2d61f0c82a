/*
 * Reads the bounds that the main component holds after a layout pass and reports the first broken
 * rule through require, with the pass name in front. Nothing here resizes or lays out, so a caller
 * sets the size and runs the layout before checkMainLayout. The footer check asks
 * scrollContainerOf which viewport to measure against, because the About row can sit in either
 * column. The synthetic taps are separate from this: smokeMouseEvent builds the events and
 * tapComponentCentre hands them straight to the component.
 */
#include "selfcheck/LayoutChecks.h"
#include "app/MobileLab.h"
#include "engine/Json.h"

namespace lab
{
namespace
{
bool intersects (juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    // Panes that merely share an edge do not count as overlapping: x 0 to 160 beside x 160 to 320
    // gives an overlap of width 0.
    const auto overlap = a.getIntersection (b);
    return overlap.getWidth() > 0 && overlap.getHeight() > 0;
}
} // namespace

juce::MouseEvent smokeMouseEvent (juce::Component& component, juce::Point<float> position,
                                  juce::Point<float> downPosition, juce::ModifierKeys mods, float pressure)
{
    const auto now = juce::Time::getCurrentTime();
    // The four zeros are orientation, rotation and the two tilts. The event counts as a single
    // click without a drag, pressed and sent at the same moment.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, pressure, 0.0f, 0.0f,
                             0.0f, 0.0f, &component, &component, now, downPosition, now, 1, false);
}

void tapComponentCentre (juce::Component& component)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto b = component.getLocalBounds();
    const juce::Point<float> centre (static_cast<float> (b.getX() + b.getWidth() / 2),
                                     static_cast<float> (b.getY() + b.getHeight() / 2));
    // Calling the handlers directly skips hit testing and focus handling, so this works on a
    // component without a window.
    component.mouseDown (
        smokeMouseEvent (component, centre, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f));
    component.mouseUp (smokeMouseEvent (component, centre, centre, juce::ModifierKeys(), 0.0f));
}

juce::Viewport& scrollContainerOf (MobileLab& lab, juce::Component& component)
{
    // Only the direct parent is compared, so pass a direct child of the evidence content; a
    // component nested deeper gets the main viewport.
    return component.getParentComponent() == &lab.evidenceContent ? lab.evidenceViewport : lab.mainViewport;
}

void checkMainLayout (MobileLab& lab, juce::Rectangle<int> safe, const juce::String& name)
{
    // Despite its name, fail takes the condition that must hold and throws when it is false.
    JUCE_ASSERT_MESSAGE_THREAD
    const auto fail = [&name] (bool ok, const char* suffix) { require (ok, name + suffix); };

    bool inside = true;
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &lab.titleLabel, &lab.statusLabel, &lab.runButton, &lab.stopButton, &lab.viewTabs[0], &lab.viewTabs[1],
             &lab.viewTabs[2], &lab.viewTabs[3]})
        inside = inside && safe.contains (c->getBounds());
    fail (inside, ": header/footer/tab outside safe area");
    fail (lab.titleLabel.getWidth() >= 180, ": header title width too narrow");
    fail (lab.runButton.getHeight() >= 44 && lab.stopButton.getHeight() >= 44, ": run/stop controls too small");

    const auto& primary = lab.mainViewport;
    const auto& evidence = lab.evidenceViewport;
    if (primary.isVisible())
    {
        fail (safe.contains (primary.getBounds()) && primary.getHeight() >= 100,
              ": primary viewport outside safe area or too short");
        // The maximum visible width leaves out the space of a shown vertical scroll bar, so
        // content as wide as the whole viewport can still fail.
        fail (lab.mainContent.getWidth() <= primary.getMaximumVisibleWidth(),
              ": left/primary form requires horizontal scrolling");
    }
    if (evidence.isVisible())
    {
        fail (safe.contains (evidence.getBounds()) && evidence.getHeight() >= 100,
              ": evidence viewport outside safe area or too short");
        fail (lab.evidenceContent.getWidth() <= evidence.getMaximumVisibleWidth(),
              ": evidence pane requires horizontal scrolling");
    }
    if (primary.isVisible() && evidence.isVisible())
        fail (!intersects (primary.getBounds(), evidence.getBounds()), ": split panes overlap");

    if (lab.evidencePanel.isVisible())
    {
        fail (lab.analysisPlots.hasInlineViewportProtection() && lab.analysisPlots.view.toolbarWidgetsValid(),
              ": inline evidence zoom controls hidden or clipped");
        // The buttons may end at different heights, so the lowest bottom edge counts: with 300,
        // 300 and 352 the plots must start at 352 or below.
        const int lowestAction =
            juce::jmax (lab.auditionButton.getBottom(), lab.revealButton.getBottom(), lab.exportZipButton.getBottom());
        fail (lab.oscillogram.getY() >= lab.auditionBox.getBottom() &&
                  lab.auditionButton.getY() >= lab.oscillogram.getBottom() && lab.analysisPlots.getY() >= lowestAction,
              ": analysisPlots must appear last after play/stop/share");
    }

    fail (lab.aboutRow.isVisible() && lab.aboutButton.isVisible() && lab.aboutButton.getHeight() >= 44,
          ": bottom About footer control hidden or too small");
    auto& container = scrollContainerOf (lab, lab.aboutRow);
    const auto* content = container.getViewedComponent();
    // Content that ends above the row's bottom edge could not be scrolled far enough to show the
    // whole row.
    fail (content != nullptr && content == lab.aboutRow.getParentComponent() &&
              content->getHeight() >= lab.aboutRow.getBottom() &&
              lab.aboutRow.getWidth() <= container.getMaximumVisibleWidth(),
          ": bottom About footer outside scroll container");
}
} // namespace lab
