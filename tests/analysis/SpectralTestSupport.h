/*
 * Builds audio with known contents and offers it as a buffer, as a reader that computes frames on
 * demand, or as a WAV file, with a temporary folder to hold such files. The tone is a pure
 * function of the frame index, so a buffer and a reader fed by the same function hold identical
 * samples. Tests can make the reader fail from a chosen frame and then inspect how much was
 * requested.
 */
#pragma once

// Signals and readers shared by the spectral tests.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace lab::test
{

// A reader over a generated signal: sample(channel, frame). Optionally fails
// every read that touches frames at or after failFrom, and counts reads.
class GeneratedReader final : public juce::AudioFormatReader
{
public:
    GeneratedReader (double rate, int channelCount, std::int64_t frames,
                     std::function<float (int, std::int64_t)> sampleFunction)
        : juce::AudioFormatReader (nullptr, "generated"), sample (std::move (sampleFunction))
    {
        sampleRate = rate;
        numChannels = static_cast<unsigned int> (channelCount);
        lengthInSamples = frames;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Both totals are updated before the failure check, so they include refused reads.
        ++reads;
        framesRead += numSamples;
        // Compares the exclusive end of the block: with failFrom 1000, a read of 100 frames from
        // 900 succeeds, while one from 901 fails before anything is written. A negative failFrom
        // disables failures.
        if (failFrom >= 0 && startSampleInFile + numSamples > failFrom)
            return false;

        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            // With usesFloatingPointData set, JUCE passes float storage through int pointers,
            // hence the cast.
            auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                const auto frame = startSampleInFile + i;
                out[i] = (c < static_cast<int> (numChannels) && frame >= 0 && frame < lengthInSamples)
                             ? sample (c, frame)
                             : 0.0f;
            }
        }
        return true;
    }

    std::function<float (int, std::int64_t)> sample;
    std::int64_t failFrom = -1;
    int reads = 0;
    std::int64_t framesRead = 0;
};

inline float sineSample (double frequency, double rate, std::int64_t frame, double amplitude = 1.0)
{
    return static_cast<float> (amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (frame) / rate));
}

inline juce::AudioBuffer<float> makeSine (int channels, int frames, double frequency, double rate,
                                          double amplitude = 1.0)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, sineSample (frequency, rate, i, amplitude));
    return buffer;
}

// Writes a 32-bit float WAV and returns the file.
inline juce::File writeTestWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    // A JUCE file stream appends to an existing file, so an old one must go first.
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return file;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (buffer.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        return file;
    // The writer owns the stream once created, so the unique_ptr must let go or the stream would
    // be deleted twice. Destroying the writer on return completes the WAV header.
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

// A fresh folder under the system temp directory, removed at scope end.
struct TempFolder final
{
    juce::File folder;
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("kelp-spectral-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }
};

} // namespace lab::test
