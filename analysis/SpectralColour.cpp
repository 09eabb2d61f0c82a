/*
 * Maps a value to a colour through a table of 1025 entries, interpolated once from the colour
 * stops on first use. Later calls to spectralRgb only round to an index and read the entry.
 */
#include "analysis/SpectralColour.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lab::mobile_analysis
{

const std::uint8_t spectralStops[spectralStopCount][3] = {
    {10, 16, 28}, {29, 39, 84}, {68, 62, 141}, {30, 136, 166}, {59, 211, 175}, {234, 226, 121}, {255, 249, 226},
};

namespace
{
constexpr int tableSize = 1025;

struct ColourTable
{
    std::array<SpectralRgb, tableSize> entries{};

    ColourTable()
    {
        for (int i = 0; i < tableSize; ++i)
        {
            const double x = std::min (1.0, static_cast<double> (i) / 1024.0) * 6.0;
            // The last entry has x = 6, so the cap selects segment 5 with t = 1, which yields the
            // final stop without reading past it.
            const int k = std::min (static_cast<int> (x), 5);
            const double t = x - static_cast<double> (k);
            auto channel = [&] (int c) {
                return static_cast<std::uint8_t> (
                    std::lround ((1.0 - t) * spectralStops[k][c] + t * spectralStops[k + 1][c]));
            };
            entries[static_cast<size_t> (i)] = {channel (0), channel (1), channel (2)};
        }
    }
};

const ColourTable& table()
{
    static const ColourTable t; // thread-safe static initialisation
    return t;
}
} // namespace

SpectralRgb spectralRgb (double value) noexcept
{
    // Tested first because clamp passes NaN through and casting it to int is undefined.
    if (std::isnan (value))
        return table().entries[0];

    const double v = std::clamp (value, 0.0, 1.0);
    // Adding 0.5 before truncation rounds to the nearest entry: 0.5 gives 512.5 and so index 512.
    const int index = std::clamp (static_cast<int> (std::trunc (v * 1024.0 + 0.5)), 0, tableSize - 1);
    return table().entries[static_cast<size_t> (index)];
}

} // namespace lab::mobile_analysis
