#include "engine/RecordingFile.h"

#include "engine/ClearedReader.h"
#include "engine/FileLimits.h"
#include "engine/RecordingHeader.h"

#include <cmath>

namespace lab
{

namespace
{
bool isReadableShape (const juce::AudioFormatReader& reader)
{
    const auto channels = static_cast<juce::int64> (reader.numChannels);
    const auto frameBytes = (channels * static_cast<juce::int64> (reader.bitsPerSample) + 7) / 8;
    return std::isfinite (reader.sampleRate) && reader.sampleRate > 0.0 && channels >= 1 &&
           channels <= maxRecordingChannels && frameBytes >= 1 && frameBytes <= maxReadableFrameBytes &&
           reader.lengthInSamples >= 0;
}

// The frames of reader's PCM data that file really holds: its claimed length cut at the end of the
// file (the claimed length itself for a compressed format). format made reader from file.
juce::int64 framesHeldInFile (juce::AudioFormat& format, const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto claimed = reader.lengthInSamples;
    if (claimed <= 0)
        return claimed;
    // The mapped view is the framework's own reading of where the data starts, cut at the end of
    // the file: its last frame is the last one really there. Mapping reserves addresses only.
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));
    // No mapped view: a compressed stream (or one wrapped in a WAV), which ends where its decoder
    // ends. A view that cannot be mapped holds no data: the claimed range lies past the file's end.
    if (mapped == nullptr)
        return claimed;
    if (!mapped->mapEntireFile())
        return 0;
    return juce::jlimit<juce::int64> (0, claimed, mapped->getMappedSection().getEnd());
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openRecordingFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                            int streamBufferBytes)
{
    // A FIFO or device node named like a recording would block the open or never end.
    if (!isRegularFile (file))
        return nullptr;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (!format->canHandleFile (file))
            continue;
        std::unique_ptr<juce::InputStream> in (file.createInputStream());
        if (in == nullptr)
            continue;
        // Our own walk reads a WAV or AIFF header first: the framework's readers trust it.
        const auto header = readRecordingHeader (*in);
        if (header.container != RecordingHeader::Container::other && !header.accepted)
            return nullptr;
        if (!in->setPosition (0))
            continue;
        if (streamBufferBytes > 0)
            in = std::make_unique<juce::BufferedInputStream> (in.release(), streamBufferBytes, true);
        // The reader owns the stream; a format that cannot open it deletes it.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (in.release(), true));
        if (reader == nullptr)
            continue;
        if (!isReadableShape (*reader))
            return nullptr;
        reader->lengthInSamples = framesHeldInFile (*format, *reader, file);
        return std::make_unique<ClearedReader> (std::move (reader));
    }
    return nullptr;
}

} // namespace lab
