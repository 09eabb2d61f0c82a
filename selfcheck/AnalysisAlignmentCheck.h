// Proves that the framework's SVG renderer, the graph viewer's fallback, puts the raster images of
// an analysis sheet where its vector axes say they are: the stereo density of a silent recording on
// the stereo crosshair at four scales and two pan offsets, and the spectrogram's corner pixels in
// the colours of their labelled frequencies. Message thread only: it renders synchronously.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
class AnalysisAlignmentCheck final
{
public:
    // Writes "zero-source.svg" (the sheet of 64 silent stereo samples at 48 kHz) into the folder,
    // then checks it. Throws std::runtime_error with the first failure.
    static void run (const juce::File& folder);

    // Checks an existing sheet, writing the alignment previews into the folder. Throws like run.
    static void checkSheet (const juce::File& sheet, const juce::File& folder);

    // Largest centroid shift, in output pixels, that still counts as aligned.
    static constexpr double maxShift = 1.0;

private:
    AnalysisAlignmentCheck() = delete;
};
} // namespace lab
