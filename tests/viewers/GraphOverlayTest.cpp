// The expanded graph overlay: its layout and paint, how it follows the main window, the view state it
// takes from the inline graphs and hands back on "Done", the ways it closes, the play cursor, and the
// two layout hooks the self-checks call.
#include "tests/app/AppTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/viewers/GraphPointerSupport.h"
#include "viewers/AnalysisPlotOverlay.h"
#include "viewers/AnalysisPlots.h"

#include <gtest/gtest.h>

namespace
{
using lab::AnalysisPlotOverlay;
using lab::AnalysisPlotView;
using lab::MobileLab;

// One host size and the bounds expected for it. The rectangles are relative to the overlay, which
// covers its host from the origin, so they are host coordinates too.
struct Layout
{
    int width, height;
    juce::Rectangle<int> done, title, panel, view;
};

TEST (GraphOverlay, LayoutFollowsTheHostSize)
{
    lab::test::TempFolder temp ("kelp-graph-overlay-");
    const auto wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), 48000.0, 4800);
    // At 400 x 300 the margins leave x 12 to 388 and y 8 to 292. "Done" takes the last 92 pixels,
    // from 296, and the title ends 8 before it. The panel starts at 8 + 44 + 10 = 62 and the view
    // lies 12 inside it. At 20 x 10 the sizes stop at zero and do not turn negative.
    const Layout cases[] = {
        {400, 300, {296, 8, 92, 44}, {12, 8, 276, 44}, {12, 62, 376, 230}, {24, 74, 352, 206}},
        {20, 10, {12, 8, 0, 0}, {12, 8, 0, 0}, {12, 8, 0, 0}, {24, 20, 0, 0}},
        {1000, 700, {896, 8, 92, 44}, {12, 8, 876, 44}, {12, 62, 976, 630}, {24, 74, 952, 606}},
    };
    lab::test::onMessageThread (
        [&]
        {
            juce::Component host;
            host.setSize (640, 480);
            juce::Label other;
            host.addAndMakeVisible (other);
            // The constructor adds the overlay to the host, above the label that was there first.
            // The host is declared earlier and so outlives it. The empty callback and the null
            // state are accepted.
            AnalysisPlotOverlay overlay (host, lab::test::scannedDocument (wav), 0, {}, nullptr);
            EXPECT_EQ (overlay.getParentComponent(), &host);
            EXPECT_EQ (host.getIndexOfChildComponent (&overlay), host.getNumChildComponents() - 1); // on top
            EXPECT_TRUE (overlay.isVisible());
            EXPECT_EQ (overlay.getBounds(), host.getLocalBounds());
            EXPECT_EQ (overlay.titleLabel.getText(), "Analysis graphs");
            EXPECT_EQ (overlay.doneButton.getButtonText(), "Done");
            EXPECT_FALSE (overlay.view.expandButton.isVisible());
            for (const auto& c : cases)
            {
                // The new bounds are checked right after this call without pumping messages, so
                // the overlay has to follow within setSize itself.
                host.setSize (c.width, c.height); // the overlay follows its host
                EXPECT_EQ (overlay.getBounds(), juce::Rectangle<int> (c.width, c.height));
                EXPECT_EQ (overlay.doneButton.getBounds(), c.done) << c.width;
                EXPECT_EQ (overlay.titleLabel.getBounds(), c.title) << c.width;
                EXPECT_EQ (overlay.panelBounds, c.panel) << c.width;
                EXPECT_EQ (overlay.view.getBounds(), c.view) << c.width;
            }
        });
}

TEST (GraphOverlay, TappingDoneCallsOnCloseOnceAndLeavesTheOverlayInPlace)
{
    KELP_NEED_DISPLAY();
    // A function-local static runs its initializer once per process, and here it does so before
    // the test creates its window. The result is asserted further down.
    static const bool windowAtomsReady = lab::test::internWindowManagerAtoms();
    lab::test::TempFolder temp ("kelp-graph-overlay-");
    const auto wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), 48000.0, 4800);
    lab::test::onMessageThread (
        [&]
        {
            ASSERT_TRUE (windowAtomsReady);
            juce::Component host;
            host.setSize (400, 300);
            host.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            host.setVisible (true);
            // The inner scope below ends the overlay and the pointer while the host still has its
            // window, and only then is the host taken off the desktop.
            int closes = 0;
            {
                AnalysisPlotOverlay overlay (
                    host, lab::test::scannedDocument (wav), 0, [&] { ++closes; }, nullptr);
                lab::test::PeerPointer pointer (host);
                // The overlay fills the host, so its coordinates serve for the host's window as
                // well. The button spans 296 to 388 and 8 to 52, which puts the tap at 342, 30.
                const auto done = overlay.doneButton.getBounds().getCentre().toFloat();
                pointer.press (-1, done);
                pointer.release (-1, done);
                // The overlay only reports the tap. It stays a child of its host, and taking it
                // down is left to whoever passed the callback.
                EXPECT_EQ (closes, 1);
                // The point lies at the same height as the button but within the title, which ends
                // at x = 288.
                pointer.press (-1, {200.0f, 30.0f}); // the title: nothing
                pointer.release (-1, {200.0f, 30.0f});
                EXPECT_EQ (closes, 1);
                EXPECT_EQ (overlay.getParentComponent(), &host);
            }
            host.removeFromDesktop();
        });
}

TEST (GraphOverlay, PaintsTheBackdropAndTheRoundedPanel)
{
    lab::test::TempFolder temp ("kelp-graph-overlay-");
    const auto wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), 48000.0, 4800);
    lab::test::onMessageThread (
        [&]
        {
            juce::Component host;
            host.setSize (400, 300);
            AnalysisPlotOverlay overlay (host, lab::test::scannedDocument (wav), 0, {}, nullptr);
            // A snapshot needs no window, and at scale 1 its pixels are the component's
            // coordinates. The panel covers x 12 to 388 and y 62 to 292, the view x 24 to 376 and
            // y 74 to 280. The points below fall into the strips between those edges.
            const auto image = overlay.createComponentSnapshot (overlay.getLocalBounds(), true, 1.0f);
            EXPECT_EQ (image.getPixelAt (4, 150).getARGB(), 0xff23283cu);   // left of the panel
            EXPECT_EQ (image.getPixelAt (18, 150).getARGB(), 0xff1b1f2eu);  // panel, left of the view
            EXPECT_EQ (image.getPixelAt (13, 63).getARGB(), 0xff23283cu);   // outside the rounded corner
            EXPECT_EQ (image.getPixelAt (200, 288).getARGB(), 0xff1b1f2eu); // panel, below the view
            EXPECT_EQ (image.getPixelAt (200, 296).getARGB(), 0xff23283cu); // below the panel
            overlay.view.cancelRendering();
        });
}

TEST (GraphOverlay, WithoutAStateTheKindIsClampedToTheFourGraphs)
{
    lab::test::TempFolder temp ("kelp-graph-overlay-");
    const auto wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), 48000.0, 4800);
    // Pairs of the kind passed in and the combo id expected. Kinds are limited to 0 to 3 and ids
    // are one higher, so -1 becomes 0 and selects id 1, while 7 becomes 3 and selects id 4.
    const std::pair<int, int> cases[] = {{-1, 1}, {0, 1}, {2, 3}, {3, 4}, {7, 4}};
    lab::test::onMessageThread (
        [&]
        {
            juce::Component host;
            host.setSize (700, 500);
            // Scanned once and handed to each overlay in turn. The comparison in the loop shows
            // that an overlay keeps the very document it was given.
            const auto document = lab::test::scannedDocument (wav);
            for (const auto& [kind, id] : cases)
            {
                AnalysisPlotOverlay overlay (host, document, kind, {}, nullptr);
                EXPECT_EQ (overlay.view.graphCombo.getSelectedId(), id) << kind;
                EXPECT_EQ (overlay.view.document, document);
            }
            EXPECT_EQ (host.getNumChildComponents(), 0); // each removed itself
        });
}

// A main component showing one recording in its inline graphs, loaded by the real loader.
struct LabWithRecording
{
    LabWithRecording()
    {
        // The file has to exist before setFile below, since a missing one would clear the graphs
        // and waitForCommit would run into its timeout.
        wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), 48000.0, 96000);
        held.run (
            [&] (MobileLab& lab)
            {
                lab.setSize (1000, 760);
                lab.recordings.add (wav);
                lab.auditionBox.addItem (wav.getFileName(), 1);
                // Selects the entry without a notification, so no selection handler runs and the
                // one load comes from the setFile call below.
                lab.auditionBox.setSelectedId (1, juce::dontSendNotification);
                lab.analysisPlots.setFile (wav, {}, false);
            });
        // Called after the block, because the commit needs the message thread that the block
        // occupies.
        waitForCommit();
    }
    // A function of its own because a fatal assertion returns from the function it is in, which
    // GoogleTest does not support inside a constructor.
    void waitForCommit()
    {
        MobileLab* lab = held.lab.get();
        // Both conditions count. At the first load the document is what is missing. At a reload
        // the earlier document may still be shown, and then only the loading flag tells that the
        // new one has not arrived.
        ASSERT_TRUE (lab::test::graphs::waitFor (
            [lab] { return !lab->analysisPlots.loading && lab->analysisPlots.view.document != nullptr; }));
    }

    // Members are destroyed in reverse order, so the main component goes first and the folder with
    // the recording it shows goes last.
    lab::test::TempFolder temp{"kelp-graph-overlay-"};
    juce::File wav;
    lab::test::HeldMainComponent held;
};

// The inline view zoomed into a time window on a linear frequency axis.
AnalysisPlotView::ViewState zoomedLinearState()
{
    AnalysisPlotView::ViewState state;
    state.kind = 0;
    state.zoomId = 0;
    // Frames 24000 to 33600, a tenth of the fixture's 96000. The window differs from the fitted
    // one in start, length, upper frequency and axis type, so a field that was not carried over
    // shows up.
    state.range.specStart = 24000.0;
    state.range.specLength = 9600.0;
    state.range.specLoHz = 0.0;
    state.range.specHiHz = 12000.0;
    state.range.specLinearHz = true;
    return state;
}

// The state travels there and back: inline view to overlay on opening, overlay to inline view on
// "Done". In between the two views are independent, although they share one document.
TEST (GraphOverlay, OpensWithTheInlineStateAndDoneHandsItsOwnBack)
{
    LabWithRecording fixture;
    // Lives outside both message-thread blocks, since the overlay it is taken from no longer
    // exists when the second one compares it.
    AnalysisPlotView::ViewRange panned;
    fixture.held.run (
        [&] (MobileLab& lab)
        {
            auto& inlineView = lab.analysisPlots.view;
            ASSERT_TRUE (inlineView.isInteractive());
            inlineView.applyViewState (zoomedLinearState());
            // Opens the overlay through the callback of the inline graphs and not by calling
            // showAnalysisWindow, so the connection between the two is tested as well.
            lab.analysisPlots.onExpand();
            ASSERT_NE (lab.analysisOverlay, nullptr);
            auto& view = lab.analysisOverlay->view;
            EXPECT_EQ (lab.analysisOverlay->getBounds(), lab.getLocalBounds());
            EXPECT_EQ (view.document, inlineView.document); // shared, not reloaded
            // The numbers are copied and not recomputed, so exact comparison of doubles is right
            // here.
            EXPECT_EQ (view.range.specStart, 24000.0);
            EXPECT_EQ (view.range.specLength, 9600.0);
            EXPECT_EQ (view.range.specHiHz, 12000.0);
            EXPECT_TRUE (view.range.specLinearHz);
            EXPECT_TRUE (view.isZoomed (0));
            EXPECT_EQ (view.primaryModeButton.getButtonText(), "Lin Hz");

            // Pan and zoom in the overlay only; the inline view keeps its state meanwhile.
            view.panNormalized (-0.25, 0.0);
            view.applyZoom (2.0, 0.5, 0.5, true, false);
            panned = view.range;
            EXPECT_NE (panned.specStart, 24000.0);
            EXPECT_EQ (inlineView.range.specStart, 24000.0);

            // The main window grows: the overlay grows with it.
            lab.setSize (1100, 800);
            EXPECT_EQ (lab.analysisOverlay->getBounds(), juce::Rectangle<int> (1100, 800));

            lab.analysisOverlay->doneButton.onClick();
            // Closing destroys the button along with the overlay. Done inside the click, that
            // would delete the button while its own handler is still running, hence the posted
            // message.
            EXPECT_NE (lab.analysisOverlay, nullptr); // closed by a posted message, not in the click
        });
    // The posted close can run only once the block above has returned the message thread. Without
    // this pump the overlay would still be open below.
    lab::test::pumpMessages (20);
    fixture.held.run (
        [&] (MobileLab& lab)
        {
            EXPECT_EQ (lab.analysisOverlay, nullptr);
            const auto& r = lab.analysisPlots.view.range;
            EXPECT_EQ (r.specStart, panned.specStart);
            EXPECT_EQ (r.specLength, panned.specLength);
            EXPECT_EQ (r.specHiHz, panned.specHiHz);
            EXPECT_TRUE (r.specLinearHz);
            EXPECT_EQ (lab.analysisPlots.view.graphCombo.getSelectedId(), 1);
            // A null pointer alone would not show that the component has left the window, so the
            // children are searched too.
            for (auto* child : lab.getChildren())
                EXPECT_EQ (dynamic_cast<AnalysisPlotOverlay*> (child), nullptr);
        });
}

// Separates the two ways to close. "Done" hands the overlay's ranges back, whereas a change of
// recording drops them, even if "Done" was clicked just before.
TEST (GraphOverlay, AnotherRecordingClosesItWithoutHandingTheStateBack)
{
    LabWithRecording fixture;
    fixture.held.run (
        [&] (MobileLab& lab)
        {
            auto& inlineView = lab.analysisPlots.view;
            inlineView.applyViewState (zoomedLinearState());
            lab.showAnalysisWindow();
            ASSERT_NE (lab.analysisOverlay, nullptr);
            lab.analysisOverlay->view.panNormalized (-0.5, 0.0);
            lab.analysisOverlay->doneButton.onClick(); // arrives after the overlay is gone
            // Closes the overlay within the call, ahead of the close message already queued by the
            // click. That message then finds no overlay and must not hand anything back.
            lab.showWaveform (true);
            EXPECT_EQ (lab.analysisOverlay, nullptr);
            EXPECT_EQ (inlineView.range.specStart, 24000.0);
        });
    // Lets the late close message run first and then waits for the reload, so the ranges checked
    // below have been through both.
    lab::test::pumpMessages (20);
    fixture.waitForCommit();
    fixture.held.run (
        [&] (MobileLab& lab)
        {
            EXPECT_EQ (lab.analysisOverlay, nullptr);
            // The reloaded recording keeps the inline window, not the overlay's.
            EXPECT_EQ (lab.analysisPlots.view.range.specStart, 24000.0);
            EXPECT_EQ (lab.analysisPlots.view.range.specLength, 9600.0);
        });
}

TEST (GraphOverlay, ReopeningReplacesTheOpenOverlay)
{
    LabWithRecording fixture;
    fixture.held.run (
        [&] (MobileLab& lab)
        {
            lab.showAnalysisWindow();
            // A SafePointer turns null when its component is deleted, so it can show that the
            // first overlay is really gone and not merely hidden behind the second.
            juce::Component::SafePointer<AnalysisPlotOverlay> first (lab.analysisOverlay.get());
            first->view.panNormalized (-0.5, 0.0);
            lab.showAnalysisWindow();
            EXPECT_EQ (first.getComponent(), nullptr);
            ASSERT_NE (lab.analysisOverlay, nullptr);
            // The second overlay starts from the inline view, which was never zoomed and begins at
            // 0. The pan made in the first overlay never reached it.
            EXPECT_EQ (lab.analysisOverlay->view.range.specStart, 0.0); // the lost state is not carried on
            int overlays = 0;
            for (auto* child : lab.getChildren())
                overlays += dynamic_cast<AnalysisPlotOverlay*> (child) != nullptr ? 1 : 0;
            EXPECT_EQ (overlays, 1);
        });
}

// "Done" closes later, from a posted message: an overlay opened before that message runs stays.
TEST (GraphOverlay, DoneOfAReplacedOverlayLeavesTheNewOneOpen)
{
    LabWithRecording fixture;
    fixture.held.run (
        [&] (MobileLab& lab)
        {
            lab.showAnalysisWindow();
            ASSERT_NE (lab.analysisOverlay, nullptr);
            // Queues a close meant for the first overlay. Both calls sit in one block, so the
            // replacement is already open when the message runs, and the message must tell the two
            // apart.
            lab.analysisOverlay->doneButton.onClick();
            lab.showAnalysisWindow();
        });
    lab::test::pumpMessages (20);
    fixture.held.run ([&] (MobileLab& lab) { EXPECT_NE (lab.analysisOverlay, nullptr); });
}

TEST (GraphOverlay, DoneAfterTheWindowIsGoneIsDropped)
{
    lab::test::TempFolder temp ("kelp-graph-overlay-");
    const auto wav = lab::test::writeSine (temp.folder.getChildFile ("output.wav"), 48000.0, 4800);
    lab::test::onMessageThread (
        [&]
        {
            auto lab = std::make_unique<MobileLab>();
            lab->setSize (800, 600);
            // Puts a document straight into the inline view, so this test needs neither the loader
            // nor a wait for a commit.
            lab->analysisPlots.view.setDocument (lab::test::scannedDocument (wav), nullptr);
            lab->showAnalysisWindow();
            ASSERT_NE (lab->analysisOverlay, nullptr);
            lab->analysisOverlay->doneButton.onClick();
            // Destroys the window together with its open overlay while the close is still queued.
            // The message must not rely on either of them being alive.
            lab.reset();
        });
    lab::test::pumpMessages (20); // the posted close finds no window and does nothing
}

TEST (GraphOverlay, NothingOpensWithoutAUsableDocument)
{
    lab::test::TempFolder temp ("kelp-graph-overlay-");
    auto broken = temp.folder.getChildFile ("output.wav");
    broken.replaceWithText ("not audio");
    lab::test::withMainComponent (
        [&] (MobileLab& lab)
        {
            // Kept to show that the refusals are silent: the status line reads the same after both
            // attempts.
            const auto status = lab.statusLabel.getText();
            lab.showAnalysisWindow(); // no document at all
            EXPECT_EQ (lab.analysisOverlay, nullptr);
            // A document with neither a valid summary nor a sheet.
            lab.analysisPlots.view.setDocument (lab::test::scannedDocument (broken), nullptr);
            ASSERT_FALSE (lab.analysisPlots.view.document->summary.valid);
            lab.showAnalysisWindow();
            EXPECT_EQ (lab.analysisOverlay, nullptr);
            EXPECT_EQ (lab.statusLabel.getText(), status);
            // The static sheet alone is enough.
            lab.analysisPlots.view.document->svg = std::make_unique<juce::DrawableRectangle>();
            lab.setSize (800, 600);
            lab.showAnalysisWindow();
            ASSERT_NE (lab.analysisOverlay, nullptr);
            EXPECT_FALSE (lab.analysisOverlay->view.isInteractive());
            // With no valid summary the overlay shows the sheet in this viewport in place of the
            // interactive graphs.
            EXPECT_TRUE (lab.analysisOverlay->view.legacyViewport.isVisible());
        });
}

TEST (GraphOverlay, PlayCursorReachesTheOverlayAtOnceAndStopClearsIt)
{
    LabWithRecording fixture;
    bool played = false;
    fixture.held.run (
        [&] (MobileLab& lab)
        {
            lab.toggleAudition();
            played = lab.auditioning;
            // Leaves only the lambda. The test itself is skipped further down, outside it, because
            // GTEST_SKIP also returns just from the function it stands in.
            if (!played)
                return; // no output device here: the audition tests cover the refusal
            lab.showAnalysisWindow();
            ASSERT_NE (lab.analysisOverlay, nullptr);
            // A position of 0 or more means a cursor is shown. It has to be there as soon as the
            // overlay opens, without waiting for the next cursor update.
            EXPECT_GE (lab.analysisOverlay->view.playCursorSample, 0.0);
            EXPECT_EQ (lab.analysisOverlay->view.playCursorSample, lab.analysisPlots.view.playCursorSample);
        });
    if (!played)
        GTEST_SKIP() << "no audio output device";
    lab::test::pumpMessages (150);
    fixture.held.run (
        [&] (MobileLab& lab)
        {
            // Updates by hand and compares in the same block, so no other message can move one of
            // the cursors between the update and the check.
            lab.updatePlaybackCursor();
            EXPECT_EQ (lab.analysisOverlay->view.playCursorSample, lab.analysisPlots.view.playCursorSample);
            lab.stopPlayback();
            // -1 stands for no cursor. Stopping has to reset both views, or the overlay would keep
            // a cursor standing at the last position.
            EXPECT_EQ (lab.analysisOverlay->view.playCursorSample, -1.0);
            EXPECT_EQ (lab.analysisPlots.view.playCursorSample, -1.0);
        });
}

TEST (GraphOverlay, ToolbarCheckFailsOnAnyHiddenWidgetButNotOnAHiddenExpand)
{
    lab::test::onMessageThread (
        []
        {
            // Runs the same checks for a view with and without embedding. The part about "Expand"
            // applies to the embedded one only.
            for (const bool embedded : {false, true})
            {
                AnalysisPlotView view (embedded);
                view.setSize (720, 420);
                EXPECT_TRUE (view.toolbarWidgetsValid()) << embedded;
                // The widgets that must always be visible. The expand button is left out on
                // purpose, since hiding it is allowed.
                juce::Component* nine[] = {&view.graphCombo,        &view.zoomCombo,           &view.zoomOutButton,
                                           &view.zoomInButton,      &view.fitButton,           &view.peakButton,
                                           &view.primaryModeButton, &view.secondaryModeButton, &view.midiButton};
                for (auto* widget : nine)
                {
                    widget->setVisible (false);
                    EXPECT_FALSE (view.toolbarWidgetsValid()) << widget->getName() << embedded;
                    widget->setVisible (true);
                }
                // Shows that the loop put everything back, so the failures below come from the
                // changed bounds and not from a widget left hidden.
                EXPECT_TRUE (view.toolbarWidgetsValid());
                // Overlapping and clipped widgets fail too.
                const auto zoomBounds = view.zoomCombo.getBounds();
                // Shifted by 4 pixels from the graph combo, so the two overlap almost completely
                // although their bounds are not equal.
                view.zoomCombo.setBounds (view.graphCombo.getBounds().translated (4, 0));
                EXPECT_FALSE (view.toolbarWidgetsValid());
                view.zoomCombo.setBounds (zoomBounds.withWidth (view.getWidth()));
                EXPECT_FALSE (view.toolbarWidgetsValid());
                // The left edge stays where it was, so this case is about the width alone: 25
                // pixels are too few to count as usable.
                view.zoomCombo.setBounds (zoomBounds.withWidth (25));
                EXPECT_FALSE (view.toolbarWidgetsValid());
                view.zoomCombo.setBounds (zoomBounds);
                if (embedded)
                {
                    const auto expandBounds = view.expandButton.getBounds();
                    // First visible on top of another button, which fails, then hidden with the
                    // same bounds, which passes. Only the visibility differs, so the pass shows
                    // that a hidden "Expand" is skipped.
                    view.expandButton.setBounds (view.midiButton.getBounds());
                    EXPECT_FALSE (view.toolbarWidgetsValid());
                    view.expandButton.setVisible (false); // a hidden "Expand" is not examined
                    EXPECT_TRUE (view.toolbarWidgetsValid());
                    view.expandButton.setBounds (expandBounds);
                    view.expandButton.setVisible (true);
                }
                // Comes last because a width of zero spoils the layout. The next round builds a
                // new view.
                view.setSize (0, 420);
                EXPECT_FALSE (view.toolbarWidgetsValid());
            }
        });
}

TEST (GraphOverlay, InlineViewportProtectionNeedsEveryFlag)
{
    lab::test::onMessageThread (
        []
        {
            lab::AnalysisPlots plots;
            plots.setSize (600, 400);
            EXPECT_TRUE (plots.hasInlineViewportProtection());
            // Each of the four has its flag cleared alone and set again before the next, so every
            // one of them is shown to matter by itself.
            juce::Component* flagged[] = {&plots, &plots.view, &plots.view.canvas, &plots.view.legacyCanvas};
            for (auto* c : flagged)
            {
                c->setViewportIgnoreDragFlag (false);
                EXPECT_FALSE (plots.hasInlineViewportProtection());
                c->setViewportIgnoreDragFlag (true);
            }
            // The flags are all set again here, so this failure is due to the hidden view alone.
            plots.view.setVisible (false);
            EXPECT_FALSE (plots.hasInlineViewportProtection());
            plots.view.setVisible (true);
            juce::Component elsewhere;
            // Adding the view to another parent takes it away from its own. It stays visible and
            // keeps its flags, so the check must also look at where the view sits.
            elsewhere.addChildComponent (plots.view);
            EXPECT_FALSE (plots.hasInlineViewportProtection());
            // Gives the view back before the temporary parent goes out of scope, and the final
            // check shows that protection returns with it.
            plots.addChildComponent (plots.view);
            plots.view.setVisible (true);
            EXPECT_TRUE (plots.hasInlineViewportProtection());
        });
}
} // namespace
