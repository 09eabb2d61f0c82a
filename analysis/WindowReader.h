#pragma once

// Pulls windows of samples (first two channels) out of an audio file for one
// tile render: an optional preloaded range, else a sliding read cache. Used by
// one thread at a time; the preloaded buffer may be read concurrently once
// preloading has finished. Does not own the reader.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>

namespace lab::evidence::detail
{

class WindowReader final
{
public:
    WindowReader (juce::AudioFormatReader& readerToUse, std::int64_t totalFrames, int channels);

    WindowReader (const WindowReader&) = delete;
    WindowReader& operator= (const WindowReader&) = delete;

    // Reads [start, start + count) clipped to the file into memory; false on a
    // refused size (count outside 1 to 2,000,000), an empty range, a cancel or
    // a failed read.
    bool preloadIfSmall (std::int64_t start, std::int64_t count, const std::function<bool()>& cancel);

    // channels x count samples whose first frame is centre - count / 2;
    // frames that cannot be read are 0.
    void readWindow (std::int64_t centre, int count, juce::AudioBuffer<float>& destination);

    bool isPreloaded() const noexcept { return preloaded; }
    std::int64_t getPreloadStart() const noexcept { return preloadStart; }
    const juce::AudioBuffer<float>& getPreload() const noexcept { return preload; }
    int getChannels() const noexcept { return channels; }
    std::int64_t getTotalFrames() const noexcept { return totalFrames; }

    static constexpr std::int64_t maximumPreloadFrames = 2000000;
    static constexpr int chunkFrames = 32768;

private:
    bool readInto (juce::AudioBuffer<float>& buffer, int destStart, std::int64_t fileStart, int frames);

    juce::AudioFormatReader* reader = nullptr;
    std::int64_t totalFrames = 0;
    int channels = 1;

    bool preloaded = false;
    std::int64_t preloadStart = 0;
    juce::AudioBuffer<float> preload;

    juce::AudioBuffer<float> cache;
    std::int64_t cacheStart = 0;
    int cacheLength = 0;
};

} // namespace lab::evidence::detail
