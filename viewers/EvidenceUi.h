// Small drawing and formatting helpers shared by the evidence viewers: the number formats and tick
// pickers of the graph axes and footers, the plot rectangle of the graph canvas, the shifted-log
// frequency axis and the play cursor glyph. Pure functions; any thread may call the formatters and
// the axis functions, drawPlayCursor draws into whatever Graphics it is given (normally in paint,
// on the message thread).
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace lab::evidence_ui
{
// Graph kinds of the interactive graphs; the graph combo's item ids are the kind plus one.
enum GraphKind
{
    spectrogramKind = 0,
    stereoKind = 1,
    midSideKind = 2,
    frequencyKind = 3
};

// The kind for a graph combo id: 0 or less gives the spectrogram, 4 or more the frequencies.
int graphKindFromId (int comboId) noexcept;

// Round tick values from lo to hi, about n of them (at most 17); empty unless hi - lo is finite and > 0.
std::vector<double> niceTicks (double lo, double hi, int n);

// Tick values of a frequency axis: niceTicks for a linear axis, standard frequencies spaced along the
// shifted-log axis otherwise.
std::vector<double> frequencyTicks (double lo, double hi, bool linear);

// "5.00 ms", "12.3 ms", "1.234 s", "12.35 s".
juce::String formatSeconds (double seconds);

// A frequency without unit: "24k", "1.25k", "440", "31.7", "5.00".
juce::String formatHz (double hz);

// The shifted-log axis function log1p(max(v, 0) / 20).
double shiftedLog (double hz) noexcept;

// The position of f on a frequency axis from lo (0) to hi (1), clamped to [0, 1].
double frequencyFraction (double hz, double lo, double hi, bool linear) noexcept;

// The plot area of the graph canvas of size width x height for a graph kind: margins left 54 (70 for
// the stereo field), top 42, right 52 (spectrogram) or 20, bottom 32; the stereo field is a centred
// square when both remaining sides exceed 40.
juce::Rectangle<int> plotArea (int width, int height, int kind) noexcept;
} // namespace lab::evidence_ui

namespace lab::evidence
{
// A software ARGB image of width x height from row-major RGB bytes (row 0 at the top), alpha 255; a null
// image when a side is below 1 or rgb holds fewer than width x height x 3 bytes. Any thread.
juce::Image rgbToImage (const std::vector<std::uint8_t>& rgb, int width, int height);
} // namespace lab::evidence

namespace lab::ui
{
// The audition play cursor: a dark-edged bright vertical line from top to bottom with a small triangle
// head at the top. Nothing when a coordinate is not finite or top >= bottom.
void drawPlayCursor (juce::Graphics& g, float x, float top, float bottom);
} // namespace lab::ui
