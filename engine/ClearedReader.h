// A reader in front of a framework decoder that clears what each read is to fill before the
// decoder writes it, so a read that writes nothing or stops short leaves silence (and its own
// result), never old memory. openRecordingFile hands out every reader through it. The thread that
// owns the reader calls it, as for the decoder.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lab
{

class ClearedReader final : public juce::AudioFormatReader
{
public:
    // Takes the decoder's shape (rate, depth, length, channels, metadata) as it is now.
    explicit ClearedReader (std::unique_ptr<juce::AudioFormatReader> decoder);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
    juce::AudioChannelSet getChannelLayout() override;

private:
    std::unique_ptr<juce::AudioFormatReader> source;

    JUCE_DECLARE_NON_COPYABLE (ClearedReader)
};

} // namespace lab
