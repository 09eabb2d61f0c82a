/*
 * Wraps a decoder, copies its properties once at construction, and zeroes the requested range of
 * each destination channel before passing the read on.
 */
#include "engine/ClearedReader.h"

#include <cstring>

namespace lab
{

// The base is initialised before the decoder is moved, so its name can still be read. The base
// gets no stream, since the decoder keeps its own.
ClearedReader::ClearedReader (std::unique_ptr<juce::AudioFormatReader> decoder)
    : juce::AudioFormatReader (nullptr, decoder->getFormatName()), source (std::move (decoder))
{
    sampleRate = source->sampleRate;
    bitsPerSample = source->bitsPerSample;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    usesFloatingPointData = source->usesFloatingPointData;
    metadataValues = source->metadataValues;
}

bool ClearedReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    // Channels the caller doesn't want are null and are skipped.
    if (numSamples > 0)
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::memset (destChannels[c] + startOffsetInDestBuffer, 0,
                             static_cast<size_t> (numSamples) * sizeof (int));
    return source->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
}

juce::AudioChannelSet ClearedReader::getChannelLayout()
{
    return source->getChannelLayout();
}

} // namespace lab
