// Zooming and panning the graph viewer's ranges: zoom about an anchor, pan by a fraction of the span,
// the zoom presets, the toolbar buttons and the zoom read-out. Message thread, except the two axis
// functions (any thread).
#include "viewers/AnalysisPlotView.h"
#include "viewers/EvidenceUi.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace evidence::detail
{
// Maps a frequency to 0..1 on a log axis shifted by 20 Hz, so 0 Hz has a finite position, which is
// 0. With a maximum of 30000, 1000 Hz gives log1p (50) / log1p (1500), about 0.54. Values above
// the top give 1, and an unusable maximum is replaced by 30000.
double logAxisPosition (double hz, double maxHz)
{
    const double top = (maxHz > 0.0 && std::isfinite (maxHz)) ? maxHz : 30000.0;
    if (hz < 0.0)
        return 0.0;
    return std::log1p (std::min (hz, top) / 20.0) / std::log1p (top / 20.0);
}

// The fraction runs from the top of the axis, as pixel rows do: 0 gives high and 1 gives low.
// Callers holding a position from the low end pass 1 minus it. Between 0 and 30000, a fraction of
// 0.5 gives 15000 on the linear axis and about 755 on the log one.
double axisValueFromFraction (double fraction, double low, double high, bool linear)
{
    const double t = juce::jlimit (0.0, 1.0, 1.0 - fraction);
    if (linear)
        return low + (high - low) * t;
    const double l = std::log1p (std::max (low, 0.0) / 20.0), h = std::log1p (std::max (high, 0.0) / 20.0);
    // expm1 undoes the log1p of the shifted axis, so positions and frequencies convert back and
    // forth with little loss near 0 Hz.
    return 20.0 * std::expm1 (l + (h - l) * t);
}
} // namespace evidence::detail

namespace
{
using evidence::detail::axisValueFromFraction;
using evidence::detail::logAxisPosition;

constexpr auto limitRange = AnalysisPlotView::limitRange;

// Zooms in axis positions rather than Hz, so the frequency at u, counted from the low end, keeps
// its place on screen. For 0..30000 with factor 2 and u 0.5, the width becomes 0.5 and the start
// 0.25, which is about 104 to 4803 Hz.
void logZoom (double& lo, double& hi, double factor, double u, double d)
{
    const double k = std::log1p (d / 20.0);
    const double anchor = axisValueFromFraction (1.0 - u, lo, hi, false);
    const double p0 = logAxisPosition (lo, d), p1 = logAxisPosition (hi, d), pa = logAxisPosition (anchor, d);
    // The window covers between 2 percent and all of the axis, whatever the factor.
    const double w = limitRange ((p1 - p0) / factor, 0.02, 1.0);
    double s = pa - u * w;
    // At either end the window is shifted rather than cut, so its width survives and only the
    // anchor moves.
    if (s < 0.0)
        s = 0.0;
    else if (s > 1.0 - w)
        s = 1.0 - w;
    lo = 20.0 * std::expm1 (k * s);
    hi = 20.0 * std::expm1 (k * (s + w));
    // Near 0 Hz, 2 percent of a 30000 Hz axis is only about 3 Hz, so a minimum of 10 Hz is
    // enforced, capped at the top of the axis.
    if (hi - lo < 10.0)
        hi = std::min (lo + 10.0, d);
}

// The part of the span given up is split by u, which holds the anchor still. For 0..30000 with
// factor 2 and u 0.5 the result is 7500..22500. The span never goes below 20 Hz unless the axis
// itself is shorter.
void linearZoom (double& lo, double& hi, double factor, double u, double d)
{
    const double span = hi - lo;
    const double next = limitRange (span / factor, 20.0, d);
    const double start = lo + u * (span - next);
    lo = start < 0.0 ? 0.0 : std::min (start, d - next);
    hi = lo + next;
}

// Works in fractional frames. With start 0, length 48000, factor 1.8 and u 0.5, the new length is
// about 26667 and the start about 10667. The start must be derived before length is overwritten.
void timeZoom (double& start, double& length, double factor, double u, double minimum, double frames)
{
    const double next = limitRange (length / factor, minimum, frames);
    const double s = start + u * (length - next);
    start = s < 0.0 ? 0.0 : std::min (s, std::max (frames - next, 0.0));
    length = next;
}

// Moves a box edge so that a box of `span` stays inside -e..e.
double clampBoxEdge (double edge, double span, double e)
{
    return edge < -e ? -e : (edge > e - span ? e - span : edge);
}

// Pans a frequency window by `shift` of its width, on a linear or shifted-log axis.
void panHz (double& lo, double& hi, double shift, bool linear, double d)
{
    if (linear)
    {
        const double span = hi - lo;
        // Limiting the start and then adding the old span keeps the window's width when it meets
        // an end of the axis.
        lo = limitRange (lo + shift * span, 0.0, std::max (d - span, 0.0));
        hi = lo + span;
        return;
    }
    // What stays constant here is the width on the axis, not in Hz, so the window spans more Hz as
    // it moves up.
    const double k = std::log1p (d / 20.0);
    const double p0 = logAxisPosition (lo, d), p1 = logAxisPosition (hi, d), w = p1 - p0;
    const double s = limitRange (p0 + shift * w, 0.0, std::max (1.0 - w, 0.0));
    lo = 20.0 * std::expm1 (k * s);
    hi = 20.0 * std::expm1 (k * (s + w));
}

// How many times the window fits into the full axis, measured the way it is drawn. On a 30000 Hz
// axis, 0..755 Hz is about 2x in log form but about 40x in linear form. The floors prevent a
// division by zero.
double hzZoomFactor (double lo, double hi, bool linear, double d)
{
    if (linear)
        return d / std::max (hi - lo, 1.0);
    return 1.0 / std::max (logAxisPosition (hi, d) - logAxisPosition (lo, d), 0.0001);
}

// Centres a window of `length` on the middle of the old one, inside 0..frames.
void centreTimeWindow (double& start, double& length, double next, double frames)
{
    // Has to be read before length is replaced, since it refers to the old window.
    const double centre = start + length * 0.5;
    length = next;
    start = limitRange (centre - next * 0.5, 0.0, std::max (frames - next, 0.0));
}
} // namespace

// Anchors are fractions of the plot from its left and top edges, and a factor above 1 zooms in.
// The range changes first, then the combo, labels and footer are derived from it, and finally a
// render is scheduled.
void AnalysisPlotView::applyZoom (double factor, double anchorX, double anchorY, bool keepHz, bool keepTime)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!isInteractive())
        return;
    const double bx = juce::jlimit (0.0, 1.0, anchorX), by = juce::jlimit (0.0, 1.0, anchorY);
    const double n = fullLength(), d = displayMaximum(), e = document->summary.stereoExtent;
    auto& r = range;
    switch (shownKind())
    {
    case evidence_ui::spectrogramKind:
        // Lock 1 leaves only time free to zoom and lock 2 only frequency. The keep flags hold an
        // axis still in addition to the lock. A window has at least 16 frames here and 8 in the
        // mid/side graph.
        if (!keepTime && r.specLock != 2)
            timeZoom (r.specStart, r.specLength, factor, bx, 16.0, n);
        if (!keepHz && r.specLock != 1)
        {
            // Frequency grows upwards while the anchor is counted from the top, hence 1 minus by.
            if (r.specLinearHz)
                linearZoom (r.specLoHz, r.specHiHz, factor, 1.0 - by, d);
            else
                logZoom (r.specLoHz, r.specHiHz, factor, 1.0 - by, d);
        }
        break;
    case evidence_ui::stereoKind:
    {
        const double w = r.x1 - r.x0, h = r.y1 - r.y0;
        const double nw = limitRange (w / factor, 0.00001, 2.0 * e);
        const double nh = limitRange (h / factor, 0.00001, 2.0 * e);
        // Keeps the value under the anchor in place. With a box of -1..1, factor 2 and bx 0.25,
        // the new left edge is -0.75, and the anchor still lies at -0.5.
        const double left = r.x0 + bx * (w - nw);
        // The vertical anchor counts down from y1, so the top edge is computed first and the
        // bottom follows from it.
        const double top = r.y1 - by * (h - nh);
        r.x0 = left < -e ? -e : std::min (left, e - nw);
        r.x1 = r.x0 + nw;
        r.y1 = top < nh - e ? nh - e : std::min (top, e);
        r.y0 = r.y1 - nh;
        break;
    }
    case evidence_ui::midSideKind:
        timeZoom (r.msStart, r.msLength, factor, bx, 8.0, n);
        break;
    default:
        if (r.freqLinearHz)
            linearZoom (r.freqLoHz, r.freqHiHz, factor, bx, d);
        else
            logZoom (r.freqLoHz, r.freqHiHz, factor, bx, d);
        break;
    }
    // Clearing the preset first matters: syncComboToRange leaves ids 2 to 6 selected, and the
    // combo would go on naming a preset that no longer applies.
    zoomCombo.setSelectedId (0, juce::dontSendNotification);
    syncComboToRange();
    updateToolbarLabels();
    updateFooter();
    canvas.repaint();
    // Zooming and panning pass false because they come in quick succession; presets and most mode
    // switches pass true.
    scheduleDetailRender (false);
}

// Shifts are fractions of the visible span, and the content follows the drag: with start 1000,
// length 400 and dx 0.25 the window moves back to 900. Spans on the drawn axis stay the same, so
// the combo needs no update.
void AnalysisPlotView::panNormalized (double dx, double dy)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!isInteractive())
        return;
    const double n = fullLength(), d = displayMaximum(), e = document->summary.stereoExtent;
    auto& r = range;
    switch (shownKind())
    {
    case evidence_ui::spectrogramKind:
        r.specStart = limitRange (r.specStart - dx * r.specLength, 0.0, std::max (n - r.specLength, 0.0));
        // A positive dy, a downward move, brings higher frequencies into view.
        panHz (r.specLoHz, r.specHiHz, dy, r.specLinearHz, d);
        break;
    case evidence_ui::stereoKind:
    {
        const double w = r.x1 - r.x0, h = r.y1 - r.y0;
        r.x0 = clampBoxEdge (r.x0 - dx * w, w, e);
        r.x1 = r.x0 + w;
        r.y0 = clampBoxEdge (r.y0 + dy * h, h, e);
        r.y1 = r.y0 + h;
        break;
    }
    case evidence_ui::midSideKind:
        r.msStart = limitRange (r.msStart - dx * r.msLength, 0.0, std::max (n - r.msLength, 0.0));
        break;
    default:
        // This graph has frequency along its horizontal axis, so dx moves it, with the sign turned
        // as for time.
        panHz (r.freqLoHz, r.freqHiHz, -dx, r.freqLinearHz, d);
        break;
    }
    updateFooter();
    canvas.repaint();
    scheduleDetailRender (false);
}

// Small tolerances, 0.5 percent of a length and 1 Hz at the ends of the axis, keep rounding from
// counting as a zoom.
bool AnalysisPlotView::isZoomed (int kind) const
{
    if (!isInteractive())
        return false;
    const double n = fullLength(), m = displayMaximum() - 1.0, e = document->summary.stereoExtent;
    const auto& r = range;
    switch (kind)
    {
    case evidence_ui::spectrogramKind:
        return r.specLength < 0.995 * n || r.specLoHz > 1.0 || r.specHiHz < m;
    case evidence_ui::stereoKind:
        return r.x1 - r.x0 < 0.995 * 2.0 * e || r.y1 - r.y0 < 0.995 * 2.0 * e;
    case evidence_ui::midSideKind:
        return r.msLength < 0.995 * n;
    default:
        // The level range counts as well, measured against the -120..0 dB that Fit graph restores,
        // with half a dB of tolerance.
        return r.freqLoHz > 1.0 || r.freqHiHz < m || r.freqLoDb > -119.5 || r.freqHiDb < -0.5;
    }
}

// Where two axes can zoom separately, the stronger zoom is reported: a tenth of the frames with
// the full frequency axis gives 10. The floors guard against empty windows.
double AnalysisPlotView::currentZoomFactor (int kind) const
{
    if (!isInteractive())
        return 1.0;
    const double n = fullLength(), d = displayMaximum(), e = document->summary.stereoExtent;
    const auto& r = range;
    switch (kind)
    {
    case evidence_ui::spectrogramKind:
        return std::max (n / std::max (r.specLength, 1.0), hzZoomFactor (r.specLoHz, r.specHiHz, r.specLinearHz, d));
    case evidence_ui::stereoKind:
        return 2.0 * e / std::max (std::min (r.x1 - r.x0, r.y1 - r.y0), 0.000001);
    case evidence_ui::midSideKind:
        return n / std::max (r.msLength, 1.0);
    default:
        return hzZoomFactor (r.freqLoHz, r.freqHiHz, r.freqLinearHz, d);
    }
}

// Makes the combo describe the range after it was changed by other means. An unzoomed view always
// selects Fit graph, and no step triggers onZoomComboChanged.
void AnalysisPlotView::syncComboToRange()
{
    if (!isInteractive())
        return;
    const int kind = shownKind();
    if (isZoomed (kind))
    {
        const double f = currentZoomFactor (kind);
        // One decimal below 10 and whole numbers from there on: 3.24 reads as 3.2x and 12.4 as
        // 12x.
        const juce::String factorText = f >= 10.0 ? juce::String (std::llround (f)) : juce::String (f, 1);
        zoomCombo.setTextWhenNothingSelected ("Zoom " + factorText + "x");
        const int id = zoomCombo.getSelectedId();
        // The text above is visible only with no item selected. Other presets stay selected, since
        // they still name the choice made.
        if (id == 0 || id == 1)
            zoomCombo.setSelectedId (0, juce::dontSendNotification);
    }
    else
    {
        zoomCombo.setTextWhenNothingSelected ("Custom zoom");
        zoomCombo.setSelectedId (1, juce::dontSendNotification);
    }
}

// Turns the selected preset into a range for the graph in view; the other graphs keep theirs. The
// button handlers also call it directly after selecting an id without notification.
void AnalysisPlotView::onZoomComboChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!isInteractive())
    {
        updateLegacyCanvasLayout();
        return;
    }
    const auto& s = document->summary;
    const double n = fullLength(), d = displayMaximum(), e = s.stereoExtent, rate = s.sampleRate;
    // The peak plus 15 percent headroom. The floor keeps a silent recording from producing an
    // empty box.
    const double q = std::max (1.15 * s.stereoPeak, 0.0001);
    const int kind = shownKind();
    const int id = zoomCombo.getSelectedId();
    auto& r = range;

    if (id == 1)
    {
        switch (kind)
        {
        case evidence_ui::spectrogramKind:
            r.specStart = 0.0;
            r.specLength = n;
            r.specLoHz = 0.0;
            r.specHiHz = d;
            break;
        case evidence_ui::stereoKind:
            r.x0 = r.y0 = -e;
            r.x1 = r.y1 = e;
            break;
        case evidence_ui::midSideKind:
            r.msStart = 0.0;
            r.msLength = n;
            break;
        default:
            r.freqLoHz = 0.0;
            r.freqHiHz = d;
            r.freqLoDb = -120.0;
            r.freqHiDb = 0.0;
            break;
        }
    }
    else if (id >= 2 && id <= 5)
    {
        // Zoom relative to the full range, not to the current window, so choosing the same preset
        // twice does not zoom further.
        const double f = id == 2 ? 2.0 : (id == 3 ? 4.0 : (id == 4 ? 10.0 : 40.0));
        switch (kind)
        {
        case evidence_ui::spectrogramKind:
            // At least 32 frames, but no more than exist: 480000 frames at factor 10 give a window
            // of 48000 around the old centre.
            centreTimeWindow (r.specStart, r.specLength, std::min (std::max (n / f, 32.0), n), n);
            // If nearly the whole frequency axis is still shown, the empty part above half the
            // sample rate is trimmed. At 48000 Hz with a 30000 Hz axis, the top drops to 24960. A
            // frequency window already chosen is left alone.
            if (f >= 4.0 && r.specHiHz > 0.85 * d && r.specLoHz < 1.0 && rate > 0.0)
                r.specHiHz = std::min (0.52 * rate, d);
            break;
        case evidence_ui::stereoKind:
        {
            const double half = std::max (e / f, 0.00001);
            const double cx = (r.x0 + r.x1) * 0.5, cy = (r.y0 + r.y1) * 0.5;
            r.x0 = clampBoxEdge (cx - half, 2.0 * half, e);
            r.x1 = r.x0 + 2.0 * half;
            r.y0 = clampBoxEdge (cy - half, 2.0 * half, e);
            r.y1 = r.y0 + 2.0 * half;
            break;
        }
        case evidence_ui::midSideKind:
            centreTimeWindow (r.msStart, r.msLength, std::min (std::max (n / f, 16.0), n), n);
            break;
        default:
            if (r.freqLinearHz)
            {
                const double span = d / f;
                const double centre = juce::jlimit (0.0, d, (r.freqLoHz + r.freqHiHz) * 0.5);
                r.freqLoHz = limitRange (centre - span * 0.5, 0.0, std::max (d - span, 0.0));
                r.freqHiHz = std::min (r.freqLoHz + span, d);
            }
            else
            {
                const double width = 1.0 / f;
                // The middle is taken between axis positions, so the window stays centred as
                // drawn; the mean in Hz would lie far to the right on a log axis.
                const double mean = (logAxisPosition (r.freqLoHz, d) + logAxisPosition (r.freqHiHz, d)) * 0.5;
                const double start = limitRange (mean - width * 0.5, 0.0, std::max (1.0 - width, 0.0));
                r.freqLoHz = axisValueFromFraction (1.0 - start, 0.0, d, false);
                r.freqHiHz = axisValueFromFraction (1.0 - (start + width), 0.0, d, false);
            }
            break;
        }
    }
    else if (id == 6)
    {
        switch (kind)
        {
        case evidence_ui::spectrogramKind:
            r.specLoHz = 0.0;
            // Slightly above half the sample rate, for example 26400 at 48000 Hz, at least 500 and
            // within the axis. The time window is not touched.
            r.specHiHz = std::min (std::max (0.55 * rate, 500.0), d);
            break;
        case evidence_ui::stereoKind:
            r.x0 = r.y0 = -q;
            r.x1 = r.y1 = q;
            break;
        case evidence_ui::midSideKind:
            // Only the linear level scale is fitted; the visible time stays as it was.
            r.msLinearTop = q;
            break;
        default:
            r.freqLoHz = 0.0;
            r.freqHiHz = std::min (std::max (0.55 * rate, 500.0), d);
            break;
        }
    }
    else
    {
        // Id 0 means a free zoom, whose range must not be overwritten.
        return;
    }

    updateToolbarLabels();
    updateFooter();
    canvas.repaint();
    scheduleDetailRender (true);
}

// For three of the graphs this flips an axis scale and works without interactive data; the stereo
// box needs the document's levels.
void AnalysisPlotView::togglePrimaryMode()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& r = range;
    switch (shownKind())
    {
    case evidence_ui::spectrogramKind:
        r.specLinearHz = !r.specLinearHz;
        break;
    case evidence_ui::stereoKind:
    {
        if (!isInteractive())
            break;
        const auto& s = document->summary;
        double c = std::max (1.15 * s.stereoPeak, 0.0001);
        // Recognises the peak box by its width, so a second press goes to the full extent. With a
        // peak of 0.4, c is 0.46: a box 0.92 wide switches to the full extent, and any other width
        // switches to 0.46 each way.
        if (std::abs ((r.x1 - r.x0) - 2.0 * c) <= 0.0001)
            c = s.stereoExtent;
        r.x0 = r.y0 = -c;
        r.x1 = r.y1 = c;
        syncComboToRange();
        break;
    }
    case evidence_ui::midSideKind:
        r.msDb = !r.msDb;
        break;
    default:
        r.freqLinearHz = !r.freqLinearHz;
        break;
    }
    updateToolbarLabels();
    updateFooter();
    canvas.repaint();
    scheduleDetailRender (true);
}

// Each graph gives this button its own meaning. Cases that alter what a tile must contain schedule
// a render themselves; the shared refresh follows for all of them.
void AnalysisPlotView::toggleSecondaryMode()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& r = range;
    switch (shownKind())
    {
    case evidence_ui::spectrogramKind:
        // Steps 0, 1, 2 and back to 0. The remainder of a negative value is negative in C++, hence
        // the check after it. No range changes, so no render is needed.
        r.specLock = (r.specLock + 1) % 3;
        if (r.specLock < 0)
            r.specLock = 0;
        break;
    case evidence_ui::stereoKind:
        r.stereoTimeSlice = !r.stereoTimeSlice;
        scheduleDetailRender (true);
        break;
    case evidence_ui::midSideKind:
        if (isInteractive())
        {
            // Copies the spectrogram's time window, so both graphs show the same stretch of audio,
            // then fits the level to it. A valid tile supplies its own level scale; without one
            // the peak of the whole document is used.
            r.msStart = r.specStart;
            r.msLength = r.specLength;
            const double level = (midSideTile != nullptr && midSideTile->valid) ? 1.12 * midSideTile->levelScale
                                                                                : 1.15 * document->summary.stereoPeak;
            r.msLinearTop = std::max (0.0001, level);
            syncComboToRange();
            scheduleDetailRender (true);
        }
        break;
    default:
    {
        // Both values are read first because together they form one state. The cycle is automatic,
        // 8k, 64k, automatic slice, 64k slice and back to automatic; an unexpected combination
        // also ends at automatic.
        const int order = r.freqFftOrder;
        const bool slice = r.freqSlice;
        if (order == 0 && !slice)
            r.freqFftOrder = 13;
        else if (order == 13 && !slice)
            r.freqFftOrder = 16;
        else if (order == 16 && !slice)
        {
            r.freqFftOrder = 0;
            r.freqSlice = true;
        }
        else if (order == 0 && slice)
            r.freqFftOrder = 16;
        else
        {
            r.freqFftOrder = 0;
            r.freqSlice = false;
        }
        scheduleDetailRender (true);
        break;
    }
    }
    updateToolbarLabels();
    updateFooter();
    canvas.repaint();
}

void AnalysisPlotView::zoomOutClicked()
{
    if (isInteractive())
    {
        // The reciprocal of the zoom-in factor, so one press undoes the other unless a limit was
        // reached.
        applyZoom (1.0 / 1.8, 0.5, 0.5, false, false);
        return;
    }
    // The static sheet knows only presets: 3 goes to 2, and everything below 3 goes to 1.
    const int id = zoomCombo.getSelectedId();
    zoomCombo.setSelectedId (id < 3 ? 1 : id - 1, juce::dontSendNotification);
    onZoomComboChanged();
}

void AnalysisPlotView::zoomInClicked()
{
    if (isInteractive())
    {
        applyZoom (1.8, 0.5, 0.5, false, false);
        return;
    }
    const int id = zoomCombo.getSelectedId();
    // Steps from 1 to 2 and from there to 3, the largest sheet scale.
    zoomCombo.setSelectedId (id < 2 ? id + 1 : 3, juce::dontSendNotification);
    onZoomComboChanged();
}

void AnalysisPlotView::fitClicked()
{
    // Calling the handler directly makes the button work even when Fit graph is already selected,
    // for example after a pan, when the combo would report no change.
    zoomCombo.setSelectedId (1, juce::dontSendNotification);
    onZoomComboChanged();
}

void AnalysisPlotView::peakClicked()
{
    zoomCombo.setSelectedId (6, juce::dontSendNotification);
    onZoomComboChanged();
}

void AnalysisPlotView::midiClicked()
{
    // The markers are an overlay toggle, so a repaint is enough and no tile is rendered again.
    range.showMidi = !range.showMidi;
    updateToolbarLabels();
    canvas.repaint();
}

void AnalysisPlotView::expandClicked()
{
    // The owner decides what expanding means; with no callback set, the click does nothing.
    if (onExpand)
        onExpand();
}
} // namespace lab
