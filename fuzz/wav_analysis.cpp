// A WAV file read back from a run folder or imported: JUCE's WAV (or AIFF) reader from memory,
// then lab::analyseCapture, lab::captureDiscontinuities and lab::readerDiscontinuities on what it
// yields. Bad files give no reader or a status in the document, never a crash. Reads are capped
// (captures are at most 32,000,000 frames; a fuzz run keeps them small). The first byte picks
// the format.
#include "analysis/CaptureAnalysis.h"
#include "analysis/DiscontinuityScan.h"
#include "engine/Json.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace
{
constexpr juce::int64 maxSamplesRead = 1 << 18;    // frames x channels decoded into the buffer
constexpr juce::int64 maxFramesScanned = 1 << 19; // frames the reader scan walks through
constexpr int maxChannels = 64;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::unique_ptr<juce::AudioFormat> format;
    if (data[0] % 2 == 0)
        format = std::make_unique<juce::WavAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();

    std::unique_ptr<juce::AudioFormatReader> reader (
        format->createReaderFor (new juce::MemoryInputStream (data + 1, size - 1, false), true));
    if (reader == nullptr)
        return 0;

    const int channels = static_cast<int> (juce::jmin<juce::int64> (reader->numChannels, maxChannels));
    if (channels < 1 || reader->lengthInSamples < 0)
        return 0;
    const auto frames = static_cast<int> (juce::jmin<juce::int64> (reader->lengthInSamples, maxSamplesRead / channels));

    juce::AudioBuffer<float> capture (channels, frames);
    capture.clear();
    if (!reader->read (capture.getArrayOfWritePointers(), channels, 0, frames))
        return 0;

    const auto analysis = lab::analyseCapture (capture, reader->sampleRate);
    if (lab::string (analysis, "status", {}).isEmpty())
        __builtin_trap(); // every analysis says what it measured
    (void) juce::JSON::toString (analysis, true, 15);

    const auto inMemory = lab::captureDiscontinuities (capture, reader->sampleRate);
    if (inMemory.events.size() > static_cast<size_t> (lab::discontinuity::retainedCandidates) ||
        inMemory.total < static_cast<int64_t> (inMemory.events.size()))
        __builtin_trap();

    if (reader->lengthInSamples <= maxFramesScanned)
    {
        int polls = 0;
        const auto fromFile = lab::readerDiscontinuities (*reader, [&polls] { return ++polls > 64; });
        if (fromFile.events.size() > static_cast<size_t> (lab::discontinuity::retainedCandidates))
            __builtin_trap();
    }
    return 0;
}
