// A WAV file read back from a run folder or imported: our header walk, JUCE's WAV reader from
// memory for what it accepts, then lab::analyseCapture (with its in-memory scan) and
// lab::readerDiscontinuities on what it yields, and the graphs' summary scan
// (lab::evidence::scanAudioSummary) of the file on disk. Bad files give no reader or a status in
// the document, never a crash. Reads are capped: captures may have up to 32,000,000 frames, a
// fuzz run keeps them small.
#include "analysis/CaptureAnalysis.h"
#include "analysis/DiscontinuityScan.h"
#include "analysis/SourceSummary.h"
#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "engine/RecordingHeader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace
{
constexpr juce::int64 maxSamplesRead = 1 << 17;   // frames x channels decoded into the buffer
constexpr juce::int64 maxFramesScanned = 1 << 19; // frames the reader scan walks through
constexpr int maxChannels = 8;                    // captures are stereo; more only slows the run

juce::File scratchFile()
{
    static const juce::File file =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("kelp-fuzz-" + juce::String (static_cast<int> (::getpid())) + ".wav");
    return file;
}

void summarise (const uint8_t* data, size_t size)
{
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerFormat (new juce::WavAudioFormat(), true);
    const auto file = scratchFile();
    auto* handle = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (handle == nullptr)
        return;
    const bool written = std::fwrite (data, 1, size, handle) == size;
    std::fclose (handle);
    if (!written)
        return;
    int polls = 0;
    const auto summary = lab::evidence::scanAudioSummary (formats, file, file.withFileExtension ("json"),
                                                          [&polls] { return ++polls > 16; });
    if (summary.valid && (summary.frames < 1 || summary.channels < 1 || !(summary.sampleRate > 0.0)))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As openRecordingFile does: the framework's reader sees only a header our walk accepted.
    juce::MemoryInputStream header (data, size, false);
    if (!lab::readRecordingHeader (header).accepted)
    {
        summarise (data, size);
        return 0;
    }
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (data, size, false), true));
    if (reader == nullptr)
        return 0;

    if (reader->numChannels > static_cast<unsigned int> (lab::maxRecordingChannels))
    {
        // Frames this wide hang JUCE's reader: KELP's readers must refuse them before reading.
        summarise (data, size);
        if (lab::readerDiscontinuities (*reader, {}).available)
            __builtin_trap();
        return 0;
    }

    const int channels = static_cast<int> (juce::jmin<juce::int64> (reader->numChannels, maxChannels));
    if (channels < 1 || reader->lengthInSamples < 0)
        return 0;
    // JUCE's reader converts every channel of the file per frame, whichever it is asked for.
    const auto fileChannels = static_cast<juce::int64> (reader->numChannels);
    const auto frames =
        static_cast<int> (juce::jmin<juce::int64> (reader->lengthInSamples, maxSamplesRead / fileChannels));

    juce::AudioBuffer<float> capture (channels, frames);
    capture.clear();
    if (!reader->read (capture.getArrayOfWritePointers(), channels, 0, frames))
        return 0;

    const auto analysis = lab::analyseCapture (capture, reader->sampleRate);
    if (lab::string (analysis, "status", {}).isEmpty())
        __builtin_trap(); // every analysis says what it measured
    (void)juce::JSON::toString (analysis, true, 15);

    // analyseCapture ran the in-memory scan; its findings are the first retained candidates.
    if (lab::arraySize (lab::get (analysis, "findings")) > lab::discontinuity::retainedCandidates)
        __builtin_trap();

    if (reader->lengthInSamples * fileChannels <= 2 * maxFramesScanned)
        summarise (data, size);
    if (reader->lengthInSamples * juce::jmax<juce::int64> (2, fileChannels) <= 2 * maxFramesScanned)
    {
        int polls = 0;
        const auto fromFile = lab::readerDiscontinuities (*reader, [&polls] { return ++polls > 64; });
        if (fromFile.events.size() > static_cast<size_t> (lab::discontinuity::retainedCandidates))
            __builtin_trap();
    }
    return 0;
}
