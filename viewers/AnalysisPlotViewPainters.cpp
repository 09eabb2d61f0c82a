// The four graph painters of the interactive canvas: spectrogram with its colour bar, frequency
// spectrum over a dB grid, stereo M/S density and the mid / side level history. Each draws into the
// plot area after the canvas has filled it and before it frames it. Message thread (paint).
#include "analysis/SpectralColour.h"
#include "viewers/AnalysisPlotView.h"
#include "viewers/EvidenceUi.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace
{
// Maps data to pixels through the view's current range, not through the extent of the tile, so a
// tile computed for another range still lands at its true position. Titles are drawn even without
// a valid tile; only the data layer is left out. Data is drawn under a saved clip limited to the
// plot, whereas axis labels lie outside it, so the clip must be restored before later labels are
// drawn. The painters use the owner and its document unchecked and rely on the guard in the
// canvas's paint().
const juce::Colour textColour (0xffc2c3cb);
const juce::Colour gridColour (0x28ffffff);
// Text outside ASCII goes through fromUTF8 because the plain char constructor of juce::String
// expects ASCII.
const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x93");

int roundPixel (double v)
{
    return static_cast<int> (std::round (v));
}

// Rounds halves away from zero and goes through an integer, so -0.4 becomes "0" and not "-0".
juce::String wholeNumber (double v)
{
    return juce::String (static_cast<long long> (std::llround (v)));
}

// The left edge of the title block and whether the longer wordings fit.
struct TitleBlock
{
    int tx = 0;
    int widthAvailable = 0; // W' = max(132, W - tx)
    bool wide = false;
};

// The left edge follows the plot but goes no further right than 18. For a plot starting at 60 in a
// 400 pixel canvas, tx is 18, the available width 382 and the long wording is used; at 369 pixels
// only 351 remain and the short one is chosen. The floor of 132 can exceed the real room in a very
// narrow canvas.
TitleBlock titleBlock (int canvasWidth, juce::Rectangle<int> plot)
{
    TitleBlock t;
    t.tx = std::min (plot.getX(), 18);
    t.widthAvailable = std::max (132, canvasWidth - t.tx);
    t.wide = canvasWidth - t.tx >= 352;
    return t;
}

// Only the title takes the caller's width, so a painter can keep space free at its right; the
// subtitle uses the block's full width less 12. On return the font is 11 and the colour is
// textColour.
void drawTitle (juce::Graphics& g, const TitleBlock& t, const juce::String& title, const juce::String& subtitle,
                int titleWidth)
{
    g.setColour (juce::Colour (0xfff0f0f0));
    g.setFont (juce::Font (13.5f, juce::Font::bold));
    g.drawText (title, t.tx, 6, titleWidth, 18, juce::Justification::centredLeft, true);
    g.setColour (textColour);
    g.setFont (11.0f);
    g.drawText (subtitle, t.tx, 22, t.widthAvailable - 12, 16, juce::Justification::centredLeft, true);
}

bool tileIsValid (const std::shared_ptr<evidence::SpectrogramTile>& t)
{
    return t != nullptr && t->valid;
}
} // namespace

void AnalysisPlotView::DynamicCanvas::paintSpectrogram (juce::Graphics& g, juce::Rectangle<int> plot) const
{
    const auto& r = owner->range;
    const auto& summary = owner->document->summary;
    const double x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    // The fraction runs from the low to the high end of the axis. Rows grow downwards, hence the 1
    // - p in the y calculations below.
    const auto p = [&] (double f)
    { return evidence_ui::frequencyFraction (f, r.specLoHz, r.specHiHz, r.specLinearHz); };
    const double rate = summary.sampleRate;

    const auto& tile = owner->spectrogramTile;
    // Both are needed: the image holds the pixels, and the tile says which samples and frequencies
    // they cover.
    if (owner->spectrogramImage.isValid() && tileIsValid (tile))
    {
        const double span = std::max (r.specLength, 1.0);
        // Scales the tile's sample count to the visible span. A tile of 2000 samples starting at
        // 1000, in a view of 4000 samples from 0 over 400 pixels, is 200 pixels wide and starts
        // 100 pixels into the plot.
        const double imageWidth = static_cast<double> (tile->count) / span * w;
        const double yTop = y + h * (1.0 - p (tile->maximumHz));
        const double yBottom = y + h * (1.0 - p (tile->minimumHz));
        const auto first = static_cast<double> (tile->start);
        // Skips a tile that has no overlap with the visible time span or would have no usable
        // size. A partial overlap passes, and the clip below cuts off the rest.
        if (imageWidth > 1.0 && yBottom > yTop && first + static_cast<double> (tile->count) > r.specStart &&
            first < r.specStart + r.specLength)
        {
            // The saved state ends with this block, which lifts the clip again for the tick labels
            // and colour bar outside the plot.
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (plot);
            const juce::Rectangle<float> target (static_cast<float> (x + (first - r.specStart) / span * w),
                                                 static_cast<float> (yTop), static_cast<float> (imageWidth),
                                                 static_cast<float> (std::max (yBottom - yTop, 1.0)));
            g.drawImage (owner->spectrogramImage, target, juce::RectanglePlacement::stretchToFit);
        }
    }

    const double nyquist = rate * 0.5;
    g.setFont (11.0f);
    // The band is needed only when Nyquist falls inside the visible range. At a rate of 48000 it
    // starts at 24000 Hz, so a view ending at 20000 Hz has none.
    if (r.specHiHz > nyquist && nyquist > r.specLoHz)
    {
        const double yN = y + h * (1.0 - p (nyquist));
        if (yN > y)
        {
            const int row = roundPixel (yN);
            const int top = plot.getY();
            g.setColour (juce::Colour (0xff2a3242).withAlpha (0.75f));
            // Drawn after the image so that it shades whatever lies there, and before the grid so
            // that the grid lines stay visible over it.
            g.fillRect (plot.getX(), top, plot.getWidth(), std::max (row - top, 0));
            g.setColour (juce::Colour (0xffffb428).withAlpha (0.8f));
            g.drawHorizontalLine (row, static_cast<float> (x), static_cast<float> (x + w));
            g.setColour (textColour);
            g.drawText ("Above Nyquist (" + evidence_ui::formatHz (nyquist) + " Hz) unavailable", plot.getX() + 6,
                        top + 2, std::max (plot.getWidth() - 12, 0), std::max (row - top, 4) - 4,
                        juce::Justification::topLeft, true);
        }
    }

    for (const double f : evidence_ui::frequencyTicks (r.specLoHz, r.specHiHz, r.specLinearHz))
    {
        const int row = roundPixel (y + h * (1.0 - p (f)));
        g.setColour (gridColour);
        g.drawHorizontalLine (row, static_cast<float> (x), static_cast<float> (x + w));
        g.setColour (textColour);
        g.drawText (evidence_ui::formatHz (f), plot.getX() - 48, row - 8, 44, 16, juce::Justification::centredRight,
                    false);
    }

    paintTimeGrid (g, plot, r.specStart, r.specLength, rate);

    const auto t = titleBlock (getWidth(), plot);
    const juce::String subtitle = juce::String (t.wide ? "Adaptive Blackman-Harris  |  " : "Blackman-Harris  |  ") +
                                  (r.specLinearHz ? "Linear Hz" : "Shifted-Log Hz") + "  |  Ceiling " +
                                  juce::String (summary.levelTopDb) + " dBFS";
    drawTitle (g, t, "Spectrogram", subtitle, t.widthAvailable - 12);

    const int ih = plot.getHeight();
    const int barLeft = plot.getRight() + 10;
    for (int i = 0; i < ih; ++i)
    {
        // Row 0 is the top of the scale and the last row the bottom, spread over six colour
        // intervals. For 101 rows, row 50 gives v = 3, exactly stop 3.
        const double v = juce::jlimit (0.0, 1.0, 1.0 - static_cast<double> (i) / (std::max (ih, 2) - 1)) * 6.0;
        // At the top row v is 6, so the index is held at 5 and the fraction becomes 1. That yields
        // stop 6 without reading beyond it.
        const int s = std::min (static_cast<int> (v), 5);
        const double frac = v - s;
        const auto* lo = mobile_analysis::spectralStops[s];
        const auto* hi = mobile_analysis::spectralStops[s + 1];
        const auto mix = [&] (int c)
        { return static_cast<juce::uint8> (std::lround (lo[c] * (1.0 - frac) + hi[c] * frac)); };
        g.setColour (juce::Colour (mix (0), mix (1), mix (2)));
        g.drawHorizontalLine (plot.getY() + i, static_cast<float> (barLeft), static_cast<float> (barLeft + 12));
    }

    g.setColour (textColour);
    g.setFont (11.0f);
    g.drawText (wholeNumber (summary.levelTopDb), plot.getRight() + 25, plot.getY() - 4, 26, 14,
                juce::Justification::centredLeft, false);
    g.drawText ("-120", plot.getRight() + 25, plot.getBottom() - 10, 26, 14, juce::Justification::centredLeft, false);
}

void AnalysisPlotView::DynamicCanvas::paintFrequency (juce::Graphics& g, juce::Rectangle<int> plot) const
{
    const auto& r = owner->range;
    const auto& summary = owner->document->summary;
    const double x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const auto p = [&] (double f)
    { return evidence_ui::frequencyFraction (f, r.freqLoHz, r.freqHiHz, r.freqLinearHz); };
    const auto& tile = owner->frequencyTile;
    // An invalid tile affects the subtitle and the curve only; the axes are still drawn from the
    // range.
    const bool valid = tile != nullptr && tile->valid;

    const auto t = titleBlock (getWidth(), plot);
    juce::String subtitle;
    if (valid)
        subtitle << juce::String (tile->fftSize) << (t.wide ? "-sample Blackman-Harris  |  " : "-pt BH  |  ")
                 << juce::String (tile->binSpacingHz, 2) << " Hz bin" << (t.wide ? " spacing" : "");
    else
        subtitle << "Blackman-Harris peak hold";
    subtitle << "  |  " << (r.freqLinearHz ? "Linear Hz" : "Shifted-Log Hz");
    drawTitle (
        g, t, "Frequencies / " + evidence_ui::formatHz (r.freqLoHz) + dash + evidence_ui::formatHz (r.freqHiHz) + " Hz",
        subtitle, t.widthAvailable - 12);

    const double nyquist = summary.sampleRate * 0.5;
    g.setFont (11.0f);
    if (r.freqHiHz > nyquist && nyquist > r.freqLoHz)
    {
        // Frequency runs along x here, so the unavailable region is a strip at the right rather
        // than a band at the top.
        const int c = roundPixel (x + w * p (nyquist));
        const int right = plot.getRight();
        g.setColour (juce::Colour (0xff2a3242).withAlpha (0.75f));
        g.fillRect (c, plot.getY(), std::max (right - c, 0), plot.getHeight());
        g.setColour (textColour);
        g.drawText ("Above Nyquist", c + 6, plot.getY() + 4, std::max (right - c, 12) - 12,
                    std::max (plot.getHeight() - 8, 0), juce::Justification::topLeft, true);
    }

    double lastLabel = -1000.0;
    for (const double f : evidence_ui::frequencyTicks (r.freqLoHz, r.freqHiHz, r.freqLinearHz))
    {
        const double xf = x + w * p (f);
        g.setColour (gridColour);
        g.drawVerticalLine (roundPixel (xf), static_cast<float> (y), static_cast<float> (y + h));
        // Grid lines are drawn for all ticks, labels only when 52 pixels have passed since the
        // last one, which keeps crowded ticks readable.
        if (xf - lastLabel >= 52.0)
        {
            g.setColour (textColour);
            g.drawText (evidence_ui::formatHz (f), static_cast<int> (xf) - 28, plot.getBottom() + 4, 56, 16,
                        juce::Justification::centred, false);
            lastLabel = xf;
        }
    }

    // The floor of 1 dB avoids dividing by zero for an empty level range. From -120 to 0 dB over
    // 240 pixels, a level of -60 lies 120 pixels above the bottom.
    const double dbSpan = std::max (r.freqHiDb - r.freqLoDb, 1.0);
    for (const double v : evidence_ui::niceTicks (r.freqLoDb, r.freqHiDb, 5))
    {
        const double yf = (y + h) - (v - r.freqLoDb) / dbSpan * h;
        g.setColour (gridColour);
        g.drawHorizontalLine (roundPixel (yf), static_cast<float> (x), static_cast<float> (x + w));
        g.setColour (textColour);
        g.drawText (wholeNumber (v), plot.getX() - 46, static_cast<int> (yf) - 7, 42, 14,
                    juce::Justification::centredRight, false);
    }

    if (!valid || tile->frequenciesHz.empty() || tile->levelsDb.empty())
        return;
    // A quarter of a bin of tolerance keeps a last bin that lies marginally above Nyquist through
    // rounding, while the next full bin is left out.
    const double limit = nyquist + 0.25 * tile->binSpacingHz;
    const auto bins = std::min (tile->frequenciesHz.size(), tile->levelsDb.size());
    // Ensures that the loop below adds at least one point, so the fill has a starting point before
    // it is closed.
    if (tile->frequenciesHz[0] > limit)
        return;

    juce::Path line, fill;
    float lastX = 0.0f;
    // Stops at the first bin beyond the limit, which relies on the frequencies being in ascending
    // order.
    for (size_t i = 0; i < bins && tile->frequenciesHz[i] <= limit; ++i)
    {
        const double f = tile->frequenciesHz[i];
        // A bin accepted through the tolerance is drawn at Nyquist itself, so the curve does not
        // run into the shaded strip.
        const auto px = static_cast<float> (x + w * p (std::min (f, nyquist)));
        // Levels outside the visible dB range are held at the plot's top or bottom edge instead of
        // leaving it.
        const auto py = static_cast<float> (
            (y + h) - h * juce::jlimit (0.0, 1.0, (static_cast<double> (tile->levelsDb[i]) - r.freqLoDb) / dbSpan));
        if (i == 0)
        {
            line.startNewSubPath (px, py);
            // The fill starts on the baseline below the first point and later drops from lastX
            // back to it, which closes the area under the curve. The line path stays open, so its
            // stroke has no vertical sides.
            fill.startNewSubPath (px, static_cast<float> (y + h));
            fill.lineTo (px, py);
        }
        else
        {
            line.lineTo (px, py);
            fill.lineTo (px, py);
        }
        lastX = px;
    }
    fill.lineTo (lastX, static_cast<float> (y + h));
    fill.closeSubPath();

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (plot);
    g.setColour (juce::Colour (0xff00dcf5).withAlpha (0.18f));
    g.fillPath (fill);
    g.setColour (juce::Colour (0xff00dcf5));
    g.strokePath (line, juce::PathStrokeType (1.6f));
}

void AnalysisPlotView::DynamicCanvas::paintStereo (juce::Graphics& g, juce::Rectangle<int> plot) const
{
    const auto& r = owner->range;
    const auto& summary = owner->document->summary;
    const double x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const double dx = std::max (r.x1 - r.x0, 1.0e-12), dy = std::max (r.y1 - r.y0, 1.0e-12);
    // Side runs to the right and mid upwards, so mapY measures from y1 down. With x0 = -1, x1 = 1
    // and 200 pixels, a side value of 0 lies 100 pixels in. The tiny floor on dx and dy prevents
    // division by zero.
    const auto mapX = [&] (double s) { return x + (s - r.x0) / dx * w; };
    const auto mapY = [&] (double m) { return y + (r.y1 - m) / dy * h; };

    const auto t = titleBlock (getWidth(), plot);
    const juce::String subtitle =
        "X = Side  Y = Mid  |  " +
        (summary.correlationValid ? "r = " + juce::String (summary.correlation, 4) : juce::String ("r = n/a")) +
        (r.stereoTimeSlice ? "  |  Time slice" : "  |  Full capture");
    drawTitle (g, t, "Stereo M/S density", subtitle, t.widthAvailable - 12);

    // Mono audio leaves here with the title and a message but no axes or density image.
    if (!summary.stereo)
    {
        g.setColour (textColour);
        g.setFont (11.0f);
        g.drawText ("Mono audio - stereo M/S density unavailable", plot, juce::Justification::centred, true);
        return;
    }

    const auto& tile = owner->stereoTile;
    if (owner->stereoImage.isValid() && tile != nullptr && tile->valid)
    {
        // The tile's own bounds go through the view's mapping, which stretches the image to match
        // the current zoom. The top edge comes from yMax because y is flipped.
        const double left = mapX (tile->xMin), right = mapX (tile->xMax);
        const double top = mapY (tile->yMax), bottom = mapY (tile->yMin);
        if (left < right && top < bottom)
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (plot);
            g.drawImage (owner->stereoImage,
                         juce::Rectangle<float> (static_cast<float> (left), static_cast<float> (top),
                                                 static_cast<float> (right - left), static_cast<float> (bottom - top)),
                         juce::RectanglePlacement::stretchToFit);
        }
    }

    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (plot);
        g.setColour (juce::Colour (0x44ffffff));
        const auto sx = static_cast<float> (mapX (0.0)), my = static_cast<float> (mapY (0.0));
        g.drawLine (sx, static_cast<float> (y), sx, static_cast<float> (y + h), 1.0f);
        g.drawLine (static_cast<float> (x), my, static_cast<float> (x + w), my, 1.0f);
        // Twice the largest absolute bound puts the ends of the diagonals beyond the visible
        // range, and the clip trims them. With all bounds within 0.5, l is 1.
        const double l = 2.0 * std::max ({std::abs (r.x0), std::abs (r.x1), std::abs (r.y0), std::abs (r.y1)});
        g.setColour (gridColour);
        // Where side equals mid, the right channel is zero, since M = (L+R)/2 and S = (L-R)/2. The
        // other diagonal, side equal to minus mid, is where the left channel is zero.
        g.drawLine (static_cast<float> (mapX (-l)), static_cast<float> (mapY (-l)), static_cast<float> (mapX (l)),
                    static_cast<float> (mapY (l)), 1.0f);
        g.drawLine (static_cast<float> (mapX (-l)), static_cast<float> (mapY (l)), static_cast<float> (mapX (l)),
                    static_cast<float> (mapY (-l)), 1.0f);
    }

    g.setFont (10.5f);
    g.setColour (textColour);
    // Asks for fewer ticks on a narrow plot, as the three-decimal labels need a 52 pixel box each.
    const int n = w >= 160.0 ? 4 : 2;
    double lastLabel = -1000.0;
    for (const double s : evidence_ui::niceTicks (r.x0, r.x1, n))
    {
        const double xf = mapX (s);
        if (xf - lastLabel >= 46.0)
        {
            g.drawText (juce::String (s, 3), static_cast<int> (xf) - 26, plot.getBottom() + 4, 52, 14,
                        juce::Justification::centred, false);
            lastLabel = xf;
        }
    }
    for (const double m : evidence_ui::niceTicks (r.y0, r.y1, n))
    {
        const double yf = mapY (m);
        g.drawText (juce::String (m, 3), plot.getX() - 62, static_cast<int> (yf) - 7, 56, 14,
                    juce::Justification::centredRight, false);
    }
}

void AnalysisPlotView::DynamicCanvas::paintMidSide (juce::Graphics& g, juce::Rectangle<int> plot) const
{
    const auto& r = owner->range;
    const auto& summary = owner->document->summary;
    const double x = plot.getX(), y = plot.getY(), w = plot.getWidth(), h = plot.getHeight();
    const double lo = r.msDb ? r.msDbLow : 0.0;
    // The floor keeps the linear scale from collapsing when the top is zero, as it would be for
    // silence.
    const double hi = r.msDb ? r.msDbHigh : (r.msLinearTop > 0.0001 ? r.msLinearTop : 0.0001);
    const double levelSpan = std::max (hi - lo, 1.0e-12);
    const auto mapLevel = [&] (double v) { return (y + h) - juce::jlimit (0.0, 1.0, (v - lo) / levelSpan) * h; };

    const auto t = titleBlock (getWidth(), plot);
    drawTitle (g, t, "Mid / side level history",
               juce::String ("M=(L+R)/2  |  S=(L-R)/2  |  ") +
                   (r.msDb ? "dBFS (RMS & peak)" : "Linear FS (RMS + peak)"),
               std::max (120, t.widthAvailable - 108));

    g.setFont (11.0f);
    g.setColour (juce::Colour (0xff00dcf5));
    g.drawText ("MID", plot.getRight() - 88, 6, 36, 16, juce::Justification::centredRight, false);
    g.setColour (juce::Colour (0xffff8c14));
    g.drawText ("SIDE", plot.getRight() - 44, 6, 42, 16, juce::Justification::centredRight, false);

    paintTimeGrid (g, plot, r.msStart, r.msLength, summary.sampleRate);

    // Needed again here because paintTimeGrid leaves the font at 11.
    g.setFont (10.5f);
    for (const double v : evidence_ui::niceTicks (lo, hi, 5))
    {
        const double yf = (y + h) - (v - lo) / levelSpan * h;
        g.setColour (gridColour);
        g.drawHorizontalLine (roundPixel (yf), static_cast<float> (x), static_cast<float> (x + w));
        g.setColour (textColour);
        g.drawText (r.msDb ? wholeNumber (v) : juce::String (v, 3), plot.getX() - 50, static_cast<int> (yf) - 7, 46, 14,
                    juce::Justification::centredRight, false);
    }

    const auto& tile = owner->midSideTile;
    if (tile == nullptr || !tile->valid || tile->positions.empty())
        return;
    // The shortest of the six arrays sets the count, so no index runs past the end of one of them.
    const auto bins = std::min ({tile->positions.size(), tile->midLevel.size(), tile->sideLevel.size(),
                                 tile->midPeak.size(), tile->sidePeak.size(), tile->hasData.size()});
    // The floor of 1.0e-6 avoids the logarithm of zero and maps silence to -120 dB. A level of 0.5
    // gives about -6.02 dB; in linear mode the value passes through unchanged.
    const auto level = [&] (float v)
    { return r.msDb ? 20.0 * std::log10 (std::max (static_cast<double> (v), 1.0e-6)) : static_cast<double> (v); };

    juce::Path midRms, sideRms, midPeak, sidePeak;
    bool any = false;
    for (size_t i = 0; i < bins; ++i)
    {
        // Bins without data add no point and do not start a new path, so the next point is joined
        // to the last one by a straight line.
        if (tile->hasData[i] == 0)
            continue;
        const auto px = static_cast<float> (x + (tile->positions[i] - r.msStart) / std::max (r.msLength, 1.0) * w);
        const auto add = [&] (juce::Path& path, float v)
        {
            const auto py = static_cast<float> (mapLevel (level (v)));
            // One flag serves all four paths. It may change only after the fourth add, or the
            // later paths would begin with lineTo instead of their own start point.
            if (any)
                path.lineTo (px, py);
            else
                path.startNewSubPath (px, py);
        };
        add (midRms, tile->midLevel[i]);
        add (sideRms, tile->sideLevel[i]);
        add (midPeak, tile->midPeak[i]);
        add (sidePeak, tile->sidePeak[i]);
        any = true;
    }
    if (!any)
        return;

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (plot);
    // The faint peak lines go first so that the stronger RMS lines stay on top where they cross.
    // Each pair shares the legend's colour for its channel.
    g.setColour (juce::Colour (0xff00dcf5).withAlpha (0.28f));
    g.strokePath (midPeak, juce::PathStrokeType (1.0f));
    g.setColour (juce::Colour (0xffff8c14).withAlpha (0.28f));
    g.strokePath (sidePeak, juce::PathStrokeType (1.0f));
    g.setColour (juce::Colour (0xff00dcf5));
    g.strokePath (midRms, juce::PathStrokeType (1.8f));
    g.setColour (juce::Colour (0xffff8c14));
    g.strokePath (sideRms, juce::PathStrokeType (1.6f));
}
} // namespace lab
