// The graph canvases measured on pixels of component snapshots: placeholder and frames, plot geometry,
// play cursor, hover crosshair, the time grid's MIDI and transition markers, the spectrogram's colour
// bar and Nyquist band, the spectrum and mid/side curves, the mono stereo field and the static sheet.
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "tests/viewers/GraphPointerSupport.h"
#include "viewers/EvidenceUi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using lab::AnalysisPlotView;
using lab::test::onMessageThread;

// Zero-based kinds in the order of the combo box; CanvasView::show adds 1 to get the item id.
constexpr int spectrogram = 0, stereo = 1, midSide = 2, frequencies = 3;

// The scale of 1 makes one image pixel equal one component unit, so the tests can use plot
// coordinates directly as pixel positions.
juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// All three channels must be high, which accepts the near-white cursor but rejects coloured marks:
// the amber marker (193, 138, 35) fails on green and blue.
bool isBright (juce::Colour c)
{
    return c.getRed() > 150 && c.getGreen() > 150 && c.getBlue() > 150;
}

// Each channel is compared on its own, for colours that come from blending and may be off by a few
// steps. Alpha is ignored.
bool near (juce::Colour c, int r, int g, int b, int tolerance)
{
    return std::abs (c.getRed() - r) <= tolerance && std::abs (c.getGreen() - g) <= tolerance &&
           std::abs (c.getBlue() - b) <= tolerance;
}

// The right and bottom edges are exclusive, as in juce::Rectangle, so an area of width 3 at x
// covers x, x + 1 and x + 2.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// These are compared exactly in most checks, so they must match the colours the canvases paint
// with to the last bit.
const juce::Colour background (0xff0b101b), plotFill (0xff090d16), plotFrame (0xff2c3852);

// A view with a real recording whose canvas gets a fixed size; tiles are rendered synchronously.
struct CanvasView
{
    // The recording is written and scanned here, before any canvas exists; show can then be called
    // repeatedly on the same document with other kinds.
    explicit CanvasView (double rate = 48000.0, int frames = 48000, int channels = 2)
    {
        wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), rate, frames, channels);
        document = lab::test::scannedDocument (wav);
    }
    // Runs before the members are destroyed, so rendering is cancelled while the view, the
    // document and the folder still exist.
    ~CanvasView() { view.cancelRendering(); }

    // Installs the document, shows the kind on a canvas of w x h and renders its tile.
    void show (int kind, int w = 700, int h = 400, bool render = true)
    {
        view.setSize (w + 40, h + 200);
        view.setDocument (document, nullptr);
        // The selection is made silently and onPlotChanged is called by hand, so the change is
        // handled once and at a known point.
        view.graphCombo.setSelectedId (kind + 1, juce::dontSendNotification);
        view.onPlotChanged();
        // Cancels any rendering the calls above started, so that a late background tile cannot
        // replace the one rendered below or one that a test installs itself.
        view.cancelRendering();
        // Set last, so that the layout done by the view's own setSize does not override the size
        // the test asked for.
        view.canvas.setBounds (0, 0, w, h);
        if (render)
        {
            EXPECT_TRUE (view.renderDetailSynchronouslyForTest());
        }
    }
    // Follows the canvas size and the selected kind, so it has to be read again after each show.
    juce::Rectangle<int> plot() const { return view.plotArea(); }
    juce::Image image() { return snapshot (view.canvas); }

    // The order of the members matters: they are destroyed in reverse, so the view goes first and
    // the folder holding the recording last.
    lab::test::TempFolder temp;
    juce::File wav;
    std::shared_ptr<lab::AnalysisPlotDocument> document;
    AnalysisPlotView view{false};
};

TEST (GraphCanvas, PlaceholderWithoutDocument)
{
    // JUCE components belong to the message thread, so each test in this file builds, paints and
    // destroys its components inside such a call.
    onMessageThread (
        []
        {
            // A canvas without a view must still paint itself, frame and hint included.
            AnalysisPlotView::DynamicCanvas canvas (nullptr);
            canvas.setSize (400, 200);
            const auto image = snapshot (canvas);
            EXPECT_EQ (image.getPixelAt (5, 5), background);
            // The outline is translucent: 60 percent of the way from the background to the frame
            // colour, which gives a red of about 48 and stays below the text threshold of 60.
            EXPECT_EQ (image.getPixelAt (0, 100), background.interpolatedWith (juce::Colour (0xff484e66), 0.6f));
            // The hint is drawn in the middle and nowhere near the edges.
            const auto textPixels = [] (juce::Colour c) { return c.getRed() > 60; };
            EXPECT_GT (countPixels (image, {16, 80, 368, 40}, textPixels), 50);
            EXPECT_EQ (countPixels (image, {1, 1, 398, 60}, textPixels), 0);

            AnalysisPlotView::LegacyCanvas sheet;
            sheet.setSize (400, 200);
            const auto sheetImage = snapshot (sheet);
            EXPECT_EQ (sheetImage.getPixelAt (0, 0), background);
            EXPECT_GT (countPixels (sheetImage, {16, 80, 368, 40}, textPixels), 50);
        });
}

TEST (GraphCanvas, StaticSheetIsScaledAndOffset)
{
    onMessageThread (
        []
        {
            auto document = std::make_shared<lab::AnalysisPlotDocument>();
            // The red square fills only the top left quarter of the sheet, so both the scale and
            // the offset show in where it ends.
            const auto xml =
                juce::parseXML ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\">"
                                "<rect x=\"0\" y=\"0\" width=\"100\" height=\"100\" fill=\"#ff0000\"/></svg>");
            // An ASSERT here leaves only the lambda, which is enough because every later use of
            // the drawing is inside it.
            ASSERT_NE (xml, nullptr);
            document->svg = juce::Drawable::createFromSVG (*xml);
            ASSERT_NE (document->svg, nullptr);
            AnalysisPlotView::LegacyCanvas sheet;
            sheet.document = document;
            sheet.sheetScale = 0.5f;
            sheet.sheetOffsetX = 10.0f;
            sheet.sheetOffsetY = 20.0f;
            sheet.setSize (200, 200);
            const auto image = snapshot (sheet);
            EXPECT_TRUE (near (image.getPixelAt (30, 30), 255, 0, 0, 2)); // inside 10..60 x 20..70
            EXPECT_TRUE (near (image.getPixelAt (55, 65), 255, 0, 0, 2));
            // Just past the square's edges: 100 units at scale 0.5 are 50 pixels, so it ends at x
            // = 10 + 50 = 60 and y = 20 + 50 = 70.
            EXPECT_EQ (image.getPixelAt (65, 40), background);
            EXPECT_EQ (image.getPixelAt (30, 75), background);
            EXPECT_EQ (image.getPixelAt (5, 30), background);
        });
}

TEST (GraphCanvas, ShortCanvasDrawsOnlyBackgroundAndFrame)
{
    onMessageThread (
        []
        {
            CanvasView c;
            // The margins of 42 and 32 need more than the 60 pixels of height, so the plot has no
            // height. No tile is rendered for it.
            c.show (spectrogram, 300, 60, false);
            const auto image = c.image();
            // The area leaves out the outermost pixel on each side, where the frame is drawn.
            EXPECT_EQ (countPixels (image, {1, 1, 298, 58}, [] (juce::Colour p) { return p != background; }), 0);
            EXPECT_EQ (image.getPixelAt (150, 0), background.interpolatedWith (juce::Colour (0xff484e66), 0.6f));
        });
}

TEST (GraphCanvas, StereoPlotIsACentredSquare)
{
    onMessageThread (
        []
        {
            CanvasView c;
            c.show (stereo, 300, 200, false);
            // Between the margins there are 210 x 126 pixels; the square takes the smaller side
            // and is centred across the width, at 70 + 42 = 112.
            EXPECT_EQ (c.plot(), juce::Rectangle<int> (112, 42, 126, 126));
            const auto image = c.image();
            EXPECT_EQ (image.getPixelAt (112, 100), plotFrame);
            // The last column inside the square is 112 + 126 - 1 = 237, and the last row 42 + 126
            // - 1 = 167. The checks one pixel outside prove that the frame is a single pixel wide
            // and not shifted.
            EXPECT_EQ (image.getPixelAt (237, 100), plotFrame);
            EXPECT_EQ (image.getPixelAt (150, 42), plotFrame);
            EXPECT_EQ (image.getPixelAt (150, 167), plotFrame);
            EXPECT_NE (image.getPixelAt (111, 100), plotFrame);
            EXPECT_NE (image.getPixelAt (238, 100), plotFrame);
        });
}

TEST (GraphCanvas, PlayCursorOnlyOnTimeGraphsAndInsideTheRange)
{
    onMessageThread (
        []
        {
            CanvasView c;
            struct Case
            {
                int kind;
                double cursor;
                bool drawn;
            };
            // Sample 24000 is the middle of the 48000 frames, so the cursor is expected at the
            // centre of the plot. A negative position means no cursor, and the frequency graph has
            // no time axis to put one on.
            const Case cases[] = {{spectrogram, 24000.0, true},
                                  {midSide, 24000.0, true},
                                  {spectrogram, -1.0, false},
                                  {frequencies, 24000.0, false}};
            for (const auto& k : cases)
            {
                c.show (k.kind);
                c.view.playCursorSample = k.cursor;
                const auto p = c.plot();
                const int x = p.getX() + p.getWidth() / 2;
                // Low in the plot, away from the cursor's head and from the bright 1 kHz row of
                // the spectrogram, which lies a little above the middle.
                const int y = p.getY() + p.getHeight() * 9 / 10;
                // The 1.6 px line straddles two columns.
                EXPECT_EQ (countPixels (c.image(), {x - 1, y, 3, 1}, isBright) > 0, k.drawn)
                    << k.kind << " " << k.cursor;
            }

            // Outside the visible window: no cursor anywhere in the plot.
            c.show (spectrogram);
            c.view.range.specStart = 0.0;
            c.view.range.specLength = 12000.0;
            c.view.playCursorSample = 24000.0;
            const auto p = c.plot();
            // A single row just above the bottom, kept off the frame at both sides, so a cursor at
            // any column inside the plot would cross it.
            const auto bottomRow = juce::Rectangle<int> (p.getX() + 1, p.getBottom() - 4, p.getWidth() - 2, 1);
            EXPECT_EQ (countPixels (c.image(), bottomRow, isBright), 0);
            c.view.playCursorSample = 12000.0; // the right edge of the window still shows it
            // Sample 12000 falls exactly on the plot's right edge, outside the row used above, so
            // the row is widened to reach past that edge.
            EXPECT_GT (countPixels (c.image(), bottomRow.withWidth (p.getWidth() + 2), isBright), 0);
        });
}

TEST (GraphCanvas, HoverCrosshair)
{
    onMessageThread (
        []
        {
            CanvasView c;
            c.show (midSide);
            const auto p = c.plot();
            // The half pixel puts the point in the centre of a pixel, so the lines fall on the
            // column and row that are sampled.
            const auto hover = juce::Point<float> (static_cast<float> (p.getX() + 100) + 0.5f,
                                                   static_cast<float> (p.getBottom() - 10) + 0.5f);
            c.view.canvas.hoverPosition = hover;
            // Takes a new snapshot at every call, so each reading reflects the state set just
            // before it. The pixel is on the vertical line, far above the hover point.
            const auto at = [&] { return c.image().getPixelAt (p.getX() + 100, p.getY() + 20); };
            // The position is already set here but hoverActive is not, so this reading also serves
            // as the picture without a crosshair.
            const auto without = at();
            c.view.hoverActive = true;
            const auto with = at();
            EXPECT_GT (with.getBrightness(), without.getBrightness() + 0.3f);
            // The other arm of the crosshair: same row as the hover point, 200 pixels to its
            // right.
            EXPECT_GT (c.image().getPixelAt (p.getX() + 300, p.getBottom() - 10).getBrightness(), 0.4f);
            // A hover point outside the plot draws nothing.
            c.view.canvas.hoverPosition = {2.0f, 2.0f};
            EXPECT_EQ (at(), without);
        });
}

TEST (GraphCanvas, MidiAndTransitionMarkers)
{
    onMessageThread (
        []
        {
            CanvasView c;
            auto& summary = c.document->summary;
            lab::midi::Marker on;
            on.sample = 12000;
            on.type = "note_on";
            lab::midi::Marker bend;
            bend.sample = 6000;
            bend.type = "pitch_bend";
            lab::midi::Marker atEnd;
            atEnd.sample = 48000; // exactly at start + length: still drawn
            atEnd.type = "note_off";
            // Listed in order of sample: 6000, 12000, 48000. The markers go into the summary
            // before show hands the document to the view.
            summary.timeline.markers = {bend, on, atEnd};
            lab::evidence::TransitionMarker click;
            click.sample = 36000;
            click.kind = "click_candidate";
            summary.transitions = {click};
            c.show (midSide);
            const auto p = c.plot();
            // Maps a sample to its pixel column with the whole recording in view. The plot is 626
            // wide from x = 54, so 12000 gives 54 + 156.5, rounded to 211.
            const auto column = [&] (double s)
            { return static_cast<int> (std::round (p.getX() + s / 48000.0 * p.getWidth())); };
            // Three pixels above the bottom, where full-height markers are present but the short
            // pitch bend mark is not.
            const int low = p.getBottom() - 3;

            auto image = c.image();
            const auto noteOn = image.getPixelAt (column (12000), low);
            // The expected green is already blended with the dark plot fill, hence the tolerance.
            EXPECT_TRUE (near (noteOn, 37, 97, 66, 6)) << noteOn.toString();
            const auto amber = image.getPixelAt (column (36000), low);
            EXPECT_TRUE (near (amber, 193, 138, 35, 6)) << amber.toString();
            EXPECT_GT (image.getPixelAt (column (6000), p.getY() + 3).getRed(), 120); // pitch bend: top 8 px
            // The plot fill itself: the pitch bend must not reach down here.
            EXPECT_TRUE (near (image.getPixelAt (column (6000), low), 9, 13, 22, 2));
            const auto noteOff = image.getPixelAt (column (48000), low);
            EXPECT_NE (noteOff, plotFrame); // the marker lies over the frame's right edge
            EXPECT_EQ (c.view.midiButton.getButtonText(), "MIDI On");

            // Toggles the MIDI markers off. The snapshot has to be taken again, since the earlier
            // image keeps the old state.
            c.view.midiClicked();
            EXPECT_EQ (c.view.midiButton.getButtonText(), "MIDI Off");
            image = c.image();
            EXPECT_TRUE (near (image.getPixelAt (column (12000), low), 9, 13, 22, 2));
            EXPECT_TRUE (near (image.getPixelAt (column (36000), low), 193, 138, 35, 6)); // always shown
        });
}

TEST (GraphCanvas, SpectrogramColourBarAndNyquistBand)
{
    onMessageThread (
        []
        {
            CanvasView c;
            c.show (spectrogram);
            const auto p = c.plot();
            const auto image = c.image();
            // The colour bar stands in the 52 pixel right margin that only the spectrogram has; 16
            // pixels in lands on the bar itself.
            const int barX = p.getRight() + 16;
            EXPECT_EQ (image.getPixelAt (barX, p.getY()), juce::Colour (255, 249, 226));
            EXPECT_EQ (image.getPixelAt (barX, p.getBottom() - 1), juce::Colour (10, 16, 28));

            // The band above 24 kHz is shaded, with an amber line at its lower edge.
            const double fraction = lab::evidence_ui::frequencyFraction (24000.0, 0.0, 30000.0, false);
            // The axis runs to 30 kHz although a 48 kHz recording ends at 24 kHz. That frequency
            // lies at a fraction of about 0.97, so with 326 rows from y = 42 the line is on row
            // 52.
            const int row = static_cast<int> (std::round (p.getY() + p.getHeight() * (1.0 - fraction)));
            const auto line = image.getPixelAt (p.getX() + p.getWidth() / 2, row);
            EXPECT_GT (line.getRed(), 190) << line.toString();
            EXPECT_TRUE (line.getGreen() > 130 && line.getGreen() < 180) << line.toString();
            EXPECT_LT (line.getBlue(), 80) << line.toString();
            // Halfway between the top of the plot and the amber line, near the right side: inside
            // the band whatever its exact height.
            const auto band = image.getPixelAt (p.getRight() - 5, (p.getY() + row) / 2);
            EXPECT_TRUE (near (band, 34, 41, 56, 4)) << band.toString();

            // The 1 kHz sine is a bright row of the tile image.
            const double sineFraction = lab::evidence_ui::frequencyFraction (1000.0, 0.0, 30000.0, false);
            const int sineRow = static_cast<int> (std::round (p.getY() + p.getHeight() * (1.0 - sineFraction)));
            // The brightest of seven rows is taken, because the sine's energy may fall a few rows
            // from the computed one through bin width and rounding.
            int brightest = 0;
            for (int dy = -3; dy <= 3; ++dy)
                brightest =
                    std::max (brightest, static_cast<int> (image.getPixelAt (p.getX() + 200, sineRow + dy).getGreen()));
            EXPECT_GT (brightest, 180);

            // No band when the window ends below Nyquist.
            c.view.range.specHiHz = 20000.0;
            // These rows under the top frame were part of the band before. With the axis now
            // ending at 20 kHz, the 24 kHz limit is above the plot and nothing may be shaded.
            EXPECT_EQ (countPixels (c.image(), {p.getX() + 1, p.getY() + 1, p.getWidth() - 2, 3},
                                    [] (juce::Colour px) { return near (px, 34, 41, 56, 4); }),
                       0);
        });
}

TEST (GraphCanvas, SpectrumCurveAndBand)
{
    onMessageThread (
        []
        {
            CanvasView c;
            c.show (frequencies);
            // Without a tile there would be no curve, and the zero count at the end of the test
            // would pass for the wrong reason.
            ASSERT_NE (c.view.frequencyTile, nullptr);
            const auto p = c.plot();
            const auto image = c.image();
            const auto cyan = [] (juce::Colour px)
            { return px.getRed() < 60 && px.getGreen() > 180 && px.getBlue() > 200; };
            EXPECT_GT (countPixels (image, p.reduced (1), cyan), 100);
            const double fraction = lab::evidence_ui::frequencyFraction (24000.0, 0.0, 30000.0, false);
            // The frequency axis is horizontal here: 54 + 626 * 0.97 puts the limit at column 661,
            // leaving a band of about 19 pixels.
            const int edge = static_cast<int> (std::round (p.getX() + p.getWidth() * fraction));
            // Shaded from the Nyquist position to the right edge; the curve never enters it.
            EXPECT_TRUE (near (image.getPixelAt (p.getRight() - 3, p.getY() + p.getHeight() * 3 / 10), 33, 41, 55, 4));
            EXPECT_FALSE (near (image.getPixelAt (edge - 3, p.getY() + p.getHeight() * 3 / 10), 33, 41, 55, 4));
            // Starts two pixels past the limit, so the soft edge of a curve ending there is not
            // counted, and stops before the frame.
            EXPECT_EQ (countPixels (image, {edge + 2, p.getY() + 1, p.getRight() - edge - 3, p.getHeight() - 2}, cyan),
                       0);
        });
}

TEST (GraphCanvas, MidSideCurvesAndMonoStereoField)
{
    onMessageThread (
        []
        {
            CanvasView c;
            c.show (midSide);
            const auto p = c.plot();
            const auto image = c.image();
            const auto cyan = [] (juce::Colour px)
            { return px.getRed() < 60 && px.getGreen() > 180 && px.getBlue() > 200; };
            // The two colour tests cannot both match one pixel, since cyan needs a red below 60
            // and orange one above 220. Each curve is therefore counted on its own.
            const auto orange = [] (juce::Colour px)
            { return px.getRed() > 220 && px.getGreen() > 100 && px.getGreen() < 170 && px.getBlue() < 60; };
            EXPECT_GT (countPixels (image, p.reduced (1), cyan), 100);
            EXPECT_GT (countPixels (image, p.reduced (1), orange), 100);

            // The stereo recording is the control: at the same spot near the top centre it must
            // show something other than the plain fill.
            CanvasView stereoView;
            stereoView.show (stereo);
            const auto sp = stereoView.plot();
            const auto stereoTop = stereoView.image().getPixelAt (sp.getCentreX(), sp.getY() + 5);

            CanvasView mono (48000.0, 48000, 1);
            mono.show (stereo);
            const auto mp = mono.plot();
            const auto monoImage = mono.image();
            EXPECT_EQ (monoImage.getPixelAt (mp.getCentreX(), mp.getY() + 5), plotFill); // no axes, no image
            EXPECT_NE (stereoTop, plotFill);
            // The mono plot is not left blank: a strip of 16 rows across its centre must hold
            // pixels far brighter than the fill, whose red is 9.
            EXPECT_GT (countPixels (monoImage, {mp.getX(), mp.getCentreY() - 8, mp.getWidth(), 16},
                                    [] (juce::Colour px) { return px.getRed() > 90; }),
                       30);
        });
}
TEST (GraphCanvas, TileOfAnotherRangeIsDrawnWhereItFalls)
{
    onMessageThread (
        []
        {
            CanvasView c;
            c.show (spectrogram);
            const auto p = c.plot();
            const double sineFraction = lab::evidence_ui::frequencyFraction (1000.0, 0.0, 30000.0, false);
            const int sineRow = static_cast<int> (std::round (p.getY() + p.getHeight() * (1.0 - sineFraction)));
            // Gives the brightest green within three rows of the 1 kHz row at one column, which
            // tells whether the tile covers that column.
            const auto rowBrightness = [&] (const juce::Image& image, int x)
            {
                int best = 0;
                for (int dy = -3; dy <= 3; ++dy)
                    best = std::max (best, static_cast<int> (image.getPixelAt (x, sineRow + dy).getGreen()));
                return best;
            };
            // The view now spans twice the tile's samples: the tile fills only the left half.
            c.view.range.specLength = 96000.0;
            // Only the view's range was changed and nothing was rendered again, so the old tile of
            // 48000 samples has to be placed within a span of 96000.
            auto image = c.image();
            // The quarter points are the centres of the two halves, well away from where the tile
            // ends.
            EXPECT_GT (rowBrightness (image, p.getX() + p.getWidth() / 4), 180);
            EXPECT_LT (rowBrightness (image, p.getX() + p.getWidth() * 3 / 4), 60);

            // A tile that would be under one pixel wide is not drawn at all.
            c.view.range.specLength = 48000.0 * 2000.0;
            image = c.image();
            // The tile would be 594 / 2000, about 0.3 pixels wide, at the left edge. Stretching it
            // to a whole pixel or more could brighten this area.
            EXPECT_LT (rowBrightness (image, p.getX() + 2), 60);
        });
}

TEST (GraphCanvas, CurvesNeedValidBinsInRange)
{
    onMessageThread (
        []
        {
            const auto cyan = [] (juce::Colour px)
            { return px.getRed() < 60 && px.getGreen() > 180 && px.getBlue() > 200; };

            CanvasView c;
            // Nothing is rendered, so the tile made below is the only source of a curve.
            c.show (frequencies, 700, 400, false);
            auto tile = std::make_shared<lab::evidence::FrequencyTile>();
            tile->valid = true;
            // With bins 1 Hz apart, a quarter bin is 0.25 Hz: 24000.2 is still accepted, while
            // 24002 and 24003 are not.
            tile->binSpacingHz = 1.0;
            tile->frequenciesHz = {24002.0, 24003.0}; // first bin beyond Nyquist plus a quarter bin
            tile->levelsDb = {-10.0f, -10.0f};
            c.view.frequencyTile = tile;
            const auto p = c.plot();
            EXPECT_EQ (countPixels (c.image(), p.reduced (1), cyan), 0);
            // The view shares this tile through the pointer, so changing it in place is enough for
            // the next snapshot.
            tile->frequenciesHz = {0.0, 12000.0, 24000.2, 24003.0}; // a bin within a quarter bin is drawn at Nyquist
            tile->levelsDb = {-10.0f, -10.0f, -10.0f, -10.0f};
            auto image = c.image();
            const double edge =
                p.getX() + p.getWidth() * lab::evidence_ui::frequencyFraction (24000.0, 0.0, 30000.0, false);
            // A level of -10 dB on an axis from 0 to -120 lies 10 / 120 of the height below the
            // top, at row 69.
            const int row = p.getY() + static_cast<int> (std::round (p.getHeight() * 10.0 / 120.0));
            // A small box ending just left of the limit. The curve reaches it only if the last
            // accepted bin is drawn, because the bin before it is at 12000 Hz.
            EXPECT_GT (countPixels (image, {static_cast<int> (edge) - 6, row - 2, 5, 5}, cyan), 0);
            EXPECT_EQ (countPixels (image, {static_cast<int> (edge) + 3, p.getY() + 1, 20, p.getHeight() - 2}, cyan),
                       0);

            CanvasView m;
            m.show (midSide, 700, 400, false);
            auto ms = std::make_shared<lab::evidence::MidSideTile>();
            ms->valid = true;
            ms->positions = {0.0, 24000.0, 48000.0};
            ms->midLevel = ms->sideLevel = ms->midPeak = ms->sidePeak = {0.1f, 0.1f, 0.1f};
            // The levels above are real numbers, but these flags mark every position as empty. The
            // flags must win, even though the tile as a whole is valid.
            ms->hasData = {0, 0, 0};
            m.view.midSideTile = ms;
            const auto mp = m.plot();
            image = m.image();
            EXPECT_EQ (countPixels (image, mp.reduced (1), cyan), 0);
            // The legend is in the margin above the plot, which starts at y = 42, so the count
            // inside the plot did not include it.
            EXPECT_GT (countPixels (image, {mp.getRight() - 88, 6, 36, 16}, cyan), 5); // the legend remains

            // In dBFS a level of 0 is drawn at -120 dB (here 10 dB above the bottom of a -130 dB axis).
            ms->hasData = {1, 1, 1};
            // Zero has no finite decibel value, so a floor is needed for the curve to have a
            // position at all.
            ms->midLevel = {0.0f, 0.0f, 0.0f};
            m.view.range.msDb = true;
            // The axis is lowered beneath the floor so that the line at -120 dB is clear of the
            // frame: 326 * 10 / 130 is about 25 pixels above the bottom.
            m.view.range.msDbLow = -130.0;
            image = m.image();
            const int minus120 = static_cast<int> (std::round (mp.getBottom() - mp.getHeight() * 10.0 / 130.0));
            // Three rows allow for rounding and a soft line. More than 100 matches mean a line
            // along the plot and not a stray mark.
            EXPECT_GT (countPixels (image, {mp.getX() + 1, minus120 - 1, mp.getWidth() - 2, 3}, cyan), 100);
            // No cyan may appear in the upper half, where a zero mistaken for a high level would
            // be drawn. The peaks are still 0.1, or -20 dB, so whatever is painted for them there
            // must not match this colour test.
            EXPECT_EQ (countPixels (image, {mp.getX() + 1, mp.getY() + 1, mp.getWidth() - 2, mp.getHeight() / 2}, cyan),
                       0);
        });
}
} // namespace
