// The graph document and its loader: summaries and overview tiles of real WAV files, the static-sheet
// fallback, file changes with and without preserved ranges, cancellation and destruction.
#include "analysis/AnalysisSheet.h"
#include "tests/viewers/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace lab::test::graphs;
using lab::AnalysisPlotDocument;
using lab::AnalysisPlotView;
using lab::test::onMessageThread;
using lab::test::TempFolder;

// Follows one load from an untouched view to a committed document. The load is waited for on the
// test thread, while everything belonging to the view is read inside onMessageThread. The commit
// counter is read directly because it is atomic.
TEST (GraphDocument, LoadsTheSummaryAndTheOverviewTileOfTheShownGraph)
{
    TempFolder t;
    const auto audio = writeWav (t.folder.getChildFile ("output.wav"), sine (2, 48000, 48000.0), 48000.0);
    PlotsFixture f;
    // The view's own callback must still be empty here, before a document has been committed.
    // ExpandIsWiredAtTheFirstCommit checks the other half.
    onMessageThread ([&] { EXPECT_EQ (f.view().onExpand, nullptr); });
    ASSERT_TRUE (f.load (audio));
    EXPECT_EQ (f.commits.load(), 1);
    onMessageThread (
        [&]
        {
            const auto doc = f.view().document;
            ASSERT_NE (doc, nullptr);
            EXPECT_EQ (doc->name, "output.wav");
            EXPECT_EQ (doc->caption, "output.wav / original recording scale");
            EXPECT_EQ (doc->audioFile, audio);
            EXPECT_TRUE (doc->summary.valid);
            EXPECT_EQ (doc->summary.frames, 48000);
            EXPECT_EQ (doc->svg, nullptr);
            ASSERT_NE (doc->fftBank, nullptr);
            EXPECT_EQ (doc->fftBank->cacheCount(), 4);
            EXPECT_TRUE (f.view().isInteractive());
            EXPECT_FALSE (f.plots->loading);

            // The spectrogram is shown first: only its overview tile was rendered by the loader.
            const auto tiles = doc->fullViewTiles();
            ASSERT_NE (tiles.spectrogram, nullptr);
            EXPECT_TRUE (tiles.spectrogram->valid);
            EXPECT_FALSE (tiles.spectrogram->preview);
            EXPECT_EQ (tiles.spectrogram->start, 0);
            EXPECT_EQ (tiles.spectrogram->count, 48000);
            // Half of 48000 Hz is only 24000, yet the tile reaches 30000 Hz: the display maximum
            // has a floor of 30000. The view's specHiHz below must agree with it, or the overview
            // tile would not cover the fitted range.
            EXPECT_DOUBLE_EQ (tiles.spectrogram->maximumHz, 30000.0);
            EXPECT_FALSE (tiles.spectrogram->linear);
            EXPECT_EQ (tiles.stereo, nullptr);
            EXPECT_EQ (tiles.midSide, nullptr);
            EXPECT_EQ (tiles.frequency, nullptr);

            // The view fits its ranges to the recording.
            EXPECT_DOUBLE_EQ (f.view().range.specStart, 0.0);
            EXPECT_DOUBLE_EQ (f.view().range.specLength, 48000.0);
            EXPECT_DOUBLE_EQ (f.view().range.specHiHz, 30000.0);
        });
    // A summarised recording never writes a sheet beside itself.
    EXPECT_FALSE (t.folder.getChildFile ("analysis.svg").exists());
}

// Pins two derived values. The display maximum is half the sample rate but at least 30000 Hz, and
// the full length is the frame count but at least 1. The static helpers are then fed values that
// no valid recording has.
TEST (GraphDocument, DisplayMaximumAndFullLengthFollowTheRecording)
{
    // 96000 Hz gives 48000, above the floor. 44100 Hz gives 22050, so the floor of 30000 applies.
    // 192000 Hz gives 96000 even for a recording of a single frame, whose full length is 1.
    const struct
    {
        double rate;
        int frames;
        double maximum;
        double length;
    } cases[] = {{96000.0, 9600, 48000.0, 9600.0},
                 {44100.0, 4410, 30000.0, 4410.0},
                 {192000.0, 1, 96000.0, 1.0},
                 {48000.0, 2, 30000.0, 2.0}};
    for (const auto& c : cases)
    {
        TempFolder t;
        const auto audio = writeWav (t.folder.getChildFile ("take.wav"), sine (1, c.frames, c.rate), c.rate);
        PlotsFixture f;
        ASSERT_TRUE (f.load (audio)) << c.rate;
        onMessageThread (
            [&]
            {
                const auto doc = f.view().document;
                ASSERT_NE (doc, nullptr);
                EXPECT_DOUBLE_EQ (doc->displayMaximumHz(), c.maximum) << c.rate;
                EXPECT_DOUBLE_EQ (doc->fullLength(), c.length) << c.rate;
                // Both graphs with a frequency axis take their upper limit from the same document
                // value, so the spectrogram and the frequency graph are checked against one
                // number.
                EXPECT_DOUBLE_EQ (f.view().range.specHiHz, c.maximum) << c.rate;
                EXPECT_DOUBLE_EQ (f.view().range.freqHiHz, c.maximum) << c.rate;
            });
    }
    // Rates that are zero, negative or not finite all give the floor. Infinity needs its own case
    // because half of it is still infinite and would win a plain maximum, and NaN because every
    // ordered comparison with it is false.
    EXPECT_DOUBLE_EQ (AnalysisPlotDocument::displayMaximumFor (0.0), 30000.0);
    EXPECT_DOUBLE_EQ (AnalysisPlotDocument::displayMaximumFor (-48000.0), 30000.0);
    EXPECT_DOUBLE_EQ (AnalysisPlotDocument::displayMaximumFor (std::numeric_limits<double>::quiet_NaN()), 30000.0);
    EXPECT_DOUBLE_EQ (AnalysisPlotDocument::displayMaximumFor (std::numeric_limits<double>::infinity()), 30000.0);
    // Without frames the length is 1, not 0 or negative, so a time range fitted to it always has a
    // positive width.
    EXPECT_DOUBLE_EQ (AnalysisPlotDocument::fullLengthFor (0), 1.0);
    EXPECT_DOUBLE_EQ (AnalysisPlotDocument::fullLengthFor (-7), 1.0);
}

// A path with no file behind it needs no loader: the document is already gone when setFile
// returns, which is why the checks sit in the same message-thread block as the call.
TEST (GraphDocument, AMissingFileShowsTheEmptyGraphsAtOnce)
{
    TempFolder t;
    const auto audio = writeWav (t.folder.getChildFile ("output.wav"), sine (1, 4800, 48000.0), 48000.0);
    PlotsFixture f;
    ASSERT_TRUE (f.load (audio));
    onMessageThread (
        [&]
        {
            // The preserve flag is set here and changes nothing: with no new recording to apply a
            // view to, the graphs are cleared all the same. The second call does the same with an
            // empty File and the flag off.
            f.plots->setFile (t.folder.getChildFile ("gone.wav"), {}, true);
            EXPECT_EQ (f.view().document, nullptr);
            EXPECT_FALSE (f.plots->loading);
            EXPECT_FALSE (f.view().isInteractive());
            f.plots->setFile ({}, {}, false);
            EXPECT_EQ (f.view().document, nullptr);
        });
    // Gives a commit that was posted late the time to arrive. The count must still be 1, from the
    // load at the start of the test.
    lab::test::pumpMessages (100);
    EXPECT_EQ (f.commits.load(), 1); // clearing is not a commit
}

TEST (GraphDocument, OnlyTheLastOfTwoQuickFileChangesIsCommitted)
{
    TempFolder t;
    // The first recording has 480000 frames and the second 24000, a twentieth of that, so the
    // first scan has far more to do and would tend to finish last if it were left running.
    const auto first = writeWav (t.folder.getChildFile ("first.wav"), sine (2, 480000, 48000.0), 48000.0);
    const auto second = writeWav (t.folder.getChildFile ("second.wav"), sine (1, 24000, 48000.0), 48000.0);
    PlotsFixture f;
    onMessageThread (
        [&]
        {
            // Both calls share one message-thread block, so no posted commit can run between them.
            // The second call must therefore retire the first load by itself.
            f.plots->setFile (first, {}, false);
            EXPECT_TRUE (f.plots->loading);
            f.plots->setFile (second, {}, false);
        });
    ASSERT_TRUE (waitFor ([&] { return f.commits.load() >= 1; }));
    // The wait above ends at the first commit, whichever file it came from. Another 300 ms lets a
    // second one show up, and only then does a count of exactly 1 mean something.
    lab::test::pumpMessages (300);
    EXPECT_EQ (f.commits.load(), 1);
    onMessageThread (
        [&]
        {
            ASSERT_NE (f.view().document, nullptr);
            EXPECT_EQ (f.view().document->audioFile, second);
            EXPECT_EQ (f.view().document->summary.frames, 24000);
        });
}

// Sets the shown view state of the inline view (as zooming would) on the message thread.
void changeRange (PlotsFixture& f, const std::function<void (AnalysisPlotView::ViewState&)>& edit)
{
    onMessageThread (
        [&]
        {
            // Captures first and edits the copy, so every field the caller leaves alone keeps its
            // current value and still counts as full if it was full before.
            auto state = f.view().captureViewState();
            edit (state);
            f.view().applyViewState (state);
        });
    // Waits outside the block above so that the message thread is free again. A failed ASSERT
    // leaves only this helper, and the calling test carries on with its own checks.
    ASSERT_TRUE (f.settle());
}

// Each range is judged by itself. One that spanned the whole first recording is fitted to the
// second, and one that was zoomed keeps its numbers. Time windows are kept in frames, so 10000 to
// 30000 stays the same although the sample rate doubles.
TEST (GraphDocument, PreservedRangesKeepZoomAndRefitWhatWasFull)
{
    TempFolder t;
    const auto first = writeWav (t.folder.getChildFile ("a.wav"), sine (2, 96000, 48000.0), 48000.0);
    const auto second = writeWav (t.folder.getChildFile ("b.wav"), sine (2, 192000, 96000.0), 96000.0);
    PlotsFixture f;
    ASSERT_TRUE (f.load (first));
    changeRange (f,
                 [] (AnalysisPlotView::ViewState& s)
                 {
                     // Zooms the time axis of the spectrogram and the frequency axis of the
                     // frequency graph, and leaves the rest full. The spectrogram thus has one
                     // zoomed and one full axis, which must be treated separately.
                     s.range.specStart = 10000.0;
                     s.range.specLength = 20000.0;
                     s.range.freqLoHz = 100.0;
                     s.range.freqHiHz = 5000.0;
                 });
    ASSERT_TRUE (f.load (second, true));
    onMessageThread (
        [&]
        {
            const auto& r = f.view().range;
            EXPECT_DOUBLE_EQ (r.specStart, 10000.0);
            EXPECT_DOUBLE_EQ (r.specLength, 20000.0);
            EXPECT_DOUBLE_EQ (r.specLoHz, 0.0);
            EXPECT_DOUBLE_EQ (r.specHiHz, 48000.0); // was full: spans the new display maximum
            EXPECT_DOUBLE_EQ (r.msStart, 0.0);
            EXPECT_DOUBLE_EQ (r.msLength, 192000.0); // was full: the new full length
            EXPECT_DOUBLE_EQ (r.freqLoHz, 100.0);    // zoomed: kept
            EXPECT_DOUBLE_EQ (r.freqHiHz, 5000.0);
            // The stereo field was never zoomed, so its box is refitted to the extent of the new
            // summary, symmetric about zero, and does not keep the old recording's numbers.
            const double e = f.view().document->summary.stereoExtent;
            EXPECT_DOUBLE_EQ (r.x0, -e);
            EXPECT_DOUBLE_EQ (r.x1, e);
            // The view state was consumed by the commit.
            EXPECT_FALSE (f.plots->preserved.valid);
        });
}

// The window of 50000 to 70000 fits into 96000 frames but lies wholly beyond 30000. The zoom
// length wins over the position: the latest start that still fits is 30000 - 20000 = 10000.
TEST (GraphDocument, PreservedTimeWindowIsClampedToAShorterFile)
{
    TempFolder t;
    const auto first = writeWav (t.folder.getChildFile ("a.wav"), sine (1, 96000, 48000.0), 48000.0);
    const auto second = writeWav (t.folder.getChildFile ("b.wav"), sine (1, 30000, 48000.0), 48000.0);
    PlotsFixture f;
    ASSERT_TRUE (f.load (first));
    changeRange (f,
                 [] (AnalysisPlotView::ViewState& s)
                 {
                     s.range.specStart = 50000.0;
                     s.range.specLength = 20000.0;
                 });
    ASSERT_TRUE (f.load (second, true));
    onMessageThread (
        [&]
        {
            const auto& r = f.view().range;
            EXPECT_DOUBLE_EQ (r.specLength, 20000.0);
            EXPECT_DOUBLE_EQ (r.specStart, 10000.0); // moved back inside the 30000 frames
        });
}

// A stereo box that matches the peak of the recording is remembered as a choice and not as
// coordinates. After the file change it is worked out again from the new peak, so halving the
// amplitude halves the box.
TEST (GraphDocument, PreservedPeakBoxFollowsTheNewSummary)
{
    TempFolder t;
    // Quiet enough that the peak box (1.15 x peak) lies inside the stereo extent's floor of 0.05.
    const auto loud = writeWav (t.folder.getChildFile ("a.wav"), sine (2, 48000, 48000.0, 1000.0, 0.02f), 48000.0);
    const auto quiet = writeWav (t.folder.getChildFile ("b.wav"), sine (2, 48000, 48000.0, 1000.0, 0.01f), 48000.0);
    PlotsFixture f;
    ASSERT_TRUE (f.load (loud));
    changeRange (f,
                 [&] (AnalysisPlotView::ViewState& s)
                 {
                     const auto& summary = f.view().document->summary;
                     // The box is 1.15 times the peak, at least 0.0001 so that silence still has
                     // an area, and at most the full extent. For a peak of 0.02 this gives 0.023,
                     // well below the extent of 0.05.
                     const double b = std::min (summary.stereoExtent, std::max (1.15 * summary.stereoPeak, 0.0001));
                     s.range.x0 = s.range.y0 = -b;
                     s.range.x1 = s.range.y1 = b;
                     // Makes the stereo field the shown graph, which decides which overview tile
                     // the next load renders. The last check of this test depends on it.
                     s.kind = 1;
                 });
    onMessageThread (
        [&]
        {
            // The two flags can be told apart only because the recording is quiet. For a loud one
            // the minimum above would return the extent itself, and the peak box and the full box
            // would be the same rectangle.
            const auto p = f.view().capturePreservedView();
            EXPECT_TRUE (p.stereoPeakBox);
            EXPECT_FALSE (p.stereoFull);
        });
    ASSERT_TRUE (f.load (quiet, true));
    onMessageThread (
        [&]
        {
            const auto& summary = f.view().document->summary;
            const double b = std::min (summary.stereoExtent, std::max (1.15 * summary.stereoPeak, 0.0001));
            // The peak is read back from a written file, so it gets a loose tolerance: 1.15 x 0.01
            // = 0.0115. The box edges below are compared with a value computed from this same
            // summary and must agree to 1e-9.
            EXPECT_NEAR (summary.stereoPeak, 0.01, 0.001);
            EXPECT_NEAR (b, 0.0115, 0.0002);
            const auto& r = f.view().range;
            EXPECT_NEAR (r.x0, -b, 1e-9);
            EXPECT_NEAR (r.x1, b, 1e-9);
            EXPECT_NEAR (r.y0, -b, 1e-9);
            EXPECT_NEAR (r.y1, b, 1e-9);
            EXPECT_LE (r.x1, summary.stereoExtent + 1e-12);
            EXPECT_EQ (f.view().shownKind(), 1);
            // The loader rendered the overview of the graph on screen: the stereo field.
            EXPECT_NE (f.view().document->fullViewTiles().stereo, nullptr);
        });
}

// Loading without preserve resets the ranges of hidden graphs as well as of the shown one, while
// the choice of graph is no range and survives.
TEST (GraphDocument, WithoutPreserveEveryRangeResetsAndTheGraphStays)
{
    TempFolder t;
    const auto first = writeWav (t.folder.getChildFile ("a.wav"), sine (2, 96000, 48000.0), 48000.0);
    const auto second = writeWav (t.folder.getChildFile ("b.wav"), sine (2, 50000, 96000.0), 96000.0);
    PlotsFixture f;
    ASSERT_TRUE (f.load (first));
    changeRange (f,
                 [] (AnalysisPlotView::ViewState& s)
                 {
                     s.kind = 2;
                     // The windows of 1000 to 6000 would fit into the 50000 frames of the second
                     // file. If they vanish, it is because preserve is off and not because they
                     // were clamped.
                     s.range.msStart = 1000.0;
                     s.range.msLength = 5000.0;
                     s.range.specStart = 1000.0;
                     s.range.specLength = 5000.0;
                 });
    ASSERT_TRUE (f.load (second, false));
    onMessageThread (
        [&]
        {
            const auto& r = f.view().range;
            EXPECT_DOUBLE_EQ (r.msStart, 0.0);
            EXPECT_DOUBLE_EQ (r.msLength, 50000.0);
            EXPECT_DOUBLE_EQ (r.specStart, 0.0);
            EXPECT_DOUBLE_EQ (r.specLength, 50000.0);
            EXPECT_DOUBLE_EQ (r.specHiHz, 48000.0);
            // Combo ids start at 1 and kinds at 0, so kind 2 is id 3.
            EXPECT_EQ (f.view().graphCombo.getSelectedId(), 3);
            EXPECT_NE (f.view().document->fullViewTiles().midSide, nullptr);
            // The tiles belong to the new document, and its loader rendered only the graph on
            // screen. The spectrogram has no tile here although it is the graph a fresh view
            // starts with.
            EXPECT_EQ (f.view().document->fullViewTiles().spectrogram, nullptr);
        });
}

// A recording the reader cannot decode, under the given name.
juce::File undecodable (const juce::File& folder, const juce::String& name)
{
    auto file = folder.getChildFile (name);
    // The file exists and starts like a WAV, so it does not take the path of a missing file: the
    // loader runs, fails to decode it and still commits a document, with an invalid summary.
    file.replaceWithText ("RIFF....WAVEnot really audio");
    return file;
}

void writeSheet (const juce::File& sheet)
{
    const auto capture = sine (2, 4800, 48000.0);
    // Uses the real sheet writer, so the sheet carries whatever marks the loader looks for and the
    // test need not repeat them.
    lab::writeMobileAnalysisSVG (sheet, capture, 48000.0, nullptr, nullptr);
}

TEST (GraphDocument, AnUndecodableRecordingShowsItsCurrentSheet)
{
    // The sheet's name depends on the recording: output.wav goes with analysis.svg, while dry.wav
    // has its own name as a prefix. Each pair gets a fresh folder, so the other sheet cannot be
    // picked up by mistake.
    const struct
    {
        const char* audio;
        const char* sheet;
    } cases[] = {{"output.wav", "analysis.svg"}, {"dry.wav", "dry-analysis.svg"}};
    for (const auto& c : cases)
    {
        TempFolder t;
        writeSheet (t.folder.getChildFile (c.sheet));
        ASSERT_TRUE (t.folder.getChildFile (c.sheet).existsAsFile());
        const auto audio = undecodable (t.folder, c.audio);
        // Read before the load, so that the comparison at the end notices a sheet that was
        // rewritten with different content.
        const auto before = t.folder.getChildFile (c.sheet).loadFileAsString();
        PlotsFixture f;
        ASSERT_TRUE (f.load (audio)) << c.audio;
        onMessageThread (
            [&]
            {
                const auto doc = f.view().document;
                ASSERT_NE (doc, nullptr);
                EXPECT_FALSE (doc->summary.valid);
                EXPECT_NE (doc->svg, nullptr) << c.audio;
                // A drawing alone does not make the graphs interactive. That needs a valid
                // summary, which this recording cannot give.
                EXPECT_FALSE (f.view().isInteractive());
                EXPECT_EQ (doc->caption, juce::String (c.audio) + " / original recording scale");
            });
        // Reused as it was, not written again.
        EXPECT_EQ (t.folder.getChildFile (c.sheet).loadFileAsString(), before);
    }
}

TEST (GraphDocument, ASheetOfAnotherVersionOrBrokenXmlIsNotShown)
{
    // The second text is well-formed and names version 13, but has spaces around the equals sign.
    // XML allows them, yet the sheet is expected to be refused just like the older version, the
    // broken markup and the empty file.
    const char* sheets[] = {
        "<svg xmlns=\"http://www.w3.org/2000/svg\" data-kelp-analysis-version=\"12\" width=\"10\" height=\"10\"/>",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" data-kelp-analysis-version = \"13\" width=\"10\" height=\"10\"/>",
        "<svg data-kelp-analysis-version=\"13\" <<< not xml", ""};
    for (const auto* text : sheets)
    {
        TempFolder t;
        t.folder.getChildFile ("analysis.svg").replaceWithText (text);
        const auto audio = undecodable (t.folder, "output.wav");
        PlotsFixture f;
        ASSERT_TRUE (f.load (audio)) << text;
        // A refused sheet does not hold up the load: one document is committed, with its caption
        // but without a drawing.
        EXPECT_EQ (f.commits.load(), 1);
        onMessageThread (
            [&]
            {
                const auto doc = f.view().document;
                ASSERT_NE (doc, nullptr) << text;
                EXPECT_FALSE (doc->summary.valid);
                EXPECT_EQ (doc->svg, nullptr) << text;
                EXPECT_EQ (doc->caption, "output.wav / original recording scale");
            });
        // The recording could not be read either, so the old file stays untouched.
        EXPECT_EQ (t.folder.getChildFile ("analysis.svg").loadFileAsString(), juce::String (text));
    }
}

// A current-version sheet of nested groups, depth levels deep.
juce::String nestedSheet (int depth)
{
    juce::String text ("<svg xmlns=\"http://www.w3.org/2000/svg\" data-kelp-analysis-version=\"13\" width=\"10\" "
                       "height=\"10\">");
    // Opens and closes the same number of groups, so the XML is well-formed at any depth and a
    // refusal can only come from the nesting. The rectangle in the middle gives the accepted case
    // something to draw.
    text << juce::String::repeatedString ("<g>", depth) << "<rect width=\"1\" height=\"1\"/>"
         << juce::String::repeatedString ("</g>", depth) << "</svg>";
    return text;
}

// A sheet copied from elsewhere: nested past any sheet we write, a FIFO (whose open would wait for a
// writer for ever), or a link to a sheet outside. None is read; the loader ends and shows no sheet.
TEST (GraphDocument, AHostileSheetIsRefusedWithoutBlockingOrOverflowing)
{
    const struct
    {
        const char* what;
        int depth; // nested groups, or -1 for a FIFO, -2 for a link
    } cases[] = {{"50,000 levels", 50000}, {"20,000 levels", 20000}, {"a FIFO", -1}, {"a link", -2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The second folder holds the target of the link, so following it would lead out of the
        // recording's own folder.
        TempFolder t, outside;
        const auto sheet = t.folder.getChildFile ("analysis.svg");
        if (c.depth > 0)
            sheet.replaceWithText (nestedSheet (c.depth));
        else if (c.depth == -1)
            ASSERT_EQ (::mkfifo (sheet.getFullPathName().toRawUTF8(), 0600), 0);
        else
        {
            writeSheet (outside.folder.getChildFile ("analysis.svg"));
            // The target is a sheet from the real writer, which would be shown if it lay here
            // itself. A missing drawing is therefore due to the link and not to the content.
            ASSERT_EQ (::symlink (outside.folder.getChildFile ("analysis.svg").getFullPathName().toRawUTF8(),
                                  sheet.getFullPathName().toRawUTF8()),
                       0);
        }
        const auto audio = undecodable (t.folder, "output.wav");
        PlotsFixture f;
        const bool loaded = f.load (audio);
        // Reached only if the load timed out on the FIFO. On Linux an open with O_RDWR does not
        // wait for a partner, and it gives a reader stuck in its own open the writer it needs. The
        // result is asserted afterwards, so this release comes first.
        if (!loaded && c.depth == -1)
            ::close (::open (sheet.getFullPathName().toRawUTF8(), O_RDWR)); // let a blocked loader go
        ASSERT_TRUE (loaded);
        onMessageThread (
            [&]
            {
                ASSERT_NE (f.view().document, nullptr);
                EXPECT_EQ (f.view().document->svg, nullptr);
            });
    }

    // A sheet nested as deep as a drawing may be is still shown.
    TempFolder t;
    // The counterpart to the refusals: the same helper with 100 levels must give a drawing, so the
    // limit lies somewhere from 100 up to below 20000.
    t.folder.getChildFile ("analysis.svg").replaceWithText (nestedSheet (100));
    PlotsFixture f;
    ASSERT_TRUE (f.load (undecodable (t.folder, "output.wav")));
    onMessageThread ([&] { EXPECT_NE (f.view().document->svg, nullptr); });
}

// Whether the graphs are interactive is answered afresh at each call. No new load runs between the
// two answers, and only the file on disk has gone. A null document counts as not interactive.
TEST (GraphDocument, ADeletedRecordingTurnsTheGraphsStatic)
{
    TempFolder t;
    const auto audio = writeWav (t.folder.getChildFile ("output.wav"), sine (1, 4800, 48000.0), 48000.0);
    PlotsFixture f;
    ASSERT_TRUE (f.load (audio));
    onMessageThread ([&] { EXPECT_TRUE (f.view().isInteractive()); });
    ASSERT_TRUE (audio.deleteFile());
    onMessageThread (
        [&]
        {
            EXPECT_FALSE (f.view().isInteractive());
            EXPECT_FALSE (AnalysisPlotDocument::isInteractive (f.view().document.get()));
            EXPECT_FALSE (AnalysisPlotDocument::isInteractive (nullptr));
        });
}

TEST (GraphDocument, ExpandIsWiredAtTheFirstCommit)
{
    TempFolder t;
    const auto audio = writeWav (t.folder.getChildFile ("output.wav"), sine (1, 4800, 48000.0), 48000.0);
    PlotsFixture f;
    int expanded = 0;
    // The handler is set on the outer component before the load. The view's callback stays empty
    // until the commit connects it, and calling it then must reach this handler exactly once.
    onMessageThread ([&] { f.plots->onExpand = [&] { ++expanded; }; });
    onMessageThread ([&] { EXPECT_EQ (f.view().onExpand, nullptr); });
    ASSERT_TRUE (f.load (audio));
    onMessageThread (
        [&]
        {
            ASSERT_NE (f.view().onExpand, nullptr);
            f.view().onExpand();
        });
    EXPECT_EQ (expanded, 1);
}

TEST (GraphDocument, CancelLoadingStopsTheLoaderAndKeepsTheShownGraphs)
{
    TempFolder t;
    const auto small = writeWav (t.folder.getChildFile ("a.wav"), sine (1, 4800, 48000.0), 48000.0);
    // One minute of stereo is 2,880,000 frames, enough work for the cancellation to meet a loader
    // that is still busy.
    const auto big = writeWav (t.folder.getChildFile ("b.wav"), sine (2, 48000 * 60, 48000.0), 48000.0);
    PlotsFixture f;
    ASSERT_TRUE (f.load (small));
    const auto started = std::chrono::steady_clock::now();
    onMessageThread (
        [&]
        {
            // Start and cancel share one message-thread block, so a commit cannot slip in between.
            // Starting a load leaves the old document on show, which is why the small file must
            // still be there afterwards.
            f.plots->setFile (big, {}, true);
            f.plots->cancelLoading();
            EXPECT_FALSE (f.plots->loading);
        });
    // The time covers the whole block, so a cancelLoading that waited for the complete scan could
    // exceed the limit.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));
    lab::test::pumpMessages (200);
    EXPECT_EQ (f.commits.load(), 1);
    onMessageThread (
        [&]
        {
            ASSERT_NE (f.view().document, nullptr);
            EXPECT_EQ (f.view().document->audioFile, small);
        });
}

TEST (GraphDocument, DestroyingWhileScanningPostsNothing)
{
    TempFolder t;
    const auto big = writeWav (t.folder.getChildFile ("b.wav"), sine (2, 48000 * 60, 48000.0), 48000.0);
    // Declared outside the block that owns the component, so a callback arriving after its
    // destruction would still count into a live variable and be seen.
    std::atomic<int> commits{0};
    onMessageThread (
        [&]
        {
            auto plots = std::make_unique<lab::AnalysisPlots>();
            plots->setSize (600, 300);
            plots->onDocumentCommitted = [&] { ++commits; };
            plots->setFile (big, {}, false);
            EXPECT_TRUE (plots->loading);
            // Destroys the component while its loader is at work. The messages pumped afterwards
            // would deliver a commit that had already been posted, and the count shows that none
            // gets through.
            plots.reset();
        });
    lab::test::pumpMessages (300);
    EXPECT_EQ (commits.load(), 0);
}
} // namespace
