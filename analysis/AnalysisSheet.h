#pragma once

// The static analysis sheet of one recording (analysis.svg, null-analysis.svg):
// a 1280 x 2200 SVG with levels, waveform, MIDI markers, stereo density,
// mid/side history, adaptive spectrogram and peak-hold spectrum, written with
// its frequencies JSON beside it (each through a temporary file renamed over
// the target). Runs on the caller's thread (save worker,
// comparison job, graph loader, or a self-check on the message thread).

#include "engine/MidiTimeline.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

namespace lab
{

// timeline null: loads "midi-timeline.json" beside the SVG; analysis null or
// not an object: measures the capture. Throws std::runtime_error.
void writeMobileAnalysisSVG (const juce::File& svgFile, const juce::AudioBuffer<float>& capture, double sampleRate,
                             const midi::Timeline* timeline, const juce::var* analysis);

namespace mobile_analysis
{

// Appends one <image> element scaling the image's pixel grid onto the
// rectangle, PNG in base64. Throws "Cannot encode analysis plot".
void appendSVGImage (juce::String& document, const juce::Image& image, double x, double y, double width, double height,
                     const juce::String& className);

// The frequencies JSON beside an SVG: its name without extension +
// "-frequencies.json".
juce::File frequencyEvidenceFileFor (const juce::File& svgFile);

} // namespace mobile_analysis
} // namespace lab
