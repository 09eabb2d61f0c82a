// Graph tiles: the pixel conversion, the document's spectrogram cache, the render of each kind, the
// matching rules that decide when a shown or stored tile is reused, scheduling and cancellation.
#include "tests/viewers/GraphTestSupport.h"
#include "viewers/EvidenceUi.h"

#include <gtest/gtest.h>

namespace
{
using namespace lab::test::graphs;
using lab::AnalysisPlotDocument;
using lab::AnalysisPlotView;
using lab::test::onMessageThread;
using lab::test::TempFolder;
using SpecTile = lab::evidence::SpectrogramTile;

// Checks first which sizes and buffer lengths are accepted, then the exact colour of each pixel in
// a small image.
TEST (GraphTiles, RgbToImage)
{
    // A picture needs width * height * 3 bytes, so 10 x 10 takes 300: 299 is refused, while 400
    // passes because surplus bytes are tolerated. A zero or negative side is refused however many
    // bytes come with it.
    const struct
    {
        int width, height;
        size_t bytes;
        bool valid;
    } cases[] = {{10, 10, 299, false}, {10, 10, 300, true}, {10, 10, 400, true}, {0, 10, 300, false},
                 {10, 0, 300, false},  {-1, 5, 300, false}, {1, 1, 3, true},     {1, 1, 0, false}};
    for (const auto& c : cases)
    {
        std::vector<std::uint8_t> rgb (c.bytes, 7);
        const auto image = lab::evidence::rgbToImage (rgb, c.width, c.height);
        EXPECT_EQ (image.isValid(), c.valid) << c.width << " x " << c.height << ", " << c.bytes << " bytes";
        if (c.valid)
        {
            EXPECT_EQ (image.getWidth(), c.width);
            EXPECT_EQ (image.getHeight(), c.height);
        }
    }
    // Row-major from the top, red, green, blue per pixel, opaque.
    const std::vector<std::uint8_t> rgb{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 1, 2, 3, 200, 100, 50};
    // Six pixels from 18 bytes: the first nine bytes are the top row, the last nine the bottom
    // one. A swapped channel order or a flipped image would move at least one of the colours
    // checked below.
    const auto image = lab::evidence::rgbToImage (rgb, 3, 2);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xffff0000));
    EXPECT_EQ (image.getPixelAt (1, 0), juce::Colour (0xff00ff00));
    EXPECT_EQ (image.getPixelAt (2, 0), juce::Colour (0xff0000ff));
    // Bytes 10, 20, 30 are 0a, 14, 1e in hex, and the leading ff is the alpha that the conversion
    // adds.
    EXPECT_EQ (image.getPixelAt (0, 1), juce::Colour (0xff0a141e));
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0xff010203));
    EXPECT_EQ (image.getPixelAt (2, 1), juce::Colour (0xffc86432));
}

// Fills in only the descriptive fields and no picture data, which is enough for the cache because
// it files and finds tiles by these fields. The defaults give a valid detail tile over 0 to 30000
// Hz, the band the lookups below ask for.
std::shared_ptr<SpecTile> specTile (std::int64_t start, std::int64_t count, int columns = 640, int rows = 320,
                                    bool preview = false, bool valid = true, double maxHz = 30000.0)
{
    auto t = std::make_shared<SpecTile>();
    t->valid = valid;
    t->preview = preview;
    t->start = start;
    t->count = count;
    t->columns = columns;
    t->rows = rows;
    t->minimumHz = 0.0;
    t->maximumHz = maxHz;
    return t;
}

// Files seven tiles with different starts, 0 to 6000, so that the seventh pushes out the first,
// then checks replacement and the tiles that are refused.
TEST (GraphTiles, CacheKeepsTheSixNewestDetailTiles)
{
    AnalysisPlotDocument doc;
    std::vector<std::shared_ptr<SpecTile>> tiles;
    for (int i = 0; i < 7; ++i)
    {
        tiles.push_back (specTile (i * 1000, 4000));
        doc.rememberSpectrogramTile (tiles.back());
    }
    // ASSERT rather than EXPECT, since the loop below indexes six entries and would read past the
    // end of a shorter cache.
    ASSERT_EQ (doc.spectrogramCache.size(), 6u);
    // Entries stay in filing order, oldest first. With tile 0 gone, slot i holds tiles[i + 1], so
    // slot 0 starts at 1000 and slot 5 at 6000.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (doc.spectrogramCache[static_cast<size_t> (i)].tile, tiles[static_cast<size_t> (i + 1)]);
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4000, 0, 30000, false, 640, 320), nullptr);
    EXPECT_EQ (doc.findCachedSpectrogramTile (1000, 4000, 0, 30000, false, 640, 320), tiles[1]);

    // The same key replaces its entry in place.
    auto again = specTile (3000, 4000);
    // The slots now start at 1000, 2000, 3000 and so on, so start 3000 sits at index 2. The
    // replacement must neither grow the cache nor move to its end.
    doc.rememberSpectrogramTile (again);
    ASSERT_EQ (doc.spectrogramCache.size(), 6u);
    EXPECT_EQ (doc.spectrogramCache[2].tile, again);

    // Previews, invalid tiles and null are never filed.
    doc.rememberSpectrogramTile (specTile (9000, 4000, 320, 160, true));
    doc.rememberSpectrogramTile (specTile (9000, 4000, 640, 320, false, false));
    doc.rememberSpectrogramTile (nullptr);
    EXPECT_EQ (doc.spectrogramCache.size(), 6u);
    // Asks with the preview's own size, 320 x 160, so a miss proves that the preview was not filed
    // and is not just a size mismatch.
    EXPECT_EQ (doc.findCachedSpectrogramTile (9000, 4000, 0, 30000, false, 320, 160), nullptr);
}

// Size may differ by up to 2 px in each direction and the frequency limits by a tiny amount,
// whereas start and count must match to the sample.
TEST (GraphTiles, CacheLookupTolerances)
{
    AnalysisPlotDocument doc;
    auto older = specTile (0, 4000, 640, 320);
    auto newer = specTile (0, 4000, 641, 320);
    doc.rememberSpectrogramTile (older);
    doc.rememberSpectrogramTile (newer);
    EXPECT_EQ (doc.spectrogramCache.size(), 2u); // sizes differ: two keys
    // Both are within 2 px of 640: the newest wins.
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4000, 0, 30000, false, 640, 320), newer);
    // 638 is 2 away from the older tile's 640 but 3 away from the newer one's 641, so the older
    // tile is found although it is not the latest. The 322 rows are also just within the limit.
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4000, 0, 30000, false, 638, 322), older);
    // 637 misses both tiles, by 3 and by 4 columns. The next lookup fails on rows alone, 323
    // against 320.
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4000, 0, 30000, false, 637, 320), nullptr);
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4000, 0, 30000, false, 640, 323), nullptr);
    // An offset of 0.0000005 Hz is taken as rounding noise, while 0.00001 Hz on the next line is
    // already a different view.
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4000, 0.0000005, 30000, false, 640, 320), newer);
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4000, 0.00001, 30000, false, 640, 320), nullptr);
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4000, 0, 30000, true, 640, 320), nullptr);
    EXPECT_EQ (doc.findCachedSpectrogramTile (0, 4001, 0, 30000, false, 640, 320), nullptr);
    EXPECT_EQ (doc.findCachedSpectrogramTile (1, 4000, 0, 30000, false, 640, 320), nullptr);
}

// The standard name output.wav gives a plain analysis.svg. Other recordings put their own stem in
// front, so sheets of several recordings in one folder don't overwrite each other.
TEST (GraphTiles, SheetNameBesideTheRecording)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("run");
    EXPECT_EQ (AnalysisPlotDocument::sheetFileFor (dir.getChildFile ("output.wav")), dir.getChildFile ("analysis.svg"));
    EXPECT_EQ (AnalysisPlotDocument::sheetFileFor (dir.getChildFile ("dry.wav")),
               dir.getChildFile ("dry-analysis.svg"));
    EXPECT_EQ (AnalysisPlotDocument::sheetFileFor (dir.getChildFile ("null.wav")),
               dir.getChildFile ("null-analysis.svg"));
}

// A recording on disk with its scanned summary, for calling computeTile directly without a
// component or message thread.
struct Source
{
    // The defaults make two seconds of stereo, 96000 frames at 48 kHz. The tests below rely on
    // that number as the whole-file count.
    explicit Source (int channels = 2, int frames = 96000, double rate = 48000.0)
    {
        file = writeWav (t.folder.getChildFile ("output.wav"), sine (channels, frames, rate), rate);
        // The formats have to be registered before the scan, because an empty format manager has
        // no reader for the WAV file.
        formats.registerBasicFormats();
        summary = lab::evidence::scanAudioSummary (formats, file, {}, {});
    }

    AnalysisPlotView::ComputedTile compute (int kind, const AnalysisPlotView::ViewRange& r, int w = 640, int h = 320,
                                            bool preview = false, std::function<bool()> cancel = {})
    {
        // An empty std::function throws when it is called, so a missing cancel check is replaced
        // by one that lets the render run to its end.
        if (!cancel)
            cancel = [] { return false; };
        return AnalysisPlotView::computeTile (formats, file, summary, kind, w, h, r, cancel, preview, &bank);
    }

    TempFolder t;
    juce::File file;
    juce::AudioFormatManager formats;
    lab::evidence::SourceSummary summary;
    // Lives as long as the Source and is handed to each computeTile call by pointer, so successive
    // renders of one test share it.
    lab::mobile_analysis::detail::FftBank bank{4};
};

// Counts the non-null results, each comparison adding 0 or 1. A count of 1 together with a check
// of the expected slot proves that the other three stayed empty.
int filledSlots (const AnalysisPlotView::ComputedTile& c)
{
    return (c.spectrogram != nullptr) + (c.stereo != nullptr) + (c.midSide != nullptr) + (c.frequency != nullptr);
}

// One range holds the settings of all four kinds at once: 0 spectrogram, 1 stereo field, 2 mid /
// side, 3 frequencies. Each render has to pick out its own fields and ignore the rest.
TEST (GraphTiles, ComputeTileRendersOnlyTheAskedKind)
{
    Source s;
    ASSERT_TRUE (s.summary.valid);
    AnalysisPlotView::ViewRange r;
    // A fractional start, to show that the tile rounds to whole samples: 1000.4 becomes 1000.
    r.specStart = 1000.4;
    r.specLength = 20000.0;
    r.specHiHz = 30000.0;
    r.msStart = 500.0;
    r.msLength = 0.3; // below 1: one sample
    // The stereo box reaches from minus to plus the extent found by the scan on both axes, which
    // is the unzoomed view.
    const double e = s.summary.stereoExtent;
    r.x0 = r.y0 = -e;
    r.x1 = r.y1 = e;

    const auto detail = s.compute (0, r, 700, 300);
    ASSERT_EQ (filledSlots (detail), 1);
    ASSERT_NE (detail.spectrogram, nullptr);
    EXPECT_EQ (detail.spectrogram->start, 1000);
    EXPECT_EQ (detail.spectrogram->count, 20000);
    EXPECT_EQ (detail.spectrogram->columns, 700);
    EXPECT_EQ (detail.spectrogram->rows, 300);
    EXPECT_FALSE (detail.spectrogram->preview);

    const auto preview = s.compute (0, r, 700, 300, true);
    ASSERT_NE (preview.spectrogram, nullptr);
    EXPECT_TRUE (preview.spectrogram->preview);
    // A preview is drawn with fewer columns than asked, which is why the tests never compare its
    // size with the view's.
    EXPECT_LT (preview.spectrogram->columns, 700);

    // The stereo picture is square and follows the smaller side of the area. For 100 x 900 that is
    // 100, raised to 192; for 900 x 900 below it is lowered to 480.
    const auto stereo = s.compute (1, r, 100, 900);
    ASSERT_EQ (filledSlots (stereo), 1);
    ASSERT_NE (stereo.stereo, nullptr);
    EXPECT_EQ (stereo.stereo->side, 192); // smaller side clamped to 192..480
    // Without stereoTimeSlice the spectrogram's range has no effect on the stereo field: it covers
    // the file from 0 although specStart is 1000.4.
    EXPECT_EQ (stereo.stereo->start, 0);
    EXPECT_EQ (stereo.stereo->count, 96000);
    // Now the stereo field follows the time span of the spectrogram, 20000 samples from 1000.
    r.stereoTimeSlice = true;
    const auto sliced = s.compute (1, r, 900, 900);
    ASSERT_NE (sliced.stereo, nullptr);
    EXPECT_EQ (sliced.stereo->side, 480);
    EXPECT_EQ (sliced.stereo->start, 1000);
    EXPECT_EQ (sliced.stereo->count, 20000);

    const auto midSide = s.compute (2, r);
    ASSERT_EQ (filledSlots (midSide), 1);
    ASSERT_NE (midSide.midSide, nullptr);
    EXPECT_EQ (midSide.midSide->start, 500);
    EXPECT_EQ (midSide.midSide->count, 1);

    r.freqHiHz = 30000.0;
    const auto freq = s.compute (3, r);
    ASSERT_EQ (filledSlots (freq), 1);
    ASSERT_NE (freq.frequency, nullptr);
    // The expected size comes from the same helper that picks the automatic order, so this checks
    // that the render uses the helper with the file's rate and the view's band, not the number
    // itself.
    EXPECT_EQ (freq.frequency->fftSize, 1 << lab::evidence::detail::autoFrequencyFftOrder (48000.0, 0.0, 30000.0));
    EXPECT_EQ (freq.frequency->count, 96000);
    EXPECT_TRUE (freq.frequency->logFrequency); // shifted-log axis
    // A chosen order overrides the automatic one: order 16 is 2^16 = 65536 points. freqSlice makes
    // the analysis begin at the spectrogram's start instead of at 0.
    r.freqFftOrder = 16;
    r.freqLinearHz = true;
    r.freqSlice = true;
    const auto forced = s.compute (3, r);
    ASSERT_NE (forced.frequency, nullptr);
    EXPECT_EQ (forced.frequency->fftSize, 65536);
    EXPECT_FALSE (forced.frequency->logFrequency);
    EXPECT_EQ (forced.frequency->start, 1000);

    // A cancelled transform render fills nothing; an unknown kind renders nothing.
    for (const int kind : {0, 3})
        EXPECT_EQ (filledSlots (s.compute (kind, r, 640, 320, false, [] { return true; })), 0) << kind;
    EXPECT_EQ (filledSlots (s.compute (9, r)), 0);
}

// A loaded inline view whose renders have settled.
struct LoadedView
{
    // A constructor can't use the ASSERT macros, so the outcome goes into a flag that each test
    // asserts first. Without that check a failed load would lead to null tiles further on.
    explicit LoadedView (int channels = 2, int frames = 96000, double rate = 48000.0)
    {
        audio = writeWav (t.folder.getChildFile ("output.wav"), sine (channels, frames, rate), rate);
        loaded = f.load (audio);
    }

    // Renders a tile for the view's range and tile size, as its job would, on the message thread.
    AnalysisPlotView::ComputedTile render (int kind, bool preview = false)
    {
        auto& v = f.view();
        const auto size = AnalysisPlotView::tileSizeFor (v.plotArea());
        // Takes the formats, summary, range and FFT bank from the live view and its document, so
        // the result carries the same key as a tile the view would render for itself. Set v.range
        // before calling.
        return AnalysisPlotView::computeTile (
            v.audioFormats, v.document->audioFile, v.document->summary, kind, size.x, size.y, v.range,
            [] { return false; }, preview, v.document->fftBank.get());
    }

    // Combo box ids start at 1, since JUCE keeps 0 for no selection. The change is silent, so that
    // no handler schedules a render that could interfere with the tiles a test applies by hand.
    void selectKind (int kind) { f.view().graphCombo.setSelectedId (kind + 1, juce::dontSendNotification); }

    // Members are destroyed in reverse order, so the component in f goes before the TempFolder
    // that holds its recording.
    TempFolder t;
    juce::File audio;
    PlotsFixture f;
    bool loaded = false;
};

// Runs in one message thread call, so no timer or finished job can replace the tile between two
// checks. The range is put back from a saved copy after each group of changes.
TEST (GraphTiles, ExactTileToleratesTwoPixelsAndTinyHzDifferences)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            // Holds its own reference, so the tile stays valid even if the view later shows
            // another one.
            const auto t = v.spectrogramTile;
            ASSERT_NE (t, nullptr);
            ASSERT_TRUE (t->valid);
            EXPECT_TRUE (v.hasExactTileForCurrentView (0, t->columns, t->rows));
            EXPECT_TRUE (v.hasExactTileForCurrentView (0, t->columns + 2, t->rows - 2));
            EXPECT_FALSE (v.hasExactTileForCurrentView (0, t->columns + 3, t->rows));
            EXPECT_FALSE (v.hasExactTileForCurrentView (0, t->columns, t->rows - 3));
            const auto saved = v.range;
            v.range.specHiHz += 0.0000005;
            EXPECT_TRUE (v.hasExactTileForCurrentView (0, t->columns, t->rows));
            v.range.specHiHz = saved.specHiHz + 0.00001;
            EXPECT_TRUE (v.hasExactTileForCurrentView (0, t->columns, t->rows)); // above D: clamped back to D
            v.range.specHiHz = saved.specHiHz - 0.00001;
            // Below the upper limit nothing is clamped, so the same 0.00001 Hz that was harmless
            // above it now makes the tile inexact.
            EXPECT_FALSE (v.hasExactTileForCurrentView (0, t->columns, t->rows));
            v.range = saved;
            v.range.specLinearHz = true;
            EXPECT_FALSE (v.hasExactTileForCurrentView (0, t->columns, t->rows));
            v.range = saved;
            // Matching rounds the view's start just as rendering does: 0.4 gives sample 0 and
            // still fits, 0.6 gives sample 1 and does not.
            v.range.specStart = 0.4; // rounds to the tile's start
            EXPECT_TRUE (v.hasExactTileForCurrentView (0, t->columns, t->rows));
            v.range.specStart = 0.6;
            EXPECT_FALSE (v.hasExactTileForCurrentView (0, t->columns, t->rows));
            v.range = saved;

            // The mid / side tile does not depend on the tile size.
            l.selectKind (2);
            v.applyComputedTile (2, l.render (2), v.range);
            // Two very different sizes both match, so resizing the view doesn't cost a new mid /
            // side render. Moving msStart by ten samples does.
            EXPECT_TRUE (v.hasExactTileForCurrentView (2, 300, 200));
            EXPECT_TRUE (v.hasExactTileForCurrentView (2, 1200, 512));
            v.range.msStart = 10.0;
            EXPECT_FALSE (v.hasExactTileForCurrentView (2, 300, 200));
            v.range = saved;

            // Frequencies: the FFT size has to match the automatic or the chosen order.
            v.applyComputedTile (3, l.render (3), v.range);
            EXPECT_TRUE (v.hasExactTileForCurrentView (3, 10, 10));
            // Order 16 asks for 65536 points, while the applied tile was made with order 13, which
            // is 8192. Choosing 13 by hand therefore matches the automatic tile again.
            v.range.freqFftOrder = 16;
            EXPECT_FALSE (v.hasExactTileForCurrentView (3, 10, 10));
            v.range.freqFftOrder = 13; // 48 kHz over 0..30000 Hz picks 13 itself
            EXPECT_TRUE (v.hasExactTileForCurrentView (3, 10, 10));
            v.range.freqLinearHz = true;
            EXPECT_FALSE (v.hasExactTileForCurrentView (3, 10, 10));
            v.range = saved;

            // Nothing is exact once the recording is gone.
            l.audio.deleteFile();
            EXPECT_FALSE (v.hasExactTileForCurrentView (0, t->columns, t->rows));
            EXPECT_FALSE (v.tryApplyCachedTile (0));
        });
}

// Reuse has to work inside startRenderJob itself, before a job is queued.
TEST (GraphTiles, FitReturnsToTheFullViewTileWithoutAJob)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            // Loading has already rendered and stored the full view, so there is a tile to come
            // back to.
            const auto full = v.document->fullViewTiles().spectrogram;
            ASSERT_NE (full, nullptr);
            const auto fit = v.range;
            // Samples 20000 to 30000 of 96000. The tile is applied by hand, as a finished job
            // would do it.
            v.range.specStart = 20000.0;
            v.range.specLength = 10000.0;
            const auto zoomed = l.render (0);
            v.applyComputedTile (0, zoomed, v.range);
            EXPECT_EQ (v.spectrogramTile, zoomed.spectrogram);
            // The zoomed tile is not the full view.
            EXPECT_EQ (v.document->fullViewTiles().spectrogram, full);

            v.range = fit;
            // Set by hand to imitate a render in progress, so the check below can show that
            // reusing a tile clears the flag.
            v.computing = true;
            const auto generation = v.renderGeneration.load();
            v.startRenderJob (false);
            EXPECT_EQ (v.renderPool.getNumJobs(), 0);
            EXPECT_FALSE (v.computing);
            // The generation moves on even though no job was started.
            EXPECT_GT (v.renderGeneration.load(), generation);
            // Either the stored full tile or another one that starts at 0 is accepted here; the
            // next line makes sure that whichever it is fits the view exactly.
            EXPECT_TRUE (v.spectrogramTile == full || v.spectrogramTile->start == 0);
            EXPECT_TRUE (v.hasExactTileForCurrentView (0, v.spectrogramTile->columns, v.spectrogramTile->rows));
        });
}

// The same return to the full view as above, but through the timer: preview stage first, then the
// full stage, which must find the stored tile.
TEST (GraphTiles, ZoomingBackOutPreviewsThenTakesTheStoredFullTile)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    std::shared_ptr<SpecTile> full;
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            full = v.spectrogramTile;
            ASSERT_NE (full, nullptr);
            ASSERT_EQ (v.document->fullViewTiles().spectrogram, full);
            const auto fit = v.range;
            // Zooms to 24000 samples from the middle of the file's range, then returns to the fit
            // range with the zoomed tile still on show. That mismatch is what gives the scheduler
            // work to do.
            v.range.specStart = 24000.0;
            v.range.specLength = 24000.0;
            v.applyComputedTile (0, l.render (0), v.range);
            v.range = fit;
            v.scheduleDetailRender (false);
            EXPECT_EQ (v.renderStage, 1); // the preview comes first
        });
    // Called from the test thread, outside the callback. The timer and the finished jobs need a
    // free message loop, so waiting inside onMessageThread would hold up the very work it waits
    // for.
    ASSERT_TRUE (l.f.settle());
    onMessageThread (
        [&]
        {
            // The full step found the stored tile: the very same one, not a new render.
            EXPECT_EQ (l.f.view().spectrogramTile, full);
            EXPECT_FALSE (l.f.view().computing);
        });
}

// The same limit of six as in the document test, this time reached through tiles that the view
// applies.
TEST (GraphTiles, SevenDetailViewsInARowKeepTheLastSix)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            for (int i = 0; i < 7; ++i)
            {
                // The spans overlap but their starts differ, 0 to 6000, so they are seven separate
                // keys. The stored full view doesn't stand in for the first one either, as its
                // count is not 8000.
                v.range.specStart = 1000.0 * i;
                v.range.specLength = 8000.0;
                v.applyComputedTile (0, l.render (0), v.range);
            }
            EXPECT_EQ (v.document->spectrogramCache.size(), 6u);
            v.range.specStart = 0.0;
            EXPECT_FALSE (v.tryApplyCachedTile (0)); // the first one fell out
            v.range.specStart = 1000.0;
            EXPECT_TRUE (v.tryApplyCachedTile (0));
            EXPECT_EQ (v.spectrogramTile->start, 1000);
            EXPECT_TRUE (v.spectrogramImage.isValid());
            // A tile taken from the cache must bring its picture along, otherwise the view would
            // pair a new range with an old image.
            EXPECT_EQ (v.spectrogramImage.getWidth(), v.spectrogramTile->columns);
        });
}

// Filing a preview would let a coarse picture pass for a finished one and keep the full render
// from running.
TEST (GraphTiles, APreviewIsShownButNeverCachedOrExact)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            const auto cached = v.document->spectrogramCache.size();
            const auto full = v.document->fullViewTiles().spectrogram;
            const auto preview = l.render (0, true);
            ASSERT_NE (preview.spectrogram, nullptr);
            v.applyComputedTile (0, preview, v.range);
            EXPECT_EQ (v.spectrogramTile, preview.spectrogram);
            EXPECT_EQ (v.spectrogramImage.getWidth(), preview.spectrogram->columns);
            EXPECT_EQ (v.document->spectrogramCache.size(), cached);
            EXPECT_EQ (v.document->fullViewTiles().spectrogram, full);
            // Asked with the preview's own columns and rows, so the refusal comes from its being a
            // preview and not from its size.
            EXPECT_FALSE (v.hasExactTileForCurrentView (0, preview.spectrogram->columns, preview.spectrogram->rows));
        });
}

// A stereo tile is stored as the full view when it covers the whole file and the whole box. The
// test breaks first the time condition, then the box.
TEST (GraphTiles, OnlyWholeFileStereoTilesBecomeTheFullView)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            l.selectKind (1);
            // Loading renders the kind on show, the spectrogram, so the stereo slot starts out
            // empty.
            ASSERT_EQ (v.document->fullViewTiles().stereo, nullptr);
            v.range.stereoTimeSlice = true;
            v.range.specStart = 1000.0;
            v.range.specLength = 5000.0;
            const auto sliced = l.render (1);
            ASSERT_NE (sliced.stereo, nullptr);
            v.applyComputedTile (1, sliced, v.range);
            EXPECT_EQ (v.stereoTile, sliced.stereo);
            EXPECT_TRUE (v.stereoImage.isValid());
            EXPECT_EQ (v.document->fullViewTiles().stereo, nullptr);

            v.range.stereoTimeSlice = false;
            // The box is still the fitted one, so switching the time slice off is enough to make
            // this tile the full view.
            const auto whole = l.render (1);
            v.applyComputedTile (1, whole, v.range);
            EXPECT_EQ (v.document->fullViewTiles().stereo, whole.stereo);
            // Zoomed box: shown, not filed.
            v.range.x0 = -0.1;
            v.range.x1 = 0.1;
            const auto zoomed = l.render (1);
            v.applyComputedTile (1, zoomed, v.range);
            EXPECT_EQ (v.stereoTile, zoomed.stereo);
            EXPECT_EQ (v.document->fullViewTiles().stereo, whole.stereo);
        });
}

// A mono file still gives a tile, with its stereo flag off, so the view can tell a finished render
// without a stereo field from a missing one.
TEST (GraphTiles, AMonoRecordingHasNoStereoImage)
{
    LoadedView l (1);
    ASSERT_TRUE (l.loaded);
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            l.selectKind (1);
            const auto tile = l.render (1);
            ASSERT_NE (tile.stereo, nullptr);
            EXPECT_FALSE (tile.stereo->stereo);
            v.applyComputedTile (1, tile, v.range);
            EXPECT_EQ (v.stereoTile, tile.stereo);
            // The tile is kept but no picture is made from it.
            EXPECT_FALSE (v.stereoImage.isValid());
        });
}

// Each kind has its own full-view slot, and a partial tile must be shown without replacing what is
// stored there.
TEST (GraphTiles, MidSideAndFrequencyFullViewsFollowTheirFitRanges)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            const auto fit = v.range;
            v.range.msLinearTop = 0.2; // the level axis does not matter
            const auto ms = l.render (2);
            v.applyComputedTile (2, ms, v.range);
            EXPECT_EQ (v.document->fullViewTiles().midSide, ms.midSide);
            // A partial time span of 1000 samples. For the frequency tile below it is the upper
            // limit, 10000 Hz, that leaves the fit range.
            v.range.msStart = 100.0;
            v.range.msLength = 1000.0;
            const auto part = l.render (2);
            v.applyComputedTile (2, part, v.range);
            EXPECT_EQ (v.midSideTile, part.midSide);
            EXPECT_EQ (v.document->fullViewTiles().midSide, ms.midSide);

            v.range = fit;
            const auto fq = l.render (3);
            v.applyComputedTile (3, fq, v.range);
            EXPECT_EQ (v.document->fullViewTiles().frequency, fq.frequency);
            v.range.freqHiHz = 10000.0;
            const auto narrow = l.render (3);
            v.applyComputedTile (3, narrow, v.range);
            EXPECT_EQ (v.document->fullViewTiles().frequency, fq.frequency);

            // Back at the fit range the stored tiles come back without rendering.
            v.range = fit;
            // The view shows the narrow tile at this point, so getting fq.frequency back proves
            // that the stored one was fetched.
            EXPECT_TRUE (v.tryApplyCachedTile (3));
            EXPECT_EQ (v.frequencyTile, fq.frequency);
            EXPECT_TRUE (v.tryApplyCachedTile (2));
            EXPECT_EQ (v.midSideTile, ms.midSide);

            // Tiles of a failed render are ignored.
            AnalysisPlotView::ComputedTile empty;
            // All four slots are null, as after a cancelled render. The tile on show has to
            // survive that instead of leaving a blank plot.
            v.applyComputedTile (3, empty, v.range);
            EXPECT_EQ (v.frequencyTile, fq.frequency);
            v.clearRenderedTiles();
            EXPECT_EQ (v.spectrogramTile, nullptr);
            EXPECT_EQ (v.stereoTile, nullptr);
            EXPECT_EQ (v.midSideTile, nullptr);
            EXPECT_EQ (v.frequencyTile, nullptr);
            EXPECT_FALSE (v.spectrogramImage.isValid());
            // A hover readout refers to the tile under the mouse, so it can't outlast the tiles.
            EXPECT_FALSE (v.hoverActive);
        });
}

// Follows renderStage: 1 is a waiting preview, 2 a waiting full render, 0 nothing waiting. The
// work itself happens between the message thread calls, while settle polls.
TEST (GraphTiles, ScheduledRendersEndInAnExactTile)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    // Spectrogram: a preview stage on the timer first, then the full tile.
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            // Samples 12000 to 42000, a span that no stored tile covers, so neither stage can be
            // skipped.
            v.range.specStart = 12000.0;
            v.range.specLength = 30000.0;
            v.scheduleDetailRender (false);
            EXPECT_EQ (v.renderStage, 1);
            v.scheduleDetailRender (false); // a burst keeps the preview's deadline
            EXPECT_EQ (v.renderStage, 1);
        });
    ASSERT_TRUE (l.f.settle());
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            ASSERT_NE (v.spectrogramTile, nullptr);
            EXPECT_FALSE (v.spectrogramTile->preview);
            EXPECT_EQ (v.spectrogramTile->start, 12000);
            const auto size = AnalysisPlotView::tileSizeFor (v.plotArea());
            // Checks against the size of the present plot area, the same one a new request would
            // use, so the scheduler will find nothing left to do.
            EXPECT_TRUE (v.hasExactTileForCurrentView (0, size.x, size.y));
            // Nothing more to do for an exact tile.
            v.scheduleDetailRender (false);
            EXPECT_EQ (v.renderStage, 0);
            EXPECT_FALSE (v.computing);

            // Other kinds: one full render after the settle delay.
            l.selectKind (3);
            // Narrows the band so that no stored tile fits. This kind skips the preview and goes
            // straight to stage 2.
            v.range.freqHiHz = 12000.0;
            v.scheduleDetailRender (false);
            EXPECT_EQ (v.renderStage, 2);
        });
    ASSERT_TRUE (l.f.settle());
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            ASSERT_NE (v.frequencyTile, nullptr);
            EXPECT_NEAR (v.frequencyTile->maximumHz, 12000.0, 1e-9);
            // An immediate request starts a job at once.
            v.range.freqHiHz = 8000.0;
            v.scheduleDetailRender (true);
            // Stage 0 with computing set means that the job has been handed over and no timer
            // stage is pending.
            EXPECT_EQ (v.renderStage, 0);
            EXPECT_TRUE (v.computing);
        });
    ASSERT_TRUE (l.f.settle());
    onMessageThread ([&] { EXPECT_NEAR (l.f.view().frequencyTile->maximumHz, 8000.0, 1e-9); });
}

// The limit is measured from the tile's own size and not from the previous width, so small resizes
// can't add up unnoticed.
TEST (GraphTiles, ResizingByOnePixelKeepsTheTileAndByThreeRendersAgain)
{
    LoadedView l;
    ASSERT_TRUE (l.loaded);
    std::shared_ptr<SpecTile> before;
    int width = 0;
    onMessageThread (
        [&]
        {
            before = l.f.view().spectrogramTile;
            width = l.f.plots->getWidth();
            // One pixel is within the 2 px tolerance, so the same tile object must still be on
            // show after settling.
            l.f.plots->setSize (width + 1, l.f.plots->getHeight());
        });
    ASSERT_NE (before, nullptr);
    ASSERT_TRUE (l.f.settle());
    onMessageThread (
        [&]
        {
            EXPECT_EQ (l.f.view().spectrogramTile, before);
            // Three pixels more than the current width but four more than the tile was made for,
            // which is past the tolerance.
            l.f.plots->setSize (width + 4, l.f.plots->getHeight());
        });
    ASSERT_TRUE (l.f.settle());
    onMessageThread (
        [&]
        {
            const auto& now = l.f.view().spectrogramTile;
            ASSERT_NE (now, nullptr);
            EXPECT_NE (now, before);
            // The plot area grows by as much as the component, so the new tile is exactly four
            // columns wider.
            EXPECT_EQ (now->columns, before->columns + 4);
        });
}

// Checks that a cancelled job leaves the pool at once and that its result doesn't reach the view
// later.
TEST (GraphTiles, CancellingDropsARunningRender)
{
    // Eight seconds instead of two, to give the render enough work that the cancel is likely to
    // meet it halfway.
    LoadedView l (2, 48000 * 8);
    ASSERT_TRUE (l.loaded);
    std::shared_ptr<SpecTile> before;
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            before = v.spectrogramTile;
            // Changing the frequency axis makes the shown tile unusable. Otherwise startRenderJob
            // would reuse it and there would be no job to cancel.
            v.range.specLinearHz = true;
            v.startRenderJob (false);
            EXPECT_TRUE (v.computing);
            v.cancelRendering();
            // The pool is already empty when cancelRendering returns, so the caller may go on
            // without waiting.
            EXPECT_EQ (v.renderPool.getNumJobs(), 0);
            EXPECT_EQ (v.renderStage, 0);
        });
    // Lets the message loop run for a while. A result that had been posted before the cancel would
    // be delivered now and change the tile.
    lab::test::pumpMessages (300);
    onMessageThread (
        [&]
        {
            auto& v = l.f.view();
            EXPECT_EQ (v.spectrogramTile, before); // the cancelled result never arrives
            EXPECT_TRUE (v.computing);             // only a later job or a reused tile clears it
        });
}
} // namespace
