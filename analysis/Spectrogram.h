#pragma once

// The adaptive multi-window spectrogram of a capture held in memory: 512
// frequency rows by at most 2,048 time columns, levels in dB (floor -120) and
// an RGB image of them. Runs on the caller's thread with a fork-join team
// inside the call; reentrant.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace lab::mobile_analysis
{

enum class SpectrogramMode
{
    SingleWindow = 0,
    LongWindow = 1,
    Adaptive = 2,
};

struct Spectrogram final
{
    int fftSize = 0;                   // base window length 2^g
    int largestWindow = 0;             // longest window length 2^h
    int hop = 0;                       // base hop in samples
    int columns = 0;                   // time columns, 1 to 2048
    double minimumHz = 0.0;            // lowest frequency resolved
    double displayMaximumHz = 30000.0; // top of the frequency axis
    double topDb = 0.0;                // top of the level scale, a multiple of 12
    std::vector<float> levels;         // 512 x columns, row 0 the highest band
    juce::Image image;                 // columns x 512 RGB; null when empty
};

constexpr int spectrogramRows = 512;
constexpr int spectrogramMaximumColumns = 2048;

// Never throws on bad input (an empty result instead).
Spectrogram makeSpectrogram (const juce::AudioBuffer<float>& capture, double sampleRate, SpectrogramMode mode);

namespace detail
{

// Time smoothing of one row of amplitudes: a kernel of 2 x halfWidth + 1
// points when given and halfWidth < 13, else three moving averages.
void smoothShortAmplitude (const double* values, int count, int halfWidth, const double* kernel, bool zeroOutside,
                           double* out, double* firstPass, double* secondPass);

// The normalised 2K + 1 point Blackman-Harris kernel taken at cell centres.
std::vector<double> blackmanHarrisKernel (int halfWidth);

// Copies height rows of width packed RGB bytes into the image.
void fillImageRowsFromRgb (juce::Image& image, const unsigned char* rgb, int width, int height);

} // namespace detail
} // namespace lab::mobile_analysis
