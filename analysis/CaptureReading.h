#pragma once

// Reading a whole recording into memory for analysis or a null test. A ten-minute stereo capture
// is hundreds of megabytes; most of the cost of reading it is the first touch of every page of
// the fresh buffer, so the buffer asks the system for large pages before it is filled. Any
// thread; the reader must not be used by another thread at the same time.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace lab::mobile_analysis
{
/** Hints that the (not yet written) samples of a large buffer be backed by large pages. Only a
    hint: contents and behaviour are unchanged, and small buffers or systems without the feature
    ignore it. */
void adviseLargePages (juce::AudioBuffer<float>& buffer) noexcept;

/** Sizes `destination` to the reader's channels (at least one) and length and reads the whole
    recording into it, as `reader.read (&destination, 0, length, 0, true, true)` does. Returns
    false when the read fails. The caller bounds the length (it must fit an int). */
bool readWholeRecording (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& destination);
} // namespace lab::mobile_analysis
