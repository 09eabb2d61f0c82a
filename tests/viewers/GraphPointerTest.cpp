// Pointer input on the graph canvas: hover read-outs, one-finger pans, pinches, double-clicks, the wheel
// and the trackpad, driven through a real window's peer (or the handlers) and measured on the ranges.
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "tests/viewers/GraphPointerSupport.h"
#include "viewers/EvidenceUi.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Static initialisation runs before main, so the atoms exist before a test lets JUCE open the
// display. The result is kept because PointerView checks it before it puts its window on the
// desktop.
const bool windowAtomsReady = lab::test::internWindowManagerAtoms();

using lab::AnalysisPlotView;
using lab::test::PeerPointer;

// One second of audio with a Nyquist frequency of 24 kHz, below the 30 kHz top of the graph's
// frequency axis, so a hover near the top can land above Nyquist.
constexpr double rate = 48000.0;
constexpr int frames = 48000;

// An interactive overlay-style view on the desktop, its renders cancelled so that only the tiles a
// test installs are shown. Build and destroy it on the message thread.
struct PointerView
{
    // The recording is written first because the document is scanned from it, and the view is on
    // the desktop before any event is sent because PeerPointer needs its peer.
    PointerView()
    {
        EXPECT_TRUE (windowAtomsReady);
        wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), rate, frames);
        view.setBounds (0, 0, 900, 520);
        view.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        view.setVisible (true);
        view.setDocument (lab::test::scannedDocument (wav), nullptr);
        view.cancelRendering();
        // Zero is the baseline that the tests compare against: a later value of 2 can then only
        // come from the gesture under test.
        view.renderStage = 0;
        view.computing = false; // the cancelled job never reports back
    }
    ~PointerView()
    {
        // Rendering is cancelled while the view is still whole. The members then go in reverse
        // order, pointer and view before the temporary folder.
        view.cancelRendering();
        view.removeFromDesktop();
    }

    // Combo ids are kind + 1 because JUCE reserves id 0 for "nothing selected". The combo is set
    // silently so that onPlotChanged runs once, from here, and any render it starts is cancelled.
    // Call this before setting ranges or tiles, so that the plot change cannot disturb them.
    void showKind (int kind)
    {
        view.graphCombo.setSelectedId (kind + 1, juce::dontSendNotification);
        view.onPlotChanged();
        view.cancelRendering();
        view.renderStage = 0;
    }
    // A zoomed spectrogram window in the middle of the file, full Hz range.
    void zoomSpectrogram()
    {
        // Samples 12000 to 24000 of 48000 leave 12000 samples free before the window and 24000
        // after it, so the small pans and zooms of the tests do not reach the ends of the file.
        view.range.specStart = 12000.0;
        view.range.specLength = 12000.0;
        // Id 0 clears the zoom preset, which marks the range as a custom one; id 1 is the
        // whole-file fit, as the double-click test shows.
        view.zoomCombo.setSelectedId (0, juce::dontSendNotification);
    }
    juce::Rectangle<float> plot() { return view.plotArea().toFloat(); }
    // Canvas coordinates of fractions of the plot area.
    juce::Point<float> local (double fx, double fy)
    {
        // fx runs from 0 at the left edge to 1 at the right, fy from 0 at the top to 1 at the
        // bottom, so a higher fy means a lower frequency or level.
        const auto p = plot();
        return {p.getX() + static_cast<float> (fx) * p.getWidth(), p.getY() + static_cast<float> (fy) * p.getHeight()};
    }
    // Window (peer) coordinates of the same point.
    juce::Point<float> window (double fx, double fy) { return local (fx, fy) + view.canvas.getPosition().toFloat(); }

    // Declared first and therefore destroyed last: the folder with the recording outlives the view
    // that reads it.
    lab::test::TempFolder temp{"kelp-graph-pointer-"};
    juce::File wav;
    AnalysisPlotView view{false};
    // Holds a reference to view, so it has to stay declared after it.
    PeerPointer pointer{view};
};

// Checks the read-out in three states: no tile, a tile with the pointer above Nyquist, and a tile
// with a level under the pointer. It then checks the two ways a hover ends.
TEST (GraphPointer, SpectrogramHoverReadsTimeFrequencyAndTileLevel)
{
    // This has to stand in the test body: skipping and failed assertions return only from the
    // function they are in, so inside the lambda they would leave just the lambda.
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            // A local of the lambda, so the window is both built and destroyed on the message
            // thread, even when an assertion returns early.
            PointerView v;
            ASSERT_TRUE (v.view.isInteractive());
            const auto plot = v.plot();
            ASSERT_GT (plot.getWidth(), 100.0f);
            // The whole file is visible, which is why the expected sample below is simply fx times
            // frames.
            EXPECT_EQ (v.view.range.specLength, frames);

            // Before any tile: time and frequency only.
            v.view.spectrogramTile.reset();
            // Two percent below the top edge is about 25.9 kHz on this axis, above the 24 kHz
            // Nyquist frequency but still inside the plot.
            v.pointer.hover (v.window (0.5, 0.02));
            ASSERT_TRUE (v.view.hoverActive);
            // The fractions are worked back from the float position instead of being taken as 0.5
            // and 0.02, so the expected text carries the same rounding as the pointer.
            const double fx = (v.local (0.5, 0.02).x - plot.getX()) / plot.getWidth();
            const double fy = (v.local (0.5, 0.02).y - plot.getY()) / plot.getHeight();
            const double s = fx * frames;
            // Inverse of the logarithmic axis with its 20 Hz offset: fy = 1 gives 0 Hz and fy = 0
            // gives 30000 Hz. The offset lets the axis start at 0, which a plain logarithm cannot.
            const double f = 20.0 * std::expm1 ((1.0 - fy) * std::log1p (30000.0 / 20.0));
            ASSERT_GT (f, 24000.0);
            const auto head = lab::evidence_ui::formatSeconds (s / rate) + " (smp " + juce::String (std::llround (s)) +
                              ")  |  " + lab::evidence_ui::formatHz (f) + " Hz";
            EXPECT_EQ (v.view.hoverText, head);
            EXPECT_EQ (v.view.footer.getText(), head);
            // The event was sent in window coordinates, while the canvas must store the position
            // in its own.
            EXPECT_LT (v.view.canvas.hoverPosition.getDistanceFrom (v.local (0.5, 0.02)), 0.001f);

            // With a 4 x 2 tile: above the 24 kHz Nyquist no level, below it the cell under the pointer.
            auto tile = std::make_shared<lab::evidence::SpectrogramTile>();
            tile->valid = true;
            tile->columns = 4;
            tile->rows = 2;
            // Stored row by row, four columns each: column 1 of row 1 is index 1 * 4 + 1 = 5, or
            // -62.5, and column 3 of row 1 is index 7, or -84. All eight values differ, so a
            // swapped row or column would show.
            tile->levels = {-1.0f, -2.0f, -3.0f, -4.0f, -51.25f, -62.5f, -73.75f, -84.0f};
            v.view.spectrogramTile = tile;
            // Swapping the tile does not send a pointer event, so the text is rebuilt from the
            // stored position.
            v.view.canvas.updateHover (v.view.canvas.hoverPosition); // the pointer has not moved
            EXPECT_EQ (v.view.hoverText, head + "  |  > Nyquist");
            v.pointer.hover (v.window (0.3, 0.8)); // column 1, row 1
            EXPECT_TRUE (v.view.hoverText.endsWith ("  |  -62.5 dBFS")) << v.view.hoverText;
            v.pointer.hover (v.window (0.99, 0.6)); // column 3, row 1
            EXPECT_TRUE (v.view.hoverText.endsWith ("  |  -84.0 dBFS")) << v.view.hoverText;

            EXPECT_EQ (v.view.renderStage, 0); // hovering never renders
            EXPECT_FALSE (v.view.computing);

            // Leaving the canvas ends the read-out; so does leaving the plot for the title area.
            v.view.canvas.mouseExit (lab::test::canvasEvent (v.view.canvas, {-1.0f, -1.0f}));
            EXPECT_FALSE (v.view.hoverActive);
            v.pointer.hover (v.window (0.4, 0.6));
            EXPECT_TRUE (v.view.hoverActive);
            // This point is inside the canvas but outside the plot area, so no mouseExit arrives
            // and the canvas itself must end the hover.
            v.pointer.hover (v.view.canvas.getPosition().toFloat() + juce::Point<float> (5.0f, 5.0f));
            EXPECT_FALSE (v.view.hoverActive);
            // Ending the hover must also take the read-out off the footer.
            EXPECT_NE (v.view.footer.getText(), v.view.hoverText);
        });
}

TEST (GraphPointer, FrequencyHoverPicksTheNearestBinAndTheHigherOnATie)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.showKind (3);
            auto tile = std::make_shared<lab::evidence::FrequencyTile>();
            tile->valid = true;
            tile->frequenciesHz = {0.0, 100.0, 200.0, 300.0};
            tile->levelsDb = {-10.0f, -20.0f, -30.0f, -40.0f};
            v.view.frequencyTile = tile;
            // A linear axis from 0 to 400 Hz makes the expected frequency fx * 400, for example
            // 0.375 * 400 = 150 Hz.
            v.view.range.freqLinearHz = true;
            v.view.range.freqLoHz = 0.0;
            v.view.range.freqHiHz = 400.0;

            struct Case
            {
                double fx;
                const char* ending;
            };
            // Covers a tie, the first bin exactly, a point between bins that is nearer the lower
            // one, and a point past the last bin, which must clamp to it.
            const Case cases[] = {
                {0.375, "  |  nearest 200 Hz = -30.0 dBFS"}, // 150 Hz: halfway between 100 and 200
                {0.0, "  |  nearest 0.00 Hz = -10.0 dBFS"},
                {0.3, "  |  nearest 100 Hz = -20.0 dBFS"},  // 120 Hz
                {0.95, "  |  nearest 300 Hz = -40.0 dBFS"}, // 380 Hz: past the last bin
            };
            for (const auto& c : cases)
            {
                v.pointer.hover (v.window (c.fx, 0.5));
                EXPECT_TRUE (v.view.hoverText.endsWith (c.ending)) << c.fx << ": " << v.view.hoverText;
            }
            // With the top at 30 kHz, 0.9 of the width is 27 kHz. The nearest bin would still be
            // 300 Hz, so comparing the whole text proves that the Nyquist check comes before the
            // bin search.
            v.view.range.freqHiHz = 30000.0;
            v.pointer.hover (v.window (0.9, 0.5)); // 27000 Hz
            EXPECT_EQ (v.view.hoverText, lab::evidence_ui::formatHz (27000.0) + " Hz  |  > Nyquist");
        });
}

TEST (GraphPointer, StereoAndMidSideHoverReadTheirCells)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.showKind (1);
            // With both axes from -1 to 1, the point (0.75, 0.25) is side 0.5 and, because y grows
            // upwards, mid 0.5. That gives left = mid + side = 1 and right = mid - side = 0.
            v.view.range.x0 = -1.0;
            v.view.range.x1 = 1.0;
            v.view.range.y0 = -1.0;
            v.view.range.y1 = 1.0;
            auto stereo = std::make_shared<lab::evidence::StereoTile>();
            stereo->valid = true;
            stereo->stereo = true;
            // Cells along each edge, so cellCounts needs side * side = 4 entries. The hovered cell
            // is column 1 of row 0, index 1, with 2 hits.
            stereo->side = 2;
            stereo->cellCounts = {1, 2, 3, 4}; // row 0 at the top
            v.view.stereoTile = stereo;
            v.pointer.hover (v.window (0.75, 0.25));
            EXPECT_EQ (v.view.hoverText, "Side 0.5000  Mid 0.5000  (L 1.0000, R 0.0000)  |  hits: 2");

            v.showKind (2);
            auto ms = std::make_shared<lab::evidence::MidSideTile>();
            ms->valid = true;
            ms->midLevel = {0.1f, 0.2f};
            ms->sideLevel = {0.01f, 0.02f};
            v.view.midSideTile = ms;
            // Two columns share the width, so 0.75 falls in column 1 and 0.25, used further down,
            // in column 0.
            v.pointer.hover (v.window (0.75, 0.5));
            EXPECT_TRUE (v.view.hoverText.endsWith ("  |  M rms 0.2000  S rms 0.0200")) << v.view.hoverText;
            // The view shares this tile, so changing it here is enough. An exact tile is read from
            // the signed values instead of the RMS levels.
            ms->exact = true;
            ms->midSigned = {0.5f, -0.25f};
            ms->sideSigned = {0.125f, -0.0625f};
            v.pointer.hover (v.window (0.25, 0.5));
            EXPECT_TRUE (v.view.hoverText.endsWith ("  |  M=0.50000  S=0.12500")) << v.view.hoverText;
        });
}

// A move of 4 px must stay a hover and one of 10 px must pan, so the drag threshold lies between
// the two.
TEST (GraphPointer, ShortDragOnlyHoversAndLongDragPansWithThePointer)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.zoomSpectrogram();
            const auto before = v.view.range;
            const auto start = v.window (0.5, 0.5);
            v.pointer.press (-1, start);
            v.pointer.move (-1, start + juce::Point<float> (4.0f, 0.0f));
            EXPECT_FALSE (v.view.canvas.dragPanning);
            EXPECT_TRUE (v.view.hoverActive);
            v.pointer.release (-1, start + juce::Point<float> (4.0f, 0.0f));
            // Compared for exact equality: a click must not shift the range even by rounding.
            EXPECT_EQ (v.view.range.specStart, before.specStart);
            EXPECT_EQ (v.view.range.specLoHz, before.specLoHz);
            EXPECT_EQ (v.view.renderStage, 0); // a click asks for nothing
            EXPECT_TRUE (v.view.canvas.touchPointers.empty());

            // 40 px to the right in three steps: the content follows the pointer by 40 / w of the span.
            const double w = v.plot().getWidth();
            v.pointer.press (-1, start);
            v.pointer.move (-1, start + juce::Point<float> (2.0f, 0.0f));
            v.pointer.move (-1, start + juce::Point<float> (10.0f, 0.0f));
            EXPECT_TRUE (v.view.canvas.dragPanning);
            v.pointer.move (-1, start + juce::Point<float> (40.0f, 0.0f));
            // The full 40 px count, including those spent before the drag was recognised. On a
            // plot 800 px wide this would be 40 / 800 * 12000 = 600 samples, moving the start from
            // 12000 to 11400.
            EXPECT_NEAR (v.view.range.specStart, 12000.0 - 40.0 / w * 12000.0, 1e-6);
            EXPECT_EQ (v.view.range.specLength, 12000.0);
            v.pointer.release (-1, start + juce::Point<float> (40.0f, 0.0f));
            EXPECT_FALSE (v.view.canvas.dragPanning);
            EXPECT_FALSE (v.view.hoverActive);
            EXPECT_EQ (v.view.renderStage, 2); // the full-detail render follows 16 ms later
        });
}

// Calls the handlers directly because PeerPointer presses only the left button. The 60 px drag is
// well past the distance that pans with the left button.
TEST (GraphPointer, RightButtonDoesNothing)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.zoomSpectrogram();
            const auto p = v.local (0.5, 0.5);
            const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
            v.view.canvas.mouseDown (lab::test::canvasEvent (v.view.canvas, p, right));
            v.view.canvas.mouseDrag (
                lab::test::canvasEvent (v.view.canvas, p + juce::Point<float> (60.0f, 0.0f), right));
            EXPECT_TRUE (v.view.canvas.touchPointers.empty());
            EXPECT_EQ (v.view.range.specStart, 12000.0);
            EXPECT_FALSE (v.view.canvas.dragPanning);
        });
}

// JUCE on Linux has one mouse source and no touch sources, so the first finger is the real mouse
// (pressed, dragged and released through the peer) and the second one is tracked the way a second
// press would have left it.
void addSecondFinger (PointerView& v, int index, juce::Point<float> windowPosition)
{
    auto& canvas = v.view.canvas;
    // The first finger must already be down, since both entries are read next. upsertPointer works
    // in canvas coordinates, hence the subtraction.
    canvas.upsertPointer (index, windowPosition - canvas.getPosition().toFloat());
    // The references are taken after the insertion because adding an entry could move the existing
    // ones.
    const auto& first = canvas.touchPointers[0].position;
    const auto& second = canvas.touchPointers[1].position;
    canvas.pinching = true;
    canvas.dragPanning = false;
    // The distance and centre are the baseline of the next move: the zoom is the new distance over
    // this one, and the pan is the shift of the centre.
    canvas.pinchDistance = first.getDistanceFrom (second);
    canvas.pinchCentre = (first + second) * 0.5f;
}

TEST (GraphPointer, PinchPansFirstAndZoomsOnlyOnceTheFingersAreApart)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.zoomSpectrogram();
            const double w = v.plot().getWidth();
            const auto c = v.window (0.5, 0.5);
            const juce::Point<float> dx (1.0f, 0.0f);
            // Fingers at -4 and +4 px around the centre are too close to zoom by, since a few
            // pixels of jitter would be a large ratio.
            v.pointer.press (-1, c - dx * 4.0f);
            addSecondFinger (v, 99, c + dx * 4.0f);
            ASSERT_EQ (v.view.canvas.touchPointers.size(), 2u);
            EXPECT_FLOAT_EQ (v.view.canvas.pinchDistance, 8.0f);

            // 8 px apart: the centre moves 18 px and the view pans, but does not zoom.
            v.pointer.move (-1, c - dx * 40.0f);
            // The first finger goes from -4 to -40 px and the other stays at +4, so the centre
            // goes from 0 to -18 px. The content follows to the left, which raises the start.
            EXPECT_NEAR (v.view.range.specStart, 12000.0 + 18.0 / w * 12000.0, 1e-6);
            EXPECT_EQ (v.view.range.specLength, 12000.0);

            // 44 -> 88 px doubles; 88 -> 300 px would be 3.4x and is limited to 2x.
            v.pointer.move (-1, c - dx * 84.0f);
            EXPECT_NEAR (v.view.range.specLength, 6000.0, 1e-6);
            v.pointer.move (-1, c - dx * 296.0f);
            EXPECT_NEAR (v.view.range.specLength, 3000.0, 1e-6);
            // Closing to a quarter is limited to 0.5.
            v.pointer.move (-1, c - dx * 71.0f);
            // The distance goes from 300 to 75 px, a ratio of 0.25. Limited to 0.5, it doubles the
            // span from 3000 to 6000 samples instead of quadrupling it.
            EXPECT_NEAR (v.view.range.specLength, 6000.0, 1e-6);
            EXPECT_FALSE (v.view.canvas.dragPanning);

            // Lifting one finger leaves a one-pointer state that continues from the other's position
            // and asks for no render yet.
            v.view.renderStage = 0;
            v.pointer.release (-1, c - dx * 71.0f);
            ASSERT_EQ (v.view.canvas.touchPointers.size(), 1u);
            EXPECT_EQ (v.view.canvas.touchPointers.front().index, 99);
            EXPECT_FALSE (v.view.canvas.pinching);
            // Without this hand-over the next drag would jump by the distance between the two
            // fingers.
            EXPECT_EQ (v.view.canvas.lastDragPosition, v.view.canvas.touchPointers.front().position);
            EXPECT_EQ (v.view.renderStage, 0);
            // Finger 99 exists only in the canvas's list, so no release will ever arrive for it.
            v.view.canvas.clearGesture();
        });
}

TEST (GraphPointer, LastFingerLiftedEndsThePinchAndAsksForDetail)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.zoomSpectrogram();
            const auto c = v.window (0.5, 0.5);
            v.pointer.press (-1, c);
            addSecondFinger (v, 99, c + juce::Point<float> (40.0f, 0.0f));
            v.pointer.move (-1, c - juce::Point<float> (40.0f, 0.0f)); // 40 -> 80 px: 2x
            EXPECT_NEAR (v.view.range.specLength, 6000.0, 1e-6);
            // The platform lost the other finger's release: the next press forgets it.
            v.pointer.release (-1, c);
            v.pointer.press (-1, c);
            ASSERT_EQ (v.view.canvas.touchPointers.size(), 1u);
            EXPECT_FALSE (v.view.canvas.pinching);
            v.pointer.move (-1, c + juce::Point<float> (30.0f, 0.0f));
            EXPECT_TRUE (v.view.canvas.dragPanning);
            // Reset so that the 2 expected below must come from the release and not from the pan
            // before it.
            v.view.renderStage = 0;
            v.view.spectrogramTile = std::make_shared<lab::evidence::SpectrogramTile>();
            v.view.spectrogramTile->preview = true;
            v.pointer.release (-1, c + juce::Point<float> (30.0f, 0.0f));
            EXPECT_TRUE (v.view.canvas.touchPointers.empty());
            EXPECT_EQ (v.view.canvas.pinchDistance, 0.0f);
            EXPECT_EQ (v.view.renderStage, 2); // idle, but a preview tile is shown
        });
}

TEST (GraphPointer, FifthFingerIsNotTrackedAndOnlyTheFirstTwoPinch)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.zoomSpectrogram();
            auto& canvas = v.view.canvas;
            v.pointer.press (-1, v.window (0.2, 0.5));
            addSecondFinger (v, 99, v.window (0.3, 0.5));
            // Indexes 96 and 97 take the third and fourth places behind the mouse and 99; 98 finds
            // four pointers tracked and is not added.
            for (int finger = 0; finger < 3; ++finger)
                canvas.upsertPointer (96 + finger, v.local (0.4 + 0.1 * finger, 0.5));
            ASSERT_EQ (canvas.touchPointers.size(), 4u);
            EXPECT_EQ (canvas.touchPointers[3].index, 97); // 96 was the fifth finger
            // A full list still accepts updates for a pointer it already holds.
            canvas.upsertPointer (97, v.local (0.9, 0.9)); // a tracked finger moves
            EXPECT_EQ (canvas.touchPointers[3].position, v.local (0.9, 0.9));

            // Only the first two set the pinch: 0.1 -> 0.2 of the width apart is 2x.
            const auto before = v.view.range;
            v.pointer.move (-1, v.window (0.1, 0.5));
            // The first finger moves from 0.2 to 0.1 of the width while the second stays at 0.3,
            // so half the span remains visible.
            EXPECT_NEAR (v.view.range.specLength, before.specLength / 2.0, 1e-6);
            v.pointer.release (-1, v.window (0.1, 0.5));
            EXPECT_EQ (canvas.touchPointers.size(), 3u);
            canvas.clearGesture();
        });
}

TEST (GraphPointer, StalePointersAreDroppedOnTheNextPress)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            // If this entry survived the press there would be two pointers, and a plain click
            // would start a pinch.
            v.view.canvas.touchPointers.push_back ({37, {10.0f, 10.0f}}); // a release that never came
            v.pointer.press (-1, v.window (0.5, 0.5));
            ASSERT_EQ (v.view.canvas.touchPointers.size(), 1u);
            EXPECT_NE (v.view.canvas.touchPointers.front().index, 37);
            EXPECT_FALSE (v.view.canvas.pinching);
            v.pointer.release (-1, v.window (0.5, 0.5));
        });
}

TEST (GraphPointer, DoubleClickZoomsAtThePointOrFitsOutsideThePlot)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            auto& canvas = v.view.canvas;
            canvas.mouseDoubleClick (lab::test::canvasEvent (canvas, v.local (0.5, 0.5), {}, 2));
            // One double-click zooms by 2.5: 48000 / 2.5 = 19200 samples. Centred on sample 24000,
            // the window starts at 14400.
            EXPECT_NEAR (v.view.range.specLength, frames / 2.5, 1e-6);
            EXPECT_NEAR (v.view.range.specStart, 0.5 * (frames - frames / 2.5), 1e-6);
            EXPECT_EQ (v.view.zoomCombo.getSelectedId(), 0);

            canvas.mouseDoubleClick (lab::test::canvasEvent (canvas, {20.0f, 10.0f}, {}, 2)); // the title
            EXPECT_EQ (v.view.zoomCombo.getSelectedId(), 1);
            EXPECT_EQ (v.view.range.specStart, 0.0);
            EXPECT_EQ (v.view.range.specLength, frames);

            // A real double-click through the window: the second press zooms once more.
            const double length = v.view.range.specLength;
            // Press, release and press are 40 ms apart, so the two presses are 80 ms apart, within
            // JUCE's double-click time.
            v.pointer.gapMs = 40;
            for (int i = 0; i < 2; ++i)
            {
                v.pointer.press (-1, v.window (0.25, 0.5));
                v.pointer.release (-1, v.window (0.25, 0.5));
            }
            v.pointer.gapMs = 600;
            // Exactly one zoom step: the first click of the pair must not zoom by itself.
            EXPECT_NEAR (v.view.range.specLength, length / 2.5, 1e-6);

            // During a two-finger gesture a double tap is ignored.
            canvas.touchPointers = {{1, {}}, {2, {}}};
            const double before = v.view.range.specLength;
            canvas.mouseDoubleClick (lab::test::canvasEvent (canvas, v.local (0.5, 0.5), {}, 2));
            EXPECT_EQ (v.view.range.specLength, before);
            canvas.clearGesture();
        });
}

TEST (GraphPointer, WheelPansSidewaysOrZoomsWithTheAxisLocks)
{
    KELP_NEED_DISPLAY();
    struct Case
    {
        const char* name;
        float deltaX, deltaY;
        int mods;
        double start, length; // expected, from start 12000 and length 12000
        bool hzChanges;
    };
    // The vertical wheel zooms by exp (1.25 * delta), so a step of 0.1 leaves about 10590 of the
    // 12000 samples. With the anchor in the middle, half of the loss goes to the left and the
    // start moves to about 12705.
    const double z = 12000.0 / std::exp (0.125);
    // A sideways step pans by a quarter of its delta times the span: 0.25 * 0.1 * 12000 = 300
    // samples. In the first case the larger horizontal delta wins and the small vertical one is
    // ignored; in the last one the step is too small to count.
    const Case cases[] = {
        {"horizontal swipe", 0.1f, 0.02f, 0, 12000.0 - 0.025 * 12000.0, 12000.0, false},
        {"shift turns a vertical step into a pan", 0.0f, 0.1f, juce::ModifierKeys::shiftModifier,
         12000.0 - 0.025 * 12000.0, 12000.0, false},
        {"vertical step zooms about the anchor", 0.0f, 0.1f, 0, 12000.0 + 0.5 * (12000.0 - z), z, true},
        {"alt keeps the Hz range", 0.0f, 0.1f, juce::ModifierKeys::altModifier, 12000.0 + 0.5 * (12000.0 - z), z,
         false},
        {"command keeps the time range", 0.0f, 0.1f, juce::ModifierKeys::commandModifier, 12000.0, 12000.0, true},
        {"no movement", 0.0f, 0.000001f, 0, 12000.0, 12000.0, false},
    };
    lab::test::onMessageThread (
        [&]
        {
            PointerView v;
            for (const auto& c : cases)
            {
                // Each case changes the range, so the start values are restored before every one.
                v.zoomSpectrogram();
                v.view.range.specLoHz = 0.0;
                v.view.range.specHiHz = 30000.0;
                // Value-initialised, so the flags that the test does not set are false instead of
                // indeterminate.
                juce::MouseWheelDetails wheel{};
                wheel.deltaX = c.deltaX;
                wheel.deltaY = c.deltaY;
                v.view.canvas.mouseWheelMove (
                    lab::test::canvasEvent (v.view.canvas, v.local (0.5, 0.5), juce::ModifierKeys (c.mods)), wheel);
                // The wheel's deltas are floats: 0.1f is 0.1 to about 1e-9.
                EXPECT_NEAR (v.view.range.specStart, c.start, 1e-3) << c.name;
                EXPECT_NEAR (v.view.range.specLength, c.length, 1e-3) << c.name;
                // Zooming in from the full 0 to 30000 Hz has to lower the top, so the upper limit
                // alone tells whether the frequency axis moved.
                EXPECT_EQ (std::abs (v.view.range.specHiHz - 30000.0) > 1e-6, c.hzChanges) << c.name;
            }
        });
}

TEST (GraphPointer, TrackpadMagnifyZoomsAndIgnoresNonPositiveScales)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.zoomSpectrogram();
            auto& canvas = v.view.canvas;
            // A scale of zero cannot serve as a zoom factor, as the span is divided by it, so the
            // range must stay exactly as it was.
            canvas.mouseMagnify (lab::test::canvasEvent (canvas, v.local (0.0, 0.5)), 0.0f);
            EXPECT_EQ (v.view.range.specLength, 12000.0);
            canvas.mouseMagnify (lab::test::canvasEvent (canvas, v.local (0.0, 0.5)), 2.0f);
            EXPECT_NEAR (v.view.range.specLength, 6000.0, 1e-6);
            EXPECT_NEAR (v.view.range.specStart, 12000.0, 1e-6); // anchored at the left edge
        });
}

// Without a document, each input handler called here has to leave the view alone: hover, wheel,
// magnify and double-click.
TEST (GraphPointer, NothingHappensWithoutAnInteractiveView)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            PointerView v;
            v.view.setDocument (nullptr, nullptr);
            v.view.cancelRendering();
            auto& canvas = v.view.canvas;
            // Copied after the document was removed, so a range change made by setDocument itself
            // is not mistaken for one made by the handlers.
            const auto before = v.view.range;
            canvas.updateHover (v.local (0.5, 0.5));
            EXPECT_FALSE (v.view.hoverActive);
            juce::MouseWheelDetails wheel{};
            wheel.deltaY = 0.5f;
            canvas.mouseWheelMove (lab::test::canvasEvent (canvas, v.local (0.5, 0.5)), wheel);
            canvas.mouseMagnify (lab::test::canvasEvent (canvas, v.local (0.5, 0.5)), 2.0f);
            canvas.mouseDoubleClick (lab::test::canvasEvent (canvas, v.local (0.5, 0.5), {}, 2));
            EXPECT_EQ (v.view.range.specLength, before.specLength);
            EXPECT_EQ (v.view.range.specStart, before.specStart);
        });
}
} // namespace
