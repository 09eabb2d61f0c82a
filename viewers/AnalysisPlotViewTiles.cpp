// AnalysisPlotView: tile scheduling, the render job, tile reuse and the cancel sequence. The job runs on
// the view's one-thread pool and reaches the view only through its posted completion; everything else
// here runs on the message thread. Superseded renders are dropped by the render generation.
#include "viewers/AnalysisPlotView.h"
#include "viewers/EvidenceUi.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace
{
// The preview waits briefly so that a burst of changes shares one render. The second delay is
// counted from the start of the preview job, not from its completion.
constexpr int previewDelayMs = 20;
constexpr int fullAfterPreviewMs = 140;
constexpr int settleDelayMs = 28;
constexpr int cancelWaitMs = 5000;

// Stereo tiles are square and follow the shorter side of the plot: 600 by 300 gives 300, and 100
// by 100 is raised to 192. Rendering and both reuse checks go through here, so a tile is compared
// with the size it was requested at.
int stereoSide (int width, int height) noexcept
{
    return juce::jlimit (192, 480, std::min (width, height));
}

// The sample range a stereo or frequency tile covers: the spectrogram's window when sliced, else the file.
std::pair<std::int64_t, std::int64_t> sliceRange (bool sliced, const AnalysisPlotView::ViewRange& r,
                                                  std::int64_t frames) noexcept
{
    if (sliced)
        return {AnalysisPlotView::roundedSample (r.specStart), AnalysisPlotView::roundedCount (r.specLength)};
    // At least one frame is covered, even if the file reports none.
    return {0, std::max<std::int64_t> (frames, 1)};
}
} // namespace

// Chooses when to render. renderStage holds what the timer will do next: 0 is nothing pending, 1 a
// spectrogram preview and 2 a full render. An exact tile cancels whatever was pending, and a
// canvas under 40 pixels on either side is not rendered.
void AnalysisPlotView::scheduleDetailRender (bool immediate)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!isInteractive() || canvas.getWidth() < 40 || canvas.getHeight() < 40)
        return;
    const int kind = shownKind();
    const auto size = tileSizeFor (plotArea());
    if (hasExactTileForCurrentView (kind, size.x, size.y))
    {
        stopTimer();
        renderStage = 0;
        return;
    }
    if (immediate)
    {
        stopTimer();
        renderStage = 0;
        startRenderJob (false);
        return;
    }
    if (kind != evidence_ui::spectrogramKind)
    {
        // Kinds other than the spectrogram have no preview. Each change restarts the timer, so the
        // render starts once changes have paused for 28 ms.
        renderStage = 2;
        startTimer (settleDelayMs);
        return;
    }
    // A burst of spectrogram changes keeps the preview's first deadline.
    if (!isTimerRunning() || renderStage == 2)
    {
        // A waiting full render is replaced by a new preview here, so a long drag keeps getting
        // quick pictures instead of one late one.
        renderStage = 1;
        startTimer (previewDelayMs);
    }
}

// A JUCE timer repeats until stopped, so each stage stops it first and restarts it only if another
// stage follows. If the graph kind changed while a preview was due, the callback falls through to
// the full render.
void AnalysisPlotView::timerCallback()
{
    stopTimer();
    if (renderStage == 1 && shownKind() == evidence_ui::spectrogramKind)
    {
        // The full stage is armed after the preview job has been queued. Another change in the
        // meantime makes scheduleDetailRender go back to stage 1.
        renderStage = 2;
        startRenderJob (true);
        startTimer (fullAfterPreviewMs);
        return;
    }
    renderStage = 0;
    startRenderJob (false);
}

// Runs one render on the pool for the range and size of this moment. Each call takes a new
// generation number, and the job compares it before starting, through the cancel function, after
// rendering and again on the message thread. A mismatch at any of these points discards the work.
void AnalysisPlotView::startRenderJob (bool preview)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!isInteractive())
        return;
    const auto size = tileSizeFor (plotArea());
    const int kind = shownKind();
    // Only a full render looks for a reusable tile first.
    if (!preview && tryApplyCachedTile (kind))
    {
        ++renderGeneration; // a running job (the preview, say) is superseded
        computing = false;
        updateFooter();
        canvas.repaint();
        return;
    }

    // The job works on copies, because the message thread may change the range or replace the
    // document meanwhile. The shared pointer keeps the document's summary and FFT bank alive until
    // the job ends.
    auto doc = document;
    const auto file = doc->audioFile;
    const auto jobRange = range;
    const auto generation = ++renderGeneration;
    // Removes queued jobs without waiting for a running one, so the message thread isn't blocked.
    // The running job learns from the new generation that it is outdated.
    renderPool.removeAllJobs (false, 0);
    computing = true;

    // The SafePointer serves the posted completion, which may run after the view is gone. The job
    // itself reads renderGeneration through the raw this pointer, so the view must outlive every
    // running job; cancelRendering does the waiting for that.
    juce::Component::SafePointer<AnalysisPlotView> safe (this);
    renderPool.addJob (
        [this, safe, doc, file, jobRange, kind, size, preview, generation]
        {
            // A job that waited in the queue may be outdated before it begins, and leaves before
            // opening the file.
            if (renderGeneration.load() != generation)
                return;
            try
            {
                // Each job has its own format manager, so no reader setup is shared with the
                // message thread.
                juce::AudioFormatManager formats;
                formats.registerBasicFormats();
                const std::function<bool()> cancel = [this, generation]
                { return renderGeneration.load() != generation; };
                auto tiles = computeTile (formats, file, doc->summary, kind, size.x, size.y, jobRange, cancel, preview,
                                          doc->fftBank.get());
                if (renderGeneration.load() != generation)
                    return;
                const bool filled = (kind == evidence_ui::spectrogramKind && tiles.spectrogram != nullptr) ||
                                    (kind == evidence_ui::stereoKind && tiles.stereo != nullptr) ||
                                    (kind == evidence_ui::midSideKind && tiles.midSide != nullptr) ||
                                    (kind == evidence_ui::frequencyKind && tiles.frequency != nullptr);
                if (!filled)
                    return;
                juce::MessageManager::callAsync (
                    [safe, generation, kind, tiles = std::move (tiles), jobRange]
                    {
                        auto* view = safe.getComponent();
                        // The generation can move on while the message waits in the queue, so the
                        // earlier check in the job is not enough.
                        if (view == nullptr || view->renderGeneration.load() != generation)
                            return;
                        view->computing = false;
                        // Passes the range the job was started with, since that range decides
                        // whether the tile may be stored as a full view.
                        view->applyComputedTile (kind, tiles, jobRange);
                        view->updateFooter();
                        view->canvas.repaint();
                    });
            }
            catch (...)
            {
                // A failed render posts nothing; the next job or a reused tile clears `computing`.
            }
        });
}

// Takes everything it needs as arguments and touches no view state, which is what allows it to run
// on the pool thread. Only the member of the result that matches kind can be filled; an invalid
// tile leaves it null, and startRenderJob then posts nothing.
AnalysisPlotView::ComputedTile AnalysisPlotView::computeTile (juce::AudioFormatManager& formats,
                                                              const juce::File& audioFile,
                                                              const evidence::SourceSummary& summary, int kind,
                                                              int width, int height, const ViewRange& r,
                                                              const std::function<bool()>& cancel, bool preview,
                                                              mobile_analysis::detail::FftBank* fftBank)
{
    ComputedTile out;
    switch (kind)
    {
    case evidence_ui::spectrogramKind:
    {
        evidence::SpectrogramRenderOptions options;
        options.preview = preview;
        options.fftBank = fftBank;
        auto tile = evidence::renderSpectrogramWindow (formats, audioFile, summary, roundedSample (r.specStart),
                                                       roundedCount (r.specLength), r.specLoHz, r.specHiHz, width,
                                                       height, r.specLinearHz, cancel, options);
        if (tile.valid)
            out.spectrogram = std::make_shared<evidence::SpectrogramTile> (std::move (tile));
        break;
    }
    case evidence_ui::stereoKind:
    {
        // hasExactTileForCurrentView derives start and count with the same helper. If the two
        // differed, a fresh tile would not be recognised and would be rendered again.
        const auto [start, count] = sliceRange (r.stereoTimeSlice, r, summary.frames);
        auto tile = evidence::renderStereoWindow (formats, audioFile, summary, r.x0, r.x1, r.y0, r.y1, start, count,
                                                  stereoSide (width, height), cancel);
        if (tile.valid)
            out.stereo = std::make_shared<evidence::StereoTile> (std::move (tile));
        break;
    }
    case evidence_ui::midSideKind:
    {
        // The width sets the number of columns within 256..1400, so a 2000-pixel plot asks for
        // 1400.
        auto tile = evidence::renderMidSideWindow (formats, audioFile, summary, roundedSample (r.msStart),
                                                   roundedCount (r.msLength), juce::jlimit (256, 1400, width), cancel);
        if (tile.valid)
            out.midSide = std::make_shared<evidence::MidSideTile> (std::move (tile));
        break;
    }
    case evidence_ui::frequencyKind:
    {
        const auto [start, count] = sliceRange (r.freqSlice, r, summary.frames);
        // The renderer records its axis flag as "log frequency": pass the shifted-log switch.
        auto tile = evidence::renderFrequencyWindow (formats, audioFile, summary, start, count, r.freqLoHz, r.freqHiHz,
                                                     !r.freqLinearHz, r.freqFftOrder, cancel, fftBank);
        if (tile.valid)
            out.frequency = std::make_shared<evidence::FrequencyTile> (std::move (tile));
        break;
    }
    default:
        break;
    }
    return out;
}

// Installs a finished tile for display and, where it qualifies, shares it through the document.
// Writes to the document's full-view slots are made under its tileMutex. An invalid tile returns
// early and leaves the picture on show in place.
void AnalysisPlotView::applyComputedTile (int kind, const ComputedTile& tiles, const ViewRange& r)
{
    JUCE_ASSERT_MESSAGE_THREAD
    switch (kind)
    {
    case evidence_ui::spectrogramKind:
    {
        const auto& tile = tiles.spectrogram;
        if (tile == nullptr || !tile->valid)
            return;
        spectrogramTile = tile;
        // Tile and image are replaced together, because the hover readout takes its levels from
        // the tile while the image is built from its pixels.
        spectrogramImage = evidence::rgbToImage (tile->rgb, tile->columns, tile->rows);
        // A preview is shown but not stored, otherwise a later lookup could return it in place of
        // the full tile.
        if (tile->preview || document == nullptr)
            return;
        document->rememberSpectrogramTile (tile);
        if (isDefaultFitRange (evidence_ui::spectrogramKind, r))
        {
            const std::lock_guard<std::mutex> lock (document->tileMutex);
            document->spectrogramTile = tile;
        }
        return;
    }
    case evidence_ui::stereoKind:
    {
        const auto& tile = tiles.stereo;
        if (tile == nullptr || !tile->valid)
            return;
        stereoTile = tile;
        // A tile without stereo content gets a null image, which also clears the picture of an
        // earlier one.
        stereoImage = tile->stereo ? evidence::rgbToImage (tile->rgb, tile->side, tile->side) : juce::Image();
        if (!isInteractive() || r.stereoTimeSlice)
            return;
        // Only the whole box over the whole file belongs in the full-view slot. A zoomed tile
        // stored there would later be taken for the full view.
        const double e = document->summary.stereoExtent;
        if (AnalysisPlotDocument::isNear (r.x0, -e) && AnalysisPlotDocument::isNear (r.x1, e) &&
            AnalysisPlotDocument::isNear (r.y0, -e) && AnalysisPlotDocument::isNear (r.y1, e))
        {
            const std::lock_guard<std::mutex> lock (document->tileMutex);
            document->stereoTile = tile;
        }
        return;
    }
    case evidence_ui::midSideKind:
    {
        const auto& tile = tiles.midSide;
        if (tile == nullptr || !tile->valid)
            return;
        midSideTile = tile;
        // The tile's time window is the only thing that matters here, as the level scale is not
        // part of the rendering.
        if (isInteractive() && roundedSample (r.msStart) == 0 &&
            roundedCount (r.msLength) == roundedSample (fullLength()))
        {
            const std::lock_guard<std::mutex> lock (document->tileMutex);
            document->midSideTile = tile;
        }
        return;
    }
    case evidence_ui::frequencyKind:
    {
        const auto& tile = tiles.frequency;
        if (tile == nullptr || !tile->valid)
            return;
        frequencyTile = tile;
        if (isDefaultFitRange (evidence_ui::frequencyKind, r))
        {
            const std::lock_guard<std::mutex> lock (document->tileMutex);
            document->frequencyTile = tile;
        }
        return;
    }
    default:
        return;
    }
}

// Compares the tile on show with what a render would be asked for now. Each setting passed to a
// renderer that changes the picture has to be compared here, or a change to it would leave the old
// tile standing.
bool AnalysisPlotView::hasExactTileForCurrentView (int kind, int width, int height) const
{
    if (!isInteractive())
        return false;
    const double maximum = displayMaximum();
    const auto frames = document->summary.frames;
    switch (kind)
    {
    case evidence_ui::spectrogramKind:
    {
        const auto& t = spectrogramTile;
        // A preview does not count as exact, so the full render after it still takes place.
        if (t == nullptr || !t->valid || t->preview)
            return false;
        const auto [lo, hi] = clampedHzWindow (range.specLoHz, range.specHiHz, maximum);
        return t->start == roundedSample (range.specStart) && t->count == roundedCount (range.specLength) &&
               AnalysisPlotDocument::isNear (t->minimumHz, lo) && AnalysisPlotDocument::isNear (t->maximumHz, hi) &&
               t->linear == range.specLinearHz &&
               AnalysisPlotDocument::isNearSize (t->columns, juce::jlimit (64, 1280, width)) &&
               AnalysisPlotDocument::isNearSize (t->rows, juce::jlimit (64, 512, height));
    }
    case evidence_ui::stereoKind:
    {
        const auto& t = stereoTile;
        if (t == nullptr || !t->valid)
            return false;
        const auto [start, count] = sliceRange (range.stereoTimeSlice, range, frames);
        return t->start == start && t->count == count && AnalysisPlotDocument::isNear (t->xMin, range.x0) &&
               AnalysisPlotDocument::isNear (t->xMax, range.x1) && AnalysisPlotDocument::isNear (t->yMin, range.y0) &&
               AnalysisPlotDocument::isNear (t->yMax, range.y1) &&
               AnalysisPlotDocument::isNearSize (t->side, stereoSide (width, height));
    }
    case evidence_ui::midSideKind:
    {
        // Width is left out, so resizing the plot keeps the mid/side tile.
        const auto& t = midSideTile;
        return t != nullptr && t->valid && t->start == roundedSample (range.msStart) &&
               t->count == roundedCount (range.msLength);
    }
    case evidence_ui::frequencyKind:
    {
        const auto& t = frequencyTile;
        if (t == nullptr || !t->valid)
            return false;
        const auto [start, count] = sliceRange (range.freqSlice, range, frames);
        const auto [lo, hi] = clampedHzWindow (range.freqLoHz, range.freqHiHz, maximum);
        // Orders outside 10..17, including 0, mean the automatic choice for this frequency window.
        // The FFT size is two to that power, so order 12 matches a tile of size 4096.
        const int order = range.freqFftOrder >= 10 && range.freqFftOrder <= 17
                              ? range.freqFftOrder
                              : evidence::detail::autoFrequencyFftOrder (document->summary.sampleRate, lo, hi);
        return t->start == start && t->count == count && AnalysisPlotDocument::isNear (t->minimumHz, lo) &&
               AnalysisPlotDocument::isNear (t->maximumHz, hi) && t->logFrequency == !range.freqLinearHz &&
               t->fftSize == (1 << order);
    }
    default:
        return false;
    }
}

// Tries the cheapest source first: the tile on show, then the document's remembered spectrograms,
// then its full-view tiles. On success the tile and any image are already in place, and the caller
// still has to repaint. On failure the old tile stays.
bool AnalysisPlotView::tryApplyCachedTile (int kind)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!isInteractive())
        return false;
    const auto size = tileSizeFor (plotArea());
    if (hasExactTileForCurrentView (kind, size.x, size.y))
        return true;
    if (kind == evidence_ui::spectrogramKind)
    {
        const auto [lo, hi] = clampedHzWindow (range.specLoHz, range.specHiHz, displayMaximum());
        auto tile =
            document->findCachedSpectrogramTile (roundedSample (range.specStart), roundedCount (range.specLength), lo,
                                                 hi, range.specLinearHz, size.x, size.y);
        // The full-view tile can stand in only for a default range, and its size must also suit
        // the plot or the picture would be scaled.
        if (tile == nullptr && isDefaultFitRange (kind, range))
        {
            auto full = document->fullViewTiles().spectrogram;
            if (full != nullptr && full->valid && AnalysisPlotDocument::isNearSize (full->columns, size.x) &&
                AnalysisPlotDocument::isNearSize (full->rows, size.y))
                tile = std::move (full);
        }
        if (tile == nullptr)
            return false;
        spectrogramTile = tile;
        spectrogramImage = evidence::rgbToImage (tile->rgb, tile->columns, tile->rows);
        return true;
    }
    // The remaining kinds are kept by the document for the full view alone, so any other range
    // needs a render.
    if (!isDefaultFitRange (kind, range))
        return false;
    const auto full = document->fullViewTiles();
    switch (kind)
    {
    case evidence_ui::stereoKind:
        // Stereo tiles depend on the plot size, unlike the mid/side and frequency tiles below, so
        // their side length is checked as well.
        if (full.stereo == nullptr || !full.stereo->valid ||
            !AnalysisPlotDocument::isNearSize (full.stereo->side, stereoSide (size.x, size.y)))
            return false;
        stereoTile = full.stereo;
        stereoImage = stereoTile->stereo ? evidence::rgbToImage (stereoTile->rgb, stereoTile->side, stereoTile->side)
                                         : juce::Image();
        return true;
    case evidence_ui::midSideKind:
        if (full.midSide == nullptr || !full.midSide->valid)
            return false;
        midSideTile = full.midSide;
        return true;
    case evidence_ui::frequencyKind:
        if (full.frequency == nullptr || !full.frequency->valid)
            return false;
        frequencyTile = full.frequency;
        return true;
    default:
        return false;
    }
}

// Drops this view's references and images; the document's own stored tiles are untouched. The
// hover ends too, since its text was read from the tiles being dropped.
void AnalysisPlotView::clearRenderedTiles()
{
    JUCE_ASSERT_MESSAGE_THREAD
    spectrogramTile.reset();
    stereoTile.reset();
    midSideTile.reset();
    frequencyTile.reset();
    spectrogramImage = juce::Image();
    stereoImage = juce::Image();
    hoverActive = false;
}

// Stops everything and waits for the running job, up to five seconds. The timer goes first so that
// it can't start another job. The generation changes before the wait because the render's cancel
// function watches that number, not the pool's interrupt flag. Blocking the message thread does
// not deadlock, as the job posts its completion without waiting for it, and a completion already
// posted is rejected by its old generation.
void AnalysisPlotView::cancelRendering()
{
    JUCE_ASSERT_MESSAGE_THREAD
    stopTimer();
    renderStage = 0;
    ++renderGeneration;
    renderPool.removeAllJobs (true, cancelWaitMs);
}
} // namespace lab
