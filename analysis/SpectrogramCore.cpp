/*
 * Holds the arithmetic shared by the whole-capture and tile renderers: choosing windows, filling
 * empty columns and gating. Callers run fillColumnsFromLookup on a window's finished table before
 * gateRow, which smooths the reference through smoothShortAmplitude and lowers the levels in
 * place.
 */
#include "analysis/SpectrogramCore.h"

#include "analysis/Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab::mobile_analysis::detail
{

// With base 512, k = 1 and four steps an octave, 608.87 rounds to 609 and becomes 610. The second
// limit matters when largest is odd, as rounding up would pass it.
int multiWindowLength (int base, int k, int stepsPerOctave, int largest)
{
    int x = static_cast<int> (std::lround (base * std::pow (2.0, static_cast<double> (k) / stepsPerOctave)));
    x = std::min (x, largest);
    x += x & 1;
    return std::min (x, largest);
}

// length must be positive. 610 samples need order 10 and get 11 when padded; an exact 512 goes
// from 9 to 10.
int windowFftOrder (int length, bool padded)
{
    int order = static_cast<int> (std::ceil (std::log2 (static_cast<double> (length))));
    if (padded && order < 16)
        ++order;
    return order;
}

double cycleWindowIndex (int stepsPerOctave, double cycles, double rate, double fc, int base, int windows)
{
    const double v = stepsPerOctave * std::log2 (cycles * rate / (fc * base));
    // Written as a negation so that NaN is caught too.
    if (!(v > 0.0))
        return 0.0;
    return std::min (v, static_cast<double> (windows - 1));
}

void fillColumnsFromLookup (float* table, size_t rows, int columns, const std::vector<TimeLookupEntry>& lookup)
{
    if (lookup.empty())
        return;
    // Both neighbours must be read as they were, and the row is overwritten from left to right,
    // hence the copy. lookup needs one entry per column.
    std::vector<float> copy (static_cast<size_t> (columns));
    for (size_t r = 0; r < rows; ++r)
    {
        float* row = table + r * static_cast<size_t> (columns);
        std::copy (row, row + columns, copy.begin());
        for (int j = 0; j < columns; ++j)
        {
            const auto& e = lookup[static_cast<size_t> (j)];
            row[j] = static_cast<float> (copy[static_cast<size_t> (e.upperColumn)] * e.fraction +
                                         copy[static_cast<size_t> (e.lowerColumn)] * (1.0 - e.fraction));
        }
    }
}

int gateHalfWidth (int length, double rate, double span, int columns, double limit)
{
    // The rate cancels: 610 samples over a span of 48000 in 750 columns give 4.77, so 5. Clamping
    // comes before the cast, which would overflow for huge values.
    const double K = std::ceil (length / rate * 0.5 / (span / (columns * rate)));
    return static_cast<int> (std::clamp (K, 1.0, limit));
}

void SmoothScratch::resize (int columns)
{
    smoothed.resize (static_cast<size_t> (columns));
    firstPass.resize (static_cast<size_t> (columns));
    secondPass.resize (static_cast<size_t> (columns));
}

void gateRow (float* levels, const double* referenceAmplitude, const float* referenceDb, int columns, int halfWidth,
              const double* kernel, const GateRule& rule, SmoothScratch& scratch)
{
    smoothShortAmplitude (referenceAmplitude, columns, halfWidth, kernel, rule.zeroOutside, scratch.smoothed.data(),
                          scratch.firstPass.data(), scratch.secondPass.data());
    for (int c = 0; c < columns; ++c)
    {
        double e = levels[c];
        const double a = referenceAmplitude[c];
        const double m = scratch.smoothed[static_cast<size_t> (c)];
        double cap = std::numeric_limits<double>::infinity();
        if (referenceDb != nullptr)
        {
            const double r = referenceDb[c];
            // Without referenceDb the cap stays infinite and only the dip acts.
            cap = r <= -119.5 ? -120.0 : r + 1.0;
        }
        // For a = 0.01 and m = 0.1 the dip is -20 dB: a level of -30 becomes -50. Where the
        // reference is at or above its surroundings, the level is left alone apart from the cap.
        if (e > -120.0 && cap > -120.0 && a < m)
            e += 20.0 * std::log10 (std::max (a + rule.ratioOffset, rule.ratioFloor) /
                                    std::max (m + rule.ratioOffset, rule.ratioFloor));
        levels[c] = static_cast<float> (std::max (std::min (cap, e), -120.0));
    }
}

} // namespace lab::mobile_analysis::detail
