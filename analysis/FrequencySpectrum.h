#pragma once

// Peak-hold frequency spectrum of a whole capture (the analysis sheet's
// "Frequencies" panel) and its JSON evidence object. Free functions without
// state; they run on the caller's thread with a fork-join team inside.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace lab::mobile_analysis
{

struct FrequencySpectrum final
{
    int fftSize = 8192;                // transform length N
    int hop = 2048;                    // N / 4
    double sampleRate = 0.0;           // Hz
    double displayMaximumHz = 30000.0; // max(rate / 2, 30000)
    double topDb = 0.0;                // multiple of 12, at least 0
    std::vector<double> peakHoldDb;    // N / 2 + 1 bins in dBFS, at least -120
};

// The order of the peak-hold transform at a rate: 13 up to 48 kHz, else the
// rounded log2(rate) - log2(48000 / 8192), clamped to 13..16.
int peakHoldFftOrder (double sampleRate) noexcept;

// Never throws for bad input: the default record instead.
FrequencySpectrum makeFrequencySpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate);

// The frequencies JSON object written beside an analysis sheet.
juce::var frequencySpectrumEvidence (const FrequencySpectrum& spectrum);

} // namespace lab::mobile_analysis
