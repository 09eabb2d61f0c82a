#pragma once

// The spectral panels of the analysis sheet, appended to its document text.
// Caller's thread; each runs its own fork-join team inside.

#include "analysis/FrequencySpectrum.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

namespace lab::mobile_analysis::detail
{

// Spectrogram panel at the sheet's fixed top (1018).
void appendSpectrogramPanel (juce::String& document, const juce::AudioBuffer<float>& capture, double sampleRate);

// Frequencies panel (without its closing note's successor, the footer).
void appendFrequencyPanel (juce::String& document, const FrequencySpectrum& spectrum, double sampleRate);

// The 18 x 400 colour bar of the spectrogram scale, brightest at the top.
juce::Image makeSpectrogramScaleImage();

} // namespace lab::mobile_analysis::detail
