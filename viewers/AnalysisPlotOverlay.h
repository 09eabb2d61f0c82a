// The expanded graph overlay: covers its host (the main window's component) with a title, "Done" and a
// second, non-embedded graph view on a rounded panel. The view shares the inline view's document and
// starts from its view state; "Done" only calls onClose, the owner copies the state back and deletes
// the overlay later. Message thread only.
#pragma once

#include "app/TouchScrollButton.h"
#include "viewers/AnalysisPlotDocument.h"
#include "viewers/AnalysisPlotView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lab
{
class AnalysisPlotOverlay final : public juce::Component, private juce::ComponentListener
{
public:
    // Adds itself to host and covers it; state may be null (the view then shows kind at its fit ranges).
    AnalysisPlotOverlay (juce::Component& host, std::shared_ptr<AnalysisPlotDocument> document, int kind,
                         std::function<void()> onClose, const AnalysisPlotView::ViewState* state);
    // Blocks for at most 5000 ms while a running render job of the view is interrupted.
    ~AnalysisPlotOverlay() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Component& host;
    std::function<void()> onClose;
    juce::Label titleLabel;
    touchScroll::Button<juce::TextButton> doneButton;
    AnalysisPlotView view{false};
    juce::Rectangle<int> panelBounds;

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    JUCE_DECLARE_NON_COPYABLE (AnalysisPlotOverlay)
};
} // namespace lab
