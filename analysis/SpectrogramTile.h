#pragma once

// The spectrogram of one view range of a recorded file, sized for the screen:
// levels and RGB pixels over a frequency range on a shifted-log or linear
// axis. Rendered on a graph view's worker thread (never the message thread),
// with a fork-join team inside the call; cancellable through a predicate.

#include "analysis/FftBank.h"
#include "analysis/SourceSummary.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace lab::evidence
{

struct SpectrogramRenderOptions final
{
    bool preview = false;                                // the coarse, fast tile
    mobile_analysis::detail::FftBank* fftBank = nullptr; // the graph document's bank, may be null
};

struct SpectrogramTile final
{
    bool valid = false;     // false when no tile could be made or it was cancelled
    bool preview = false;   // from the options
    int columns = 0;        // grid width
    int rows = 0;           // grid height
    std::int64_t start = 0; // rendered range after clamping
    std::int64_t count = 0;
    double minimumHz = 0.0; // frequency range after clamping; row 0 at maximumHz
    double maximumHz = 30000.0;
    bool linear = false; // linear axis instead of shifted-log
    double sampleRate = 0.0;
    double nyquistHz = 0.0;
    int baseWindow = 0;             // 2^g
    int largestWindow = 0;          // 2^h
    int hop = 0;                    // frame step of the shortest window
    double binSpacingHz = 0.0;      // rate / largestWindow
    double topDb = 0.0;             // the recording's level top
    std::vector<float> levels;      // rows x columns dB, row 0 at the top
    std::vector<unsigned char> rgb; // rows x columns x 3
};

// Never throws on bad input; cancel may be empty.
SpectrogramTile renderSpectrogramWindow (juce::AudioFormatManager& formats, const juce::File& file,
                                         const SourceSummary& summary, std::int64_t start, std::int64_t count,
                                         double minimumHz, double maximumHz, int width, int height, bool linear,
                                         const std::function<bool()>& cancel, const SpectrogramRenderOptions& options);

} // namespace lab::evidence
