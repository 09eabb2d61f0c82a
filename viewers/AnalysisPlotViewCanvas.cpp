// The two canvases of the graph viewer: the frame, placeholder, play cursor and hover crosshair of the
// interactive canvas with the time grid its time-based graphs share, and the static analysis sheet.
// Message thread (paint).
#include "viewers/AnalysisPlotView.h"
#include "viewers/EvidenceUi.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace
{
// Fills each canvas background first, then lets a single painter, chosen by graph kind, draw
// inside the plot rectangle, and finally lays the frame, play cursor and crosshair over the
// result. Painting computes no tiles: range, document, cursor and hover state are all read from
// the owning view. Both canvases fall back to the same placeholder when they have nothing to show.
// The blocking render at the end fills a tile first and then asks the canvas to repaint, so it
// goes through the same painting path.
const juce::String placeholderText = "Run a test to view the spectrogram, stereo field and mid/side graphs.";

// Insets the text by 16 pixels on each side. The width and height are floored at zero, so a canvas
// narrower than 32 pixels gives an empty area rather than a negative one.
void drawPlaceholder (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.setColour (juce::Colour (0xffc2c3cb));
    g.setFont (14.0f);
    const auto area =
        juce::Rectangle<int> (bounds.getX() + 16, bounds.getY() + 16, std::max (bounds.getWidth() - 32, 0),
                              std::max (bounds.getHeight() - 32, 0));
    g.drawText (placeholderText, area, juce::Justification::centred, true);
}

struct MarkerStyle
{
    juce::uint32 argb;
    float alpha;
    // True draws the marker over the whole plot height; false limits it to a short tick at the top
    // edge.
    bool fullHeight;
};

// Matches the type string exactly. A type not listed here still gets a marker, through the amber
// full-height style at the end.
MarkerStyle markerStyle (const juce::String& type)
{
    if (type == "note_on")
        return {0xff48c878, 0.45f, true};
    if (type == "note_off")
        return {0xffb43cdc, 0.45f, true};
    if (type == "mpe_zone")
        return {0xff00dcf5, 0.45f, true};
    if (type == "pitch_bend")
        return {0xffe65078, 0.72f, false};
    if (type == "pressure" || type == "poly_pressure")
        return {0xff6ea8ff, 0.72f, false};
    if (type == "slide")
        return {0xffff8c14, 0.72f, false};
    return {0xffffb428, 0.45f, true};
}
} // namespace

AnalysisPlotView::LegacyCanvas::~LegacyCanvas() = default;

void AnalysisPlotView::LegacyCanvas::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0b101b));
    if (document != nullptr && document->svg != nullptr)
    {
        // The scale is applied before the translation, so the offsets are in canvas pixels and are
        // not scaled. With scale 2 and offset 5, a sheet x of 10 lands at 2 * 10 + 5 = 25.
        document->svg->draw (g, 1.0f,
                             juce::AffineTransform::scale (sheetScale).translated (sheetOffsetX, sheetOffsetY));
        return;
    }
    drawPlaceholder (g, getLocalBounds());
}

AnalysisPlotView::DynamicCanvas::~DynamicCanvas() = default;

void AnalysisPlotView::DynamicCanvas::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    g.fillAll (juce::Colour (0xff0b101b));
    g.setColour (juce::Colour (0xff484e66).withAlpha (0.6f));
    g.drawRect (bounds, 1);

    // This guard has to stay ahead of the painters, which use the owner and its document without
    // checking them again.
    if (owner == nullptr || !owner->isInteractive())
    {
        drawPlaceholder (g, bounds);
        return;
    }

    const int kind = owner->shownKind();
    const auto plot = evidence_ui::plotArea (getWidth(), getHeight(), kind);
    // Below 16 pixels either way no graph is drawn; the background and outer border from above
    // remain.
    if (plot.getWidth() < 16 || plot.getHeight() < 16)
        return;

    g.setColour (juce::Colour (0xff090d16));
    g.fillRect (plot);
    switch (kind)
    {
    case evidence_ui::spectrogramKind:
        paintSpectrogram (g, plot);
        break;
    case evidence_ui::stereoKind:
        paintStereo (g, plot);
        break;
    case evidence_ui::midSideKind:
        paintMidSide (g, plot);
        break;
    // Any kind not named above is painted as the frequency graph.
    default:
        paintFrequency (g, plot);
        break;
    }

    g.setColour (juce::Colour (0xff2c3852));
    g.drawRect (plot, 1);

    const auto x = static_cast<double> (plot.getX()), y = static_cast<double> (plot.getY());
    const auto w = static_cast<double> (plot.getWidth()), h = static_cast<double> (plot.getHeight());
    // Only these two graphs have time along x, and each keeps its own start and length in the
    // range.
    if (kind == evidence_ui::spectrogramKind || kind == evidence_ui::midSideKind)
    {
        const auto& r = owner->range;
        const double start = kind == evidence_ui::spectrogramKind ? r.specStart : r.msStart;
        const double length = kind == evidence_ui::spectrogramKind ? r.specLength : r.msLength;
        const double c = owner->playCursorSample;
        // Both ends of the visible span count as visible, and a negative cursor position hides the
        // line. With start 48000, length 96000 and cursor 96000, the line sits at w * 48000 /
        // 96000, the middle of the plot.
        if (c <= start + length && c >= start && length > 0.0 && c >= 0.0)
            ui::drawPlayCursor (g, static_cast<float> (x + w * (c - start) / std::max (length, 1.0)),
                                static_cast<float> (y), static_cast<float> (y + h));
    }

    if (owner->hoverActive)
    {
        const auto hx = hoverPosition.x, hy = hoverPosition.y;
        // The right and bottom edges are excluded, so a pointer exactly on x + w draws no
        // crosshair.
        if (hx >= static_cast<float> (x) && hy >= static_cast<float> (y) && hx < static_cast<float> (x + w) &&
            hy < static_cast<float> (y + h))
        {
            g.setColour (juce::Colour (0xfff0f0f0).withAlpha (0.55f));
            g.drawLine (hx, static_cast<float> (y), hx, static_cast<float> (y + h), 1.0f);
            g.drawLine (static_cast<float> (x), hy, static_cast<float> (x + w), hy, 1.0f);
        }
    }
}

// Start and length are in samples and rate in samples per second. Ticks are chosen in seconds,
// while markers and transitions are placed by sample.
void AnalysisPlotView::DynamicCanvas::paintTimeGrid (juce::Graphics& g, juce::Rectangle<int> plot, double start,
                                                     double length, double rate) const
{
    const int x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const float top = static_cast<float> (y), bottom = static_cast<float> (y + h);
    const double t0 = start / rate, t1 = (start + length) / rate;
    g.setFont (11.0f);
    double lastLabel = -1000.0;
    for (const double t : evidence_ui::niceTicks (t0, t1, 5))
    {
        g.setColour (juce::Colour (0xff20293d));
        const double xf = x + (t - t0) / std::max (t1 - t0, 1.0e-12) * w;
        g.drawVerticalLine (static_cast<int> (std::round (xf)), top, bottom);
        // Each tick gets its grid line, but a label appears only 58 pixels or more after the last
        // one drawn. Labels at 0, 40 and 80 would show the first and third. The initial -1000 lets
        // the first label through.
        if (xf - lastLabel >= 58.0)
        {
            g.setColour (juce::Colour (0xffc2c3cb));
            g.drawText (evidence_ui::formatSeconds (t), static_cast<int> (xf) - 36, y + h + 4, 72, 16,
                        juce::Justification::centred, false);
            lastLabel = xf;
        }
    }

    // The grid above needs only the arguments; the event lines below need the document's summary.
    if (owner == nullptr || owner->document == nullptr)
        return;
    const auto& summary = owner->document->summary;
    const auto position = [&] (double s)
    { return static_cast<int> (std::round (x + (s - start) / std::max (length, 1.0) * w)); };

    if (owner->range.showMidi)
    {
        for (const auto& marker : summary.timeline.markers)
        {
            const auto s = static_cast<double> (marker.sample);
            if (s < start || s > start + length)
                continue;
            const auto style = markerStyle (marker.type);
            g.setColour (juce::Colour (style.argb).withAlpha (style.alpha));
            // Short markers reach 8 pixels down from the top, or less if the plot is lower than
            // that.
            g.drawVerticalLine (position (s), top,
                                style.fullHeight ? bottom : top + static_cast<float> (std::min (h, 8)));
        }
    }

    // Transitions do not depend on the MIDI switch and are drawn after the markers, so they lie on
    // top where both share a column.
    g.setColour (juce::Colour (0xffffb428).withAlpha (0.75f));
    for (const auto& transition : summary.transitions)
    {
        const auto s = static_cast<double> (transition.sample);
        if (s >= start && s <= start + length)
            g.drawVerticalLine (position (s), top, bottom);
    }
}

// Computes the tile for the current graph on the calling thread and returns true once it has been
// applied. Returns false, with the computing flag cleared, when the view is not interactive.
bool AnalysisPlotView::renderDetailSynchronouslyForTest()
{
    JUCE_ASSERT_MESSAGE_THREAD
    cancelRendering();
    if (!isInteractive())
    {
        computing = false;
        return false;
    }
    const int kind = shownKind();
    const auto size = tileSizeFor (plotArea());
    // The cancel callback always answers false, so the call never asks the computation to stop.
    // The same range is then handed to applyComputedTile, matching the tile to the view it was
    // computed for.
    const auto tiles = computeTile (
        audioFormats, document->audioFile, document->summary, kind, size.x, size.y, range, [] { return false; }, false,
        document->fftBank.get());
    applyComputedTile (kind, tiles, range);
    computing = false;
    updateFooter();
    canvas.repaint();
    return true;
}
} // namespace lab
