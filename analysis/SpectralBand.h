#pragma once

// Records shared by the spectrogram analyses: the FFT bins one output band
// reads, and the per-worker-slot scratch of a frame transform.

#include <vector>

namespace lab::mobile_analysis::detail
{

// One band (output row) that a window serves, as FFT bins of that window.
struct SpectralBand final
{
    int band = 0;            // output row
    int slot = 0;            // row in the window's own level table
    int firstFullBin = 0;    // max(0, ceil(lo))
    int lastFullBin = 0;     // min(N / 2, floor(hi))
    int lowEdgeBin = 0;      // floor(lo) within 0..N/2
    int lowEdgeNextBin = 0;  // min(N / 2, lowEdgeBin + 1)
    int highEdgeBin = 0;     // floor(hi) within 0..N/2
    int highEdgeNextBin = 0; // min(N / 2, highEdgeBin + 1)
    double lowFraction = 0.0;
    double highFraction = 0.0;
};

// lo and hi in Hz, converted to bins of an FFT of fftLength points at rate.
SpectralBand makeSpectralBand (int band, int slot, double loHz, double hiHz, int fftLength, double rate);

// Scratch of one worker slot for one window.
struct SpectralFftWorkerScratch final
{
    std::vector<float> fftBuffer; // 2N
    std::vector<double> power;    // bins 0 to the highest needed bin
    std::vector<double> binDb;    // same length, -120 when first grown
};

} // namespace lab::mobile_analysis::detail
