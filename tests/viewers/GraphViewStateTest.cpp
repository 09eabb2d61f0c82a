// View state of the graph viewer: default and fitted ranges, clamping of an installed view state,
// the preserved-view flags, graph switching, the footer and toolbar texts, and the layout of the
// toolbar rows and the static sheet, measured on real recordings and component bounds.
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "tests/viewers/GraphPointerSupport.h"
#include "viewers/EvidenceUi.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using lab::AnalysisPlotView;
using lab::test::onMessageThread;

// The three bytes are the UTF-8 form of the en dash. They go through fromUTF8 because the plain
// const char* constructor of juce::String expects ASCII.
const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x93");

// A sine file on disk together with its scanned document. Members are built in declaration order,
// so temp.folder is ready when the constructor body writes the file, and temp is destroyed last,
// after the reference to the document is gone.
struct Recording
{
    // The defaults give one second of stereo at 48 kHz. Passing frames = 1 or 2 gives the shortest
    // recordings used for the length rules.
    explicit Recording (double rate = 48000.0, int frames = 48000, int channels = 2)
    {
        wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), rate, frames, channels);
        document = lab::test::scannedDocument (wav);
    }
    lab::test::TempFolder temp;
    juce::File wav;
    std::shared_ptr<lab::AnalysisPlotDocument> document;
};

// A view of size 0 renders nothing, so only its state is looked at.
struct StateView
{
    // embedded selects between two toolbar layouts. In the row tests the embedded one has a first
    // row 4 px lower, for example 34 instead of 38 at 479 px width.
    explicit StateView (bool embedded = true) : view (embedded) {}
    // A destructor body runs before the members are destroyed, so rendering is cancelled while
    // view is still whole. Tests that need a Recording declare it before the StateView, so the
    // view also goes first.
    ~StateView() { view.cancelRendering(); }
    AnalysisPlotView view;
};

TEST (GraphViewState, EmptyViewShowsDefaults)
{
    // The body runs inside a lambda handed to onMessageThread. A failing ASSERT there returns from
    // the lambda and not from the test function itself.
    onMessageThread (
        []
        {
            StateView s;
            // The start and the zoom step are moved off their defaults first. Without this the
            // checks below would pass even if setDocument (nullptr, nullptr) reset nothing.
            s.view.range.specStart = 77.0;
            s.view.zoomCombo.setSelectedId (4, juce::dontSendNotification);
            s.view.setDocument (nullptr, nullptr);
            const AnalysisPlotView::ViewRange defaults;
            EXPECT_DOUBLE_EQ (s.view.range.specStart, defaults.specStart);
            EXPECT_DOUBLE_EQ (s.view.range.specLength, 1.0);
            EXPECT_DOUBLE_EQ (s.view.range.specHiHz, 30000.0);
            EXPECT_DOUBLE_EQ (s.view.range.msLinearTop, 1.0);
            EXPECT_EQ (s.view.zoomCombo.getSelectedId(), 1);
            EXPECT_EQ (s.view.footer.getText(), "Load or complete a test run to inspect interactive evidence");
            // The canvas and the legacy viewport take turns: with no document the viewport with
            // the static sheet is shown and the interactive canvas is hidden.
            EXPECT_FALSE (s.view.canvas.isVisible());
            EXPECT_TRUE (s.view.legacyViewport.isVisible());
            EXPECT_FALSE (s.view.peakButton.isEnabled());
            EXPECT_FALSE (s.view.zoomCombo.isEnabled());
            EXPECT_FALSE (s.view.zoomOutButton.isEnabled());
            EXPECT_FALSE (s.view.zoomInButton.isEnabled());
            EXPECT_FALSE (s.view.fitButton.isEnabled());
            // The graph choice stays usable without a document, while the controls that act on a
            // range or a mode are disabled.
            EXPECT_TRUE (s.view.graphCombo.isEnabled());
            EXPECT_EQ (s.view.midiButton.getButtonText(), "No MIDI");
        });
}

TEST (GraphViewState, FitRangesFollowTheDocument)
{
    // display follows the larger of 30000 Hz and half the sample rate: 44100 gives 22050 and so
    // stays at 30000, while 192000 gives 96000. length is the frame count, in samples.
    struct Case
    {
        double rate;
        int frames;
        double display, length;
        // The text is written out in full at 30000, but in thousands above it, such as "48k".
        const char* frequencyItem;
    };
    const Case cases[] = {
        {48000.0, 4800, 30000.0, 4800.0, "30000"},
        {96000.0, 9600, 48000.0, 9600.0, "48k"},
        {44100.0, 1, 30000.0, 1.0, "30000"},
        {192000.0, 500, 96000.0, 500.0, "96k"},
    };
    for (const auto& c : cases)
    {
        onMessageThread (
            [&]
            {
                Recording rec (c.rate, c.frames);
                StateView s;
                s.view.setDocument (rec.document, nullptr);
                const auto& r = s.view.range;
                // The same maximum must reach three places: displayMaximum(), the upper Hz ends of
                // the spectrogram and frequency ranges, and the item text of the frequency graph.
                EXPECT_DOUBLE_EQ (s.view.displayMaximum(), c.display) << c.rate;
                EXPECT_DOUBLE_EQ (r.specLength, c.length);
                EXPECT_DOUBLE_EQ (r.msLength, c.length);
                EXPECT_DOUBLE_EQ (r.specHiHz, c.display);
                EXPECT_DOUBLE_EQ (r.freqHiHz, c.display);
                const double e = rec.document->summary.stereoExtent;
                EXPECT_DOUBLE_EQ (r.x0, -e);
                EXPECT_DOUBLE_EQ (r.y1, e);
                // The linear level axis ends 15 % above the peak, with a floor of 0.005. A peak of
                // 0.5 gives 0.575, while a peak of 0.004 would give 0.0046 and is raised to 0.005.
                EXPECT_DOUBLE_EQ (r.msLinearTop, std::max (1.15 * rec.document->summary.stereoPeak, 0.005));
                // getItemText takes a zero-based index, whereas the combo's ids start at 1, so
                // index 3 is the item with id 4.
                EXPECT_EQ (s.view.graphCombo.getItemText (3), "Frequencies / 0" + dash + c.frequencyItem + " Hz");
                EXPECT_TRUE (s.view.canvas.isVisible());
                // Kinds run from 0 to 3 and are one less than the ids in graphCombo. A freshly
                // fitted range must count as the default fit for all four, otherwise a new
                // document would look zoomed.
                for (int kind = 0; kind < 4; ++kind)
                    EXPECT_TRUE (s.view.isDefaultFitRange (kind, r)) << kind;
                EXPECT_EQ (s.view.zoomCombo.getSelectedId(), 1);
            });
    }
}

// Each case starts from a default ViewState, changes a few fields to values outside the allowed
// ranges and installs it through setDocument. The check then reads what the view kept.
TEST (GraphViewState, InstalledStateIsClamped)
{
    struct Case
    {
        // Shown through SCOPED_TRACE, since the failing line alone may belong to a helper lambda
        // and not tell which case ran.
        const char* what;
        int frames;
        // Edits the state before it is installed. It runs on a default state, so fields it leaves
        // alone keep their defaults.
        std::function<void (AnalysisPlotView::ViewState&)> change;
        std::function<void (const AnalysisPlotView&)> check;
    };
    const Case cases[] = {
        {"one-sample recording", 1,
         [] (auto& st)
         {
             // Both the start and the lengths are impossible for a recording of one sample: the
             // start lies past its end, and the lengths are below the smallest allowed.
             st.range.specStart = 50.0;
             st.range.specLength = 3.0;
             st.range.msLength = 2.0;
         },
         [] (const AnalysisPlotView& v)
         {
             // The minimum length wins over the length of the file: 3 becomes 16 although there is
             // one sample. With nothing to scroll to, the start of 50 falls back to 0.
             EXPECT_DOUBLE_EQ (v.range.specLength, 16.0);
             EXPECT_DOUBLE_EQ (v.range.specStart, 0.0);
             // The mid/side graph has its own smaller minimum of 8 samples, so 2 becomes 8 here
             // and not 16.
             EXPECT_DOUBLE_EQ (v.range.msLength, 8.0);
         }},
        {"Hz above display maximum", 4800,
         [] (auto& st)
         {
             // Both ends lie above the 30000 Hz maximum of a 48 kHz recording. The upper end is
             // cut to 30000 and the lower one is kept 10 Hz below it, at 29990.
             st.range.specLoHz = 35000.0;
             st.range.specHiHz = 40000.0;
             // This range is valid but just 5 Hz wide. The lower end stays at 100 and the upper
             // one moves to 110, which restores the minimum width of 10 Hz.
             st.range.freqLoHz = 100.0;
             st.range.freqHiHz = 105.0;
         },
         [] (const AnalysisPlotView& v)
         {
             EXPECT_DOUBLE_EQ (v.range.specLoHz, 29990.0);
             EXPECT_DOUBLE_EQ (v.range.specHiHz, 30000.0);
             EXPECT_DOUBLE_EQ (v.range.freqLoHz, 100.0);
             EXPECT_DOUBLE_EQ (v.range.freqHiHz, 110.0);
         }},
        {"dB window", 4800,
         [] (auto& st)
         {
             // The level window is limited to -140 to 12 dB at both ends, and the linear top to 4.
             st.range.freqLoDb = -200.0;
             st.range.freqHiDb = 20.0;
             st.range.msLinearTop = 9.0;
         },
         [] (const AnalysisPlotView& v)
         {
             EXPECT_DOUBLE_EQ (v.range.freqLoDb, -140.0);
             EXPECT_DOUBLE_EQ (v.range.freqHiDb, 12.0);
             EXPECT_DOUBLE_EQ (v.range.msLinearTop, 4.0);
         }},
        {"narrow dB window", 4800,
         [] (auto& st)
         {
             // The ends are in the wrong order. The result must still be a proper window, 6 dB
             // high from -6 to 0, so that nothing later divides by a zero or negative span.
             st.range.freqLoDb = -3.0;
             st.range.freqHiDb = -100.0;
         },
         [] (const AnalysisPlotView& v)
         {
             EXPECT_DOUBLE_EQ (v.range.freqLoDb, -6.0);
             EXPECT_DOUBLE_EQ (v.range.freqHiDb, 0.0);
         }},
        {"stereo box wider than the extent", 4800,
         [] (auto& st)
         {
             // The x side is wider than the extent and is cut to it on both sides. The y side has
             // zero height and has to be opened to the smallest box of 0.00001.
             st.range.x0 = -7.0;
             st.range.x1 = 9.0;
             st.range.y0 = 0.1;
             st.range.y1 = 0.1;
         },
         [] (const AnalysisPlotView& v)
         {
             const double e = v.document->summary.stereoExtent;
             EXPECT_DOUBLE_EQ (v.range.x0, -e);
             EXPECT_DOUBLE_EQ (v.range.x1, e);
             // Compared with a tolerance because the height is the difference of two nearly equal
             // doubles, which does not come out as exactly 0.00001.
             EXPECT_NEAR (v.range.y1 - v.range.y0, 0.00001, 1e-12);
         }},
        {"kind 7", 4800, [] (auto& st) { st.kind = 7; },
         [] (const AnalysisPlotView& v) { EXPECT_EQ (v.graphCombo.getSelectedId(), 4); }},
        {"kind -1", 4800, [] (auto& st) { st.kind = -1; },
         [] (const AnalysisPlotView& v) { EXPECT_EQ (v.graphCombo.getSelectedId(), 1); }},
    };
    // In the last two cases an unknown kind is taken to the nearest known one: 7 ends at id 4,
    // which is kind 3, and -1 at id 1, which is kind 0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        onMessageThread (
            [&]
            {
                Recording rec (48000.0, c.frames);
                StateView s;
                AnalysisPlotView::ViewState state;
                c.change (state);
                // Clamping needs the limits of the document, such as its length, display maximum
                // and stereo extent, so state and document are passed in one call.
                s.view.setDocument (rec.document, &state);
                c.check (s.view);
            });
    }
}

// The flags record that a range covers everything or is fitted, apart from its numbers. Each step
// below moves one range across the edge of its tolerance and captures again.
TEST (GraphViewState, PreservedFlagsNameFullAndFittedRanges)
{
    onMessageThread (
        []
        {
            Recording rec (48000.0, 48000);
            StateView s;
            s.view.setDocument (rec.document, nullptr);
            auto p = s.view.capturePreservedView();
            EXPECT_TRUE (p.valid);
            EXPECT_TRUE (p.spectrogramTimeFull && p.spectrogramHzFull && p.midSideTimeFull && p.stereoFull &&
                         p.midSideLevelFit && p.frequencyHzFull);
            EXPECT_EQ (p.state.zoomId, 1);

            auto& r = s.view.range;
            r.specStart = 1.0; // samples 1 to N still count as the whole file
            // The end is 1 + 47999 = 48000, so the range still reaches the last sample.
            r.specLength = 47999.0;
            EXPECT_TRUE (s.view.capturePreservedView().spectrogramTimeFull);
            // With the length unchanged, a start of 2 is already one too many for the flag.
            r.specStart = 2.0;
            EXPECT_FALSE (s.view.capturePreservedView().spectrogramTimeFull);
            r.specStart = 0.0;
            // A start of 0 is not enough: 0.99 * 48000 = 47520 samples leaves 480 out, and the
            // flag must drop.
            r.specLength = 0.99 * 48000.0;
            EXPECT_FALSE (s.view.capturePreservedView().spectrogramTimeFull);

            r.specHiHz = 29999.0; // at least D - 1
            EXPECT_TRUE (s.view.capturePreservedView().spectrogramHzFull);
            r.specHiHz = 29998.0;
            EXPECT_FALSE (s.view.capturePreservedView().spectrogramHzFull);

            // The peak box uses the same factor 1.15 as the level fit but its own floor of 0.0001,
            // not 0.005.
            const double q = std::max (1.15 * rec.document->summary.stereoPeak, 0.0001);
            // All four sides are set, since the box is a square around zero. It is told apart from
            // the full box at the stereo extent, so one flag turns on as the other turns off.
            r.x0 = r.y0 = -q;
            r.x1 = r.y1 = q;
            p = s.view.capturePreservedView();
            EXPECT_TRUE (p.stereoPeakBox);
            EXPECT_FALSE (p.stereoFull);

            // Any top other than the fitted 1.15 times the peak ends the level fit, and the value
            // itself is still carried in p.state.range.
            r.msLinearTop = 0.9;
            // Raising the lower end from its default is enough to lose the full frequency range,
            // even with the upper end untouched.
            r.freqLoHz = 2.0;
            s.view.graphCombo.setSelectedId (3, juce::dontSendNotification);
            p = s.view.capturePreservedView();
            EXPECT_FALSE (p.midSideLevelFit);
            EXPECT_FALSE (p.frequencyHzFull);
            // The state holds the zero-based kind, so the combo id 3 is captured as 2.
            EXPECT_EQ (p.state.kind, 2);
            EXPECT_DOUBLE_EQ (p.state.range.msLinearTop, 0.9);
        });
}

// A range equal in numbers is not enough: switches that change what a graph shows also count. Each
// block starts again from the view's fitted range so that one change is tested at a time.
TEST (GraphViewState, DefaultFitRangeNeedsTheFullViewSwitches)
{
    onMessageThread (
        []
        {
            Recording rec (48000.0, 48000);
            StateView s;
            s.view.setDocument (rec.document, nullptr);
            auto r = s.view.range;
            r.specLinearHz = true;
            EXPECT_FALSE (s.view.isDefaultFitRange (0, r));
            r = s.view.range;
            r.stereoTimeSlice = true;
            EXPECT_FALSE (s.view.isDefaultFitRange (1, r));
            r = s.view.range;
            // The mid/side test looks at the time range and leaves out both the dB switch and the
            // linear top.
            r.msDb = true;
            r.msLinearTop = 3.0; // the level axis does not matter
            EXPECT_TRUE (s.view.isDefaultFitRange (2, r));
            // 47998.4 rounds to 47998, which is not the 48000 samples of the file.
            r.msLength = 47998.4; // rounds to another length
            EXPECT_FALSE (s.view.isDefaultFitRange (2, r));
            r = s.view.range;
            // An order set by hand that equals the automatic one gives the same picture, so it
            // still counts as the default fit. Order 16 below does not.
            r.freqFftOrder = 13; // the automatic order at 48 kHz over 0..30000 Hz
            EXPECT_TRUE (s.view.isDefaultFitRange (3, r));
            r.freqFftOrder = 16;
            EXPECT_FALSE (s.view.isDefaultFitRange (3, r));

            // A recording removed from disk is no longer interactive at the next look.
            rec.wav.deleteFile();
            // The range is the untouched fitted one, so the changed answer comes from the deleted
            // file alone.
            EXPECT_FALSE (s.view.isDefaultFitRange (0, s.view.range));
            EXPECT_FALSE (s.view.isInteractive());
        });
}

TEST (GraphViewState, SwitchingGraphsKeepsEveryRange)
{
    onMessageThread (
        []
        {
            Recording rec;
            StateView s;
            s.view.setDocument (rec.document, nullptr);
            // The spectrogram and mid/side ranges get different values, so a switch that copied
            // one graph's range into another would show up.
            s.view.range.specStart = 1000.0;
            s.view.range.specLength = 5000.0;
            s.view.range.msStart = 300.0;
            // Stands for a read-out left over from the previous graph. Each switch must clear it,
            // or the footer would go on showing values of a graph that is no longer visible.
            s.view.hoverActive = true;
            const auto before = s.view.range;
            // The order visits the other three graphs and ends on id 1, so the final checks see
            // the spectrogram again.
            for (const int id : {2, 3, 4, 1})
            {
                // dontSendNotification keeps the combo from calling its listeners, so
                // onPlotChanged is called by hand right after. The switch then happens once and at
                // a known point.
                s.view.graphCombo.setSelectedId (id, juce::dontSendNotification);
                s.view.onPlotChanged();
                EXPECT_FALSE (s.view.hoverActive);
            }
            EXPECT_DOUBLE_EQ (s.view.range.specStart, before.specStart);
            EXPECT_DOUBLE_EQ (s.view.range.specLength, before.specLength);
            EXPECT_DOUBLE_EQ (s.view.range.msStart, before.msStart);
            // Id 0 means that no item is selected. The range 1000 to 6000 matches no zoom step, so
            // the fitted step must not be shown as chosen.
            EXPECT_EQ (s.view.zoomCombo.getSelectedId(), 0); // the spectrogram is zoomed
        });
}

TEST (GraphViewState, FooterTexts)
{
    onMessageThread (
        []
        {
            Recording rec (48000.0, 48000);
            StateView s;
            s.view.setDocument (rec.document, nullptr);
            // 48000 samples at 48 kHz end at 1.000 s. The range starts at zero and is written in
            // milliseconds.
            EXPECT_EQ (s.view.footer.getText(), "0.00 ms " + dash + " 1.000 s  |  0.00" + dash + "30k Hz");
            // The flag is set directly so that the suffix can be read without a running render. It
            // is cleared again below, or the suffix would end up in the whole texts compared
            // later.
            s.view.computing = true;
            s.view.updateFooter();
            EXPECT_TRUE (s.view.footer.getText().endsWith ("  |  computing..."));
            s.view.computing = false;

            s.view.graphCombo.setSelectedId (2, juce::dontSendNotification);
            s.view.onPlotChanged();
            // The expected numbers come from the document with four decimals, so the test does not
            // depend on the exact extent of the sine.
            const auto e = juce::String (rec.document->summary.stereoExtent, 4);
            EXPECT_EQ (s.view.footer.getText(), "Side [-" + e + ", " + e + "]  Mid [-" + e + ", " + e + "]");

            s.view.graphCombo.setSelectedId (3, juce::dontSendNotification);
            s.view.onPlotChanged();
            EXPECT_EQ (s.view.footer.getText(), "0.00 ms " + dash + " 1.000 s  |  RMS + peak envelope");

            s.view.graphCombo.setSelectedId (4, juce::dontSendNotification);
            s.view.onPlotChanged();
            s.view.range.freqSlice = true;
            // The slice of the frequency graph is the time range of the spectrogram: 24000 / 48000
            // = 0.500 s and (24000 + 12000) / 48000 = 0.750 s.
            s.view.range.specStart = 24000.0;
            s.view.range.specLength = 12000.0;
            s.view.updateFooter();
            EXPECT_EQ (s.view.footer.getText(), "0.00" + dash + "30k Hz  |  slice 0.500 s" + dash + "0.750 s");

            // While the pointer is active its text replaces the whole footer, with the range and
            // the slice left out.
            s.view.hoverActive = true;
            s.view.hoverText = "read-out";
            s.view.updateFooter();
            EXPECT_EQ (s.view.footer.getText(), "read-out");

            // A document that could not be summarised shows its caption.
            auto sheetOnly = std::make_shared<lab::AnalysisPlotDocument>();
            sheetOnly->caption = "output.wav / original recording scale";
            s.view.setDocument (sheetOnly, nullptr);
            EXPECT_EQ (s.view.footer.getText(), "output.wav / original recording scale");
            EXPECT_FALSE (s.view.zoomCombo.isEnabled()); // no sheet either

            // With the static sheet the sheet's zoom steps are offered, the graph modes are not.
            auto withSheet = std::make_shared<lab::AnalysisPlotDocument>();
            withSheet->caption = "take.wav / original recording scale";
            // A tiny drawing is enough, since the view needs some drawable to offer the sheet. The
            // size is given because the sheet is laid out on a page 1280 wide.
            const auto xml = juce::parseXML ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1280\" "
                                             "height=\"2200\"><rect width=\"10\" height=\"10\"/></svg>");
            withSheet->svg = juce::Drawable::createFromSVG (*xml);
            s.view.setDocument (withSheet, nullptr);
            EXPECT_EQ (s.view.footer.getText(), "take.wav / original recording scale");
            EXPECT_TRUE (s.view.zoomCombo.isEnabled());
            EXPECT_TRUE (s.view.zoomInButton.isEnabled());
            EXPECT_FALSE (s.view.peakButton.isEnabled());
            EXPECT_FALSE (s.view.primaryModeButton.isEnabled());
            EXPECT_TRUE (s.view.legacyViewport.isVisible());
            // The canvas of the sheet must refer to the very document that was installed, not to
            // an earlier one.
            EXPECT_EQ (s.view.legacyCanvas.document, withSheet);
        });
}

// The widths 479 and 480 lie on both sides of the break between three and two rows, in both
// layouts. The height is fixed at 400 so that footer and canvas positions can be worked out.
TEST (GraphViewState, NarrowAndWideToolbarRows)
{
    onMessageThread (
        []
        {
            struct Case
            {
                int width;
                bool embedded;
                // rows counts the button row as well: graph and zoom choice share a row at 480 px
                // but take one each at 479.
                int rows, firstRowHeight;
            };
            const Case cases[] = {{479, true, 3, 34}, {480, true, 2, 38}, {479, false, 3, 38}, {480, false, 2, 42}};
            for (const auto& c : cases)
            {
                StateView s (c.embedded);
                s.view.setSize (c.width, 400);
                const auto& v = s.view;
                EXPECT_EQ (v.graphCombo.getHeight(), c.firstRowHeight) << c.width;
                // The number of rows is read from the layout: zoomCombo sits at the top edge
                // beside graphCombo when wide and moves below it when narrow.
                const bool zoomOnSecondRow = v.zoomCombo.getY() > 0;
                EXPECT_EQ (zoomOnSecondRow ? 3 : 2, c.rows) << c.width;
                EXPECT_GT (v.fitButton.getY(), v.graphCombo.getBottom());
                const int footerHeight = c.rows == 3 ? 26 : 22;
                EXPECT_EQ (v.footer.getBounds(), juce::Rectangle<int> (0, 400 - footerHeight, c.width, footerHeight));
                EXPECT_EQ (v.canvas.getBottom(), 400 - footerHeight - 4);
                // Both components cover the same area, so changing which one is visible moves
                // nothing else.
                EXPECT_EQ (v.canvas.getBounds(), v.legacyViewport.getBounds());
                EXPECT_EQ (v.midiButton.getRight(), c.width); // the last button takes the remainder
            }
        });
}

TEST (GraphViewState, InlineNarrowRowWidths)
{
    onMessageThread (
        []
        {
            StateView s (true);
            s.view.setSize (300, 400);
            const auto& v = s.view;
            // Expand is 66 px wide at the right edge, and a gap of 6 leaves 300 - 66 - 6 = 228 for
            // the graph combo.
            EXPECT_EQ (v.expandButton.getBounds(), juce::Rectangle<int> (234, 0, 66, 34));
            EXPECT_EQ (v.graphCombo.getBounds(), juce::Rectangle<int> (0, 0, 228, 34));
            // The second row starts at 34 + 4 = 38. Two buttons of 34 and two gaps of 4 leave 300
            // - 76 = 224 for the zoom combo, and the third row starts at 38 + 32 + 4 = 74.
            EXPECT_EQ (v.zoomCombo.getBounds(), juce::Rectangle<int> (0, 38, 224, 32));
            EXPECT_EQ (v.zoomOutButton.getBounds(), juce::Rectangle<int> (228, 38, 34, 32));
            EXPECT_EQ (v.zoomInButton.getBounds(), juce::Rectangle<int> (266, 38, 34, 32));
            EXPECT_EQ (v.fitButton.getY(), 74);

            StateView wide (true);
            wide.view.setSize (800, 400);
            // Expand takes the right 88 px; the two combos share the rest.
            EXPECT_EQ (wide.view.expandButton.getBounds(), juce::Rectangle<int> (712, 0, 88, 38));
            // 800 - 88 leaves 712, and two gaps of 6 leave 700, so each combo gets 350 and the
            // second starts at 356.
            EXPECT_EQ (wide.view.graphCombo.getBounds(), juce::Rectangle<int> (0, 0, 350, 38));
            EXPECT_EQ (wide.view.zoomCombo.getBounds(), juce::Rectangle<int> (356, 0, 350, 38));
        });
}

TEST (GraphViewState, ButtonRowSharesWidthByWeight)
{
    onMessageThread (
        []
        {
            juce::Component a, b, c;
            // A plain juce::Component starts out invisible, so visibility has to be set for the
            // ones that should take part in the row.
            a.setVisible (true);
            b.setVisible (false);
            c.setVisible (true);
            // The hidden b must cost neither width nor a gap, although it has the largest weight.
            // One gap of 4 is left, hence 103 - 4 = 99 px.
            AnalysisPlotView::layoutButtonRow ({10, 5, 103, 20}, {{&a, 1}, {&b, 5}, {&c, 2}}, 4);
            // 99 px for two buttons of weights 1 and 2: 33 and the remaining 66.
            EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (10, 5, 33, 20));
            EXPECT_EQ (c.getBounds(), juce::Rectangle<int> (47, 5, 66, 20));
            EXPECT_TRUE (b.getBounds().isEmpty());

            b.setVisible (true);
            // With all weights zero there is no sum to divide by, and two gaps of 4 take 8 of the
            // 10 px. The last button must still end at the right edge.
            AnalysisPlotView::layoutButtonRow ({0, 0, 10, 20}, {{&a, 0}, {&b, 0}, {&c, 0}}, 4);
            EXPECT_EQ (a.getWidth() + b.getWidth() + c.getWidth(), 2); // the gaps took the rest
            EXPECT_EQ (c.getRight(), 10);
        });
}

TEST (GraphViewState, StaticSheetFitsTheShownPanel)
{
    onMessageThread (
        []
        {
            StateView s (false);
            s.view.setDocument (nullptr, nullptr);
            s.view.setSize (600, 500);
            const auto vp = s.view.legacyViewport.getBounds();
            ASSERT_GT (vp.getWidth(), 0);
            // The spectrogram panel measures 1212 x 560 in sheet units, and the tighter side
            // decides. A viewport 600 wide gives about 0.495.
            const double fit = std::min (vp.getWidth() / 1212.0, vp.getHeight() / 560.0);

            // Fitted: the canvas fills the viewport and the spectrogram panel is centred.
            const auto& sheet = s.view.legacyCanvas;
            EXPECT_FLOAT_EQ (sheet.sheetScale, static_cast<float> (fit));
            EXPECT_GE (sheet.getWidth(), vp.getWidth());
            EXPECT_GE (sheet.getHeight(), vp.getHeight());

            s.view.zoomCombo.setSelectedId (2, juce::dontSendNotification);
            s.view.onZoomComboChanged();
            // The second step is 1.35 times the fitted scale but not below 1.0. With a fit of
            // 0.495 the product is about 0.67, so the scale is 1.0.
            const double scale = std::max (1.0, 1.35 * fit);
            EXPECT_FLOAT_EQ (sheet.sheetScale, static_cast<float> (scale));
            // Rounded up so that the last partly covered pixel column of the sheet can still be
            // reached by scrolling.
            EXPECT_EQ (sheet.getWidth(), static_cast<int> (std::ceil (1280.0 * scale)));
            EXPECT_FLOAT_EQ (sheet.sheetOffsetX, 0.0f);
            const auto pos = s.view.legacyViewport.getViewPosition();
            // A viewport cannot scroll past its content, so the wanted x is limited to what lies
            // outside the visible width, and to 0 when nothing does.
            const int maxX = std::max (0, sheet.getWidth() - s.view.legacyViewport.getMaximumVisibleWidth());
            EXPECT_EQ (pos.x, std::min (static_cast<int> (std::lround (34 * scale)), maxX));
            // The panel's corner is at 34, 1018 in sheet units. Zooming must bring the shown panel
            // into view and not leave the top of the sheet there.
            EXPECT_EQ (pos.y, static_cast<int> (std::lround (1018 * scale)));

            // The captured state carries the sheet position and zoom step.
            const auto state = s.view.captureViewState();
            EXPECT_EQ (state.zoomId, 2);
            EXPECT_EQ (state.legacyPosition, pos);
        });
}
TEST (GraphViewState, TileRequestsFollowThePlotArea)
{
    onMessageThread (
        []
        {
            Recording rec;
            StateView s (false);
            std::vector<std::array<int, 3>> requests;
            // Collects the kind and the plot size of each request, so that the last entry can be
            // compared after a step.
            s.view.onTileRequest = [&] (int kind, int w, int h) { requests.push_back ({kind, w, h}); };
            s.view.setSize (900, 600);
            // Canvas 900 x 482; the spectrogram's plot loses 54 + 52 and 42 + 32.
            ASSERT_FALSE (requests.empty());
            EXPECT_EQ (requests.back(), (std::array<int, 3>{0, 794, 408}));
            s.view.setDocument (rec.document, nullptr);
            s.view.graphCombo.setSelectedId (2, juce::dontSendNotification);
            s.view.onPlotChanged();
            // The stereo field is a square of the smaller side.
            EXPECT_EQ (requests.back(), (std::array<int, 3>{1, 408, 408}));
            // Stops the work started by the switch. Otherwise the stage and job count checked
            // below could stem from the larger canvas.
            s.view.cancelRendering();

            // A canvas 30 px high reports nothing and schedules nothing.
            requests.clear();
            // The terms are the first row, a gap, the button row, a gap, the footer, a gap and the
            // 30 px wanted for the canvas. 480 is the smallest width that still has two rows.
            s.view.setSize (480, 42 + 6 + 38 + 6 + 22 + 4 + 30);
            EXPECT_EQ (s.view.canvas.getHeight(), 30);
            EXPECT_TRUE (requests.empty());
            EXPECT_EQ (s.view.renderStage, 0);
            EXPECT_EQ (s.view.renderPool.getNumJobs(), 0);
        });
}

TEST (GraphViewState, SheetStateIsRestoredWithoutDocument)
{
    onMessageThread (
        []
        {
            StateView s (false);
            // The size is set before the state is installed, because both the fit and the
            // reachable scroll positions depend on the viewport.
            s.view.setSize (600, 500);
            AnalysisPlotView::ViewState state;
            state.kind = 3;
            state.zoomId = 3;
            state.legacyPosition = {120, 1700};
            s.view.setDocument (nullptr, &state);
            EXPECT_EQ (s.view.zoomCombo.getSelectedId(), 3);
            EXPECT_EQ (s.view.graphCombo.getSelectedId(), 4);
            const auto vp = s.view.legacyViewport.getBounds();
            // The frequency panel is lower than the spectrogram's, 460 instead of 560 units, so
            // the fit depends on the installed kind.
            const double fit = std::min (vp.getWidth() / 1212.0, vp.getHeight() / 460.0);
            // The third step is 2.1 times the fit but at least 2.0. Here a fit of at most 0.495
            // gives about 1.04, so the scale is 2.0.
            EXPECT_FLOAT_EQ (s.view.legacyCanvas.sheetScale, static_cast<float> (std::max (2.0, 2.1 * fit)));
            // The saved position must win over the automatic move to the shown panel.
            EXPECT_EQ (s.view.legacyViewport.getViewPosition(), juce::Point<int> (120, 1700));

            // Without a sheet the zoom steps stay within the sheet's three.
            state.zoomId = 6;
            s.view.applyViewState (state);
            EXPECT_EQ (s.view.zoomCombo.getSelectedId(), 3);
            // 0 is what the combo reports for a zoomed range. The sheet has no such state, so it
            // becomes the first step.
            state.zoomId = 0;
            s.view.applyViewState (state);
            EXPECT_EQ (s.view.zoomCombo.getSelectedId(), 1);
        });
}
// Sample counts round to the nearest sample first and only then become 1 below 2, the same rule for the
// default-fit test as for the tiles: a length of 1.5 to 2 is 2 samples.
TEST (GraphViewState, CountsRoundToTheNearestSampleThenOneBelowTwo)
{
    struct Case
    {
        double length;
        std::int64_t count;
    };
    // The pairs sit on both sides of each rounding edge: 1.49 gives 1 and 1.5 gives 2, 2.49 gives
    // 2 and 2.5 gives 3. Negative and zero lengths give 1. NaN needs its own answer, since
    // converting it to an integer is undefined.
    const Case cases[] = {{-3.0, 1},
                          {0.0, 1},
                          {1.0, 1},
                          {1.49, 1},
                          {1.5, 2},
                          {1.7, 2},
                          {1.99, 2},
                          {2.0, 2},
                          {2.49, 2},
                          {2.5, 3},
                          {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto& c : cases)
        EXPECT_EQ (AnalysisPlotView::roundedCount (c.length), c.count) << c.length;

    onMessageThread (
        []
        {
            // With two samples, the lengths that round to 2 are exactly those that fit the whole
            // file.
            Recording rec (48000.0, 2);
            StateView s;
            s.view.setDocument (rec.document, nullptr);
            ASSERT_TRUE (s.view.isInteractive());
            auto r = s.view.range;
            // A start of 0.3 rounds to sample 0, so it must not spoil the fit of the mid/side
            // range.
            r.msStart = 0.3;
            // 1.7, 1.5 and 2.4 all round to the 2 samples of the file, while 1.4 becomes 1 and so
            // shows less than the whole.
            for (const auto& [length, fits] : {std::pair{1.7, true}, {1.5, true}, {1.4, false}, {2.4, true}})
            {
                r.msLength = length;
                EXPECT_EQ (s.view.isDefaultFitRange (lab::evidence_ui::midSideKind, r), fits) << length;
                r.specStart = 0.0;
                r.specLength = length;
                EXPECT_EQ (s.view.isDefaultFitRange (lab::evidence_ui::spectrogramKind, r), fits) << length;
            }
        });
}

// The suffix of each kind's footer once its tile is shown, as whole texts: a 48 kHz sine of 1 s whose
// every sample pair lies inside the full stereo box.
TEST (GraphViewState, FooterSuffixesOfShownTiles)
{
    onMessageThread (
        []
        {
            Recording rec (48000.0, 48000);
            StateView s (false);
            s.view.setSize (900, 600);
            s.view.setDocument (rec.document, nullptr);
            // Switches the graph, cancels the render that the switch may have scheduled, then
            // renders on the spot. The footer read afterwards therefore belongs to a finished tile
            // and does not depend on timing. Returns whether the render succeeded.
            const auto show = [&] (int id)
            {
                s.view.graphCombo.setSelectedId (id, juce::dontSendNotification);
                s.view.onPlotChanged();
                s.view.cancelRendering();
                return s.view.renderDetailSynchronouslyForTest();
            };
            const auto wholeFile = "0.00 ms " + dash + " 1.000 s";

            ASSERT_TRUE (show (1));
            ASSERT_NE (s.view.spectrogramTile, nullptr);
            // The hop is read from the tile instead of being fixed here, so the test holds the
            // footer to the tile actually shown.
            const int hop = s.view.spectrogramTile->hop;
            EXPECT_GT (hop, 0);
            EXPECT_EQ (s.view.footer.getText(),
                       wholeFile + "  |  0.00" + dash + "30k Hz  |  hop " + juce::String (hop) + " smp");

            ASSERT_TRUE (show (2));
            const auto e = juce::String (rec.document->summary.stereoExtent, 4);
            EXPECT_EQ (s.view.footer.getText(),
                       "Side [-" + e + ", " + e + "]  Mid [-" + e + ", " + e + "]  |  in view 48000/48000");

            ASSERT_TRUE (show (3));
            EXPECT_EQ (s.view.footer.getText(), wholeFile + "  |  RMS + peak envelope");
            // Starts at 4800 / 48000 = 0.1 s and ends at 4808 / 48000 s. Eight samples is the
            // shortest mid/side range, and the tile then holds single samples instead of the
            // envelope.
            s.view.range.msStart = 4800.0;
            s.view.range.msLength = 8.0;
            ASSERT_TRUE (s.view.renderDetailSynchronouslyForTest());
            EXPECT_EQ (s.view.footer.getText(), lab::evidence_ui::formatSeconds (0.1) + " " + dash + " " +
                                                    lab::evidence_ui::formatSeconds (4808.0 / 48000.0) +
                                                    "  |  exact samples");

            ASSERT_TRUE (show (4));
            // The automatic order for 48 kHz over 0..30000 Hz is 13: 8192 points, 48000 / 8192 Hz apart.
            EXPECT_EQ (s.view.footer.getText(), "0.00" + dash + "30k Hz  |  FFT 8192 (5.86 Hz bin)");
            // The computing note is added after the tile's own suffix and does not replace it.
            s.view.computing = true;
            s.view.updateFooter();
            EXPECT_EQ (s.view.footer.getText(), "0.00" + dash + "30k Hz  |  FFT 8192 (5.86 Hz bin)  |  computing...");
        });
}

TEST (GraphViewState, SwitchingBackReusesTheShownTile)
{
    onMessageThread (
        []
        {
            Recording rec;
            StateView s (false);
            s.view.setSize (900, 600);
            s.view.setDocument (rec.document, nullptr);
            // A zoomed range is used so that a switch that refits the spectrogram would be
            // noticed.
            s.view.range.specStart = 6000.0;
            s.view.range.specLength = 12000.0;
            ASSERT_TRUE (s.view.renderDetailSynchronouslyForTest());
            const auto shown = s.view.spectrogramTile;
            ASSERT_NE (shown, nullptr);
            EXPECT_EQ (shown->start, 6000);

            s.view.graphCombo.setSelectedId (2, juce::dontSendNotification);
            s.view.onPlotChanged();
            // Removes the stereo field's render, so that any job found at the end could come only
            // from switching back.
            s.view.cancelRendering();
            s.view.graphCombo.setSelectedId (1, juce::dontSendNotification);
            s.view.onPlotChanged();
            // Compares pointers: the same tile object must still be there, not a new one with
            // equal contents.
            EXPECT_EQ (s.view.spectrogramTile, shown);
            EXPECT_FALSE (s.view.computing);
            EXPECT_EQ (s.view.renderPool.getNumJobs(), 0);
            EXPECT_EQ (s.view.renderStage, 0);
            EXPECT_DOUBLE_EQ (s.view.range.specStart, 6000.0);
            EXPECT_TRUE (s.view.footer.getText().endsWith ("  |  hop " + juce::String (shown->hop) + " smp"));
        });
}
TEST (GraphViewState, FrequencyGraphStaysSelectedWhenItsItemTextChanges)
{
    onMessageThread (
        []
        {
            // The two rates give different display maxima, 30000 and 48000 Hz, so the frequency
            // item has to be renamed when the documents are exchanged.
            Recording low (44100.0, 4410), high (96000.0, 9600);
            StateView s;
            s.view.setDocument (low.document, nullptr);
            s.view.graphCombo.setSelectedId (4, juce::dontSendNotification);
            s.view.onPlotChanged();
            s.view.setDocument (high.document, nullptr);
            // Renaming the item must not drop the selection, or the view would fall back to
            // another graph on each change of sample rate.
            EXPECT_EQ (s.view.shownKind(), 3);
            EXPECT_EQ (s.view.graphCombo.getText(), "Frequencies / 0" + dash + "48k Hz");
            EXPECT_TRUE (s.view.footer.getText().startsWith ("0.00" + dash + "48k Hz"));
            // Removing the document brings back the default text but keeps the graph choice,
            // unlike the zoom step, which returns to 1.
            s.view.setDocument (nullptr, nullptr);
            EXPECT_EQ (s.view.graphCombo.getSelectedId(), 4);
            EXPECT_EQ (s.view.graphCombo.getText(), "Frequencies / 0" + dash + "30000 Hz");
        });
}
} // namespace
