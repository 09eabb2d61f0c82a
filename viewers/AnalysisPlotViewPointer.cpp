// AnalysisPlotView::DynamicCanvas: mouse, touch, wheel and trackpad input. Hovering reads out the value
// under the pointer; one pointer pans, two pinch, the wheel and the magnify gesture zoom. Message thread.
#include "viewers/AnalysisPlotView.h"

#include "viewers/EvidenceUi.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace
{
// The null test comes first, so a handler can ask this before it touches owner. A true result is
// also what lets hoverReadout read owner->document without a check of its own.
bool interactive (const AnalysisPlotView* view)
{
    return view != nullptr && view->isInteractive();
}

// upsertPointer ignores a further new pointer once this many are held; pointers already held keep
// updating.
constexpr int maxTrackedPointers = 4;
constexpr float panStartDistance = 5.0f;  // pixels a single pointer travels before it pans
constexpr float pinchMinimumSpan = 10.0f; // pixels between two fingers before they zoom

// Turns a position outside the plot into a usable zoom anchor on the nearest edge: -0.2 becomes 0
// and 1.3 becomes 1.
double fraction01 (double value)
{
    return juce::jlimit (0.0, 1.0, value);
}

juce::Point<float> midpoint (juce::Point<float> a, juce::Point<float> b)
{
    return (a + b) * 0.5f;
}
} // namespace

void AnalysisPlotView::DynamicCanvas::clearHover()
{
    if (owner == nullptr)
        return;
    owner->hoverActive = false;
    owner->updateFooter();
    repaint();
}

// Forgets the pointers and gesture flags but leaves the range and the hover alone. If a button or
// finger is still down, its next mouseDrag registers it again through upsertPointer.
void AnalysisPlotView::DynamicCanvas::clearGesture()
{
    touchPointers.clear();
    dragPanning = false;
    pinching = false;
    pinchDistance = 0.0f;
}

// Drops pointers that the desktop no longer reports as dragging. An entry whose release never
// arrived would otherwise count as a second finger and turn the next single press into a pinch.
// The pressed index is kept without asking, because mouseDown updates that entry straight
// afterwards.
void AnalysisPlotView::DynamicCanvas::pruneStalePointers (int pressedIndex)
{
    auto& desktop = juce::Desktop::getInstance();
    touchPointers.erase (std::remove_if (touchPointers.begin(), touchPointers.end(),
                                         [&] (const TouchPointer& p)
                                         {
                                             if (p.index == pressedIndex)
                                                 return false;
                                             auto* source = desktop.getMouseSource (p.index);
                                             return source == nullptr || !source->isDragging();
                                         }),
                         touchPointers.end());
}

// Updates a known pointer in place and appends a new one, so the list stays in order of arrival.
// The pinch code relies on this: it reads entries 0 and 1 and needs them to stay the same two
// fingers from one event to the next.
void AnalysisPlotView::DynamicCanvas::upsertPointer (int index, juce::Point<float> position)
{
    for (auto& p : touchPointers)
        if (p.index == index)
        {
            p.position = position;
            return;
        }
    if (static_cast<int> (touchPointers.size()) < maxTrackedPointers)
        touchPointers.push_back ({index, position});
}

// Builds the readout text for plot fractions fx and fy, both 0..1 with fy counted down from the
// top edge. The value under the pointer comes from the current range, so it can be shown before a
// tile exists; the measured level is appended when a valid tile is there. The caller must have
// checked interactive first, since owner and its document are dereferenced unchecked.
juce::String AnalysisPlotView::DynamicCanvas::hoverReadout (int kind, double fx, double fy) const
{
    const auto& r = owner->range;
    const auto& summary = owner->document->summary;
    const double rate = summary.sampleRate;
    const double nyquist = rate * 0.5;
    // Takes a position in samples, not seconds. At 48000 Hz, s = 72000 is formatted as 1.5 seconds
    // followed by smp 72000.
    const auto timeText = [rate] (double s)
    {
        return evidence_ui::formatSeconds (s / rate) + " (smp " +
               juce::String (static_cast<juce::int64> (std::llround (s))) + ")";
    };

    if (kind == evidence_ui::spectrogramKind)
    {
        const double s = r.specStart + fx * r.specLength;
        // Frequency grows upwards while fy grows downwards, hence the flip. On a linear axis from
        // 0 to 20000 Hz, fy = 0.25 gives q = 0.75 and 15000 Hz. On the other axis the same q
        // interpolates between the shiftedLog values of the limits and is then converted back to
        // Hz.
        const double q = fraction01 (1.0 - fy);
        const double f =
            r.specLinearHz
                ? r.specLoHz + q * (r.specHiHz - r.specLoHz)
                : 20.0 * std::expm1 (evidence_ui::shiftedLog (r.specLoHz) +
                                     q * (evidence_ui::shiftedLog (r.specHiHz) - evidence_ui::shiftedLog (r.specLoHz)));
        auto text = timeText (s) + "  |  " + evidence_ui::formatHz (f) + " Hz";
        const auto* tile = owner->spectrogramTile.get();
        if (tile != nullptr && tile->valid && tile->columns > 0 && tile->rows > 0)
        {
            // The axis can be asked for frequencies above half the sample rate, where the
            // recording holds no content, so no level is quoted there.
            if (f > nyquist)
                return text + "  |  > Nyquist";
            // A fraction of exactly 1 would give an index one past the end, so the result is
            // clamped: with 800 columns, 0.5 reads column 400 and 1.0 reads column 799.
            const int column = juce::jlimit (0, tile->columns - 1, static_cast<int> (std::floor (fx * tile->columns)));
            const int row = juce::jlimit (0, tile->rows - 1, static_cast<int> (std::floor (fy * tile->rows)));
            // Levels are stored row by row from the top, so row 2, column 5 of an 800-column tile
            // is cell 1605. The size test below guards against a level array shorter than the
            // grid.
            const auto cell =
                static_cast<size_t> (row) * static_cast<size_t> (tile->columns) + static_cast<size_t> (column);
            if (cell < tile->levels.size())
                text += "  |  " + juce::String (tile->levels[cell], 1) + " dBFS";
        }
        return text;
    }

    if (kind == evidence_ui::stereoKind)
    {
        // Side runs left to right and mid runs bottom to top. Left and right are recovered as mid
        // + side and mid - side: side 0.1 with mid 0.3 reads L 0.4, R 0.2.
        const double side = r.x0 + fx * (r.x1 - r.x0);
        const double mid = r.y1 - fy * (r.y1 - r.y0);
        auto text = "Side " + juce::String (side, 4) + "  Mid " + juce::String (mid, 4) + "  (L " +
                    juce::String (side + mid, 4) + ", R " + juce::String (mid - side, 4) + ")";
        const auto* tile = owner->stereoTile.get();
        if (tile != nullptr && tile->valid && tile->stereo && tile->side > 0)
        {
            const int n = tile->side;
            const int column = juce::jlimit (0, n - 1, static_cast<int> (std::floor (n * fx)));
            const int row = juce::jlimit (0, n - 1, static_cast<int> (std::floor (n * fy)));
            const auto cell = static_cast<size_t> (row) * static_cast<size_t> (n) + static_cast<size_t> (column);
            if (cell < tile->cellCounts.size())
                text += "  |  hits: " + juce::String (tile->cellCounts[cell]);
        }
        return text;
    }

    if (kind == evidence_ui::midSideKind)
    {
        auto text = timeText (r.msStart + fx * r.msLength);
        const auto* tile = owner->midSideTile.get();
        if (tile != nullptr && tile->valid && !tile->midLevel.empty())
        {
            // The shorter array sets the bin count, so one index serves both. If it is zero, jmax
            // keeps the clamp's upper limit at 0 and the size tests below then add no text.
            const int bins = static_cast<int> (std::min (tile->midLevel.size(), tile->sideLevel.size()));
            const auto i = static_cast<size_t> (
                juce::jlimit (0, juce::jmax (bins - 1, 0), static_cast<int> (std::floor (fx * bins))));
            // An exact tile has signed sample values to show; otherwise the readout falls back to
            // the RMS level of the bin.
            if (tile->exact && i < tile->midSigned.size() && i < tile->sideSigned.size())
                text +=
                    "  |  M=" + juce::String (tile->midSigned[i], 5) + "  S=" + juce::String (tile->sideSigned[i], 5);
            else if (i < tile->sideLevel.size())
                text += "  |  M rms " + juce::String (tile->midLevel[i], 4) + "  S rms " +
                        juce::String (tile->sideLevel[i], 4);
        }
        return text;
    }

    const double f = r.freqLinearHz ? r.freqLoHz + fx * (r.freqHiHz - r.freqLoHz)
                                    : evidence::detail::axisValueFromFraction (1.0 - fx, r.freqLoHz, r.freqHiHz, false);
    auto text = evidence_ui::formatHz (f) + " Hz";
    const auto* tile = owner->frequencyTile.get();
    if (tile != nullptr && tile->valid && !tile->frequenciesHz.empty())
    {
        if (f > nyquist)
            return text + "  |  > Nyquist";
        const auto& bins = tile->frequenciesHz;
        // The binary search needs frequenciesHz in ascending order. It finds the first bin at or
        // above f, and the bin below it is then compared: with bins at 100 and 110 Hz, f = 104 is
        // 6 from the upper and 4 from the lower, so 100 Hz is read. Beyond either end, the end bin
        // is used.
        const auto first = std::lower_bound (bins.begin(), bins.end(), f);
        size_t i = 0;
        if (first == bins.end())
            i = bins.size() - 1;
        else if (first != bins.begin())
        {
            const auto later = static_cast<size_t> (first - bins.begin());
            // A point exactly between two bins reads the higher one.
            i = (*first - f) <= (f - bins[later - 1]) ? later : later - 1;
        }
        if (i < tile->levelsDb.size())
            text += "  |  nearest " + evidence_ui::formatHz (bins[i]) + " Hz = " + juce::String (tile->levelsDb[i], 1) +
                    " dBFS";
    }
    return text;
}

// Refreshes the readout for a canvas position, or ends the hover once the pointer leaves the plot.
// An already inactive hover is left alone, which saves a footer update and repaint for every move
// over the margins.
void AnalysisPlotView::DynamicCanvas::updateHover (juce::Point<float> p)
{
    if (!interactive (owner))
        return;
    const int kind = owner->shownKind();
    const auto plot = owner->plotArea().toFloat();
    // The right and bottom edges are excluded. An empty plot therefore contains no point, and the
    // divisions by width and height below are not reached with zero.
    const bool inside = p.x >= plot.getX() && p.y >= plot.getY() && p.x < plot.getRight() && p.y < plot.getBottom();
    if (!inside)
    {
        if (owner->hoverActive)
            clearHover();
        return;
    }
    hoverPosition = p;
    owner->hoverActive = true;
    const double fx = fraction01 ((p.x - plot.getX()) / plot.getWidth());
    const double fy = fraction01 ((p.y - plot.getY()) / plot.getHeight());
    owner->hoverText = hoverReadout (kind, fx, fy);
    owner->updateFooter();
    repaint();
}

void AnalysisPlotView::DynamicCanvas::mouseMove (const juce::MouseEvent& e)
{
    updateHover (e.position);
}

void AnalysisPlotView::DynamicCanvas::mouseExit (const juce::MouseEvent&)
{
    clearHover();
}

// Starts a gesture. The order matters: stale pointers go first, then this one is recorded, and the
// count decides between a pinch and a possible pan. A single press only notes its position;
// mouseDrag decides later whether it is a pan.
void AnalysisPlotView::DynamicCanvas::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return;
    const int index = e.source.getIndex();
    pruneStalePointers (index);
    upsertPointer (index, e.position);
    if (touchPointers.size() >= 2)
    {
        pinching = true;
        dragPanning = false;
        // Distance and centre are the baseline for the first pinch step in mouseDrag. Without a
        // fresh baseline that step would measure against an earlier gesture and jump.
        pinchDistance = touchPointers[0].position.getDistanceFrom (touchPointers[1].position);
        pinchCentre = midpoint (touchPointers[0].position, touchPointers[1].position);
        clearHover();
        return;
    }
    dragPanning = false;
    pinching = false;
    lastDragPosition = e.position;
    updateHover (e.position);
}

void AnalysisPlotView::DynamicCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (!interactive (owner) || e.mods.isRightButtonDown())
        return;
    const auto plot = owner->plotArea();
    // A plot this small would turn a few pixels of movement into huge normalized pans, and an
    // empty one would divide by zero.
    if (plot.getWidth() < 10 || plot.getHeight() < 10)
        return;
    const double x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    upsertPointer (e.source.getIndex(), e.position);

    if (touchPointers.size() >= 2)
    {
        pinching = true;
        dragPanning = false;
        const float d = touchPointers[0].position.getDistanceFrom (touchPointers[1].position);
        const auto c = midpoint (touchPointers[0].position, touchPointers[1].position);
        // Movement of the midpoint pans as a fraction of the plot, and the change in finger
        // distance zooms about the new midpoint, so a single drag event can do both.
        const double dx = (c.x - pinchCentre.x) / w;
        const double dy = (c.y - pinchCentre.y) / h;
        if (std::abs (dx) > 0.0001 || std::abs (dy) > 0.0001)
            owner->panNormalized (dx, dy);
        // Both the old and the new distance must be large enough, as a ratio of tiny spans swings
        // wildly. Going from 100 to 110 pixels zooms by 1.1; the limits 0.5 and 2 bound a single
        // step.
        if (pinchDistance >= pinchMinimumSpan && d >= pinchMinimumSpan)
        {
            const double factor = juce::jlimit (0.5, 2.0, static_cast<double> (d) / pinchDistance);
            if (std::abs (factor - 1.0) > 0.001)
                owner->applyZoom (factor, fraction01 ((c.x - x) / w), fraction01 ((c.y - y) / h), false, false);
        }
        // The baseline moves on even when no zoom was applied, so each factor covers one step and
        // not the whole gesture.
        pinchDistance = d;
        pinchCentre = c;
        return;
    }

    if (pinching)
        return;
    // Once set, the flag stays on, so moving back near the start does not stop the pan.
    if (e.getDistanceFromDragStart() >= panStartDistance)
        dragPanning = true;
    if (!dragPanning)
    {
        updateHover (e.position);
        return;
    }
    // lastDragPosition is not advanced below the threshold, so the first pan includes the travel
    // made before it: 6 pixels on a 600-pixel plot pan by 0.01 at once.
    const double dx = (e.position.x - lastDragPosition.x) / w;
    const double dy = (e.position.y - lastDragPosition.y) / h;
    lastDragPosition = e.position;
    owner->panNormalized (dx, dy);
}

void AnalysisPlotView::DynamicCanvas::mouseUp (const juce::MouseEvent& e)
{
    const int index = e.source.getIndex();
    touchPointers.erase (std::remove_if (touchPointers.begin(), touchPointers.end(),
                                         [index] (const TouchPointer& p) { return p.index == index; }),
                         touchPointers.end());
    // When one finger of a pinch lifts, the other takes over as a single drag. Restarting from its
    // present position keeps the view from jumping by the distance it moved during the pinch.
    if (touchPointers.size() == 1)
    {
        lastDragPosition = touchPointers.front().position;
        dragPanning = false;
        pinching = false;
        return;
    }
    if (!touchPointers.empty())
        return;
    if (!dragPanning && !pinching)
        return; // a plain click
    dragPanning = false;
    pinching = false;
    pinchDistance = 0.0f;
    if (owner == nullptr)
        return;
    if (owner->hoverActive)
        clearHover();
    if (!interactive (owner))
        return;
    const bool spectrogramShown = owner->graphCombo.getSelectedId() <= 1;
    const bool previewShown = owner->spectrogramTile != nullptr && owner->spectrogramTile->preview;
    // If a render is still pending, or the spectrogram on show is just a preview, the end of the
    // gesture brings the full render forward. Stage 2 makes timerCallback skip the preview, and 16
    // ms replaces whatever delay was left.
    if (owner->renderStage != 0 || (spectrogramShown && previewShown))
    {
        owner->renderStage = 2;
        owner->startTimer (16);
    }
}

void AnalysisPlotView::DynamicCanvas::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (!interactive (owner) || touchPointers.size() > 1)
        return;
    const auto plot = owner->plotArea();
    if (plot.contains (static_cast<int> (e.position.x), static_cast<int> (e.position.y)))
    {
        owner->applyZoom (2.5, (e.position.x - plot.getX()) / static_cast<double> (plot.getWidth()),
                          (e.position.y - plot.getY()) / static_cast<double> (plot.getHeight()), false, false);
        return;
    }
    // The handler is called directly, so the combo must not notify as well or the change would be
    // handled twice.
    owner->zoomCombo.setSelectedId (1, juce::dontSendNotification);
    owner->onZoomComboChanged();
}

void AnalysisPlotView::DynamicCanvas::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!interactive (owner))
        return;
    const auto plot = owner->plotArea();
    const double ax = fraction01 ((e.position.x - plot.getX()) / juce::jmax (plot.getWidth(), 1));
    const double ay = fraction01 ((e.position.y - plot.getY()) / juce::jmax (plot.getHeight(), 1));
    const double deltaX = wheel.deltaX, deltaY = wheel.deltaY;
    // Shift, or a clearly sideways movement, pans in time. With shift held and no horizontal delta
    // the vertical one is used, so a plain wheel can pan too: 0.4 moves the view by 0.1 of its
    // width.
    if (e.mods.isShiftDown() || std::abs (deltaX) > 1.4 * std::abs (deltaY))
    {
        const double delta = std::abs (deltaX) <= 0.0001 ? deltaY : deltaX;
        owner->panNormalized (0.25 * delta, 0.0);
        return;
    }
    if (std::abs (deltaY) < 0.00001)
        return;
    // The exponential makes opposite scrolls cancel: 0.2 zooms by about 1.28 and -0.2 by about
    // 0.78, whose product is 1. It also keeps the factor positive for any delta.
    owner->applyZoom (std::exp (1.25 * deltaY), ax, ay, e.mods.isAltDown(), e.mods.isCommandDown());
}

void AnalysisPlotView::DynamicCanvas::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    // Written as a negated comparison so that NaN is rejected along with zero and negative scales.
    if (!interactive (owner) || !(scale > 0.0f))
        return;
    const auto plot = owner->plotArea();
    owner->applyZoom (scale, fraction01 ((e.position.x - plot.getX()) / juce::jmax (plot.getWidth(), 1)),
                      fraction01 ((e.position.y - plot.getY()) / juce::jmax (plot.getHeight(), 1)), false, false);
}
} // namespace lab
