// Zoom and pan of the graph viewer measured on its ranges: presets, zoom steps about an anchor, locks,
// limits, panning, the mode buttons, the zoom read-out and the two frequency-axis functions.
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "tests/viewers/GraphPointerSupport.h"
#include "viewers/EvidenceUi.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using lab::AnalysisPlotView;
using lab::test::onMessageThread;

// A view left at size 0 so that nothing is rendered; only the ranges change.
struct ZoomView
{
    // The defaults give one second of sine in two channels at 48000 Hz. The fitted time window is
    // therefore 0 to 48000 samples, the starting point for the numbers in the tests that pass no
    // arguments.
    explicit ZoomView (double rate = 48000.0, int frames = 48000, int channels = 2)
    {
        wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), rate, frames, channels);
        document = lab::test::scannedDocument (wav);
    }
    // Rendering is cancelled while every member still exists. The members go only after this body,
    // in reverse order: the view first, then the document, and the folder last.
    ~ZoomView() { view.cancelRendering(); }

    // Does by hand what picking a graph in the combo would do. Ids are the graph number plus one
    // because a JUCE combo box uses id 0 for "nothing selected". The selection sends no
    // notification, so onPlotChanged runs once, here, and before the caller reads any range.
    void show (int kind)
    {
        view.setDocument (document, nullptr);
        view.graphCombo.setSelectedId (kind + 1, juce::dontSendNotification);
        view.onPlotChanged();
    }
    // Takes a combo id, not a factor. As in show, the handler is called directly, so the new range
    // is in place when this returns.
    void preset (int id)
    {
        view.zoomCombo.setSelectedId (id, juce::dontSendNotification);
        view.onZoomComboChanged();
    }

    // Declared before the document and the view so that it is destroyed after them; the
    // recording's folder then outlives whatever was made from it.
    lab::test::TempFolder temp;
    juce::File wav;
    std::shared_ptr<lab::AnalysisPlotDocument> document;
    AnalysisPlotView view{true};
};

// Zero-based graph numbers. Code that sets graphCombo directly has to add 1, as show does.
constexpr int spectrogram = 0, stereo = 1, midSide = 2, frequencies = 3;

TEST (GraphZoom, AxisFunctions)
{
    using lab::evidence::detail::axisValueFromFraction;
    using lab::evidence::detail::logAxisPosition;
    // The position is log1p (hz / 20) / log1p (top / 20), held to 0..1: -5 Hz gives 0 and 90000 Hz
    // on a 30000 Hz axis gives 1.
    EXPECT_DOUBLE_EQ (logAxisPosition (30000.0, 30000.0), 1.0);
    EXPECT_DOUBLE_EQ (logAxisPosition (-5.0, 30000.0), 0.0);
    EXPECT_DOUBLE_EQ (logAxisPosition (90000.0, 30000.0), 1.0);
    // A top of zero or NaN falls back to 30000 Hz, which is where 1500 comes from: 30000 / 20. The
    // 50 is 1000 / 20.
    EXPECT_DOUBLE_EQ (logAxisPosition (1000.0, 0.0), std::log1p (50.0) / std::log1p (1500.0));
    EXPECT_DOUBLE_EQ (logAxisPosition (1000.0, std::nan ("")), std::log1p (50.0) / std::log1p (1500.0));
    // Fractions count from the high end downwards: 0 is the upper limit and 1 the lower. A
    // fraction outside 0..1 is clamped, so -3 reads as 0 and gives 200.
    EXPECT_DOUBLE_EQ (axisValueFromFraction (0.0, 100.0, 200.0, true), 200.0);
    EXPECT_DOUBLE_EQ (axisValueFromFraction (1.0, 100.0, 200.0, true), 100.0);
    EXPECT_DOUBLE_EQ (axisValueFromFraction (-3.0, 100.0, 200.0, true), 200.0);
    // On the log axis the value passes through a logarithm and back, so the ends are compared with
    // a tolerance instead of exactly.
    EXPECT_NEAR (axisValueFromFraction (0.0, 0.0, 24000.0, false), 24000.0, 1e-6);
    EXPECT_NEAR (axisValueFromFraction (1.0, 0.0, 24000.0, false), 0.0, 1e-9);
    // The shifted-log value halfway up lies at the midpoint of the log1p positions.
    const double mid = axisValueFromFraction (0.5, 20.0, 20000.0, false);
    EXPECT_NEAR (std::log1p (mid / 20.0), 0.5 * (std::log1p (1.0) + std::log1p (1000.0)), 1e-12);
}

TEST (GraphZoom, DetailPresetTrimsTheHzRangeOnlyFromFactorFour)
{
    // One recording and one preset id with the window expected after it. The time window is
    // centred: 480000 frames at 10x leave 48000, starting at (480000 - 48000) / 2 = 216000. The
    // lengths also show the factors behind the ids: 2 is 2x, 3 is 4x, 4 is 10x and 5 is 40x.
    struct Case
    {
        double rate;
        int frames;
        int id;
        double start, length, hiHz;
    };
    const Case cases[] = {
        {48000.0, 480000, 4, 216000.0, 48000.0, 24960.0},  // 1000 %: 10x centred, 0.52 x rate
        {48000.0, 480000, 2, 120000.0, 240000.0, 30000.0}, // 2x never trims
        {48000.0, 480000, 5, 234000.0, 12000.0, 24960.0},
        {96000.0, 96000, 3, 36000.0, 24000.0, 48000.0}, // min(49920, 48000)
        {48000.0, 40, 5, 4.0, 32.0, 24960.0},           // length raised to 32, then lowered to N
    };
    for (const auto& c : cases)
    {
        // A new view for every row, so a range or selection left by one preset cannot influence
        // the next.
        onMessageThread (
            [&]
            {
                ZoomView z (c.rate, c.frames);
                z.show (spectrogram);
                z.preset (c.id);
                const auto& r = z.view.range;
                EXPECT_DOUBLE_EQ (r.specStart, c.start) << c.rate << " id " << c.id;
                EXPECT_DOUBLE_EQ (r.specLength, c.length) << c.rate << " id " << c.id;
                EXPECT_DOUBLE_EQ (r.specHiHz, c.hiHz) << c.rate << " id " << c.id;
                // The preset must still be shown as selected, although trimming the Hz range
                // changed more than the time window.
                EXPECT_EQ (z.view.zoomCombo.getSelectedId(), c.id);
            });
    }
}

TEST (GraphZoom, ShortRecordingKeepsMinimumWindows)
{
    onMessageThread (
        [&]
        {
            ZoomView z (48000.0, 10);
            z.show (spectrogram);
            // Six steps of 4 ask for 4096 times the zoom, far less than one sample of a 10-frame
            // recording. What remains is the lower limit itself: 16 samples, even though that is
            // longer than the recording, with the start held at 0.
            for (int i = 0; i < 6; ++i)
                z.view.applyZoom (4.0, 0.5, 0.5, false, false);
            EXPECT_DOUBLE_EQ (z.view.range.specLength, 16.0);
            EXPECT_DOUBLE_EQ (z.view.range.specStart, 0.0);
            z.view.graphCombo.setSelectedId (midSide + 1, juce::dontSendNotification);
            z.view.onPlotChanged();
            for (int i = 0; i < 6; ++i)
                z.view.applyZoom (4.0, 0.5, 0.5, false, false);
            // The mid/side graph has a limit of its own, 8 samples, and here that does fit inside
            // the 10 frames.
            EXPECT_DOUBLE_EQ (z.view.range.msLength, 8.0);
        });
}

TEST (GraphZoom, SpectrogramLocksAndAnchors)
{
    onMessageThread (
        [&]
        {
            ZoomView z;
            z.show (spectrogram);
            // A reference into the view, so writing r.specLock below changes what the next
            // applyZoom does, and the checks read the live range.
            auto& r = z.view.range;

            r.specLock = 1; // time only
            // The first number is the factor, the next two the horizontal and vertical anchor as
            // fractions of the plot. A horizontal anchor of 0.25 leaves a quarter of the removed
            // samples to the left of the window.
            z.view.applyZoom (2.0, 0.25, 0.5, false, false);
            EXPECT_DOUBLE_EQ (r.specLength, 24000.0);
            EXPECT_DOUBLE_EQ (r.specStart, 6000.0); // 0.25 of the removed 24000
            EXPECT_DOUBLE_EQ (r.specLoHz, 0.0);
            EXPECT_DOUBLE_EQ (r.specHiHz, 30000.0);

            r.specLock = 2; // Hz only
            z.view.applyZoom (2.0, 0.5, 1.0, false, false);
            EXPECT_DOUBLE_EQ (r.specLength, 24000.0);
            EXPECT_DOUBLE_EQ (r.specStart, 6000.0);
            // Anchored at the bottom: the window keeps 0 Hz and halves its log width.
            EXPECT_NEAR (r.specLoHz, 0.0, 1e-9);
            // Half of the log width is not half of the Hz: the new top is 20 * (sqrt (1501) - 1),
            // about 755 Hz instead of 15000.
            EXPECT_NEAR (std::log1p (r.specHiHz / 20.0), 0.5 * std::log1p (1500.0), 1e-9);

            // Alt / Command flags keep one axis whatever the lock.
            r.specLock = 0;
            // A copy, unlike r, so it keeps the values from before the two zooms.
            const auto before = r;
            // The first flag restricts the zoom to time: the length halves from 24000 to 12000 and
            // the Hz limits stay. The second flag, used next, does the opposite.
            z.view.applyZoom (2.0, 0.5, 0.5, true, false);
            EXPECT_DOUBLE_EQ (r.specHiHz, before.specHiHz);
            EXPECT_DOUBLE_EQ (r.specLength, 12000.0);
            z.view.applyZoom (2.0, 0.5, 0.5, false, true);
            EXPECT_DOUBLE_EQ (r.specLength, 12000.0);
            EXPECT_LT (r.specHiHz, before.specHiHz);
        });
}

TEST (GraphZoom, FrequencyWindowLimits)
{
    onMessageThread (
        [&]
        {
            ZoomView z;
            z.show (spectrogram);
            auto& r = z.view.range;
            // With the lock on Hz, the repeated zooms below leave the time window out of it.
            r.specLock = 2;
            // Log axis: the window never gets narrower than 2 % of the axis.
            for (int i = 0; i < 20; ++i)
                z.view.applyZoom (10.0, 0.5, 0.5, false, false);
            // The log width of the whole axis; dividing by it turns a frequency's log1p value into
            // a fraction of the axis.
            const double k = std::log1p (30000.0 / 20.0);
            EXPECT_NEAR (std::log1p (r.specHiHz / 20.0) / k - std::log1p (r.specLoHz / 20.0) / k, 0.02, 1e-9);

            // At the bottom of the axis 2 % is under 10 Hz: it is widened to 10 Hz at its top.
            r.specLoHz = 0.0;
            // The range is opened to the full axis again and then zoomed about the bottom. Two
            // percent of the log axis from 0 Hz would reach only about 3.2 Hz, so here the 10 Hz
            // minimum decides.
            r.specHiHz = 30000.0;
            for (int i = 0; i < 20; ++i)
                z.view.applyZoom (10.0, 0.5, 1.0, false, false);
            EXPECT_NEAR (r.specLoHz, 0.0, 1e-9);
            EXPECT_NEAR (r.specHiHz, 10.0, 1e-9);

            // Linear axis: at least 20 Hz wide, at most D.
            r.specLinearHz = true;
            r.specLoHz = 1000.0;
            r.specHiHz = 1100.0;
            // A hundredth of 100 Hz would be 1 Hz, so the width is raised to 20. The anchor in the
            // middle splits the removed 80 Hz evenly: 1000 + 40 = 1040.
            z.view.applyZoom (100.0, 0.5, 0.5, false, false);
            EXPECT_DOUBLE_EQ (r.specHiHz - r.specLoHz, 20.0);
            EXPECT_DOUBLE_EQ (r.specLoHz, 1040.0);
            // Zooming out by 10000 asks for 200000 Hz. The width is cut to the axis, which leaves
            // only 0 to 30000 as a possible place.
            z.view.applyZoom (0.0001, 0.5, 0.5, false, false);
            EXPECT_DOUBLE_EQ (r.specLoHz, 0.0);
            EXPECT_DOUBLE_EQ (r.specHiHz, 30000.0);
        });
}

TEST (GraphZoom, ZoomReadOutFollowsTheRange)
{
    onMessageThread (
        [&]
        {
            ZoomView z;
            z.show (spectrogram);
            EXPECT_EQ (z.view.zoomCombo.getSelectedId(), 1);
            z.view.zoomInClicked();
            // Id 0 means that no entry is selected, so the combo shows its "nothing selected"
            // text. That text is where the read-out of a free zoom goes.
            EXPECT_EQ (z.view.zoomCombo.getSelectedId(), 0);
            EXPECT_EQ (z.view.zoomCombo.getTextWhenNothingSelected(), "Zoom 1.8x");
            for (int i = 0; i < 4; ++i)
                z.view.zoomInClicked();
            // The read-out has one decimal at 1.8x and 4.0x but none at 19x.
            EXPECT_EQ (z.view.zoomCombo.getTextWhenNothingSelected(), "Zoom 19x"); // 1.8^5 = 18.9
            for (int i = 0; i < 5; ++i)
                z.view.zoomOutClicked();
            // Five steps out undo the five steps in. The range then counts as fitted although it
            // was reached by repeated multiplication and division, so the fit entry is selected
            // again and the text returns to its neutral wording.
            EXPECT_EQ (z.view.zoomCombo.getSelectedId(), 1);
            EXPECT_EQ (z.view.zoomCombo.getTextWhenNothingSelected(), "Custom zoom");
            EXPECT_FALSE (z.view.isZoomed (spectrogram));

            // A preset stays selected while its range is zoomed.
            z.preset (3);
            // Called again without a change of range: the preset's entry must survive the
            // comparison, while the hidden text is still brought up to date.
            z.view.syncComboToRange();
            EXPECT_EQ (z.view.zoomCombo.getSelectedId(), 3);
            EXPECT_EQ (z.view.zoomCombo.getTextWhenNothingSelected(), "Zoom 4.0x");
        });
}

TEST (GraphZoom, PanningMovesContentWithThePointer)
{
    onMessageThread (
        [&]
        {
            ZoomView z;
            z.show (spectrogram);
            auto& r = z.view.range;
            // Arguments are fractions of the plot's width and height, positive to the right and
            // downwards. They are scaled by the visible window, so the same drag moves a narrow
            // window by fewer samples.
            z.view.panNormalized (0.3, 0.0);
            EXPECT_DOUBLE_EQ (r.specStart, 0.0); // a fitted window cannot move
            EXPECT_EQ (z.view.zoomCombo.getSelectedId(), 1);

            r.specStart = 12000.0;
            r.specLength = 12000.0;
            z.view.panNormalized (0.5, 0.0); // dragged right: earlier samples come into view
            EXPECT_DOUBLE_EQ (r.specStart, 6000.0);
            // Asks for 6000 + 10 * 12000. The start is held at 48000 - 12000 = 36000, the last
            // place where the whole window fits.
            z.view.panNormalized (-10.0, 0.0);
            EXPECT_DOUBLE_EQ (r.specStart, 36000.0);

            // With a linear axis the shift can be worked out directly: a quarter of the 2000 Hz
            // window is 500 Hz.
            r.specLinearHz = true;
            r.specLoHz = 1000.0;
            r.specHiHz = 3000.0;
            z.view.panNormalized (0.0, 0.25); // dragged down: higher frequencies
            EXPECT_DOUBLE_EQ (r.specLoHz, 1500.0);
            EXPECT_DOUBLE_EQ (r.specHiHz, 3500.0);
            // At the top of the axis the window stops with its width kept: 30000 - 2000 = 28000.
            z.view.panNormalized (0.0, 100.0);
            EXPECT_DOUBLE_EQ (r.specHiHz, 30000.0);
            EXPECT_DOUBLE_EQ (r.specLoHz, 28000.0);

            z.view.graphCombo.setSelectedId (frequencies + 1, juce::dontSendNotification);
            z.view.onPlotChanged();
            // In this graph frequency runs horizontally, so the horizontal drag moves the Hz
            // window, by half of its 1000 Hz.
            r.freqLinearHz = true;
            r.freqLoHz = 1000.0;
            r.freqHiHz = 2000.0;
            z.view.panNormalized (0.5, 0.0); // dragged right: lower frequencies
            EXPECT_DOUBLE_EQ (r.freqLoHz, 500.0);
            EXPECT_DOUBLE_EQ (r.freqHiHz, 1500.0);
        });
}

TEST (GraphZoom, StereoPeakBoxAndFullToggle)
{
    onMessageThread (
        [&]
        {
            ZoomView z;
            // Known values are written over the scanned ones before the graph is shown, so the
            // boxes can be worked out: the peak box reaches 1.15 * 0.5 = 0.575 and the full box
            // 0.5.
            z.document->summary.stereoPeak = 0.5;
            z.document->summary.stereoExtent = 0.5;
            z.show (stereo);
            auto& r = z.view.range;
            EXPECT_EQ (z.view.primaryModeButton.getButtonText(), "Peak Box");
            z.view.peakClicked();
            EXPECT_NEAR (r.x0, -0.575, 1e-12);
            EXPECT_NEAR (r.x1, 0.575, 1e-12);
            EXPECT_NEAR (r.y0, -0.575, 1e-12);
            EXPECT_NEAR (r.y1, 0.575, 1e-12);
            // The same button goes both ways: from the peak box to the full extent, then back.
            z.view.togglePrimaryMode();
            EXPECT_NEAR (r.x0, -0.5, 1e-12);
            EXPECT_NEAR (r.y1, 0.5, 1e-12);
            z.view.togglePrimaryMode();
            EXPECT_NEAR (r.x1, 0.575, 1e-12);

            // Zooming the box in about its top-left corner keeps that corner.
            z.view.fitClicked();
            // The full box is 1.0 wide, so a factor of 4 leaves 0.25. Vertical anchor 0 is the
            // upper edge, which is y1; y0 therefore moves up to 0.25 while y1 stays.
            z.view.applyZoom (4.0, 0.0, 0.0, false, false);
            EXPECT_NEAR (r.x0, -0.5, 1e-12);
            EXPECT_NEAR (r.x1, -0.25, 1e-12);
            EXPECT_NEAR (r.y1, 0.5, 1e-12);
            EXPECT_NEAR (r.y0, 0.25, 1e-12);
            EXPECT_EQ (z.view.primaryModeButton.getButtonText(), "Full R=1");
            // Half of the 0.25 window is 0.125 in each direction.
            z.view.panNormalized (-0.5, -0.5); // dragged left and up: the view moves right and down
            EXPECT_NEAR (r.x0, -0.375, 1e-12);
            EXPECT_NEAR (r.x1, -0.125, 1e-12);
            EXPECT_NEAR (r.y0, 0.125, 1e-12);
            EXPECT_NEAR (r.y1, 0.375, 1e-12);
            z.view.panNormalized (0.0, 10.0); // held inside the extent, size kept
            EXPECT_NEAR (r.y1, 0.5, 1e-12);
            EXPECT_NEAR (r.y0, 0.25, 1e-12);
        });
}

TEST (GraphZoom, FitSignalAndFitGraph)
{
    onMessageThread (
        [&]
        {
            // At this rate the signal fit ends at 0.55 * 44100 = 24255 Hz. That differs from the
            // 0.52 * rate used by the detail presets, so the two cannot be mistaken for each
            // other.
            ZoomView z (44100.0, 44100);
            z.show (spectrogram);
            z.view.peakClicked();
            EXPECT_DOUBLE_EQ (z.view.range.specLoHz, 0.0);
            EXPECT_DOUBLE_EQ (z.view.range.specHiHz, 24255.0);
            EXPECT_EQ (z.view.zoomCombo.getSelectedId(), 6);

            z.view.graphCombo.setSelectedId (frequencies + 1, juce::dontSendNotification);
            z.view.onPlotChanged();
            auto& r = z.view.range;
            // Three limits are moved away from the fitted state so that the fit has to restore Hz
            // and dB alike; a handler that reset only the Hz would fail.
            r.freqLoDb = -60.0;
            r.freqHiDb = -10.0;
            r.freqLoHz = 100.0;
            z.view.fitClicked();
            EXPECT_DOUBLE_EQ (r.freqLoHz, 0.0);
            EXPECT_DOUBLE_EQ (r.freqHiHz, 30000.0);
            EXPECT_DOUBLE_EQ (r.freqLoDb, -120.0);
            EXPECT_DOUBLE_EQ (r.freqHiDb, 0.0);
            // The other graphs' ranges were not touched.
            EXPECT_DOUBLE_EQ (r.specHiHz, 24255.0);

            z.view.graphCombo.setSelectedId (midSide + 1, juce::dontSendNotification);
            z.view.onPlotChanged();
            // An arbitrary value that the button must replace. The expected top comes from the
            // scanned peak, since this test does not set one itself.
            r.msLinearTop = 3.0;
            z.view.peakClicked();
            EXPECT_NEAR (r.msLinearTop, 1.15 * z.document->summary.stereoPeak, 1e-12);
        });
}

TEST (GraphZoom, FrequencyPresetsCentreOnTheWindow)
{
    onMessageThread (
        [&]
        {
            ZoomView z;
            z.show (frequencies);
            auto& r = z.view.range;
            // At 2x the middle half of the log axis stays visible, from 0.25 to 0.75 of its width.
            z.preset (2);
            const double k = std::log1p (30000.0 / 20.0);
            EXPECT_NEAR (std::log1p (r.freqLoHz / 20.0) / k, 0.25, 1e-9);
            EXPECT_NEAR (std::log1p (r.freqHiHz / 20.0) / k, 0.75, 1e-9);
            r.freqLinearHz = true;
            // The full range is restored because the preset before left a narrower one. At 10x,
            // 3000 Hz remain about the centre at 15000.
            r.freqLoHz = 0.0;
            r.freqHiHz = 30000.0;
            z.preset (4);
            EXPECT_DOUBLE_EQ (r.freqLoHz, 13500.0);
            EXPECT_DOUBLE_EQ (r.freqHiHz, 16500.0);
        });
}

TEST (GraphZoom, ModeButtonsCycle)
{
    onMessageThread (
        [&]
        {
            ZoomView z;
            z.show (spectrogram);
            // The order of the presses matters. The third one arrives at the mode in which both
            // axes zoom.
            const char* locks[] = {"Time Lock", "Hz Lock", "Time+Hz"};
            for (const char* text : locks)
            {
                z.view.toggleSecondaryMode();
                EXPECT_EQ (z.view.secondaryModeButton.getButtonText(), text);
            }
            z.view.togglePrimaryMode();
            EXPECT_EQ (z.view.primaryModeButton.getButtonText(), "Lin Hz");

            z.view.graphCombo.setSelectedId (frequencies + 1, juce::dontSendNotification);
            z.view.onPlotChanged();
            // Still "Log Hz" after the spectrogram was switched to linear: each of these two
            // graphs keeps its own axis mode.
            EXPECT_EQ (z.view.primaryModeButton.getButtonText(), "Log Hz");
            const char* fft[] = {"FFT 8k", "FFT 64k", "Slice Auto", "Slice 64k", "FFT Auto"};
            for (const char* text : fft)
            {
                z.view.toggleSecondaryMode();
                EXPECT_EQ (z.view.secondaryModeButton.getButtonText(), text);
            }
            // The pair of order and slice decides the step. For a pair that the cycle does not
            // contain, the next press goes to the automatic order without a slice.
            z.view.range.freqFftOrder = 13;
            z.view.range.freqSlice = true; // not a step of the cycle
            z.view.toggleSecondaryMode();
            EXPECT_EQ (z.view.range.freqFftOrder, 0);
            EXPECT_FALSE (z.view.range.freqSlice);

            z.view.graphCombo.setSelectedId (midSide + 1, juce::dontSendNotification);
            z.view.onPlotChanged();
            z.view.range.specStart = 4000.0;
            z.view.range.specLength = 8000.0;
            z.view.toggleSecondaryMode(); // Sync/Fit takes the spectrogram's window
            EXPECT_DOUBLE_EQ (z.view.range.msStart, 4000.0);
            EXPECT_DOUBLE_EQ (z.view.range.msLength, 8000.0);
            z.view.togglePrimaryMode();
            EXPECT_EQ (z.view.primaryModeButton.getButtonText(), "dBFS");

            // The flag's earlier value is kept, so the check does not depend on the default. The
            // button's text follows the missing timeline, not the flag.
            const bool midi = z.view.range.showMidi;
            z.view.midiClicked();
            EXPECT_NE (z.view.range.showMidi, midi);
            EXPECT_EQ (z.view.midiButton.getButtonText(), "No MIDI"); // the sine has no timeline
        });
}

TEST (GraphZoom, WithoutDocumentButtonsStepTheSheetZoom)
{
    onMessageThread (
        [&]
        {
            AnalysisPlotView view (true);
            view.setDocument (nullptr, nullptr);
            // Without a document the zoom buttons walk through the combo's first three entries and
            // stop at either end, so the third press changes nothing.
            const int expectedIn[] = {2, 3, 3};
            for (const int id : expectedIn)
            {
                view.zoomInClicked();
                EXPECT_EQ (view.zoomCombo.getSelectedId(), id);
            }
            const int expectedOut[] = {2, 1, 1};
            for (const int id : expectedOut)
            {
                view.zoomOutClicked();
                EXPECT_EQ (view.zoomCombo.getSelectedId(), id);
            }
            // Zoom and pan do nothing to the ranges without an interactive document.
            const auto before = view.range;
            view.applyZoom (3.0, 0.5, 0.5, false, false);
            view.panNormalized (0.5, 0.5);
            EXPECT_DOUBLE_EQ (view.range.specLength, before.specLength);
            EXPECT_DOUBLE_EQ (view.range.specStart, before.specStart);
            // With nothing to measure against, the factor reads as 1, the same as an unzoomed
            // graph.
            EXPECT_DOUBLE_EQ (view.currentZoomFactor (spectrogram), 1.0);
        });
}

TEST (GraphZoom, ExpandCallsOwner)
{
    onMessageThread (
        [&]
        {
            AnalysisPlotView view (true);
            // Pressing the button before an owner has set onExpand must be harmless.
            view.expandClicked(); // nothing set: nothing happens
            int calls = 0;
            view.onExpand = [&] { ++calls; };
            view.expandClicked();
            EXPECT_EQ (calls, 1);
            EXPECT_TRUE (view.expandButton.isVisible());
            // The constructor's flag decides whether there is an expand button to see; a view
            // built with false does not show it.
            AnalysisPlotView overlayView (false);
            EXPECT_FALSE (overlayView.expandButton.isVisible());
        });
}
} // namespace
