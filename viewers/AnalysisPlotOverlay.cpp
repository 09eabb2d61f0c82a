// The expanded graph overlay, and the two layout checks of the graphs that the self-checks call
// (the toolbar of a graph view, the drag protection of the inline graphs). Message thread only.
#include "viewers/AnalysisPlotOverlay.h"

#include "viewers/AnalysisPlots.h"

namespace lab
{
// The children and the document are in place before the overlay joins the host, because setBounds
// then runs resized, which lays them out. The host is held by reference and must outlive the
// overlay.
AnalysisPlotOverlay::AnalysisPlotOverlay (juce::Component& hostToCover, std::shared_ptr<AnalysisPlotDocument> document,
                                          int kind, std::function<void()> closeRequest,
                                          const AnalysisPlotView::ViewState* state)
    : host (hostToCover), onClose (std::move (closeRequest))
{
    JUCE_ASSERT_MESSAGE_THREAD
    titleLabel.setText ("Analysis graphs", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (18.0f, juce::Font::bold));
    doneButton.setButtonText ("Done");
    doneButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    setMouseClickGrabsKeyboardFocus (false);

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (doneButton);
    addAndMakeVisible (view);
    view.setDocument (std::move (document), state);
    if (state == nullptr)
    {
        // Combo ids start at 1, so kind 2 selects id 3, and kind 7 is limited to 3 and selects id
        // 4. The selection sends no notification, so onPlotChanged is called directly.
        view.graphCombo.setSelectedId (juce::jlimit (0, 3, kind) + 1, juce::dontSendNotification);
        view.onPlotChanged();
    }

    host.addAndMakeVisible (this);
    host.addComponentListener (this);
    setBounds (host.getLocalBounds());
    toFront (true);
}

// Rendering stops before anything is detached. Without the listener's removal the host would call
// a deleted object at its next move or resize.
AnalysisPlotOverlay::~AnalysisPlotOverlay()
{
    JUCE_ASSERT_MESSAGE_THREAD
    view.cancelRendering();
    host.removeComponentListener (this);
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void AnalysisPlotOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff23283c));
    g.setColour (juce::Colour (0xff1b1f2e));
    g.fillRoundedRectangle (panelBounds.toFloat(), 12.0f);
}

// At 800 x 600 the button spans x 696 to 788, the title is 676 wide, the panel starts at y 62 and
// is 530 high, and the view inside it is 752 x 506. The limits keep sizes from going negative in a
// tiny window, where the row takes the height first, then the gap, then the panel.
void AnalysisPlotOverlay::resized()
{
    const int d = juce::jmax (getWidth() - 24, 0);
    const int doneWidth = juce::jmin (d, 92);
    const int g = juce::jmax (getHeight() - 16, 0);
    const int rowHeight = juce::jmin (g, 44);
    doneButton.setBounds (12 + d - doneWidth, 8, doneWidth, rowHeight);
    const int titleRoom = d - doneWidth;
    titleLabel.setBounds (12, 8, titleRoom - juce::jmin (titleRoom, 8), rowHeight);

    const int gap = juce::jmin (g - rowHeight, 10);
    const int panelTop = rowHeight + gap + 8;
    const int panelHeight = g - rowHeight - gap;
    panelBounds = {12, panelTop, d, panelHeight};
    view.setBounds (24, panelTop + 12, juce::jmax (getWidth() - 24, 24) - 24, juce::jmax (panelHeight - 24, 0));
}

void AnalysisPlotOverlay::componentMovedOrResized (juce::Component& component, bool, bool)
{
    // Local bounds are used because the overlay is the host's child, so a move of the host alone
    // changes nothing.
    if (&component == &host)
        setBounds (host.getLocalBounds());
}

bool AnalysisPlotView::toolbarWidgetsValid() const
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return false;
    const auto local = getLocalBounds();
    const juce::Component* widgets[] = {&graphCombo,        &zoomCombo,           &zoomOutButton,
                                        &zoomInButton,      &fitButton,           &peakButton,
                                        &primaryModeButton, &secondaryModeButton, &midiButton};
    // Comparing a widget only with the first count entries tests each pair once. Edges that merely
    // touch do not count as an overlap.
    const auto overlapsEarlier = [&] (juce::Rectangle<int> bounds, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (widgets[i]->getBounds().intersects (bounds))
                return true;
        return false;
    };
    for (size_t i = 0; i < std::size (widgets); ++i)
    {
        const auto bounds = widgets[i]->getBounds();
        if (!widgets[i]->isVisible() || bounds.getWidth() < 26 || bounds.getHeight() < 24 || !local.contains (bounds) ||
            overlapsEarlier (bounds, i))
            return false;
    }
    // The overlay's own view is not embedded and skips this; inline, "Expand" is compared with all
    // nine widgets.
    if (embedded && expandButton.isVisible())
    {
        const auto bounds = expandButton.getBounds();
        if (bounds.getWidth() < 48 || bounds.getHeight() < 24 || !local.contains (bounds) ||
            overlapsEarlier (bounds, std::size (widgets)))
            return false;
    }
    return true;
}

// The flag stops a surrounding juce::Viewport from scrolling when a drag starts on the component,
// so panning a graph does not move the page. Both canvases are checked, since either may be the
// one shown.
bool AnalysisPlots::hasInlineViewportProtection() const
{
    return getViewportIgnoreDragFlag() && view.getParentComponent() == this && view.isVisible() &&
           view.getViewportIgnoreDragFlag() && view.canvas.getViewportIgnoreDragFlag() &&
           view.legacyCanvas.getViewportIgnoreDragFlag();
}
} // namespace lab
