// MobileLab: the expanded graph overlay, opened from the inline graphs and closed with "Done", which
// hands its view state back to the inline view. Message thread only.
#include "app/MobileLab.h"
#include "viewers/AnalysisPlotOverlay.h"

namespace lab
{
void MobileLab::showAnalysisWindow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& inlineView = analysisPlots.view;
    auto document = inlineView.document;
    if (document == nullptr || (document->svg == nullptr && !document->summary.valid))
        return;
    const auto state = inlineView.captureViewState();

    juce::Component::SafePointer<MobileLab> self (this);
    auto opened = std::make_shared<juce::Component::SafePointer<AnalysisPlotOverlay>>();
    auto close = [self, opened]
    {
        // Deferred: the overlay must not be deleted inside its own button's click. Only the overlay
        // whose "Done" was pressed closes: one opened in the meantime stays.
        juce::MessageManager::callAsync (
            [self, opened]
            {
                auto* lab = self.getComponent();
                if (lab == nullptr || lab->analysisOverlay == nullptr || lab->analysisOverlay.get() != opened->getComponent())
                    return;
                lab->analysisPlots.view.applyViewState (lab->analysisOverlay->view.captureViewState());
                lab->analysisOverlay.reset();
            });
    };
    auto previous = std::move (analysisOverlay);
    analysisOverlay = std::make_unique<AnalysisPlotOverlay> (*this, document, state.kind, std::move (close), &state);
    *opened = analysisOverlay.get();
    previous.reset();
    if (auditioning)
        updatePlaybackCursor();
}
} // namespace lab
