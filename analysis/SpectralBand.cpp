/*
 * Converts a band's edges from Hz to fractional bins, from which it takes the whole bins inside
 * the band and an interpolation pair at each edge.
 */
#include "analysis/SpectralBand.h"

#include <algorithm>
#include <cmath>

namespace lab::mobile_analysis::detail
{

SpectralBand makeSpectralBand (int band, int slot, double loHz, double hiHz, int fftLength, double rate)
{
    const int half = fftLength / 2;
    const double lo = loHz * fftLength / rate;
    const double hi = hiHz * fftLength / rate;

    auto clampBin = [half] (double v)
    {
        // The negated test also sends NaN to bin 0.
        if (!(v > 0.0))
            return 0;
        if (v >= static_cast<double> (half))
            return half;
        return static_cast<int> (v);
    };

    SpectralBand b;
    b.band = band;
    b.slot = slot;
    // At 48000 Hz with 1024 points, 100 to 200 Hz spans bins 2.13 to 4.27: full bins 3 to 4. A
    // band between two bins gets first above last, meaning none.
    b.firstFullBin = std::max (0, static_cast<int> (std::min<double> (std::ceil (lo), half + 1.0)));
    b.lastFullBin = static_cast<int> (std::min<double> (half, std::floor (hi)));
    b.lowEdgeBin = clampBin (std::floor (lo));
    b.lowEdgeNextBin = std::min (half, b.lowEdgeBin + 1);
    b.highEdgeBin = clampBin (std::floor (hi));
    b.highEdgeNextBin = std::min (half, b.highEdgeBin + 1);
    b.lowFraction = std::clamp (lo - b.lowEdgeBin, 0.0, 1.0);
    b.highFraction = std::clamp (hi - b.highEdgeBin, 0.0, 1.0);
    return b;
}

} // namespace lab::mobile_analysis::detail
