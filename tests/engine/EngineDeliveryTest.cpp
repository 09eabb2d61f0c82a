// What the plug-ins of an offline pass receive: velocities, the order of messages on one sample and
// the end-of-stimulus releases, with and without a tail.
#include "engine/Engine.h"
#include "engine/Json.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace lab::test;

// Every message a processor was given, at its pass sample (frames seen before the block + offset).
struct Delivered
{
    std::int64_t sample = 0;
    juce::MidiMessage message;
};

class Recorder final : public TestProcessor
{
public:
    explicit Recorder (std::vector<Delivered>& logToUse) : TestProcessor (channelBuses (0, 2)), log (logToUse) {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        for (const auto metadata : midi)
        {
            EXPECT_LT (metadata.samplePosition, buffer.getNumSamples());
            if (log.size() < log.capacity())
                log.push_back ({seen + metadata.samplePosition, metadata.getMessage()});
        }
        seen += buffer.getNumSamples();
        buffer.clear();
    }

private:
    std::vector<Delivered>& log;
    std::int64_t seen = 0;
};

std::vector<Delivered> renderNotes (const juce::String& notes, double tail, int blockSize)
{
    TempFolder temp;
    const auto manifest = engineManifest (R"({"duration": 0.5, "tail": )" + juce::String (tail) +
                                          R"(, "block_size": )" + juce::String (blockSize) +
                                          R"(, "sample_rate": 48000, "tempo": {"bpm": 120},
        "source": {"kind": "notes", "notes": )" +
                                          notes + "}}");
    std::vector<Delivered> log;
    log.reserve (4096);
    std::vector<std::unique_ptr<juce::AudioProcessor>> processors;
    processors.push_back (std::make_unique<Recorder> (log));

    auto engine = makeEngine (manifest, temp.folder);
    EXPECT_EQ (configureEngine (*engine, std::move (processors)), "");
    renderOffline (*engine);
    EXPECT_EQ (engine->frameCursor, engine->totalFrames);
    return log;
}

TEST (EngineDelivery, QuietVelocitiesStillSoundAsNoteOns)
{
    // 0.001 * 127 rounds to 0, which a plug-in would take as a note-off.
    const auto log = renderNotes (R"([{"start_beat": 0, "duration_beats": 0.25, "note": 60, "velocity": 0.001},
        {"start_beat": 0.25, "duration_beats": 0.25, "note": 61, "velocity": 0.5},
        {"start_beat": 0.5, "duration_beats": 0.25, "note": 62, "velocity": 1}])",
                                  0.1, 256);
    const std::pair<int, int> expected[] = {{60, 1}, {61, 64}, {62, 127}};
    int found = 0;
    for (const auto& d : log)
        if (d.message.isNoteOn())
        {
            ASSERT_LT (found, 3);
            EXPECT_EQ (d.message.getNoteNumber(), expected[found].first);
            EXPECT_EQ ((int)d.message.getVelocity(), expected[found].second);
            ++found;
        }
    EXPECT_EQ (found, 3);
}

TEST (EngineDelivery, NoteOffComesBeforeNoteOnAtOneSample)
{
    // The first note ends on the sample where the second strike of the same key begins; the listed
    // order puts the re-strike first.
    for (const int blockSize : {16, 64, 257})
    {
        const auto log = renderNotes (R"([{"start_beat": 0.5, "duration_beats": 0.25, "note": 64, "velocity": 0.8},
            {"start_beat": 0, "duration_beats": 0.5, "note": 64, "velocity": 0.8}])",
                                      0.05, blockSize);
        std::vector<std::pair<std::int64_t, bool>> notes;
        for (const auto& d : log)
            if (d.message.isNoteOnOrOff())
                notes.push_back ({d.sample, d.message.isNoteOn()});
        const std::vector<std::pair<std::int64_t, bool>> expected{
            {0, true}, {12000, false}, {12000, true}, {18000, false}};
        EXPECT_EQ (notes, expected) << "block " << blockSize;
    }
}

TEST (EngineDelivery, EndOfStimulusReleasesArriveWithAndWithoutATail)
{
    struct Case
    {
        double tail;
        int blockSize;
        std::int64_t releaseSample; // where the plug-in sees the releases
    };
    // Without a tail the releases at sample 24,000 go into the last frame of the capture.
    const Case cases[] = {{0.0, 256, 23999}, {0.0, 16, 23999}, {0.0, 17, 23999}, {0.01, 256, 24000}, {0.01, 17, 24000}};

    for (const auto& c : cases)
    {
        const auto log = renderNotes (R"([{"start_beat": 0, "duration_beats": 8, "note": 60, "velocity": 0.8}])",
                                      c.tail, c.blockSize);
        int pedalUps = 0, allNotesOff = 0;
        for (const auto& d : log)
        {
            if (d.message.isSustainPedalOff())
            {
                ++pedalUps;
                EXPECT_EQ (d.sample, c.releaseSample);
            }
            if (d.message.isAllNotesOff())
            {
                ++allNotesOff;
                EXPECT_EQ (d.sample, c.releaseSample);
            }
        }
        EXPECT_EQ (pedalUps, 16) << "tail " << c.tail << " block " << c.blockSize;
        EXPECT_EQ (allNotesOff, 16) << "tail " << c.tail << " block " << c.blockSize;
    }
}

} // namespace
