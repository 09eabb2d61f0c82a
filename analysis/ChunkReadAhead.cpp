/*
 * Decodes a frame range on helper threads into a ring of slots that consumers walk in step with
 * their own counters. Chunk j always lands in slot j % slotCount, so a helper and a consumer find
 * the same slot without a queue. One mutex and one condition variable guard the hand-over, while
 * the samples themselves are read and written outside the lock.
 */
#include "analysis/ChunkReadAhead.h"

#include "engine/RecordingFile.h"

#include <algorithm>

namespace lab::evidence::detail
{

// Chunk count rounds up: 10 frames in chunks of 4 give 3 chunks, the last with 2 frames. Helpers
// start last, once every slot has its buffer and first expected chunk.
ChunkReadAhead::ChunkReadAhead (const std::vector<juce::AudioFormatReader*>& readersToUse, bool bothChannels,
                                std::int64_t start, std::int64_t count, int chunkFrames, int consumerCount)
    : readers (readersToUse), right (bothChannels), first (start), total (std::max<std::int64_t> (count, 0)),
      chunk (std::max (chunkFrames, 1)), chunks ((total + chunk - 1) / chunk), consumers (std::max (consumerCount, 1)),
      slots (static_cast<size_t> (2 * consumers + 1)), slotCount (2 * consumers + 1),
      taken (static_cast<size_t> (consumers), 0)
{
    for (size_t i = 0; i < slots.size(); ++i)
    {
        slots[i].samples.setSize (right ? 2 : 1, chunk);
        slots[i].expect = static_cast<std::int64_t> (i);
    }
    try
    {
        for (size_t r = 0; r < readers.size(); ++r)
            helpers.emplace_back ([this, r] { readerMain (r); });
    }
    catch (...)
    {
        // No destructor runs for a half-built object: the started helpers must be joined here.
        stop();
        for (auto& t : helpers)
            t.join();
        throw;
    }
}

ChunkReadAhead::~ChunkReadAhead()
{
    stop();
    for (auto& t : helpers)
        t.join();
}

void ChunkReadAhead::stop()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    // Helpers and consumers wait on the same variable, so all must wake to recheck their own
    // condition.
    changed.notify_all();
}

std::unique_ptr<juce::AudioFormatReader> ChunkReadAhead::openReader (juce::AudioFormatManager& formats,
                                                                     const juce::File& file)
{
    constexpr int streamBufferBytes = 1 << 18;
    return openRecordingFile (formats, file, streamBufferBytes);
}

void ChunkReadAhead::readerMain (size_t which)
{
    auto& reader = *readers[which];
    const auto step = static_cast<std::int64_t> (readers.size());
    for (auto j = static_cast<std::int64_t> (which); j < chunks; j += step)
    {
        auto& slot = slots[static_cast<size_t> (j % slotCount)];
        {
            std::unique_lock<std::mutex> lock (mutex);
            // Waiting for expect == j keeps helpers in order on a shared slot: with 3 slots, chunk
            // 3 must not enter slot 0 before chunk 0 has been released.
            changed.wait (lock, [&] { return stopping || (!slot.ready && slot.expect == j); });
            if (stopping)
                return;
        }
        // The slot waits for chunk j: no other reader writes it and no consumer looks
        // at it until it is marked ready.
        const int n = static_cast<int> (std::min<std::int64_t> (chunk, total - j * chunk));
        bool ok = false;
        try
        {
            ok = reader.read (&slot.samples, 0, n, first + j * chunk, true, right);
        }
        catch (...)
        {
            ok = false;
        }
        {
            const std::lock_guard<std::mutex> lock (mutex);
            slot.chunk = j;
            slot.frames = n;
            slot.failed = !ok;
            slot.users = consumers;
            slot.ready = true;
        }
        changed.notify_all();
        if (!ok)
            return;
    }
}

const juce::AudioBuffer<float>* ChunkReadAhead::next (int& frames, int consumer)
{
    frames = 0;
    auto& mine = taken[static_cast<size_t> (consumer)];
    std::unique_lock<std::mutex> lock (mutex);
    if (mine > 0)
    {
        auto& previous = slots[static_cast<size_t> ((mine - 1) % slotCount)];
        // A failed slot is never released, so each further call by this consumer ends here with
        // null.
        if (previous.failed)
            return nullptr;
        // The last consumer to leave frees the slot for the chunk one lap on: chunk 1 of 3 slots
        // is followed by chunk 4.
        if (--previous.users == 0)
        {
            previous.ready = false;
            previous.expect = previous.chunk + slotCount;
            changed.notify_all();
        }
    }
    if (mine >= chunks || stopping)
        return nullptr;

    auto& slot = slots[static_cast<size_t> (mine % slotCount)];
    changed.wait (lock, [&] { return stopping || (slot.ready && slot.chunk == mine); });
    if (stopping)
        return nullptr;
    // Counted before the failure check, so that the next call finds the failed slot as its
    // previous one.
    ++mine;
    if (slot.failed)
        return nullptr;
    frames = slot.frames;
    return &slot.samples;
}

} // namespace lab::evidence::detail
