#pragma once

// The rules that the sheet's spectrogram and the spectrogram tile compute alike: window
// lengths a fraction of an octave apart, the cycle rule's window index, the filling of columns
// no frame reached, and the gating of a long window's row by the short-window envelope.
// Pure functions and per-slot scratch: any thread, one scratch per worker slot.

#include "analysis/SpectralRanges.h"

#include <vector>

namespace lab::mobile_analysis::detail
{

// Window k of stepsPerOctave windows an octave from base: lround(base x 2^(k / s)), limited
// to largest, rounded up to even and limited again.
int multiWindowLength (int base, int k, int stepsPerOctave, int largest);

// FFT order of a frame of that length; padded frames get one order more below 16 (zeros up
// to twice the frame).
int windowFftOrder (int length, bool padded);

// s log2(cycles x rate / (fc x base)) clamped to 0..windows - 1; NaN and negatives become 0.
double cycleWindowIndex (int stepsPerOctave, double cycles, double rate, double fc, int base, int windows);

// Rows of `columns` cells that no frame reached take the lookup's blend of their neighbours.
void fillColumnsFromLookup (float* table, size_t rows, int columns, const std::vector<TimeLookupEntry>& lookup);

// Half width in columns of a window of `length` samples over `span` samples drawn in
// `columns`: ceil(length / rate x 0.5 / (span / (columns x rate))) within 1..limit.
int gateHalfWidth (int length, double rate, double span, int columns, double limit);

// Smoothing scratch of one worker slot.
struct SmoothScratch final
{
    std::vector<double> smoothed, firstPass, secondPass;
    void resize (int columns);
};

// How a long window's row is gated.
struct GateRule final
{
    bool zeroOutside = true;  // smoothing: values outside the row are 0, else the nearest end
    double ratioOffset = 0.0; // the dip is 20 log10(max(a + offset, floor) / max(m + offset, floor))
    double ratioFloor = 1e-12;
};

// Gates one row of a long window's levels: m is the reference amplitudes smoothed over the
// half width; where a < m the level drops by the dip. With referenceDb (the reference levels)
// the level is also capped at the reference + 1 dB (-120 where the reference is at most
// -119.5 dB). The result never falls below -120.
void gateRow (float* levels, const double* referenceAmplitude, const float* referenceDb, int columns, int halfWidth,
              const double* kernel, const GateRule& rule, SmoothScratch& scratch);

} // namespace lab::mobile_analysis::detail
