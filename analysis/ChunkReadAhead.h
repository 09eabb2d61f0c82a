#pragma once

// Reads a frame range of an audio file in fixed chunks on helper threads (one
// per reader given, taking turns), a few chunks ahead of the threads that work on them, so that decoding the file
// and the work on the samples overlap. Each of a fixed number of consumers
// sees every chunk in file order; a chunk's buffer is reused once all of them
// have moved past it. Each consumer calls next() from one thread of its own;
// the owner constructs, stops and destroys it. Each reader is used only by its
// helper thread until destruction.

#include <juce_audio_formats/juce_audio_formats.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lab::evidence::detail
{

class ChunkReadAhead final
{
public:
    // Reads channel 0 and, when bothChannels, channel 1 of [start, start + count);
    // readers (at least one, all of the same file) read chunks in turn.
    ChunkReadAhead (const std::vector<juce::AudioFormatReader*>& readersToUse, bool bothChannels, std::int64_t start,
                    std::int64_t count, int chunkFrames, int consumerCount = 1);
    ~ChunkReadAhead();

    ChunkReadAhead (const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator= (const ChunkReadAhead&) = delete;

    // A reader for file as openRecordingFile makes it (null for a file no reader can
    // read), over a buffered stream: the WAV reader asks its stream for a few kilobytes
    // at a time.
    static std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats,
                                                                const juce::File& file);

    // The consumer's next chunk in file order, valid until its next call; null
    // at the end of the range, from the chunk whose read failed on, and after
    // stop(). frames gets its length.
    const juce::AudioBuffer<float>* next (int& frames, int consumer = 0);

    // Ends the reading; every waiting and later next() returns null.
    void stop();

private:
    struct Slot
    {
        juce::AudioBuffer<float> samples;
        std::int64_t chunk = -1;  // the chunk it holds when ready
        std::int64_t expect = -1; // the chunk to be read into it next
        int frames = 0;
        int users = 0; // consumers yet to move past it; 0 and ready means free
        bool ready = false;
        bool failed = false;
    };

    void readerMain (size_t which);

    const std::vector<juce::AudioFormatReader*> readers;
    const bool right;
    const std::int64_t first, total;
    const int chunk;
    const std::int64_t chunks;
    const int consumers;

    std::vector<Slot> slots; // two per consumer and one more, so that no consumer waits on a slow one
    const std::int64_t slotCount;
    std::vector<std::int64_t> taken; // per consumer: chunks handed out (the last is in use)
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false; // guarded by mutex, like the slots' state and taken
    std::vector<std::thread> helpers;
};

} // namespace lab::evidence::detail
