// One recording loaded for the interactive graphs: its names and files, the optional static analysis
// sheet, the scanned summary, the FFT bank its renders share, the full-view tile of each graph kind and
// a small cache of recent detail spectrogram tiles. Built by the graph loader on its own thread and then
// shared (std::shared_ptr) by the graph views and their render jobs. Once posted, only the tiles and the
// cache change, always under tileMutex (any thread); svg is set by the message thread before the commit.
#pragma once

#include "analysis/FftBank.h"
#include "analysis/FrequencyTile.h"
#include "analysis/SourceSummary.h"
#include "analysis/SpectrogramTile.h"
#include "analysis/StereoTiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lab
{
class AnalysisPlotDocument final
{
public:
    // A detail spectrogram tile filed under the range and size it was rendered for.
    struct CachedSpecEntry final
    {
        std::int64_t start = 0; // first sample
        std::int64_t count = 0; // samples
        double minHz = 0.0;     // lowest frequency
        double maxHz = 0.0;     // highest frequency
        bool linear = false;    // linear frequency axis
        int columns = 0;        // tile width in pixels
        int rows = 0;           // tile height in pixels
        std::shared_ptr<lab::evidence::SpectrogramTile> tile;
    };

    // The four full-view tiles taken together under the lock.
    struct FullViewTiles final
    {
        std::shared_ptr<lab::evidence::SpectrogramTile> spectrogram;
        std::shared_ptr<lab::evidence::StereoTile> stereo;
        std::shared_ptr<lab::evidence::MidSideTile> midSide;
        std::shared_ptr<lab::evidence::FrequencyTile> frequency;
    };

    static constexpr int cacheCapacity = 6;                // detail spectrogram tiles kept
    static constexpr int fftCacheCount = 4;                // caches of the shared FFT bank
    static constexpr double frequencyTolerance = 0.000001; // Hz, when keys are compared
    static constexpr int sizeTolerance = 2;                // pixels, when tile sizes are compared

    // Whether a and b are less than `tolerance` apart: how ranges and tile keys are compared. Any thread.
    static bool isNear (double a, double b, double tolerance = frequencyTolerance) noexcept
    {
        return std::abs (a - b) < tolerance;
    }
    // Whether two tile sizes in pixels are at most sizeTolerance apart. Any thread.
    static bool isNearSize (int a, int b) noexcept { return std::abs (a - b) <= sizeTolerance; }

    AnalysisPlotDocument();

    juce::String name;                                              // the audio file's name
    juce::String caption;                                           // name + " / original recording scale"
    juce::File audioFile;                                           // the recording
    juce::File timelineFile;                                        // its midi-timeline.json (may not exist)
    std::unique_ptr<juce::Drawable> svg;                            // the static sheet, or null
    lab::evidence::SourceSummary summary;                           // the scan result
    std::shared_ptr<lab::mobile_analysis::detail::FftBank> fftBank; // shared by this document's renders

    std::shared_ptr<lab::evidence::SpectrogramTile> spectrogramTile; // full-view tiles (tileMutex)
    std::shared_ptr<lab::evidence::StereoTile> stereoTile;
    std::shared_ptr<lab::evidence::MidSideTile> midSideTile;
    std::shared_ptr<lab::evidence::FrequencyTile> frequencyTile;
    std::mutex tileMutex;                          // guards the tiles and the cache
    std::vector<CachedSpecEntry> spectrogramCache; // newest last, at most 6

    // Half the summary's rate but at least 30000 Hz; 30000 Hz when the rate is not positive and finite.
    double displayMaximumHz() const noexcept;
    // The summary's frame count, or 1 when it is below 2.
    double fullLength() const noexcept;
    // The summary is valid and the audio file exists now.
    bool isInteractive() const;
    static bool isInteractive (const AnalysisPlotDocument* document);

    static double displayMaximumFor (double sampleRate) noexcept;
    static double fullLengthFor (std::int64_t frames) noexcept;

    // Files a valid, non-preview tile: replaces the entry of the same key, else appends it, dropping the
    // oldest when the cache is full. Any thread.
    void rememberSpectrogramTile (std::shared_ptr<lab::evidence::SpectrogramTile> tile);

    // The newest cached tile for the key whose size is within 2 px of columns x rows, or null. Any thread.
    std::shared_ptr<lab::evidence::SpectrogramTile> findCachedSpectrogramTile (std::int64_t start, std::int64_t count,
                                                                               double minHz, double maxHz, bool linear,
                                                                               int columns, int rows);

    // A copy of the four full-view tile pointers. Any thread.
    FullViewTiles fullViewTiles();

    // The static sheet beside a recording: "analysis.svg" for "output.wav", else "<stem>-analysis.svg".
    static juce::File sheetFileFor (const juce::File& audioFile);

private:
    JUCE_DECLARE_NON_COPYABLE (AnalysisPlotDocument)
};
} // namespace lab
