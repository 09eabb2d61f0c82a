// The one way a recording is opened for reading. The framework's PCM readers trust the header: a
// frame wider than their read buffer makes every read spin without progress, and a data chunk
// that claims more than the file holds makes callers size buffers for data that is not there.
// Every reader of a recording or an audio-file source (viewers, analysis, the null test, the
// comparison bundle, the engine) opens it here. Any thread; the returned reader belongs to the
// caller's thread.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lab
{

// A reader for file, or null when it is not a regular file, a WAV or AIFF header fails our own
// walk (readRecordingHeader), no format in formats opens it, its rate is not positive and finite,
// or it has no channel, more than maxRecordingChannels channels or a frame of no byte or wider
// than maxReadableFrameBytes. Its lengthInSamples is cut to the frames the file really holds, and
// each read clears what it fills first (ClearedReader). streamBufferBytes > 0 reads through a
// buffered stream of that size. Never throws for a bad file.
std::unique_ptr<juce::AudioFormatReader> openRecordingFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                            int streamBufferBytes = 0);

} // namespace lab
