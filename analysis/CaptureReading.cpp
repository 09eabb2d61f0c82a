/*
 * Sizes a buffer to a reader's recording, asks Linux for large pages behind it, then fills it with
 * one read.
 */
#include "analysis/CaptureReading.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lab::mobile_analysis
{
void adviseLargePages (juce::AudioBuffer<float>& buffer) noexcept
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t largePage = uintptr_t{2} << 20;
    const auto bytes = static_cast<uintptr_t> (std::max (0, buffer.getNumSamples())) * sizeof (float);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // getReadPointer keeps the buffer's cleared flag.
        const auto begin = reinterpret_cast<uintptr_t> (buffer.getReadPointer (c));
        // Start rounds up and end rounds down, so only whole 2 MiB pages inside the channel are
        // advised: 3 MiB of samples starting at 1 MiB gives 2 to 4 MiB, one page.
        const uintptr_t first = (begin + largePage - 1) & ~(largePage - 1);
        const uintptr_t last = (begin + bytes) & ~(largePage - 1);
        if (last > first)
            (void)madvise (reinterpret_cast<void*> (first), last - first, MADV_HUGEPAGE);
    }
#else
    juce::ignoreUnused (buffer);
#endif
}

bool readWholeRecording (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& destination)
{
    const auto frames = static_cast<int> (std::max<juce::int64> (0, reader.lengthInSamples));
    // Nothing is kept or cleared, so the samples stay untouched until the advice is given.
    destination.setSize (juce::jmax (1, static_cast<int> (reader.numChannels)), frames, false, false, false);
    adviseLargePages (destination);
    return frames == 0 || reader.read (&destination, 0, frames, 0, true, true);
}
} // namespace lab::mobile_analysis
