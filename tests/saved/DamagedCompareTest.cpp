// The comparison bundle over a saved test whose recording was damaged on disk: a header of 4,000
// channels of 16 bits is refused with the bundle's message instead of a read that never ends, and a
// data chunk that claims more than the file holds compares the frames that are there.
#include "SavedRunFixture.h"

#include "tests/support/HandMadeWav.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace
{
using namespace lab::test;
using lab::MobileLab;

SavedRun savedWithTone (const SavedStorage& storage, const juce::String& name)
{
    auto run = storage.makeRun (name, "offline", "Synth");
    run.writeAudio ("output.wav", tone (2400, 48000.0), 48000.0);
    return run;
}

struct Outcome
{
    juce::String error;   // empty when the bundle was built
    juce::var comparison; // of the bundle's report
};

// Builds the bundle on a thread of its own; false when it did not end within the limit (the
// spinning reader is left behind, so the fault fails the test instead of hanging it).
bool buildWithin (std::chrono::seconds limit, const SavedRun& reference, const SavedRun& candidate,
                  const juce::File& runs, std::shared_ptr<Outcome> outcome)
{
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread (
        [done, outcome, reference = reference.folder, candidate = candidate.folder, runs]
        {
            try
            {
                juce::var report;
                MobileLab::buildSavedComparisonBundle (reference, candidate, runs, report);
                outcome->comparison = lab::get (report, "comparison");
            }
            catch (const std::exception& e)
            {
                outcome->error = e.what();
            }
            done->set_value();
        })
        .detach();
    return ended.wait_for (limit) == std::future_status::ready;
}

TEST (DamagedCompare, AHeaderOfThousandsOfChannelsIsRefused)
{
    SavedStorage storage;
    const auto reference = savedWithTone (storage, "20260101-000001-a");
    const auto candidate = savedWithTone (storage, "20260101-000002-b");
    writeHandMadeWav (candidate.file ("output.wav"), {4000, 16, 48000, 8000 * 100, 8000 * 100});
    auto outcome = std::make_shared<Outcome>();
    ASSERT_TRUE (
        buildWithin (std::chrono::seconds (20), reference, candidate, storage.root.getChildFile ("runs"), outcome));
    EXPECT_EQ (outcome->error, "Cannot decode saved WAV recordings for comparison");
}

TEST (DamagedCompare, ADataChunkPastTheFileComparesTheHeldFrames)
{
    SavedStorage storage;
    const auto reference = savedWithTone (storage, "20260101-000001-a");
    const auto candidate = savedWithTone (storage, "20260101-000002-b");
    // The candidate's own float recording, its data chunk claiming 4 GiB.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (candidate.file ("output.wav").loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    bool patched = false;
    for (size_t i = 12; i + 8 <= bytes.getSize() && !patched; ++i)
        if (std::memcmp (data + i, "data", 4) == 0)
        {
            const std::uint32_t claimed = 0xfffffff0u;
            std::memcpy (data + i + 4, &claimed, 4);
            patched = true;
        }
    ASSERT_TRUE (patched);
    ASSERT_TRUE (candidate.file ("output.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    auto outcome = std::make_shared<Outcome>();
    ASSERT_TRUE (
        buildWithin (std::chrono::seconds (20), reference, candidate, storage.root.getChildFile ("runs"), outcome));
    EXPECT_EQ (outcome->error, "");
    EXPECT_TRUE ((bool)lab::get (outcome->comparison, "exact_match", false))
        << juce::JSON::toString (outcome->comparison);
}

} // namespace
