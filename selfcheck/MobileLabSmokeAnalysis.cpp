// MobileLab: the graph self-check of a finished run. Runs from the inline graphs' document commit,
// once per recording of the shown report: the inline graphs in a portrait phone layout, then the
// expanded graph window in a portrait and a landscape phone layout, every graph kind at four zoom
// levels, with preview images. Message thread only; renders are forced onto it, so nothing waits.
#include "app/MobileLab.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "selfcheck/SmokeOutput.h"
#include "viewers/AnalysisPlotOverlay.h"


namespace lab
{
namespace
{
// A phone screen with the insets that smokeAnalysis trims from the window, edge by edge, to get
// the area the graph window's controls must stay in.
struct PhoneLayout
{
    const char* name;
    int width, height;
    int top, left, bottom, right; // safe-area insets
};

// The four insets follow the field order top, left, bottom, right. Portrait leaves 393 by 759 (852
// - 59 - 34), landscape 734 by 372 (852 - 59 - 59 and 393 - 21).
constexpr PhoneLayout phoneLayouts[] = {{"portrait", 393, 852, 59, 0, 34, 0}, {"landscape", 852, 393, 0, 59, 21, 59}};

// Either a static sheet or a valid summary is enough. Null is accepted, so callers can pass the
// view's document pointer unchecked.
bool hasGraphs (const AnalysisPlotDocument* document)
{
    return document != nullptr && (document->svg != nullptr || document->summary.valid);
}

// A view whose document only has the static sheet counts as zoomed when the sheet can be scrolled.
bool isViewZoomed (AnalysisPlotView& view)
{
    // Zoom is asked for the kind now shown, so the graph has to be selected before this is called.
    if (AnalysisPlotDocument::isInteractive (view.document.get()))
        return view.isZoomed (view.shownKind());
    return view.legacyViewport.getHorizontalScrollBar().isVisible() ||
           view.legacyViewport.getVerticalScrollBar().isVisible();
}

// Gives 0 for a missing or invalid tile, so a caller's hop > 0 also proves that a spectrogram tile
// was rendered. A smaller hop means finer detail in time.
int hopOf (const AnalysisPlotView& view)
{
    return view.spectrogramTile != nullptr && view.spectrogramTile->valid ? view.spectrogramTile->hop : 0;
}

// Sets the cursor position directly and repaints only on a change; smokeAnalysis passes -1.0 to
// take the cursor away again.
void moveCursor (AnalysisPlotView& view, double sample)
{
    if (view.playCursorSample == sample)
        return;
    view.playCursorSample = sample;
    view.canvas.repaint();
}

// Compares the area of the first image only. A smaller second image counts as different, while
// extra pixels in a larger one are ignored, so argument order matters when sizes differ.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (b.getWidth() < a.getWidth() || b.getHeight() < a.getHeight())
        return false;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
                return false;
    return true;
}

// The overlay's own layout rule, applied to the safe area instead of the whole window.
void layOverlayOutWithin (AnalysisPlotOverlay& overlay, juce::Rectangle<int> safe)
{
    // Shrinking the overlay to the safe size makes it lay its children out for that size, starting
    // at 0,0. Their bounds are copied and moved by the safe area's origin: in landscape a child at
    // x 10 ends at x 69.
    const auto full = overlay.getBounds();
    overlay.setBounds (safe);
    const auto offset = safe.getPosition();
    const auto title = overlay.titleLabel.getBounds() + offset, done = overlay.doneButton.getBounds() + offset,
               panel = overlay.panelBounds + offset, view = overlay.view.getBounds() + offset;
    // Going back to the full size lays the children out again, so the saved bounds can only be
    // applied after this.
    overlay.setBounds (full);
    overlay.titleLabel.setBounds (title);
    overlay.doneButton.setBounds (done);
    overlay.panelBounds = panel;
    overlay.view.setBounds (view);
}

} // namespace

void MobileLab::smokeAnalysisSavedSetup()
{
    JUCE_ASSERT_MESSAGE_THREAD
    smokeExit = true;
    // Set, like the commit callback below, before showReport, which leads to the document commit
    // that starts smokeAnalysis.
    smokeAnalysisPending = true;
    // A relative path names a folder below the working directory (juce::File wants absolute paths).
    const auto path = juce::SystemStats::getEnvironmentVariable ("KELP_ANALYSIS_SMOKE_RUN", {});
    // An unset variable gives an empty File, which is not a directory, so the first require
    // reports it.
    runFolder = path.isEmpty() || juce::File::isAbsolutePath (path)
                    ? juce::File (path)
                    : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    try
    {
        require (runFolder.isDirectory(), "Set KELP_ANALYSIS_SMOKE_RUN to a retained run directory");
        analysisPlots.onDocumentCommitted = [this] { smokeAnalysis(); };
        showReport (readJson (runFolder.getChildFile ("mobile-report.json")), true);
        require (!recordings.isEmpty(), "Saved run has no recordings");
    }
    catch (const std::exception& e)
    {
        smokeFail (failureText (e, "The self-check failed"));
    }
}

// Handles one recording per call, with smokeAnalysisSignal as the index kept between calls. Index
// 0 also runs the alignment and inline checks. Each call then tests the expanded window, puts the
// inline view back to its first graph and zoom, and either selects the next recording, whose
// commit calls this again, or reports the pass.
void MobileLab::smokeAnalysis()
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        auto& inlineView = analysisPlots.view;
        const int i = smokeAnalysisSignal;
        if (i == 0)
            checkAnalysisAlignment();

        const auto* document = inlineView.document.get();
        require (hasGraphs (document), "Completed test has no in-app analysis graphs");
        // The caption must start with the file name of recording i, which catches a document left
        // over from another recording. The range test comes first because getReference needs a
        // valid index.
        require (i < recordings.size() && document->caption.startsWith (recordings.getReference (i).getFileName()),
                 "A stale graph replaced the selected recording");

        const auto previews = storage().getChildFile ("analysis-checks");
        require (previews.createDirectory().wasOk(), "Cannot create analysis previews");

        if (i == 0)
        {
            setSize (393, 852);
            // Comes after setSize so that the safe-area layout, not one made for the whole window,
            // is the one measured.
            layoutWithin (getLocalBounds().withTrimmedTop (59).withTrimmedBottom (34));
            require (analysisPlots.hasInlineViewportProtection() && inlineView.toolbarWidgetsValid(),
                     "Inline analysis zoom controls hidden or clipped");

            // The combo stays silent and its handler is called directly, so the change has taken
            // effect before the render on the next line. The same pattern is used for each combo
            // change on the graph views below.
            inlineView.graphCombo.setSelectedId (1, juce::dontSendNotification);
            inlineView.onPlotChanged();
            inlineView.renderDetailSynchronouslyForTest();

            // Three pictures are needed: the cursor must change the image, and removing it must
            // restore every pixel.
            const auto before = smokeSnapshot (analysisPlots);
            moveCursor (inlineView, 1000.0);
            const auto withCursor = smokeSnapshot (analysisPlots);
            moveCursor (inlineView, -1.0);
            const auto cleared = smokeSnapshot (analysisPlots);
            require (before.isValid() && before.getWidth() > 0 && before.getHeight() > 0 &&
                         !samePixels (before, withCursor) && samePixels (before, cleared),
                     "Spectrogram play cursor did not render or clear cleanly");

            // If no tile exists yet this is 0, and the test below then fails, since hopAfter must
            // be above 0 and not above hopBefore. An equal hop passes here; the expanded window
            // demands a smaller one.
            const int hopBefore = hopOf (inlineView);
            inlineView.zoomCombo.setSelectedId (4, juce::dontSendNotification);
            inlineView.onZoomComboChanged();
            inlineView.applyZoom (1.5, 0.5, 0.5, false, false);
            inlineView.panNormalized (0.1, 0.05);
            inlineView.renderDetailSynchronouslyForTest();
            const int hopAfter = hopOf (inlineView);
            require (isViewZoomed (inlineView) && !inlineView.computing && hopAfter > 0 && hopAfter <= hopBefore,
                     "Inline detailed zoom did not refine spectrogram detail");

            writeComponentPreview (analysisPlots, previews.getChildFile ("inline-portrait-zoomed.png"),
                         "Cannot save inline preview");
        }

        showAnalysisWindow();
        require (analysisOverlay != nullptr, "Analysis graph window did not open");
        auto& window = *analysisOverlay;
        auto& view = window.view;
        // Only the first call zooms the inline view before opening the window; later calls start
        // from the reset at the end of the previous one.
        if (i == 0)
            require (isViewZoomed (view), "Expanded analysis overlay did not preserve inline zoom");

        for (const auto& layout : phoneLayouts)
        {
            setSize (layout.width, layout.height);
            require (window.getBounds() == getLocalBounds(), "Graph window did not follow rotation");

            const auto safe = getLocalBounds()
                                  .withTrimmedTop (layout.top)
                                  .withTrimmedLeft (layout.left)
                                  .withTrimmedBottom (layout.bottom)
                                  .withTrimmedRight (layout.right);
            // Repeated for each layout, because the resize above lays the overlay out for the full
            // window.
            layOverlayOutWithin (window, safe);
            const auto done = window.doneButton.getBounds();
            require (safe.contains (done) && done.getHeight() >= 44, "Graph window navigation overlaps the safe area");
            require (view.toolbarWidgetsValid(),
                     juce::String (layout.name) + ": analysis overlay zoom controls clipped");

            for (int g = 1; g <= 4; ++g)
            {
                view.graphCombo.setSelectedId (g, juce::dontSendNotification);
                view.onPlotChanged();
                require (hasGraphs (view.document.get()), "Graph selector lost its document");

                // Set only for the first graph at its first zoom, then compared at zoom 4 of that
                // same graph. A value of 0 means there was no tile to compare with, and any
                // positive hop then passes.
                int baseline = 0;
                for (int z = 1; z <= 4; ++z)
                {
                    view.zoomCombo.setSelectedId (z, juce::dontSendNotification);
                    view.onZoomComboChanged();
                    // The fourth graph needs this further zoom at the last level, where the
                    // 65536-point FFT is expected below.
                    if (g == 4 && z == 4)
                        view.applyZoom (3.0, 0.16, 0.5, false, false);
                    // The detail is complete when this returns, so the tile tests and the preview
                    // don't depend on a background render.
                    view.renderDetailSynchronouslyForTest();
                    require (!view.computing, "Analysis detail render remained incomplete");
                    if (g == 1 && z == 1)
                        baseline = hopOf (view);
                    if (g == 1 && z == 4)
                    {
                        const int hop = hopOf (view);
                        require (hop > 0 && (baseline == 0 || hop < baseline),
                                 "Deep spectrogram zoom did not increase temporal detail");
                    }
                    if (g == 4 && z == 4)
                        require (view.frequencyTile != nullptr && view.frequencyTile->valid &&
                                     view.frequencyTile->fftSize == 65536,
                                 "Deep frequency zoom did not select 65536-pt FFT");

                    // The graph number is written from zero: recording 1, landscape, g 4 and z 2
                    // give "1-landscape-3-zoom-2.png".
                    const auto name = juce::String (i) + "-" + layout.name + "-" + juce::String (g - 1) + "-zoom-" +
                                      juce::String (z) + ".png";
                    writeComponentPreview (window, previews.getChildFile (name), "Cannot save graph preview");
                    // The first zoom level is exempt. The preview is written before this test, so
                    // the picture exists even when the test fails.
                    if (z >= 2)
                        require (isViewZoomed (view), "Detail graph cannot be panned");
                }
            }
        }

        // The state is copied first because view belongs to the overlay; after the reset, window
        // and view refer to a destroyed object.
        inlineView.applyViewState (view.captureViewState());
        analysisOverlay.reset();
        require (isViewZoomed (inlineView), "Closing expanded overlay lost zoom state");

        inlineView.graphCombo.setSelectedId (1, juce::dontSendNotification);
        inlineView.onPlotChanged();
        inlineView.zoomCombo.setSelectedId (1, juce::dontSendNotification);
        inlineView.onZoomComboChanged();
        inlineView.renderDetailSynchronouslyForTest();

        // Advanced before the combo changes, so that a commit caused by showWaveform is checked
        // against the next recording.
        smokeAnalysisSignal = i + 1;
        if (smokeAnalysisSignal < recordings.size())
        {
            // Through the first item, so the next recording loads even where the combo already shows it.
            auditionBox.setSelectedId (1, juce::dontSendNotification);
            showWaveform (false);
            // Item ids are one above the recording index: index 1 is item 2.
            auditionBox.setSelectedId (smokeAnalysisSignal + 1, juce::dontSendNotification);
            showWaveform (false);
            return;
        }
        smokePass (R"({"status":"passed","graphs":4,"layouts":2,"signals":)" + juce::String (smokeAnalysisSignal) +
                   R"(,"detail_pan":true})");
    }
    catch (const std::exception& e)
    {
        smokeFail (failureText (e, "The self-check failed"));
    }
}
} // namespace lab
