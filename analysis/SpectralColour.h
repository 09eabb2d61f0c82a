#pragma once

// The spectrogram colour map shared by the analysis sheet and the graph tiles:
// seven stops from the floor (dark blue) to the top (pale yellow). Any thread.

#include <cstdint>

namespace lab::mobile_analysis
{

struct SpectralRgb final
{
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator== (const SpectralRgb& other) const noexcept
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

// value on the scale 0 (floor) to 1 (top); NaN maps to the floor.
SpectralRgb spectralRgb (double value) noexcept;

// The colour stops, floor first.
constexpr int spectralStopCount = 7;
extern const std::uint8_t spectralStops[spectralStopCount][3];

} // namespace lab::mobile_analysis
