#pragma once

// One analysis window of a multi-window spectrogram: its length, FFT order,
// the bands it serves and the bins they need, and the per-frame analysis.
// Built on the caller's thread, then read concurrently by worker slots.

#include "analysis/BlackmanHarrisWindow.h"
#include "analysis/SpectralBand.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace lab::mobile_analysis::detail
{

// Samples held in memory: channel pointers whose index 0 is sample `origin`.
struct SpectralSampleSource final
{
    const float* const* channels = nullptr;
    int channelCount = 0;
    std::int64_t origin = 0;
    std::int64_t length = 0;
};

// Frame helpers shared by the spectral renderers (any thread).
// out[j] for j in [0, count): (samples[j] x inverseScale, as float) x window[j];
// a non-finite sample gives 0.
void windowSamples (const float* samples, const float* window, double inverseScale, std::int64_t count,
                    float* out) noexcept;

// power[k - first] += (re^2 + im^2) x scale for bins first..last of a real
// transform of 2 x half points; bins 0 and half take edgeScale.
void accumulatePower (const float* spectrum, int first, int last, int half, double edgeScale, double interiorScale,
                      double* power) noexcept;

class SpectralWindowPlan final
{
public:
    int length = 0;    // window length x
    int order = 0;     // FFT order
    int fftLength = 0; // N = 2^order
    std::vector<SpectralBand> bands;
    std::vector<int> neededBins;
    int highestBin = 1;
    std::shared_ptr<const BlackmanHarrisWindow> window;
    double interiorScale = 0.0; // (2u / S)^2 / C
    double edgeScale = 0.0;     // a quarter of it, bins 0 and N / 2

    // Adds a band; loHz and hiHz are the band's edges.
    void addBand (int row, double loHz, double hiHz, double rate);

    // After the bands: needed bins, window and power scale.
    void finalise (double amplitudeScale, int channels);

    // Sizes a slot's scratch for this window (caller's thread, before the job).
    void prepare (SpectralFftWorkerScratch& scratch) const;

    // The value of every band for the frame whose first sample is
    // firstSample; samples outside the source or non-finite count as 0.
    void analyseFrame (const SpectralSampleSource& source, std::int64_t firstSample, double inverseScale,
                       const juce::dsp::FFT& fft, SpectralFftWorkerScratch& scratch, double* bandValues) const;
};

} // namespace lab::mobile_analysis::detail
