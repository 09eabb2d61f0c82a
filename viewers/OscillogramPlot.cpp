// Oscillogram: the plot's drawing, gestures, marker navigation and the caption read-out.
#include "viewers/EvidenceUi.h"
#include "viewers/Oscillogram.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

namespace lab
{
namespace
{
const juce::Colour textColour (0xffc2c3cb);
const juce::Colour amber (0xffffb428);

juce::String fixed (double value, int decimals)
{
    return juce::String (value, decimals, false);
}

// These types can arrive as dense streams, so the plot gives them short ticks and drops their
// guide lines when many are in view.
bool isContinuous (const juce::String& type)
{
    return type == "pitch_bend" || type == "pressure" || type == "poly_pressure" || type == "slide";
}

juce::Colour markerColour (const juce::String& type)
{
    // Amber stays for every type not named below.
    juce::Colour c = amber;
    if (type == "note_on")
        c = juce::Colour (0xff48c878);
    else if (type == "note_off")
        c = juce::Colour (0xffb43cdc);
    else if (type == "mpe_zone")
        c = juce::Colour (0xff00dcf5);
    else if (type == "pitch_bend")
        c = juce::Colour (0xffe65078);
    else if (type == "pressure" || type == "poly_pressure")
        c = juce::Colour (0xff6ea8ff);
    else if (type == "slide")
        c = juce::Colour (0xffff8c14);
    return c.withAlpha (isContinuous (type) ? 0.85f : 0.7f);
}

// The number that the text starts with ("1.2.3" reads as 1.2), whatever the locale; false when the text
// starts with no number ("-", ".", "e5") or it is not finite.
bool leadingNumber (const juce::String& text, double& value)
{
    const auto utf8 = text.toStdString();
    const char* first = utf8.data();
    const char* const last = first + utf8.size();
    // from_chars takes no plus sign
    if (last - first >= 2 && first[0] == '+' && first[1] != '+' && first[1] != '-')
        ++first;
    double parsed = 0.0;
    // Parsing stops at the first character that does not fit, and the end position is not checked,
    // which lets trailing text through. A number too large for a double, such as 1e999, returns an
    // error code and is refused.
    const auto result = std::from_chars (first, last, parsed, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite (parsed))
        return false;
    // The caller's value is written only on success.
    value = parsed;
    return true;
}

void dashedLine (juce::Graphics& g, float x, float y0, float y1, float on, float off, float width)
{
    const float dashes[] = {on, off};
    g.drawDashedLine (juce::Line<float> (x, y0, x, y1), dashes, 2, width);
}
} // namespace

std::int64_t Oscillogram::zoomCentre() const
{
    // A visible cursor is the point to zoom around; when it lies outside the view, the middle of
    // the view is used.
    if (cursorSample >= viewStart && cursorSample < viewStart + viewLength)
        return cursorSample;
    return viewStart + viewLength / 2;
}

void Oscillogram::zoomBy (double factor)
{
    // The zoom centre ends up in the middle of the new view. With 1000 frames shown, the cursor at
    // 600 and a factor of 0.5, the new view has 500 frames from 350. Near the ends of the file,
    // and below 8 frames, setView adjusts this.
    const auto newLength = static_cast<std::int64_t> (static_cast<double> (viewLength) * factor);
    setView (zoomCentre() - newLength / 2, newLength);
}

void Oscillogram::placeCursorAt (float x)
{
    if (viewLength < 1)
        return;
    // The 46 pixels on the left hold the amplitude labels and 6 are left free on the right, 52
    // together. paintPlot and pickMidi use the same margins, so they must change together.
    const double plotWidth = juce::jmax (plot.getWidth() - 52, 1);
    const double t = juce::jlimit (0.0, 1.0, (x - 46.0) / plotWidth);
    // The left edge is the first frame and the right edge the last, hence viewLength - 1. In a
    // plot 452 wide showing 1001 frames from 0, x = 246 is halfway and gives frame 500.
    cursorSample = viewStart + std::llround (static_cast<double> (viewLength - 1) * t);
    updateCaption();
    plot.repaint();
}

void Oscillogram::stepMarker (bool forward)
{
    if (window.timeline == nullptr || window.timeline->markers.empty())
        return;
    const int n = static_cast<int> (window.timeline->markers.size());
    int index = selectedMarker;
    // Steps stop at the ends and do not wrap. Forward from -1, no selection, gives the first
    // marker; backward from an index past the end gives the last.
    if (forward)
        index = index < -1 ? 0 : juce::jmin (n - 1, index + 1);
    else
        index = index < 1 ? 0 : juce::jmin (n, index) - 1;
    selectedMarker = index;
    const auto sample = window.timeline->markers[static_cast<size_t> (index)].sample;
    // The cursor moves onto the marker, so the caption's delta becomes 0 and a following zoom
    // centres there. The marker buttons are updated when the read begun by setView is applied.
    cursorSample = sample;
    // The marker is placed a quarter of the way in, leaving more room for the sound after it:
    // marker 10000 in a view of 4000 frames starts the view at 9000.
    setView (sample - viewLength / 4, viewLength);
}

void Oscillogram::goToTime()
{
    const auto text = timeEditor.getText().trim();
    if (text.isEmpty() || !text.containsOnly ("0123456789.eE+-"))
        return;
    double value = 0.0;
    if (!leadingNumber (text, value))
        return;
    // The time is held between 0 and the recording's duration. The lower bound on the rate avoids
    // a division by zero when no recording is loaded.
    const double t = juce::jlimit (0.0, static_cast<double> (totalFrames) / juce::jmax (sampleRate, 1.0), value);
    // The cursor itself is not moved here: for 2 s at 48000 Hz with 9600 frames shown, the view
    // starts at 91200, and applyResult brings the cursor to the middle if it falls outside.
    setView (static_cast<std::int64_t> (t * sampleRate) - viewLength / 2, viewLength);
}

bool Oscillogram::pickMidi (juce::Point<float> p)
{
    // Only presses in the strip under the title, from 16 to 44 pixels down, can select a marker. A
    // false result tells mouseDown to place the cursor instead.
    if (!markersToggle.getToggleState() || p.y < 16.0f || p.y > 44.0f || window.timeline == nullptr || viewLength <= 0)
        return false;
    const auto& markers = window.timeline->markers;
    // The width is at least 1, so the division below cannot be by zero.
    const int w = juce::jmax (plot.getWidth(), 53) - 52;
    // Turns the pixel back into a frame. It is not clamped, so a press just outside the plot's
    // edge can still reach a marker close to that edge.
    const auto g = viewStart + static_cast<std::int64_t> (std::llroundf (static_cast<float> (viewLength - 1) *
                                                                         ((p.x - 46.0f) / static_cast<float> (w))));
    // The binary search relies on markers being in ascending sample order, as do the searches in
    // paintPlot. It finds the first marker at or after the pressed frame.
    auto it = std::lower_bound (markers.begin(), markers.end(), g,
                                [] (const midi::Marker& m, std::int64_t s) { return m.sample < s; });
    if (it != markers.begin())
    {
        auto previous = std::prev (it);
        // The marker before is taken only when it is strictly nearer, so a tie goes to the later
        // one: between markers at 100 and 200, frame 140 picks 100 and frame 150 picks 200.
        if (it == markers.end() || g - previous->sample < it->sample - g)
            it = previous;
    }
    if (it == markers.end() || it->sample < viewStart || it->sample >= viewStart + viewLength)
        return false;
    // The reach is measured on screen, so it does not depend on the zoom. With 400 pixels for 1001
    // frames, a marker 20 frames away is 8 pixels off and is taken; one 30 frames away is 12
    // pixels off and is not.
    const double pixels = static_cast<double> (w) * static_cast<double> (std::llabs (it->sample - g)) /
                          static_cast<double> (juce::jmax<std::int64_t> (viewLength - 1, 1));
    if (pixels > 10.0)
        return false;
    const int n = static_cast<int> (markers.size());
    // The cursor stays where it is, so the caption then shows its distance from the marker just
    // picked.
    selectedMarker = static_cast<int> (it - markers.begin());
    previousMidiButton.setEnabled (selectedMarker > 0);
    nextMidiButton.setEnabled (selectedMarker + 1 < n);
    updateCaption();
    plot.repaint();
    return true;
}

void Oscillogram::updateCaption()
{
    if (window.error.isNotEmpty())
    {
        caption.setText (window.error, juce::dontSendNotification);
        return;
    }
    // Without a rate nothing has been loaded, and the text that setFile put in the caption stays.
    if (sampleRate <= 0.0)
        return;
    juce::String text;
    text << fixed (static_cast<double> (viewStart) / sampleRate, 6) << "-"
         << fixed (static_cast<double> (viewStart + viewLength - 1) / sampleRate, 6) << " s | "
         << juce::String (viewLength) << " frames | " << (window.exact ? "exact samples" : "min/max envelope") << "\n";
    text << "#" << juce::String (cursorSample) << " | " << fixed (static_cast<double> (cursorSample) / sampleRate, 9)
         << " s";
    // The index counts from the start of the loaded window, not of the view: the view may already
    // have moved while its samples are still being read.
    const auto i = cursorSample - window.start;
    if (window.exact && !window.minimum.empty() && i >= 0 && i < window.count)
    {
        for (size_t c = 0; c < window.minimum.size(); ++c)
        {
            text << (c == 0 ? " | L " : " | R ");
            // In exact mode each bin holds one sample, so its minimum is the sample value.
            const auto& values = window.minimum[c];
            const auto& bad = window.nonFinite[c];
            const auto at = static_cast<size_t> (i);
            if (bad[at] != 0 || !std::isfinite (values[at]))
            {
                text << "nonfinite";
                continue;
            }
            text << fixed (values[at], 7);
            // The delta is the step from the sample before. The window's first sample has no
            // predecessor to compare with, and a nonfinite one gives no meaningful difference.
            if (i >= 1 && bad[at - 1] == 0 && std::isfinite (values[at - 1]))
                text << " delta " << fixed (static_cast<double> (values[at]) - values[at - 1], 7);
        }
    }
    if (window.suspects != nullptr && window.suspects->available)
        text << "\nAmber: " << juce::String (window.suspects->total)
             << " transition suspect(s), first 32 marked; not confirmed phase errors.";
    if (window.timeline == nullptr || !window.timeline->valid)
        text << "\nMIDI input timing unavailable for this recording.";
    else
    {
        const auto& markers = window.timeline->markers;
        if (selectedMarker >= 0 && selectedMarker < static_cast<int> (markers.size()))
        {
            const auto& m = markers[static_cast<size_t> (selectedMarker)];
            // Positive means that the cursor lies after the marker. Cursor 48480 and marker 48000
            // at 48000 Hz read as +480 samples / 10.000 ms.
            const auto d = cursorSample - m.sample;
            text << "\nMIDI host input " << midi::label (m) << " #" << juce::String (m.sample) << " | cursor delta "
                 << (d >= 0 ? "+" : "") << juce::String (d) << " samples / "
                 << fixed (static_cast<double> (d) * 1000.0 / sampleRate, 3) << " ms";
        }
        else
            text << "\nNo dispatched MIDI note/control edges.";
        text << "\nOffset excludes device output; note-off may precede silence.";
    }
    caption.setText (text, juce::dontSendNotification);
}

void Oscillogram::paintPlot (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.fillAll (juce::Colour (0xff0a0a0f));
    const int channels = static_cast<int> (window.minimum.size());
    if (channels == 0 || viewLength <= 0 || sampleRate <= 0.0)
    {
        g.setColour (textColour);
        g.setFont (12.0f);
        g.drawFittedText ("Recorded waveform", area.toNearestInt(), juce::Justification::centred, 2);
        return;
    }
    const bool hasTimeline = markersToggle.getToggleState() && window.timeline != nullptr && window.timeline->valid;
    // The larger inset makes room for the marker strip between the title and the lanes.
    const float inset = hasTimeline ? 46.0f : 16.0f;
    const float left = area.getX() + 46.0f, top = area.getY() + inset;
    const float width = juce::jmax (area.getWidth() - 52.0f, 0.0f);
    const float height = juce::jmax (area.getHeight() - inset - 24.0f, 0.0f);
    const float bottom = top + height;
    const float laneHeight = height / static_cast<float> (channels);
    const double scales[] = {1.0, 0.5, 0.1, 0.01, 0.001};
    const int scaleId = amplitudeBox.getSelectedId();
    // Ids 2 to 6 select a fixed range. Otherwise the peak is fitted with 8 % headroom, so 0.5
    // gives a range of 0.54; the small lower limit keeps silence from causing a division by zero.
    const double scale = scaleId >= 2 && scaleId <= 6 ? scales[scaleId - 2] : juce::jmax (window.peak * 1.08, 0.000001);

    g.setFont (10.0f);
    const double spanSeconds = static_cast<double> (viewLength) / sampleRate;
    for (int i = 0; i <= 4; ++i)
    {
        const float x = left + width * static_cast<float> (i) / 4.0f;
        g.setColour (juce::Colour (0xff1b1f2e));
        g.drawVerticalLine (juce::roundToInt (x), top, bottom);
        // The five labels run from the first frame to the last frame in view, as the sample
        // positions do, so a label gives the time of the sample drawn on its line.
        const double t =
            (static_cast<double> (viewStart) + static_cast<double> (viewLength - 1) * i / 4.0) / sampleRate;
        // The 58-pixel label is centred on its line but pushed inward at the edges so that it is
        // not cut off.
        const float boxX = juce::jlimit (0.0f, juce::jmax (area.getWidth(), 58.0f) - 58.0f, x - 29.0f);
        g.setColour (textColour);
        // Below 10 ms three decimals would make neighbouring labels look alike, so six are shown.
        g.drawText (fixed (t, spanSeconds < 0.01 ? 6 : 3), juce::Rectangle<float> (boxX, bottom + 4.0f, 58.0f, 16.0f),
                    juce::Justification::centred);
    }

    // After a pan or zoom the loaded bins still belong to the old range until the new read is
    // applied. Until then only the lanes' axes and labels are drawn, since the old samples would
    // appear at wrong times.
    const bool matches = window.start == viewStart && window.count == viewLength;
    const std::int64_t bins = window.minimum.empty() ? 0 : static_cast<std::int64_t> (window.minimum[0].size());
    // Stems need at least 6 pixels between samples: 101 samples across 600 pixels just qualify,
    // and 102 are joined by a line instead.
    const bool stems =
        window.exact && width / static_cast<float> (juce::jmax<std::int64_t> (window.count - 1, 1)) >= 6.0f;
    const char* title = window.exact ? (stems ? "Sample stems" : "Connected samples") : "Peak envelope";
    for (int c = 0; c < channels; ++c)
    {
        const float zero = top + (static_cast<float> (c) + 0.5f) * laneHeight;
        // The range takes 39 % of the lane on each side of zero, so a lane 100 pixels high draws
        // from 39 above to 39 below and leaves a gap to its neighbour.
        const float full = 0.39f * laneHeight;
        // The limit keeps coordinates within what can be drawn when a large sample meets a small
        // scale. The clip region below hides whatever passes the lane's range.
        const auto yOf = [&] (double v)
        { return static_cast<float> (juce::jlimit (-1.0e6, 1.0e6, zero - v / scale * full)); };
        g.setColour (juce::Colour (0xff484e66));
        g.drawHorizontalLine (juce::roundToInt (zero), left, left + width);
        g.setColour (textColour);
        const auto number = juce::String::formatted ("%.3g", scale);
        g.drawText ((c == 0 ? "L +" : "R +") + number,
                    juce::Rectangle<float> (area.getX(), zero - full - 6.0f, 44.0f, 12.0f),
                    juce::Justification::centredRight);
        g.drawText ("0", juce::Rectangle<float> (area.getX(), zero - 6.0f, 44.0f, 12.0f),
                    juce::Justification::centredRight);
        g.drawText ("-" + number, juce::Rectangle<float> (area.getX(), zero + full - 6.0f, 44.0f, 12.0f),
                    juce::Justification::centredRight);
        if (!matches || bins == 0)
            continue;
        // The saved state ends with each pass of the loop; without it the first lane's clip would
        // also hide the second lane.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (
            juce::Rectangle<float> (left, zero - full, width, 2.0f * full).getSmallestIntegerContainer());
        const auto& lo = window.minimum[static_cast<size_t> (c)];
        const auto& hi = window.maximum[static_cast<size_t> (c)];
        const auto& bad = window.nonFinite[static_cast<size_t> (c)];
        const auto colour = juce::Colour (c == 0 ? 0xff00dcf5 : 0xffe65078);
        bool beyond = false;
        juce::Path line;
        bool penDown = false;
        for (std::int64_t j = 0; j < bins; ++j)
        {
            const auto b = static_cast<size_t> (j);
            const float x =
                left + width * static_cast<float> (j) / static_cast<float> (juce::jmax<std::int64_t> (bins - 1, 1));
            // The red line marks a bin with nonfinite samples. An exact bin then has no value left
            // to draw, so the waveform breaks there, while an envelope bin goes on to show its
            // finite samples.
            if (bad[b] != 0)
            {
                g.setColour (juce::Colours::orangered);
                g.drawVerticalLine (juce::roundToInt (x), zero - full, zero + full);
                if (window.exact)
                {
                    penDown = false;
                    continue;
                }
            }
            // Bins that received no finite sample still hold their infinite seeds and have no
            // height to draw.
            if (!std::isfinite (lo[b]) || !std::isfinite (hi[b]))
            {
                penDown = false;
                continue;
            }
            beyond = beyond || std::abs (lo[b]) > scale || std::abs (hi[b]) > scale;
            g.setColour (colour);
            if (window.exact)
            {
                const float y = yOf (lo[b]);
                if (stems)
                    g.drawLine (x, zero, x, y, 1.2f);
                else if (penDown)
                    line.lineTo (x, y);
                else
                    line.startNewSubPath (x, y);
                penDown = true;
                // Dots appear only when each sample has about 3 pixels or more; closer together
                // they would merge.
                if (static_cast<float> (bins) <= width / 3.0f)
                    g.fillEllipse (x - 1.8f, y - 1.8f, 3.6f, 3.6f);
            }
            else
                g.drawLine (x, yOf (hi[b]), x, yOf (lo[b]), 1.0f);
        }
        if (!line.isEmpty())
        {
            g.setColour (colour);
            g.strokePath (line, juce::PathStrokeType (1.2f));
        }
        if (window.suspects != nullptr)
            for (const auto& s : window.suspects->events)
                if (s.channel == c && s.sample >= viewStart && s.sample < viewStart + viewLength)
                {
                    // The view can be used for this position because the loaded window was found
                    // to match it above.
                    const float x = left + width * static_cast<float> (s.sample - viewStart) /
                                               static_cast<float> (juce::jmax<std::int64_t> (viewLength - 1, 1));
                    g.setColour (amber);
                    dashedLine (g, x, zero - full, zero + full, 4.0f, 3.0f, 1.4f);
                }
        if (beyond)
        {
            g.setColour (amber);
            g.drawText ("Beyond displayed range", juce::Rectangle<float> (left, zero - full, width - 6.0f, 15.0f),
                        juce::Justification::centredRight);
        }
    }

    const auto xOfSample = [&] (double s)
    {
        // A view of one frame has no span to divide by, so its only sample sits at the left edge.
        if (viewLength <= 1)
            return left;
        return left +
               width * static_cast<float> (juce::jlimit (
                           0.0, 1.0, (s - static_cast<double> (viewStart)) / static_cast<double> (viewLength - 1)));
    };
    juce::String titleTail = " | amplitude / time (s)";
    if (hasTimeline)
    {
        const auto& markers = window.timeline->markers;
        bool anyContinuous = false;
        for (const auto& m : markers)
            anyContinuous = anyContinuous || m.type == "mpe_zone" || isContinuous (m.type);
        titleTail = anyContinuous ? " | MIDI: ON/OFF/MPE zone/bend/press/CC74" : " | host MIDI: green ON / purple OFF";
        auto first = std::lower_bound (markers.begin(), markers.end(), viewStart,
                                       [] (const midi::Marker& m, std::int64_t s) { return m.sample < s; });
        // The markers in view are counted before drawing, because the choice to leave out guide
        // lines applies to all of them alike.
        int continuousInView = 0;
        for (auto it = first; it != markers.end() && it->sample < viewStart + viewLength; ++it)
            continuousInView += isContinuous (it->type) ? 1 : 0;
        std::map<juce::String, int> lastColumn;
        float lastLabel = -1.0e9f;
        for (auto it = first; it != markers.end() && it->sample < viewStart + viewLength; ++it)
        {
            const float x = xOfSample (static_cast<double> (it->sample));
            const int column = juce::roundToInt (x);
            auto found = lastColumn.find (it->type);
            // Markers of one type that round to the same pixel column are drawn once, which bounds
            // the work for dense streams. The column is kept per type, so a note and a bend in the
            // same column both show. Comparing with the last column suffices because samples
            // ascend.
            if (found != lastColumn.end() && found->second == column)
                continue;
            lastColumn[it->type] = column;
            g.setColour (markerColour (it->type));
            if (it->type == "note_on")
            {
                g.drawLine (x, 18.0f, x, bottom, 1.0f);
                g.fillRect (x - 2.0f, 18.0f, 5.0f, 9.0f);
            }
            else if (isContinuous (it->type))
            {
                g.fillRect (x - 1.5f, 30.0f, 3.0f, 8.0f);
                // Up to 48 continuous markers in view get a faint line down the lanes; more would
                // cover the waveform, so only their ticks remain.
                if (continuousInView < 49)
                {
                    g.setColour (markerColour (it->type).withAlpha (0.18f));
                    dashedLine (g, x, 29.0f, bottom, 2.0f, 3.0f, 1.0f);
                }
            }
            else
            {
                dashedLine (g, x, 18.0f, bottom, 3.0f, 3.0f, 1.0f);
                g.fillRect (x - 2.0f, it->type == "mpe_zone" ? 18.0f : 29.0f, 5.0f, 9.0f);
            }
            // A label is up to 122 pixels wide, so the next one must start at least 125 further
            // on: after one at x = 100, the next can be at 225. None starts in the last 50 pixels,
            // and the very low initial value lets the first marker qualify.
            if (x - lastLabel >= 125.0f && x < left + width - 50.0f)
            {
                g.setColour (juce::Colour (0xfff0f0f0));
                g.drawText (midi::label (*it), juce::Rectangle<float> (x + 5.0f, 18.0f, 122.0f, 22.0f),
                            juce::Justification::centredLeft);
                lastLabel = x;
            }
        }
        g.setColour (textColour);
        g.drawText ("MIDI", juce::Rectangle<float> (0.0f, 18.0f, 43.0f, 22.0f), juce::Justification::centredRight);
        if (selectedMarker >= 0 && selectedMarker < static_cast<int> (markers.size()))
        {
            const auto s = markers[static_cast<size_t> (selectedMarker)].sample;
            // The selection is remembered while its marker is out of view; only the frame around
            // it is left out.
            if (s >= viewStart && s < viewStart + viewLength)
            {
                g.setColour (juce::Colour (0xfff0f0f0));
                g.drawRect (juce::Rectangle<float> (xOfSample (static_cast<double> (s)) - 4.0f, 16.0f, 9.0f, 25.0f));
            }
        }
    }
    // Drawn after the lanes and markers so that it stays visible on top of them.
    if (cursorSample >= viewStart && cursorSample < viewStart + viewLength)
    {
        g.setColour (amber);
        g.drawLine (xOfSample (static_cast<double> (cursorSample)), top, xOfSample (static_cast<double> (cursorSample)),
                    bottom, 1.0f);
    }
    if (playCursor >= 0 && playCursor >= viewStart && playCursor < viewStart + viewLength)
    {
        ui::drawPlayCursor (g, xOfSample (static_cast<double> (playCursor)), top, bottom);
    }
    g.setColour (textColour);
    g.drawText (title + titleTail, juce::Rectangle<float> (area.getX(), area.getY(), area.getWidth(), 16.0f),
                juce::Justification::centred);
}

void Oscillogram::Plot::mouseDown (const juce::MouseEvent& e)
{
    if (isShowing())
        grabKeyboardFocus();
    // Remembered before anything else happens, as mouseDrag measures the whole movement from this
    // start.
    dragStart = owner.viewStart;
    if (owner.pickMidi (e.position))
        return;
    owner.placeCursorAt (e.position.x);
}

void Oscillogram::Plot::mouseDrag (const juce::MouseEvent& e)
{
    // Movement under 4 pixels counts as an unsteady click and does not pan.
    if (e.position.getDistanceFrom (e.mouseDownPosition) < 4.0f || owner.viewLength <= 0)
        return;
    const double plotWidth = juce::jmax (getWidth() - 52, 1);
    const auto dx = static_cast<double> (e.position.x - e.mouseDownPosition.x);
    // Dragging right shows earlier audio: 100 pixels in a plot of 400 with 1000 frames in view
    // moves the start back by 250. Working from dragStart and the total distance, and not from
    // step to step, keeps rounding from adding up.
    owner.setView (dragStart - static_cast<std::int64_t> (static_cast<double> (owner.viewLength) * dx / plotWidth),
                   owner.viewLength);
}

void Oscillogram::Plot::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The cursor is placed first because zoomBy centres on it. The factor then shows an eighth of
    // the range: 8000 frames become 1000 around the pressed point.
    owner.placeCursorAt (e.position.x);
    owner.zoomBy (0.125);
}

void Oscillogram::Plot::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Moving the cursor under the pointer makes that frame the centre of the zoom.
    owner.placeCursorAt (e.position.x);
    owner.zoomBy (wheel.deltaY > 0.0f ? 0.5 : 2.0);
}

bool Oscillogram::Plot::keyPressed (const juce::KeyPress& key)
{
    // The arrow keys run the buttons' own handlers directly, so keys and buttons pan by the same
    // step. A key not handled here returns false, which lets the parent component have it.
    if (key == juce::KeyPress::leftKey)
        owner.leftButton.onClick();
    else if (key == juce::KeyPress::rightKey)
        owner.rightButton.onClick();
    else if (key.getTextCharacter() == '+' || key.getTextCharacter() == '=')
        owner.zoomBy (0.5);
    else if (key.getTextCharacter() == '-')
        owner.zoomBy (2.0);
    else if (key == juce::KeyPress::homeKey)
        owner.setView (0, owner.totalFrames);
    else
        return false;
    return true;
}
} // namespace lab
