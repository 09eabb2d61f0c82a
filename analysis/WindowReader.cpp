/*
 * Serves windows of samples centred on a frame, either from a short range preloaded whole or from
 * a cache that slides forward through the file. preloadIfSmall is optional and comes first; once
 * it succeeds, readWindow uses the preload alone. Frames outside the file or the preload, or that
 * fail to read, stay zero. Calls change the buffers without a lock, so one object must not be used
 * by two threads at once.
 */
#include "analysis/WindowReader.h"

#include <algorithm>
#include <cstring>

namespace lab::evidence::detail
{

// The reader is held by address and must outlive this object.
WindowReader::WindowReader (juce::AudioFormatReader& readerToUse, std::int64_t frames, int channelCount)
    : reader (&readerToUse), totalFrames (std::max<std::int64_t> (frames, 0)),
      channels (std::clamp (channelCount, 1, 2))
{
}

bool WindowReader::readInto (juce::AudioBuffer<float>& buffer, int destStart, std::int64_t fileStart, int frames)
{
    if (frames <= 0)
        return true;

    const bool right = channels > 1;
    return reader->read (&buffer, destStart, frames, fileStart, true, right);
}

bool WindowReader::preloadIfSmall (std::int64_t start, std::int64_t count, const std::function<bool()>& cancel)
{
    if (count < 1 || count > maximumPreloadFrames)
        return false;

    // Clipped to the file: start -100 with count 1000 loads frames 0 to 899.
    const std::int64_t first = std::max<std::int64_t> (start, 0);
    const std::int64_t end = std::min (start + count, totalFrames);
    if (end <= first)
        return false;

    const int length = static_cast<int> (end - first);
    preload.setSize (channels, length, false, false, true);

    for (int done = 0; done < length; done += chunkFrames)
    {
        if (cancel && cancel())
            return false;

        const int n = std::min (chunkFrames, length - done);
        if (!readInto (preload, done, first + done, n))
            return false;
    }

    // Set only after the last chunk, so a first attempt that is cancelled or fails leaves
    // readWindow on the cache.
    preloadStart = first;
    preloaded = true;
    return true;
}

void WindowReader::readWindow (std::int64_t centre, int count, juce::AudioBuffer<float>& destination)
{
    if (count < 0)
        count = 0;
    if (destination.getNumChannels() != channels || destination.getNumSamples() != count)
        destination.setSize (channels, count, false, false, true);

    // Clearing first is what makes every frame not copied below read as silence.
    destination.clear();
    if (count == 0)
        return;

    // Around centre 10, a count of 5 covers frames 8 to 12 and a count of 4 covers 8 to 11.
    const std::int64_t first = centre - count / 2;

    if (preloaded)
    {
        const std::int64_t from = std::max (first, preloadStart);
        const std::int64_t to = std::min<std::int64_t> (first + count, preloadStart + preload.getNumSamples());
        if (to > from)
            for (int c = 0; c < channels; ++c)
                destination.copyFrom (c, static_cast<int> (from - first), preload, c,
                                      static_cast<int> (from - preloadStart), static_cast<int> (to - from));
        return;
    }

    const std::int64_t clippedFirst = std::max<std::int64_t> (first, 0);
    const std::int64_t clippedEnd = std::min<std::int64_t> (first + count, totalFrames);
    if (clippedEnd <= clippedFirst)
        return;

    const int cacheSize = cache.getNumSamples();
    // Capacity is tested, not the filled length, so a short file does not force a refill each
    // time. A refill allocates at least four windows, so the next window of that size passes this
    // test.
    const bool tooSmall = cacheSize < std::max (65536, 2 * count);
    // A step back before the cache also refills it, as does the zero length left by a failed read.
    const bool outside = clippedFirst < cacheStart || clippedFirst >= cacheStart + cacheLength;

    if (tooSmall || outside)
    {
        const int newSize = std::max (131072, 4 * count);
        if (cache.getNumSamples() != newSize || cache.getNumChannels() != channels)
            cache.setSize (channels, newSize, false, false, true);
        cacheStart = clippedFirst;
        cacheLength = static_cast<int> (std::min<std::int64_t> (totalFrames - cacheStart, newSize));
        if (!readInto (cache, 0, cacheStart, cacheLength))
            cacheLength = 0;
    }
    else if (clippedEnd > cacheStart + cacheLength)
    {
        // Slide: keep the frames from the window's start, read what follows.
        const int keepFrom = static_cast<int> (clippedFirst - cacheStart);
        // With 131072 frames cached from 0 and a window starting at 131000, 72 frames are kept and
        // reading resumes at frame 131072. The two ranges may overlap, hence memmove.
        const int kept = cacheLength - keepFrom;
        for (int c = 0; c < channels; ++c)
        {
            auto* data = cache.getWritePointer (c);
            std::memmove (data, data + keepFrom, sizeof (float) * static_cast<size_t> (kept));
        }
        cacheStart = clippedFirst;
        const int wanted =
            static_cast<int> (std::min<std::int64_t> (cacheStart + cache.getNumSamples(), totalFrames) - cacheStart);
        // Set before reading, so a failed read still leaves the kept frames usable.
        cacheLength = kept;
        if (wanted > kept && readInto (cache, kept, cacheStart + kept, wanted - kept))
            cacheLength = wanted;
    }

    const std::int64_t availableEnd = std::min<std::int64_t> (clippedEnd, cacheStart + cacheLength);
    if (availableEnd > clippedFirst)
        for (int c = 0; c < channels; ++c)
            destination.copyFrom (c, static_cast<int> (clippedFirst - first), cache, c,
                                  static_cast<int> (clippedFirst - cacheStart),
                                  static_cast<int> (availableEnd - clippedFirst));
}

} // namespace lab::evidence::detail
