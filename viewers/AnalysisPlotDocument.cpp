/*
 * Files finished spectrogram tiles for reuse and gives the full time and frequency extents of a
 * recording. A tile is stored under its sample range, frequency range, axis and pixel size; a
 * later request for the same ranges and nearly the same size gets that tile back without a new
 * render. The cache and the full-view tile pointers are accessed here under one mutex, and callers
 * receive shared pointers, so a tile in use outlives the removal of its entry.
 */
#include "viewers/AnalysisPlotDocument.h"

#include <algorithm>
#include <cmath>

namespace lab
{
AnalysisPlotDocument::AnalysisPlotDocument()
    : fftBank (std::allocate_shared<lab::mobile_analysis::detail::FftBank> (
          std::allocator<lab::mobile_analysis::detail::FftBank>(), fftCacheCount))
{
}

double AnalysisPlotDocument::displayMaximumFor (double sampleRate) noexcept
{
    // NaN needs the finite test, since NaN <= 0.0 is false.
    if (!std::isfinite (sampleRate) || sampleRate <= 0.0)
        return 30000.0;
    // 44100 Hz gives 22050, raised to 30000; 96000 Hz gives 48000.
    return std::max (sampleRate * 0.5, 30000.0);
}

double AnalysisPlotDocument::fullLengthFor (std::int64_t frames) noexcept
{
    return frames < 2 ? 1.0 : static_cast<double> (frames);
}

double AnalysisPlotDocument::displayMaximumHz() const noexcept
{
    return displayMaximumFor (summary.sampleRate);
}

double AnalysisPlotDocument::fullLength() const noexcept
{
    return fullLengthFor (summary.frames);
}

bool AnalysisPlotDocument::isInteractive() const
{
    return summary.valid && audioFile.existsAsFile();
}

bool AnalysisPlotDocument::isInteractive (const AnalysisPlotDocument* document)
{
    return document != nullptr && document->isInteractive();
}

void AnalysisPlotDocument::rememberSpectrogramTile (std::shared_ptr<lab::evidence::SpectrogramTile> tile)
{
    if (tile == nullptr || !tile->valid || tile->preview)
        return;
    const std::lock_guard<std::mutex> lock (tileMutex);
    for (auto& entry : spectrogramCache)
    {
        // Sizes must match exactly here, though a lookup allows 2 px, so tiles 800 and 801 columns
        // wide keep separate entries. A replaced entry keeps its place and so its turn to be
        // dropped.
        if (entry.start == tile->start && entry.count == tile->count && entry.linear == tile->linear &&
            entry.columns == tile->columns && entry.rows == tile->rows && isNear (entry.minHz, tile->minimumHz) &&
            isNear (entry.maxHz, tile->maximumHz))
        {
            entry.tile = std::move (tile);
            return;
        }
    }
    if (static_cast<int> (spectrogramCache.size()) >= cacheCapacity)
        spectrogramCache.erase (spectrogramCache.begin());
    CachedSpecEntry entry;
    entry.start = tile->start;
    entry.count = tile->count;
    entry.minHz = tile->minimumHz;
    entry.maxHz = tile->maximumHz;
    entry.linear = tile->linear;
    entry.columns = tile->columns;
    entry.rows = tile->rows;
    // Moved last, because the key is read through this pointer and it is null afterwards.
    entry.tile = std::move (tile);
    spectrogramCache.push_back (std::move (entry));
}

std::shared_ptr<lab::evidence::SpectrogramTile>
AnalysisPlotDocument::findCachedSpectrogramTile (std::int64_t start, std::int64_t count, double minHz, double maxHz,
                                                 bool linear, int columns, int rows)
{
    const std::lock_guard<std::mutex> lock (tileMutex);
    // Several entries can fit: with 800 and 802 columns stored, a request for 801 fits both, and
    // the one appended later wins.
    for (auto it = spectrogramCache.rbegin(); it != spectrogramCache.rend(); ++it)
        if (it->start == start && it->count == count && it->linear == linear && isNear (it->minHz, minHz) &&
            isNear (it->maxHz, maxHz) && isNearSize (it->columns, columns) && isNearSize (it->rows, rows))
            return it->tile;
    return nullptr;
}

AnalysisPlotDocument::FullViewTiles AnalysisPlotDocument::fullViewTiles()
{
    const std::lock_guard<std::mutex> lock (tileMutex);
    return {spectrogramTile, stereoTile, midSideTile, frequencyTile};
}

juce::File AnalysisPlotDocument::sheetFileFor (const juce::File& audioFile)
{
    if (audioFile.getFileName() == "output.wav")
        return audioFile.getSiblingFile ("analysis.svg");
    return audioFile.getSiblingFile (audioFile.getFileNameWithoutExtension() + "-analysis.svg");
}
} // namespace lab
