// View state of the graph viewer: default, fitted and clamped ranges, installing a document or a saved
// view state, switching the graph kind and capturing what survives a change of recording.
#include "viewers/AnalysisPlotView.h"
#include "viewers/EvidenceUi.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace lab
{
namespace
{
// A side or mid axis of the stereo box: span kept within 0.00001..2E, box kept inside -E..E.
void clampStereoAxis (double& lo, double& hi, double extent)
{
    // The span is fixed first and the box is then shifted, so a box pushed past an edge keeps its
    // zoom. With extent 1, 0.8..1.4 has span 0.6 and becomes 0.4..1.0.
    const double span = AnalysisPlotView::limitRange (hi - lo, 0.00001, 2.0 * extent);
    if (lo < -extent)
        lo = -extent;
    else if (lo > extent - span)
        lo = extent - span;
    hi = lo + span;
}

// Length is limited before start because the latest start depends on it: in 1000 frames, start 900
// with length 400 becomes start 600.
void clampTimeWindow (double& start, double& length, double minimum, double frames)
{
    length = AnalysisPlotView::limitRange (length, minimum, frames);
    start = AnalysisPlotView::limitRange (start, 0.0, std::max (frames - length, 0.0));
}
} // namespace

int AnalysisPlotView::shownKind() const
{
    return evidence_ui::graphKindFromId (graphCombo.getSelectedId());
}

// Accepts a view without a document. Methods here use a true result as their licence to
// dereference document.
bool AnalysisPlotView::isInteractive() const
{
    return AnalysisPlotDocument::isInteractive (document.get());
}

double AnalysisPlotView::displayMaximum() const
{
    return document != nullptr ? document->displayMaximumHz() : AnalysisPlotDocument::displayMaximumFor (0.0);
}

// The fallback of 1 keeps the length non-zero when there is no document.
double AnalysisPlotView::fullLength() const
{
    return document != nullptr ? document->fullLength() : 1.0;
}

void AnalysisPlotView::resetAllRanges()
{
    // Starting from a fresh ViewRange also resets the settings not assigned below, such as the
    // linear axis and time slice switches.
    range = ViewRange{};
    if (!isInteractive())
        return;
    const auto& s = document->summary;
    const double n = fullLength(), d = displayMaximum(), e = s.stereoExtent;
    range.specStart = 0.0;
    range.specLength = n;
    range.specLoHz = 0.0;
    range.specHiHz = d;
    range.x0 = range.y0 = -e;
    range.x1 = range.y1 = e;
    range.msStart = 0.0;
    range.msLength = n;
    // Leaves 15 % of headroom above the peak, so 0.4 gives 0.46; the floor keeps a usable scale
    // for silence. capturePreservedView repeats this formula to recognise a fitted level, so the
    // two must agree.
    range.msLinearTop = std::max (1.15 * s.stereoPeak, 0.005);
    range.freqLoHz = 0.0;
    range.freqHiHz = d;
    range.freqLoDb = -120.0;
    range.freqHiDb = 0.0;
}

void AnalysisPlotView::clampRangesToDocument()
{
    if (!isInteractive())
        return;
    const double n = fullLength(), d = displayMaximum(), e = document->summary.stereoExtent;
    auto& r = range;
    clampTimeWindow (r.specStart, r.specLength, 16.0, n);
    std::tie (r.specLoHz, r.specHiHz) = clampedHzWindow (r.specLoHz, r.specHiHz, d);
    clampStereoAxis (r.x0, r.x1, e);
    clampStereoAxis (r.y0, r.y1, e);
    clampTimeWindow (r.msStart, r.msLength, 8.0, n);
    r.msLinearTop = AnalysisPlotView::limitRange (r.msLinearTop, 0.0001, 4.0);
    std::tie (r.freqLoHz, r.freqHiHz) = clampedHzWindow (r.freqLoHz, r.freqHiHz, d);
    // The lower limit goes first because the upper one is measured from it. It ends at -6 or
    // below, so the 6 dB minimum span can't push the top beyond 12: -3..-5 becomes -6..0.
    r.freqLoDb = AnalysisPlotView::limitRange (r.freqLoDb, -140.0, -6.0);
    if (r.freqHiDb < r.freqLoDb + 6.0)
        r.freqHiDb = r.freqLoDb + 6.0;
    else if (r.freqHiDb > 12.0)
        r.freqHiDb = 12.0;
}

// Tells whether r shows the whole recording with default axes, which is the condition for sharing
// the document's full-view tiles. It takes the range as an argument because applyComputedTile asks
// about the range a job was started with. The level limits are not compared, since computeTile
// does not pass them to a renderer.
bool AnalysisPlotView::isDefaultFitRange (int kind, const ViewRange& r) const
{
    if (!isInteractive())
        return false;
    const double n = fullLength(), d = displayMaximum(), e = document->summary.stereoExtent;
    const double tolerance = 0.000001;
    const auto frames = roundedSample (n);
    switch (kind)
    {
    case evidence_ui::spectrogramKind:
        return roundedSample (r.specStart) == 0 && roundedCount (r.specLength) == frames &&
               std::abs (r.specLoHz) < tolerance && AnalysisPlotDocument::isNear (r.specHiHz, d, tolerance) &&
               !r.specLinearHz;
    case evidence_ui::stereoKind:
        return !r.stereoTimeSlice && AnalysisPlotDocument::isNear (r.x0, -e, tolerance) &&
               AnalysisPlotDocument::isNear (r.x1, e, tolerance) &&
               AnalysisPlotDocument::isNear (r.y0, -e, tolerance) && AnalysisPlotDocument::isNear (r.y1, e, tolerance);
    case evidence_ui::midSideKind:
        return roundedSample (r.msStart) == 0 && roundedCount (r.msLength) == frames;
    default:
    {
        // An FFT order chosen by hand that equals the automatic one gives the same tile, so it
        // still counts as default.
        const int automatic = evidence::detail::autoFrequencyFftOrder (document->summary.sampleRate, 0.0, d);
        return !r.freqSlice && !r.freqLinearHz && (r.freqFftOrder == 0 || r.freqFftOrder == automatic) &&
               std::abs (r.freqLoHz) < tolerance && AnalysisPlotDocument::isNear (r.freqHiHz, d, tolerance);
    }
    }
}

AnalysisPlotView::ViewState AnalysisPlotView::captureViewState() const
{
    ViewState state;
    state.kind = shownKind();
    state.zoomId = zoomCombo.getSelectedId();
    state.range = range;
    state.legacyPosition = legacyViewport.getViewPosition();
    return state;
}

// Records which axes were showing everything, besides the raw state, so a full view can be told
// from a chosen window. The tests are looser than in isDefaultFitRange: of 480000 frames, 477600
// count as full. Without an interactive document the result is still valid but carries the state
// alone.
PreservedView AnalysisPlotView::capturePreservedView() const
{
    PreservedView p;
    p.valid = true;
    p.state = captureViewState();
    if (!isInteractive())
        return p;
    const auto& s = document->summary;
    const double n = fullLength(), m = displayMaximum() - 1.0, e = s.stereoExtent;
    const double q = std::max (1.15 * s.stereoPeak, 0.0001);
    const auto& r = range;
    p.spectrogramTimeFull = r.specStart <= 1.0 && r.specLength >= 0.995 * n;
    p.spectrogramHzFull = r.specLoHz <= 1.0 && r.specHiHz >= m;
    p.midSideTimeFull = r.msStart <= 1.0 && r.msLength >= 0.995 * n;
    p.stereoFull = AnalysisPlotDocument::isNear (r.x0, -e, 0.0001) && AnalysisPlotDocument::isNear (r.x1, e, 0.0001) &&
                   AnalysisPlotDocument::isNear (r.y0, -e, 0.0001) && AnalysisPlotDocument::isNear (r.y1, e, 0.0001);
    // Compares widths and heights only, so a peak-sized box counts wherever it is centred.
    p.stereoPeakBox = AnalysisPlotDocument::isNear (r.x1 - r.x0, 2.0 * q, 0.0001) &&
                      AnalysisPlotDocument::isNear (r.y1 - r.y0, 2.0 * q, 0.0001);
    p.midSideLevelFit = AnalysisPlotDocument::isNear (r.msLinearTop, std::max (1.15 * s.stereoPeak, 0.005), 0.0001);
    p.frequencyHzFull = r.freqLoHz <= 1.0 && r.freqHiHz >= m;
    return p;
}

// Pending renders are dropped before the document changes, so that a result for the old one can't
// land in the new view. Old tiles are cleared before the new document's full-view tiles are
// installed, and the ranges are reset from the new document before a saved state may replace them.
void AnalysisPlotView::setDocument (std::shared_ptr<AnalysisPlotDocument> newDocument, const ViewState* state)
{
    JUCE_ASSERT_MESSAGE_THREAD
    dropPendingRenders();
    canvas.clearGesture();
    document = std::move (newDocument);
    legacyCanvas.document = document;
    clearRenderedTiles();
    resetAllRanges();
    updateFrequencyKindLabel();
    installFullViewTiles();

    if (state != nullptr)
    {
        applyViewState (*state);
        return;
    }

    zoomCombo.setSelectedId (1, juce::dontSendNotification);
    updateViewModeVisibility();
    syncComboToRange();
    updateToolbarLabels();
    updateFooter();
    if (isInteractive() && !tryApplyCachedTile (shownKind()))
    {
        scheduleDetailRender (true);
    }
    else
    {
        computing = false;
        canvas.repaint();
    }
    resized();
}

void AnalysisPlotView::applyViewState (const ViewState& state)
{
    // The canvas needs its bounds first, because the tile lookup and the render below take their
    // size from the plot area.
    JUCE_ASSERT_MESSAGE_THREAD
    if (!getLocalBounds().isEmpty() && canvas.getBounds().isEmpty())
        resized();

    graphCombo.setSelectedId (juce::jlimit (1, 4, state.kind + 1), juce::dontSendNotification);
    range = state.range;

    const bool interactive = isInteractive();
    if (interactive)
    {
        // The saved range may come from a recording of another length or sample rate, so it is
        // fitted to this one before any tile is looked up.
        clampRangesToDocument();
        if (state.zoomId == 0)
            zoomCombo.setSelectedId (0, juce::dontSendNotification);
        else
            zoomCombo.setSelectedId (state.zoomId, juce::dontSendNotification);
        syncComboToRange();
    }
    else
    {
        zoomCombo.setSelectedId (juce::jlimit (1, 3, state.zoomId), juce::dontSendNotification);
    }

    hoverActive = false;
    updateViewModeVisibility();
    updateToolbarLabels();
    updateFooter();
    reportTileRequest();

    if (!interactive)
    {
        updateLegacyCanvasLayout();
        // The scroll position is restored after the layout, which sets up the area being scrolled.
        if (state.zoomId >= 2 && state.legacyPosition.x >= 0 && state.legacyPosition.y >= 0)
            legacyViewport.setViewPosition (state.legacyPosition);
        return;
    }

    if (tryApplyCachedTile (shownKind()))
    {
        afterReusedTile();
    }
    else
    {
        canvas.repaint();
        scheduleDetailRender (true);
    }
}

// Follows a change of the range or graph kind: an existing tile is used when one fits, otherwise a
// full render starts at once without the preview delay.
void AnalysisPlotView::onPlotChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    hoverActive = false;
    canvas.clearGesture();
    updateToolbarLabels();
    updateFooter();
    reportTileRequest();

    if (!isInteractive())
    {
        updateLegacyCanvasLayout();
        return;
    }

    syncComboToRange();
    if (tryApplyCachedTile (shownKind()))
    {
        afterReusedTile();
    }
    else
    {
        canvas.repaint();
        scheduleDetailRender (true);
    }
}

// Ends the waiting state after a tile was reused. Stopping the timer matters, since a pending
// stage would otherwise render what is already shown.
void AnalysisPlotView::afterReusedTile()
{
    stopTimer();
    renderStage = 0;
    computing = false;
    updateFooter();
    canvas.repaint();
}

} // namespace lab
