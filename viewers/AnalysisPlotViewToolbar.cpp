// The graph viewer as a component: construction and destruction, the toolbar's items and texts, the
// footer, the narrow and wide layouts, the plot geometry that tile sizes come from, and the fitting
// of the static analysis sheet. Message thread.
#include "viewers/AnalysisPlotView.h"
#include "viewers/EvidenceUi.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace
{
// Built through fromUTF8 because the character takes several bytes, and the plain const char*
// constructor of juce::String expects ASCII.
const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x93");
// Must stay below dash: statics in one source file are initialised in order of definition, and
// this one reads dash. updateFrequencyKindLabel goes back to this text when the document needs no
// wider range.
const juce::String defaultFrequencyItem = "Frequencies / 0" + dash + "30000 Hz";

juce::String seconds (double s)
{
    return evidence_ui::formatSeconds (s);
}

juce::String hz (double f)
{
    return evidence_ui::formatHz (f);
}
} // namespace

// Wires every control before anything is laid out. The three update calls at the end derive
// visibility, button texts and footer from the current state, so they run after the combos have
// their items and the children are attached.
AnalysisPlotView::AnalysisPlotView (bool embeddedView) : embedded (embeddedView)
{
    // Item ids start at 1 because JUCE reserves 0 for nothing selected. Id 4 is the one
    // updateFrequencyKindLabel renames, so the two must agree.
    graphCombo.addItem ("Spectrogram", 1);
    graphCombo.addItem ("Stereo field", 2);
    graphCombo.addItem ("Mid / side levels", 3);
    graphCombo.addItem (defaultFrequencyItem, 4);
    graphCombo.setSelectedId (1, juce::dontSendNotification);
    graphCombo.onChange = [this] { onPlotChanged(); };

    // Code tests these ids, not the texts: onZoomComboChanged maps 1 to the full range, 2 to 5 to
    // fixed factors and 6 to the signal bounds, and updateLegacyCanvasLayout picks its scale from
    // them. Renumbering an item means changing both, and the buttons that step through the ids.
    zoomCombo.addItem ("Fit graph", 1);
    zoomCombo.addItem ("100% / drag to pan", 2);
    zoomCombo.addItem ("200% / drag to pan", 3);
    zoomCombo.addItem ("1000% / detail", 4);
    zoomCombo.addItem ("4000% / deep", 5);
    zoomCombo.addItem ("Fit signal", 6);
    zoomCombo.setSelectedId (1, juce::dontSendNotification);
    zoomCombo.onChange = [this] { onZoomComboChanged(); };

    const struct
    {
        juce::TextButton* button;
        const char* text;
        const char* tooltip;
        std::function<void()> action;
    } buttons[] = {
        {&zoomOutButton, "-", "Zoom out", [this] { zoomOutClicked(); }},
        {&zoomInButton, "+", "Zoom in", [this] { zoomInClicked(); }},
        {&fitButton, "Fit", "Reset active graph to full range", [this] { fitClicked(); }},
        {&peakButton, "Peak", "Snap view to active signal bounds", [this] { peakClicked(); }},
        {&primaryModeButton, "", "", [this] { togglePrimaryMode(); }},
        {&secondaryModeButton, "", "", [this] { toggleSecondaryMode(); }},
        {&midiButton, "MIDI", "", [this] { midiClicked(); }},
        {&expandButton, "Expand", "", [this] { expandClicked(); }},
    };
    // The std::function is copied into onClick, so the local table may go out of scope. The two
    // mode buttons start with empty texts because updateToolbarLabels fills them for the graph in
    // view.
    for (const auto& b : buttons)
    {
        b.button->setButtonText (b.text);
        if (*b.tooltip != 0)
            b.button->setTooltip (b.tooltip);
        b.button->onClick = b.action;
    }

    // Opaque promises JUCE that paint covers the whole component, which the solid fillAll there
    // does. A translucent background colour would break that promise.
    setOpaque (true);
    setMouseClickGrabsKeyboardFocus (false);
    // Stops an enclosing drag-to-scroll viewport from treating a drag that starts on the graph as
    // its own scroll.
    setViewportIgnoreDragFlag (true);
    canvas.setViewportIgnoreDragFlag (true);
    legacyCanvas.setViewportIgnoreDragFlag (true);
    // Shown while the selected id is 0, the state applyZoom puts the combo in. syncComboToRange
    // later replaces it with the current factor.
    zoomCombo.setTextWhenNothingSelected ("Custom zoom");

    for (auto* c :
         std::initializer_list<juce::Component*>{&graphCombo, &zoomCombo, &zoomOutButton, &zoomInButton, &fitButton,
                                                 &peakButton, &primaryModeButton, &secondaryModeButton, &midiButton})
        addAndMakeVisible (c);
    // Added hidden and then shown only in the embedded form. resized() tests this visibility and
    // gives the button no room otherwise.
    addChildComponent (expandButton);
    expandButton.setVisible (embedded);
    // The false tells the viewport not to delete the canvas, which belongs to this object.
    legacyViewport.setViewedComponent (&legacyCanvas, false);
    legacyViewport.setScrollBarsShown (true, true, true, true);
    legacyViewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    addChildComponent (legacyViewport);
    addAndMakeVisible (canvas);
    addAndMakeVisible (footer);

    footer.setColour (juce::Label::textColourId, juce::Colour (0xffc2c3cb));
    footer.setFont (12.5f);
    // Lets a long read-out be squeezed to 70 percent of its width before JUCE shortens it with an
    // ellipsis.
    footer.setMinimumHorizontalScale (0.7f);

    audioFormats.registerBasicFormats();
    updateViewModeVisibility();
    updateToolbarLabels();
    updateFooter();
}

// Rendering is cancelled first, while the members are still alive. The viewport then lets go of
// its canvas, so it holds no pointer to it while the members are being destroyed.
AnalysisPlotView::~AnalysisPlotView()
{
    cancelRendering();
    legacyViewport.setViewedComponent (nullptr, false);
}

void AnalysisPlotView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1f2e));
}

// Derived from the current canvas size and graph kind on each call, so it is only up to date once
// resized() has set the canvas bounds.
juce::Rectangle<int> AnalysisPlotView::plotArea() const
{
    return evidence_ui::plotArea (canvas.getWidth(), canvas.getHeight(), shownKind());
}

// Each side is judged on its own. 40 pixels or less counts as not laid out yet and gets a default;
// anything larger is clamped. A plot of 1500 by 600 gives 1200 by 512, and one of 30 by 600 gives
// 640 by 512.
juce::Point<int> AnalysisPlotView::tileSizeFor (juce::Rectangle<int> plot)
{
    const int w = plot.getWidth(), h = plot.getHeight();
    return {w <= 40 ? 640 : juce::jlimit (240, 1200, w), h <= 40 ? 320 : juce::jlimit (180, 512, h)};
}

// Without a listener nothing is computed. The size passed on comes from tileSizeFor, so it is
// usable even before the first layout.
void AnalysisPlotView::reportTileRequest()
{
    if (!onTileRequest)
        return;
    const auto size = tileSizeFor (plotArea());
    onTileRequest (shownKind(), size.x, size.y);
}

// Shares a row among the visible components in proportion to their weights. The first pass counts
// them and sums the weights, the second places them, and both must skip the same entries or the
// shares no longer add up. Weights below 1 count as 1, so the sum cannot be zero once something is
// visible.
void AnalysisPlotView::layoutButtonRow (juce::Rectangle<int> area,
                                        std::initializer_list<std::pair<juce::Component*, int>> buttonsAndWeights,
                                        int gap)
{
    int n = 0, weightSum = 0;
    for (const auto& [component, weight] : buttonsAndWeights)
    {
        if (component != nullptr && component->isVisible())
        {
            ++n;
            weightSum += std::max (weight, 1);
        }
    }
    if (area.isEmpty() || n == 0)
        return;

    // The gaps are taken off first, and the floor of 0 covers rows narrower than their gaps.
    const int space = std::max (area.getWidth() - gap * (n - 1), 0);
    int unassigned = space;
    int placed = 0;
    auto row = area;
    for (const auto& [component, weight] : buttonsAndWeights)
    {
        if (component == nullptr || !component->isVisible())
            continue;
        ++placed;
        // Integer division rounds down, so the last component takes what is left and the row ends
        // flush. With weights 8, 8, 10, 11, 16, 20, 14 and a width of 600, 576 pixels are shared:
        // the first six get 52, 52, 66, 72, 105 and 132, and the last gets the remaining 97.
        const int width = placed == n ? unassigned : std::min (std::max (weight, 1) * space / weightSum, unassigned);
        unassigned -= width;
        component->setBounds (row.removeFromLeft (width));
        if (placed < n)
            row.removeFromLeft (gap);
    }
}

// Cuts rows off the top of the area and the footer off the bottom; the graph gets the remainder.
// Below 480 pixels the toolbar takes three rows instead of two. The geometry steps at the end
// depend on the bounds set before them.
void AnalysisPlotView::resized()
{
    const int width = getWidth();
    const bool narrow = width < 480;
    const int rowHeight = embedded ? (narrow ? 32 : 34) : (narrow ? 36 : 38);
    const int firstRowHeight = embedded ? (narrow ? 34 : 38) : (narrow ? 38 : 42);
    auto area = getLocalBounds();
    int footerHeight = 22;

    if (narrow)
    {
        auto first = area.removeFromTop (firstRowHeight);
        if (expandButton.isVisible())
        {
            expandButton.setBounds (first.removeFromRight (width >= 310 ? 76 : 66));
            first.removeFromRight (6);
        }
        graphCombo.setBounds (first);

        area.removeFromTop (4);
        auto second = area.removeFromTop (rowHeight);
        // The amount subtracted is exactly the two zoom buttons and their gaps: 4 + 38 + 4 + 38 =
        // 84, or 4 + 34 + 4 + 34 = 76 below 310 pixels. At a width of 400 the combo gets 316. The
        // floor of 80 takes precedence on tiny widths, but never beyond the width itself.
        const int zoomWidth = std::min (std::max (width - (width >= 310 ? 84 : 76), 80), width);
        zoomCombo.setBounds (second.removeFromLeft (zoomWidth));
        second.removeFromLeft (4);
        zoomOutButton.setBounds (second.removeFromLeft (width >= 310 ? 38 : 34));
        second.removeFromLeft (4);
        zoomInButton.setBounds (second);

        area.removeFromTop (4);
        // The zoom buttons already sit beside the combo in this layout, so only five buttons share
        // the row.
        layoutButtonRow (area.removeFromTop (rowHeight),
                         {{&fitButton, 10},
                          {&peakButton, 11},
                          {&primaryModeButton, 15},
                          {&secondaryModeButton, 20},
                          {&midiButton, 14}},
                         4);
        footerHeight = 26;
    }
    else
    {
        auto first = area.removeFromTop (firstRowHeight);
        if (expandButton.isVisible())
        {
            expandButton.setBounds (first.removeFromRight (88));
            first.removeFromRight (6);
        }
        const int rest = first.getWidth();
        // Half of what remains after the gap, at least 120 pixels, yet never more than the row
        // has. The zoom combo takes the rest.
        graphCombo.setBounds (first.removeFromLeft (std::min (std::max ((rest - 6) / 2, 120), rest)));
        first.removeFromLeft (6);
        zoomCombo.setBounds (first);

        area.removeFromTop (6);
        layoutButtonRow (area.removeFromTop (rowHeight),
                         {{&zoomOutButton, 8},
                          {&zoomInButton, 8},
                          {&fitButton, 10},
                          {&peakButton, 11},
                          {&primaryModeButton, 16},
                          {&secondaryModeButton, 20},
                          {&midiButton, 14}},
                         4);
    }

    area.removeFromTop (6);
    footer.setBounds (area.removeFromBottom (footerHeight));
    area.removeFromBottom (4);
    // Both views get the same bounds because updateViewModeVisibility shows just one of them at a
    // time. Switching modes then needs no new layout.
    legacyViewport.setBounds (area);
    canvas.setBounds (area);

    // Reads the viewport size, so it has to follow setBounds.
    updateLegacyCanvasLayout();

    const auto plot = plotArea();
    // Skipping small plots keeps the fallback sizes of tileSizeFor from being requested during an
    // intermediate layout.
    if (plot.getWidth() > 40 && plot.getHeight() > 40)
        reportTileRequest();

    // A new size can leave the current tile with the wrong resolution. The clamps match
    // tileSizeFor, so the comparison uses the size a tile would really have.
    if (isInteractive() && canvas.getWidth() > 40 && canvas.getHeight() > 40)
    {
        const int kind = shownKind();
        const int tileWidth = juce::jlimit (240, 1200, plot.getWidth());
        const int tileHeight = juce::jlimit (180, 512, plot.getHeight());
        if (!hasExactTileForCurrentView (kind, tileWidth, tileHeight))
        {
            bool shownValid = false;
            switch (kind)
            {
            case evidence_ui::spectrogramKind:
                shownValid = spectrogramTile != nullptr && spectrogramTile->valid;
                break;
            case evidence_ui::stereoKind:
                shownValid = stereoTile != nullptr && stereoTile->valid;
                break;
            case evidence_ui::midSideKind:
                shownValid = midSideTile != nullptr && midSideTile->valid;
                break;
            default:
                shownValid = frequencyTile != nullptr && frequencyTile->valid;
                break;
            }
            // Passes true only if this graph has no valid tile to show in the meantime.
            scheduleDetailRender (!shownValid);
        }
    }
}

// Chooses between the interactive canvas and the static sheet. Zoom controls stay usable for a
// sheet that has an SVG, while the peak and mode buttons need interactive data.
void AnalysisPlotView::updateViewModeVisibility()
{
    const bool interactive = isInteractive();
    canvas.setVisible (interactive);
    legacyViewport.setVisible (!interactive);
    const bool zoomable = interactive || (document != nullptr && document->svg != nullptr);
    for (auto* c : std::initializer_list<juce::Component*>{&zoomCombo, &zoomOutButton, &zoomInButton, &fitButton})
        c->setEnabled (zoomable);
    for (auto* c : std::initializer_list<juce::Component*>{&peakButton, &primaryModeButton, &secondaryModeButton})
        c->setEnabled (interactive);
    // Relies on isInteractive() being false whenever there is no document, since the pointer is
    // read without a further check.
    midiButton.setEnabled (interactive && !document->summary.timeline.markers.empty());
    graphCombo.setEnabled (true);
}

// Derives the texts from the range and the graph in view, so it has to be called after a change to
// either. It also sets the MIDI button's enabled state, by the same rule as
// updateViewModeVisibility.
void AnalysisPlotView::updateToolbarLabels()
{
    const bool interactive = isInteractive();
    const auto& r = range;
    juce::String primary, secondary;
    switch (shownKind())
    {
    case evidence_ui::spectrogramKind:
        primary = r.specLinearHz ? "Lin Hz" : "Log Hz";
        secondary = r.specLock == 1 ? "Time Lock" : (r.specLock == 2 ? "Hz Lock" : "Time+Hz");
        break;
    case evidence_ui::stereoKind:
    {
        // The extent of 1 stands in when there may be no document to read.
        const double e = interactive ? document->summary.stereoExtent : 1.0;
        // The 0.5 percent tolerance keeps rounding from counting as a zoom: with an extent of 1, a
        // side must be shorter than 1.99. isZoomed uses the same test.
        const bool zoomed = interactive && (r.x1 - r.x0 < 0.995 * 2.0 * e || r.y1 - r.y0 < 0.995 * 2.0 * e);
        primary = zoomed ? "Full R=1" : "Peak Box";
        secondary = r.stereoTimeSlice ? "Time Slice" : "All Time";
        break;
    }
    case evidence_ui::midSideKind:
        primary = r.msDb ? "dBFS" : "Lin FS";
        secondary = "Sync/Fit";
        break;
    default:
        primary = r.freqLinearHz ? "Lin Hz" : "Log Hz";
        // The order is a power of two: 13 means 8192 points and 16 means 65536, while 0 leaves the
        // size automatic. toggleSecondaryMode steps through these five states.
        if (r.freqSlice)
            secondary = r.freqFftOrder == 16 ? "Slice 64k" : "Slice Auto";
        else
            secondary = r.freqFftOrder == 0 ? "FFT Auto" : (r.freqFftOrder == 13 ? "FFT 8k" : "FFT 64k");
        break;
    }
    primaryModeButton.setButtonText (primary);
    secondaryModeButton.setButtonText (secondary);

    const bool hasMidi = interactive && !document->summary.timeline.markers.empty();
    midiButton.setButtonText (hasMidi ? (r.showMidi ? "MIDI On" : "MIDI Off") : "No MIDI");
    midiButton.setEnabled (hasMidi);
}

// The first case that applies wins: no document, static sheet caption, hover text, then the
// visible range. A hover therefore hides the range and the computing note until it ends.
void AnalysisPlotView::updateFooter()
{
    juce::String text;
    if (document == nullptr)
    {
        text = "Load or complete a test run to inspect interactive evidence";
    }
    else if (!isInteractive())
    {
        text = document->caption;
    }
    else if (hoverActive)
    {
        text = hoverText;
    }
    else
    {
        const auto& r = range;
        const double rate = document->summary.sampleRate;
        // Positions are held in sample frames, so dividing by the rate gives seconds. At 48000 Hz,
        // start 96000 and length 48000 read as 2 to 3 seconds.
        const auto timeRange = [&] (double start, double length)
        { return seconds (start / rate) + " " + dash + " " + seconds ((start + length) / rate); };
        switch (shownKind())
        {
        case evidence_ui::spectrogramKind:
            text = timeRange (r.specStart, r.specLength) + "  |  " + hz (r.specLoHz) + dash + hz (r.specHiHz) + " Hz";
            // Tile details are added only from a valid tile; the range before them is known
            // without one.
            if (spectrogramTile != nullptr && spectrogramTile->valid)
                text << "  |  hop " << spectrogramTile->hop << " smp";
            break;
        case evidence_ui::stereoKind:
            text = "Side [" + juce::String (r.x0, 4) + ", " + juce::String (r.x1, 4) + "]  Mid [" +
                   juce::String (r.y0, 4) + ", " + juce::String (r.y1, 4) + "]";
            if (stereoTile != nullptr && stereoTile->valid)
                text << "  |  in view " << juce::String (stereoTile->plottedFrames) << "/"
                     << juce::String (stereoTile->finiteFrames);
            break;
        case evidence_ui::midSideKind:
            text = timeRange (r.msStart, r.msLength);
            text << ((midSideTile != nullptr && midSideTile->valid && midSideTile->exact) ? "  |  exact samples"
                                                                                          : "  |  RMS + peak envelope");
            break;
        default:
            text = hz (r.freqLoHz) + dash + hz (r.freqHiHz) + " Hz";
            if (frequencyTile != nullptr && frequencyTile->valid)
                text << "  |  FFT " << frequencyTile->fftSize << " (" << juce::String (frequencyTile->binSpacingHz, 2)
                     << " Hz bin)";
            // The slice is the spectrogram's time window, so moving that window changes what this
            // graph describes. The rate check avoids a division by zero.
            if (r.freqSlice && rate > 0.0)
                text << "  |  slice " << seconds (r.specStart / rate) << dash
                     << seconds ((r.specStart + r.specLength) / rate);
            break;
        }
        if (computing)
            text << "  |  computing...";
    }
    footer.setText (text, juce::dontSendNotification);
}

void AnalysisPlotView::updateFrequencyKindLabel()
{
    // Half the sample rate is the highest frequency the audio can hold. At 96000 Hz it is 48000,
    // above the limit below, so the item is renamed; at 48000 Hz it is 24000 and the default text
    // stays.
    const double half = document != nullptr ? document->summary.sampleRate / 2.0 : 0.0;
    const auto text =
        (isInteractive() && half > 30001.0) ? "Frequencies / 0" + dash + hz (half) + " Hz" : defaultFrequencyItem;
    // The combo only reports an item as selected while its label shows that item's text.
    const bool shown = graphCombo.getSelectedId() == 4;
    graphCombo.changeItemText (4, text);
    if (shown)
        graphCombo.setSelectedId (4, juce::dontSendNotification);
}

// Scales the whole static sheet and scrolls to the panel of the chosen graph. It runs on each
// resize and on each zoom choice while the view is not interactive.
void AnalysisPlotView::updateLegacyCanvasLayout()
{
    // Panel rectangles in the sheet's own units, on a page of 1280 by 2200. shownKind() is the
    // index, so the order must follow the kind values and a new kind needs an entry.
    static const juce::Rectangle<int> panels[] = {
        {34, 1018, 1212, 560}, {34, 578, 580, 418}, {636, 578, 610, 418}, {34, 1600, 1212, 460}};
    const auto panel = panels[shownKind()];
    const int vw = legacyViewport.getWidth(), vh = legacyViewport.getHeight();
    if (vw < 1 || vh < 1)
        return;

    // The smaller ratio makes the whole panel fit. A 1212 by 560 panel in a 606 by 400 viewport
    // gives min (0.5, 0.71) = 0.5.
    const double fit =
        std::min (static_cast<double> (vw) / panel.getWidth(), static_cast<double> (vh) / panel.getHeight());
    const int id = zoomCombo.getSelectedId();
    // The larger steps grow with the fit scale, so they stay above it in big windows too. A fit of
    // 0.5 gives 1.0 and 2.0; a fit of 1.2 gives 1.62 and 2.52. Every id other than 1 and 2 uses
    // the largest scale.
    const double scale = id == 1 ? fit : (id == 2 ? std::max (1.0, 1.35 * fit) : std::max (2.0, 2.1 * fit));

    int cw = std::max (1, static_cast<int> (std::ceil (1280.0 * scale)));
    int ch = std::max (1, static_cast<int> (std::ceil (2200.0 * scale)));
    double ox = 0.0, oy = 0.0;
    if (id == 1)
    {
        // When fitting, the canvas is at least as large as the viewport, so it leaves no uncovered
        // strip.
        cw = std::max (cw, vw);
        ch = std::max (ch, vh);
        ox = std::max (0.0, (cw - panel.getWidth() * scale) / 2.0 - panel.getX() * scale);
        oy = std::max (0.0, (ch - panel.getHeight() * scale) / 2.0 - panel.getY() * scale);
    }
    legacyCanvas.sheetScale = static_cast<float> (scale);
    legacyCanvas.sheetOffsetX = static_cast<float> (ox);
    legacyCanvas.sheetOffsetY = static_cast<float> (oy);
    legacyCanvas.setSize (cw, ch);
    legacyViewport.setViewPosition (static_cast<int> (std::lround (panel.getX() * scale - ox)),
                                    static_cast<int> (std::lround (panel.getY() * scale - oy)));
    legacyCanvas.repaint();
}

// Does not block: queued jobs are removed, but a running one is neither interrupted nor waited
// for. Raising the generation sets such a job apart from those started later.
void AnalysisPlotView::dropPendingRenders()
{
    stopTimer();
    renderStage = 0;
    ++renderGeneration;
    renderPool.removeAllJobs (false, 0);
}

// Takes over the document's ready-made tiles for the full range. Each kind is replaced only by a
// valid tile, so an invalid or absent one leaves the current tile in place. Nothing is repainted
// here.
void AnalysisPlotView::installFullViewTiles()
{
    if (document == nullptr)
        return;
    const auto full = document->fullViewTiles();
    if (full.spectrogram != nullptr && full.spectrogram->valid)
    {
        spectrogramTile = full.spectrogram;
        // The image is rebuilt together with its tile, so that the picture and the tile's data
        // describe the same range.
        spectrogramImage = evidence::rgbToImage (spectrogramTile->rgb, spectrogramTile->columns, spectrogramTile->rows);
    }
    if (full.stereo != nullptr && full.stereo->valid)
    {
        stereoTile = full.stereo;
        // A tile without stereo content clears the image; otherwise the picture of an earlier tile
        // would remain.
        stereoImage = stereoTile->stereo ? evidence::rgbToImage (stereoTile->rgb, stereoTile->side, stereoTile->side)
                                         : juce::Image();
    }
    if (full.midSide != nullptr && full.midSide->valid)
        midSideTile = full.midSide;
    if (full.frequency != nullptr && full.frequency->valid)
        frequencyTile = full.frequency;
}
} // namespace lab
