#pragma once

// The peak-hold spectrum of one sample range of a recorded file, restricted to
// a frequency range, for the interactive "Frequencies" graph. Rendered on the
// viewer's background threads with a fork-join team inside; cancellable.

#include "analysis/FftBank.h"
#include "analysis/SourceSummary.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace lab::evidence
{

struct FrequencyTile final
{
    bool valid = false; // the tile was computed
    int fftSize = 8192; // transform length N
    int hop = 2048;     // N / 4
    double sampleRate = 0.0;
    double nyquistHz = 0.0;
    double binSpacingHz = 0.0; // rate / N
    double minimumHz = 0.0;    // frequency range after clamping
    double maximumHz = 30000.0;
    bool logFrequency = false; // the caller's axis flag, for drawing only
    std::int64_t start = 0;    // analysed range after clamping
    std::int64_t count = 0;
    std::int64_t nonFiniteSamples = 0; // of channel 0, once per window that holds them
    std::vector<double> frequenciesHz; // bin index x binSpacingHz
    std::vector<float> levelsDb;       // peak hold in dBFS, at least -120
};

// fftOrder 10 to 17 forces 2^order points; any other value picks automatically.
// Never throws for bad input; cancel may be empty.
FrequencyTile renderFrequencyWindow (juce::AudioFormatManager& formats, const juce::File& file,
                                     const SourceSummary& summary, std::int64_t start, std::int64_t count,
                                     double minimumHz, double maximumHz, bool logFrequency, int fftOrder,
                                     const std::function<bool()>& cancel, mobile_analysis::detail::FftBank* fftBank);

namespace detail
{
// The automatic transform order (13 to 17) for a rate and frequency range.
int autoFrequencyFftOrder (double sampleRate, double minimumHz, double maximumHz);
} // namespace detail

} // namespace lab::evidence
