/*
 * Runs the engine's audio pass call by call and checks what comes out of it. Tests build a
 * manifest, turn it into an engine, configure that engine (an empty string means success) and then
 * drive it through renderCounted, renderOffline, process or the device callbacks. Afterwards they
 * read the engine's public state, such as the capture, timing records, cursors and stop reason,
 * next to what the probe processors wrote into a ProbeLog. Probes hold a pointer to their log, so
 * a log is declared before the engine and outlives it. The allocation scopes open only once setup
 * is finished, because configuration may allocate and the pass may not.
 */
#include "engine/Engine.h"

#include "engine/Json.h"
#include "telemetry/TestTrace.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/MallocCounter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

using namespace lab::test;

// Counts samples that are not finite or are subnormal in both capture channels.
int badSamples (const juce::AudioBuffer<float>& buffer, int frames)
{
    int bad = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
        {
            // Exact zero classifies as FP_ZERO, so silence passes. NaN and infinities fail
            // isfinite, and tiny nonzero values below the normal float range are caught as
            // subnormal.
            const float v = buffer.getSample (c, i);
            if (!std::isfinite (v) || std::fpclassify (v) == FP_SUBNORMAL)
                ++bad;
        }
    return bad;
}

// Runs a whole pass in calls of `callback` frames (0: the offline worker's min(block, frames left)),
// with both allocation counters (operator new and the C allocator) watching every call. Returns the
// number of calls.
int renderCounted (lab::Engine& engine, int callback, size_t& allocations, float* const* outputs = nullptr,
                   int numOutputs = 0, const float* const* inputs = nullptr, int numInputs = 0)
{
    int calls = 0;
    // Both scopes open before the loop and are read while still open, so the count covers the
    // whole pass.
    AllocationScope scope;
    MallocScope heap;
    // The engine alone ends the loop by setting done. An engine that never reaches its total and
    // never stops would keep this spinning.
    while (!engine.done.load())
    {
        const auto left = engine.totalFrames - engine.frameCursor;
        // Offline calls shrink at the end: 3,024 frames in blocks of 256 make 11 full calls and
        // one of 208. A fixed callback size is passed unchanged, so the last live call may ask for
        // more than is left: three calls of 1,031 request 3,093 frames for the same pass.
        const int frames = callback > 0 ? callback : static_cast<int> (std::min<std::int64_t> (engine.blockSize, left));
        engine.process (outputs, numOutputs, inputs, numInputs, frames);
        ++calls;
    }
    // Callers compare the sum with zero, so it doesn't matter whether one allocation shows up in
    // one counter or in both.
    allocations = scope.count() + heap.count();
    return calls;
}

TEST (EngineProcess, MallocCounterSeesJuceHeapStorage)
{
    // Without a working C allocator hook the counts below would stay at zero and the growth check
    // would fail for the wrong reason.
    if (!MallocScope::available())
        GTEST_SKIP() << "the sanitizer owns the C allocator";
    // A MidiBuffer that outgrows its reserve reallocates through HeapBlock, never through operator new.
    juce::MidiBuffer midi;
    // A three-byte note-on takes 9 bytes in a MidiBuffer with its timestamp and size, so 64 of
    // them need 576 bytes. That is far beyond this reserve and well within the 4,096 used further
    // down.
    midi.ensureSize (64);
    size_t grown = 0;
    {
        MallocScope heap;
        for (int i = 0; i < 64; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), i);
        // The count has to be taken inside the block, while the scope is still alive.
        grown = heap.count();
    }
    EXPECT_GT (grown, 0u);

    // Within its reserve it stays quiet, and so does an AudioBuffer pointed at existing channels.
    juce::MidiBuffer reserved;
    reserved.ensureSize (4096);
    juce::AudioBuffer<float> owner (2, 64), view;
    // Opened after the reserve and the owning buffer have taken their storage, so only the adds
    // and the re-pointing are measured.
    MallocScope heap;
    for (int i = 0; i < 64; ++i)
        reserved.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), i);
    view.setDataToReferTo (owner.getArrayOfWritePointers(), 2, 32);
    EXPECT_EQ (heap.count(), 0u);
}

struct MatrixCase
{
    double rate;
    int block;
    int callback; // 0: offline calls
};

class EngineProcessMatrix : public ::testing::TestWithParam<MatrixCase>
{
};

// Runs one rate, block and callback combination to the end and then checks the same pass three
// ways: by captured samples, by timing records and by the sub-blocks the probe saw.
TEST_P (EngineProcessMatrix, CapturesEveryFrameAtItsPositionWithoutAllocating)
{
    const auto c = GetParam();
    TempFolder temp;
    ProbeLog log;
    auto manifest = engineManifest (R"({"duration": 0.05, "tail": 0.013, "source": {"kind": "none"}})");
    lab::put (manifest, "sample_rate", c.rate);
    lab::put (manifest, "block_size", c.block);
    // Live mode goes with fixed-size callbacks. A callback of 0 leaves the manifest's mode alone
    // and lets renderCounted size the calls.
    if (c.callback > 0)
        lab::put (manifest, "mode", "live");
    auto engine = makeEngine (manifest, temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");

    const auto total = engine->totalFrames;
    // Duration and tail are rounded to frames separately and then added. At 44.1 kHz that is 2,205
    // + 573 (from 573.3) = 2,778.
    ASSERT_EQ (total, std::llround (0.05 * c.rate) + std::llround (0.013 * c.rate));

    size_t allocations = 0;
    const int calls = renderCounted (*engine, c.callback, allocations);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (engine->publishedFrames.load(), total);
    // Records are bounded by blocks of the pass: callbacks far shorter than the block can fill them.
    const auto capacity = static_cast<int> (total / std::max (c.block, 16) + 4096);
    // In this matrix only the 96 kHz cases with one-frame callbacks overflow. With blocks of 16
    // they make 6,048 calls against 6,048 / 16 + 4,096 = 4,474 records. Stop reason 2 reports
    // this, while the published frame count checked above still reaches the total.
    const bool overflow = calls > capacity;
    EXPECT_EQ (engine->stopReason.load(), overflow ? 2 : 0);

    // Every frame of the capture carries its own sample position: no gap, no overlap, no shift.
    const int frames = static_cast<int> (total);
    // Exact comparison works because floats hold integers exactly up to 2^24, and the longest pass
    // here has 6,048 frames. Counting mismatches gives one failure per case instead of thousands.
    int misplaced = 0;
    for (int i = 0; i < frames; ++i)
        if (engine->capture.getSample (0, i) != static_cast<float> (i))
            ++misplaced;
    EXPECT_EQ (misplaced, 0);
    // Channel 1 carries the probe's level, which is 0.5 unless the manifest or automation changes
    // it.
    EXPECT_FLOAT_EQ (engine->capture.getSample (1, frames - 1), 0.5f);
    EXPECT_EQ (badSamples (engine->capture, frames), 0);

    // One timing record per call (until they are full); the records cover the pass in order.
    ASSERT_EQ (engine->timings.size(), static_cast<size_t> (overflow ? capacity : calls));
    std::int64_t covered = 0;
    for (const auto& t : engine->timings)
    {
        // Each record has to start where the previous ones ended, so a skipped or repeated record
        // shows up here.
        EXPECT_EQ (t.sample, covered);
        // A record may carry the full callback size even when the pass ended inside it, so the
        // last one is clipped. For 3,024 frames in callbacks of 1,031, the third record adds only
        // the remaining 962.
        covered += std::min<std::int64_t> (t.frames, total - covered);
        EXPECT_GE (t.callbackMs, 0.0);
        EXPECT_GE (t.instanceMs[0], 0.0);
        // Only one instance is configured, so the second slot must stay untouched.
        EXPECT_EQ (t.instanceMs[1], 0.0);
    }
    // After an overflow the records stop short of the total, so full coverage can be demanded only
    // when they all fit.
    if (!overflow)
    {
        EXPECT_EQ (covered, total);
    }
    // The first call has no earlier call to measure a gap from.
    EXPECT_EQ (engine->timings.front().arrivalGapMs, 0.0);

    // Sub-blocks never exceed the block and follow each other.
    std::int64_t next = 0;
    // Whatever the callback size, the processor must see contiguous pieces of at least one frame
    // and at most one block. A callback of 1,031 with blocks of 256, for instance, has to be cut
    // up.
    for (const auto& b : log.blocks)
    {
        EXPECT_EQ (b.start, next);
        EXPECT_GE (b.length, 1);
        EXPECT_LE (b.length, c.block);
        EXPECT_TRUE (b.playing);
        EXPECT_DOUBLE_EQ (b.bpm, 120.0);
        next += b.length;
    }
    EXPECT_EQ (next, total);
}

std::vector<MatrixCase> matrix()
{
    std::vector<MatrixCase> cases;
    // Gives 4 x 5 x 6 = 120 cases. Blocks of 17 and 255 and callbacks of 7, 13 and 1,031 rarely
    // line up with each other, which exercises the carry-over between calls. Callbacks occur both
    // shorter and longer than the block.
    for (const double rate : {8000.0, 44100.0, 48000.0, 96000.0})
        for (const int block : {16, 17, 255, 256, 4096})
            for (const int callback : {0, 1, 7, 13, 256, 1031})
                cases.push_back ({rate, block, callback});
    return cases;
}

INSTANTIATE_TEST_SUITE_P (RatesBlocksCallbacks, EngineProcessMatrix, ::testing::ValuesIn (matrix()),
                          [] (const ::testing::TestParamInfo<MatrixCase>& info)
                          {
                              // Test names may hold only letters, digits and underscores and must
                              // be unique, so the rate is cut to an integer to avoid a decimal
                              // point, as in r44100_b17_c13.
                              return "r" + std::to_string ((int)info.param.rate) + "_b" +
                                     std::to_string (info.param.block) + "_c" + std::to_string (info.param.callback);
                          });

TEST (EngineProcess, AutomationAndTempoPointsSplitSubBlocks)
{
    TempFolder temp;
    ProbeLog log;
    // 1000 / 48000 s lands on sample 1000; the tempo point at beat 2 (120 BPM) on sample 48,000.
    auto manifest = engineManifest (R"({"duration": 1.5, "tail": 0, "source": {"kind": "none"},
        "tempo": {"mode": "variable", "bpm": 120, "points": [{"beat": 2, "bpm": 60}]},
        "parameters": [{"instance": 0, "id": "level", "value": 0.875, "time": 0.020833333333333332}]})");
    auto engine = makeEngine (manifest, temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    ASSERT_EQ (engine->automation.size(), 1u);
    ASSERT_EQ (engine->automation[0].sample, 1000);
    // One tempo point in the manifest yields two timeline entries, with the manifest's point at
    // index 1.
    ASSERT_EQ (engine->timeline->points.size(), 2u);
    ASSERT_EQ (engine->timeline->points[1].sample, 48000);

    size_t allocations = 0;
    renderCounted (*engine, 0, allocations);
    EXPECT_EQ (allocations, 0u);

    // The checks in the loop run only for sub-blocks with particular start positions. These flags
    // make the test fail if such a sub-block never appears.
    bool sawBefore = false, sawAfter = false, sawTempoEdge = false;
    for (const auto& b : log.blocks)
    {
        // The block from 768 to 1,024 contains the automation point at 1,000, so it must be split
        // into 232 frames with the old value and 24 with the new one.
        if (b.start == 768)
        {
            sawBefore = true;
            EXPECT_EQ (b.length, 232);
            EXPECT_FLOAT_EQ (b.parameter, 0.5f);
        }
        if (b.start == 1000)
        {
            sawAfter = true;
            EXPECT_EQ (b.length, 24);
            EXPECT_FLOAT_EQ (b.parameter, 0.875f);
        }
        // 48,000 is not a multiple of 256: the block starting at 47,872 would run to 48,128 and
        // has to be cut after 128 frames.
        if (b.start < 48000)
        {
            EXPECT_LE (b.start + b.length, 48000) << "no sub-block crosses the tempo point";
        }
        if (b.start == 48000)
        {
            sawTempoEdge = true;
            EXPECT_DOUBLE_EQ (b.bpm, 60.0);
        }
    }
    EXPECT_TRUE (sawBefore);
    EXPECT_TRUE (sawAfter);
    EXPECT_TRUE (sawTempoEdge);
    // An index equal to the number of timeline entries means that both have been passed.
    EXPECT_EQ (engine->nextTempoPoint, 2u);
    // The split must also show in the audio: the level changes exactly between frames 999 and
    // 1,000.
    EXPECT_FLOAT_EQ (engine->capture.getSample (1, 999), 0.5f);
    EXPECT_FLOAT_EQ (engine->capture.getSample (1, 1000), 0.875f);
}

// 110 BPM, a point at beat 1, 44.1 kHz: 24,054.55 samples, so the new tempo starts at sample 24,055.
TEST (EngineProcess, ATempoPointBetweenSamplesTakesEffectAtTheNearestSample)
{
    TempFolder temp;
    ProbeLog log;
    auto manifest = engineManifest (R"({"duration": 1, "tail": 0, "source": {"kind": "none"}, "sample_rate": 44100,
        "tempo": {"mode": "variable", "bpm": 110, "points": [{"beat": 1, "bpm": 60}]}})");
    auto engine = makeEngine (manifest, temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    renderOffline (*engine);

    bool sawEdge = false;
    for (const auto& b : log.blocks)
    {
        // Rounding the position down instead would fail here, since a sub-block starting at 24,054
        // would already report 60 BPM.
        if (b.start < 24055)
        {
            EXPECT_LE (b.start + b.length, 24055) << "no sub-block crosses the tempo point";
            EXPECT_DOUBLE_EQ (b.bpm, 110.0);
        }
        if (b.start == 24055)
        {
            sawEdge = true;
            EXPECT_DOUBLE_EQ (b.bpm, 60.0);
        }
    }
    EXPECT_TRUE (sawEdge);
}

TEST (EngineProcess, SerialChainAndParallelSumApplyGains)
{
    struct Case
    {
        const char* topology;
        float expectedFactor; // master channel 1 = factor x (first probe's level) for a level of 0.5
    };
    // Serial: probe 1 (level 0.5, gain 0.5) feeds probe 2, which adds its input x3 to its own level 0.25,
    // then gain 2: ((0.5 x 0.5) x 3 + 0.25) x 2 = 2.0. Parallel: 0.5 x 0.5 + (0.25 + 0) x 2 = 0.75.
    const Case cases[] = {{"serial", 2.0f}, {"parallel", 0.75f}};
    for (const auto& c : cases)
    {
        TempFolder temp;
        ProbeLog log;
        auto manifest = engineManifest (R"({"duration": 0.01, "tail": 0, "instances": 2, "source": {"kind": "none"},
            "instance_settings": [{"gain": 0.5}, {"gain": 2, "parameters": {"level": 0.25}}]})");
        lab::put (manifest, "topology", c.topology);
        std::vector<std::unique_ptr<juce::AudioProcessor>> list;
        // Both probes write into the same log, but this test judges only the captured mix. The
        // first is a source without inputs, the second takes a stereo input that is fed only in
        // the serial topology.
        list.push_back (std::make_unique<Probe> (&log, 0, 2));
        list.push_back (std::make_unique<Probe> (&log, 2, 2, Probe::Mode::ramp, 3.0f));
        auto engine = makeEngine (manifest, temp.folder);
        // The processors are moved into the engine, so the list can't be used after this call.
        ASSERT_EQ (configureEngine (*engine, std::move (list)), "");
        size_t allocations = 0;
        renderCounted (*engine, 0, allocations);
        EXPECT_EQ (allocations, 0u);
        // The pass has 480 frames (0.01 s at 48 kHz), so this samples the first frame, one near
        // the start and the last one.
        for (const int i : {0, 17, 479})
        {
            EXPECT_FLOAT_EQ (engine->capture.getSample (1, i), c.expectedFactor) << c.topology << " " << i;
            // Channel 0: both probes write the position; serial keeps the last x2, parallel sums 0.5 + 2.
            const float position = static_cast<float> (i);
            EXPECT_FLOAT_EQ (engine->capture.getSample (0, i),
                             c.topology[0] == 's' ? position * 2.0f : position * 2.5f);
        }
    }
}

TEST (EngineProcess, MonoOutputFeedsBothMasterSides)
{
    TempFolder temp;
    ProbeLog log;
    auto engine =
        makeEngine (engineManifest (R"({"duration": 0.01, "tail": 0, "source": {"kind": "none"}})"), temp.folder);
    std::vector<std::unique_ptr<juce::AudioProcessor>> list;
    // With a single output channel the ramp itself must show up on both sides of the master. A
    // second side left silent would fail at frames 100 and 479, though not at frame 0, where the
    // ramp is zero.
    list.push_back (std::make_unique<Probe> (&log, 0, 1, Probe::Mode::ramp, 1.0f, false));
    ASSERT_EQ (configureEngine (*engine, std::move (list)), "");
    renderOffline (*engine);
    for (const int i : {0, 100, 479})
    {
        EXPECT_EQ (engine->capture.getSample (0, i), static_cast<float> (i));
        EXPECT_EQ (engine->capture.getSample (1, i), static_cast<float> (i));
    }
}

TEST (EngineProcess, EverySubBlockStartsFromASilentInstanceBuffer)
{
    // Probes that add 0.25 to whatever they are given: the master stays at 0.25 x gain on every frame
    // only when each sub-block hands them a cleared buffer (instruments have no input to overwrite it).
    struct Case
    {
        const char* name;
        int inputs, outputs;
        const char* settings;
    };
    const Case cases[] = {
        {"instrument", 0, 2, R"({"duration": 0.01, "tail": 0, "block_size": 64, "source": {"kind": "none"}})"},
        {"four outputs", 0, 4, R"({"duration": 0.01, "tail": 0, "block_size": 64, "source": {"kind": "none"}})"},
        {"wide", 0, 32,
         R"({"duration": 0.01, "tail": 0, "block_size": 64, "source": {"kind": "none"},
             "routing": {"output_channels": [30, 31]}})"},
        {"effect after a muted instrument", 2, 2,
         R"({"duration": 0.01, "tail": 0, "block_size": 64, "source": {"kind": "none"}, "instances": 2,
             "topology": "serial", "instance_settings": [{"gain": 0}, {}]})"},
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        ProbeLog log;
        const auto manifest = engineManifest (c.settings);
        // The processor list has to match the manifest's instance count, which defaults to 1 when
        // the case doesn't set it.
        const int count = (int)lab::number (manifest, "instances", 1);
        std::vector<std::unique_ptr<juce::AudioProcessor>> list;
        // The first processor is always a source with no inputs and the case's output count. Later
        // ones take the case's input count and give two outputs. In the muted case the first
        // passes on silence through its gain of 0, so the second must produce exactly 0.25.
        for (int k = 0; k < count; ++k)
            list.push_back (std::make_unique<Probe> (&log, k == 0 ? 0 : c.inputs, k == 0 ? c.outputs : 2,
                                                     Probe::Mode::accumulate, 0.25f, false));
        auto engine = makeEngine (manifest, temp.folder);
        ASSERT_EQ (configureEngine (*engine, std::move (list)), "") << c.name;
        size_t allocations = 0;
        // Calls of 100 frames against blocks of 64 force several sub-blocks per call. A buffer
        // left uncleared would add up, so the second sub-block would read 0.5 instead of 0.25.
        renderCounted (*engine, 100, allocations);
        EXPECT_EQ (allocations, 0u) << c.name;
        int wrong = 0;
        // Comparing for equality is sound because 0.25 is exact in binary floating point and the
        // audible instance's gain is left at its default.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < (int)engine->totalFrames; ++i)
                wrong += engine->capture.getSample (ch, i) != 0.25f ? 1 : 0;
        EXPECT_EQ (wrong, 0) << c.name;
    }
}

TEST (EngineProcess, WideInstanceProcessesWithoutAllocating)
{
    TempFolder temp;
    ProbeLog log;
    auto engine =
        makeEngine (engineManifest (R"({"duration": 0.02, "tail": 0, "block_size": 64, "source": {"kind": "none"},
            "routing": {"output_channels": [0, 31]}})"),
                    temp.folder);
    std::vector<std::unique_ptr<juce::AudioProcessor>> list;
    list.push_back (std::make_unique<Probe> (&log, 0, 32, Probe::Mode::ramp, 1.0f, false));
    ASSERT_EQ (configureEngine (*engine, std::move (list)), "");
    size_t allocations = 0;
    renderCounted (*engine, 50, allocations);
    EXPECT_EQ (allocations, 0u);
    // Frames 49 and 50 lie on either side of a call boundary, and 959 is the last of the 960
    // frames.
    for (const int i : {0, 49, 50, 959})
    {
        EXPECT_EQ (engine->capture.getSample (0, i), static_cast<float> (i));
        EXPECT_EQ (engine->capture.getSample (1, i), 0.0f); // channel 31 stays silent
    }
    for (const auto& b : log.blocks)
        EXPECT_LE (b.length, 64);
}

TEST (EngineProcess, MidiReachesOnlyInstancesOnItsChannelAtItsSample)
{
    TempFolder temp;
    // Each instance gets its own log, so deliveries can be told apart.
    ProbeLog any, two;
    // 120 BPM at 48 kHz: beat 0.5 is sample 12,000, beat 1 is 24,000.
    auto manifest = engineManifest (R"({"duration": 1, "tail": 0.5, "instances": 2, "block_size": 100,
        "source": {"kind": "notes", "notes": [
            {"start_beat": 0.5, "duration_beats": 0.5, "note": 60, "channel": 1},
            {"start_beat": 1, "duration_beats": 0.25, "note": 62, "channel": 2}]},
        "instance_settings": [{"midi_channel": 0}, {"midi_channel": 2}]})");
    std::vector<std::unique_ptr<juce::AudioProcessor>> list;
    list.push_back (std::make_unique<Probe> (&any, 0, 2));
    list.push_back (std::make_unique<Probe> (&two, 0, 2));
    auto engine = makeEngine (manifest, temp.folder);
    ASSERT_EQ (configureEngine (*engine, std::move (list)), "");
    // A system exclusive message reaches only instances set to any channel.
    const juce::uint8 sysex[] = {0x7d, 0x01};
    // Added after configuration and before the counted pass, so the vector's growth isn't counted.
    // It goes to the front because the events are consumed in order through nextMidi, and sample 5
    // comes before the first note at 12,000.
    engine->midiEvents.insert (engine->midiEvents.begin(),
                               lab::MidiEvent{5, juce::MidiMessage::createSysExMessage (sysex, 2), 0});
    size_t allocations = 0;
    renderCounted (*engine, 0, allocations);
    EXPECT_EQ (allocations, 0u);

    auto noteOns = [] (const ProbeLog& log)
    {
        // Pairs are kept in delivery order, so comparing the vectors checks the order as well as
        // the positions and notes.
        std::vector<std::pair<std::int64_t, int>> list;
        for (const auto& m : log.midi)
            if (m.noteOn)
                list.emplace_back (m.sample, m.note);
        return list;
    };
    const std::vector<std::pair<std::int64_t, int>> both{{12000, 60}, {24000, 62}};
    const std::vector<std::pair<std::int64_t, int>> second{{24000, 62}};
    EXPECT_EQ (noteOns (any), both);
    EXPECT_EQ (noteOns (two), second);
    int sysexAny = 0, sysexTwo = 0;
    for (const auto& m : any.midi)
        sysexAny += m.sysex ? 1 : 0;
    for (const auto& m : two.midi)
        sysexTwo += m.sysex ? 1 : 0;
    EXPECT_EQ (sysexAny, 1);
    EXPECT_EQ (sysexTwo, 0);
    // This covers note-offs and other channel messages too, which the note-on lists leave out.
    for (const auto& m : two.midi)
        EXPECT_TRUE (m.sysex || m.channel == 2);
    // The tail runs on to 72,000 frames, so events at the end of the duration (sample 48,000)
    // still fall inside the pass.
    EXPECT_EQ (engine->nextMidi, engine->midiEvents.size()) << "the end-of-pass events at 1 s were delivered";
}

TEST (EngineProcess, LiveCallbackMonitorsTheMixAndCapturesLiveInput)
{
    // The captures must be the same whether or not the mix is monitored. Only the device outputs
    // may differ.
    for (const bool monitorOn : {true, false})
    {
        TempFolder temp;
        ProbeLog log;
        auto manifest =
            engineManifest (R"({"mode": "live", "duration": 0.02, "tail": 0.01, "source": {"kind": "live_audio"},
            "routing": {"input_channels": [1, 0]}})");
        lab::put (manifest, "monitor", monitorOn);
        std::vector<std::unique_ptr<juce::AudioProcessor>> list;
        list.push_back (std::make_unique<Probe> (&log, 2, 2, Probe::Mode::pass, 0.5f));
        auto engine = makeEngine (manifest, temp.folder);
        ASSERT_EQ (configureEngine (*engine, std::move (list)), "");
        // 960 frames of duration plus 480 of tail. In callbacks of 512 that takes three calls, the
        // last of which holds only 416 frames of the pass.
        ASSERT_EQ (engine->totalFrames, 1440);

        // Outputs start at 9, a value the mix never produces, so a channel the callback fails to
        // write stands out.
        std::vector<float> in0 (512), in1 (512), out0 (512, 9.0f), out1 (512, 9.0f), out2 (512, 9.0f);
        const float* inputs[] = {in0.data(), in1.data()};
        float* outputs[] = {out0.data(), out1.data(), out2.data()};
        int misplaced = 0, monitored = 0;
        std::int64_t start = 0;
        // The filling and checking inside the loop run under the counters as well, so nothing
        // there may allocate either.
        AllocationScope scope;
        MallocScope heap;
        while (!engine->done.load())
        {
            for (int i = 0; i < 512; ++i)
            {
                // The ramp gives every frame of the duration its own value, because it repeats
                // only after 1,000 frames. A shift or a swapped channel therefore breaks the
                // comparison.
                in0[(size_t)i] = 0.001f * (float)((start + i) % 1000);
                in1[(size_t)i] = -0.5f;
            }
            // Refilled before each callback so that every call has to clear the extra output
            // itself, not just the first one.
            std::fill (out2.begin(), out2.end(), 9.0f);
            engine->audioDeviceIOCallbackWithContext (inputs, 2, outputs, 3, 512, {});
            // The last callback reaches past the end of the pass, and frames beyond the total have
            // no place in the captures.
            for (int i = 0; i < 512 && start + i < engine->totalFrames; ++i)
            {
                const auto frame = start + i;
                // Input is still supplied during the tail, but from frame 960 on the dry signal
                // must be silent.
                const float left = frame < 960 ? -0.5f : 0.0f; // input channel 1 feeds the left side
                const float right = frame < 960 ? in0[(size_t)i] : 0.0f;
                // Halving a normal float is exact, so the dry and processed captures can be
                // compared without a tolerance.
                if (engine->dryCapture.getSample (0, (int)frame) != left ||
                    engine->dryCapture.getSample (1, (int)frame) != right ||
                    engine->capture.getSample (0, (int)frame) != left * 0.5f ||
                    engine->capture.getSample (1, (int)frame) != right * 0.5f)
                    ++misplaced;
                if (out0[(size_t)i] == left * 0.5f && out1[(size_t)i] == right * 0.5f)
                    ++monitored;
                EXPECT_EQ (out2[(size_t)i], 0.0f);
            }
            start += 512;
        }
        EXPECT_EQ (scope.count() + heap.count(), 0u);
        EXPECT_EQ (misplaced, 0);
        ASSERT_EQ (engine->timings.size(), 3u);
        EXPECT_EQ (engine->timings[0].frames, 512);
        EXPECT_GE (log.blocks.size(), 6u) << "each 512-frame callback runs as at least two sub-blocks";
        if (monitorOn)
        {
            EXPECT_EQ (monitored, 1440);
        }
        else
        {
            EXPECT_EQ (std::count (out0.begin(), out0.end(), 0.0f), 512);
        }
    }
}

TEST (EngineProcess, AudioFileIsResampledLinearlyAndEndsWithItsLastSample)
{
    TempFolder temp;
    juce::AudioBuffer<float> ramp (1, 441);
    // Dividing by a power of two keeps every sample exact as a float, which the equal-rate check
    // at the end depends on.
    for (int i = 0; i < 441; ++i)
        ramp.setSample (0, i, (float)i / 1024.0f);
    for (const double fileRate : {44100.0, 48000.0})
    {
        const auto file = writeTestWav (temp.folder.getChildFile ("ramp.wav"), ramp, fileRate);
        ProbeLog log;
        auto manifest = engineManifest (R"({"duration": 0.05, "tail": 0.01, "source": {"kind": "audio_file"}})");
        // A juce::var that holds an object shares it by reference, so putting the path here also
        // changes the manifest.
        auto source = lab::get (manifest, "source");
        lab::put (source, "path", file.getFullPathName());
        std::vector<std::unique_ptr<juce::AudioProcessor>> list;
        list.push_back (std::make_unique<Probe> (&log, 2, 2, Probe::Mode::pass, 1.0f));
        auto engine = makeEngine (manifest, temp.folder);
        ASSERT_EQ (configureEngine (*engine, std::move (list)), "");
        size_t allocations = 0;
        renderCounted (*engine, 0, allocations);
        EXPECT_EQ (allocations, 0u);

        const double ratio = fileRate / 48000.0;
        int wrong = 0;
        for (int f = 0; f < (int)engine->totalFrames; ++f)
        {
            // Position in the file for this output frame. At 44.1 kHz, frame 100 maps to 91.875,
            // so the expected value is 0.125 of sample 91 plus 0.875 of sample 92.
            const double p = f * fileRate / 48000.0;
            const auto k = (int)std::floor (p);
            double expected = 0.0;
            // The source is silent once either the duration or the file is over. Here the file
            // ends first, after about 480 of the 2,400 duration frames.
            if (f < engine->durationSamples && k < 441)
            {
                // The last sample has no successor, so it is interpolated with itself and holds
                // its value instead of fading towards zero.
                const int next = std::min (k + 1, 440);
                expected = ramp.getSample (0, k) * (1.0 - (p - k)) + ramp.getSample (0, next) * (p - k);
            }
            // The mono file must appear on both dry channels, and the processor with factor 1 must
            // pass it on bit for bit. Only the interpolation itself gets a tolerance.
            for (int c = 0; c < 2; ++c)
                if (std::abs (engine->dryCapture.getSample (c, f) - (float)expected) > 1.0e-6f ||
                    engine->capture.getSample (c, f) != engine->dryCapture.getSample (c, f))
                    ++wrong;
        }
        EXPECT_EQ (wrong, 0) << fileRate;
        // The file runs out after its last sample: 441 samples at the file rate.
        const int lastFed = (int)std::ceil (441.0 / ratio) - 1;
        EXPECT_GT (engine->dryCapture.getSample (0, lastFed - 1), 0.0f);
        EXPECT_EQ (engine->dryCapture.getSample (0, lastFed + 1), 0.0f);
        if (fileRate == 48000.0)
        {
            EXPECT_EQ (engine->dryCapture.getSample (0, 440), 440.0f / 1024.0f) << "equal rates copy exactly";
        }
    }
}

TEST (EngineProcess, StopRequestEndsThePassWithoutATimingRecord)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = makeEngine (engineManifest (R"({"duration": 1, "source": {"kind": "none"}})"), temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    engine->process (nullptr, 0, nullptr, 0, 256);
    engine->process (nullptr, 0, nullptr, 0, 256);
    ASSERT_EQ (engine->publishedFrames.load(), 512);
    // The request takes effect at the next call. That call clears its output and sets done, but it
    // neither renders frames nor adds a timing record.
    engine->stopRequested = true;
    // Filled with ones, so the zeros counted at the end can only come from the stopped call.
    std::vector<float> out (256, 1.0f);
    float* outputs[] = {out.data()};
    engine->process (outputs, 1, nullptr, 0, 256);
    EXPECT_TRUE (engine->done.load());
    EXPECT_EQ (engine->timings.size(), 2u);
    EXPECT_EQ (engine->publishedFrames.load(), 512);
    EXPECT_EQ (std::count (out.begin(), out.end(), 0.0f), 256);
}

TEST (EngineProcess, EmptyCallsReturnWithoutRendering)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = makeEngine (engineManifest (R"({"duration": 0.1, "source": {"kind": "none"}})"), temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    for (const int frames : {0, -5})
        engine->process (nullptr, 0, nullptr, 0, frames);
    EXPECT_EQ (engine->frameCursor, 0);
    EXPECT_FALSE (engine->done.load());
    EXPECT_TRUE (log.blocks.empty());
    // Calls with zero or negative frame counts still leave a timing record each, although they
    // don't move the cursor or reach the processor.
    ASSERT_EQ (engine->timings.size(), 2u);
    EXPECT_EQ (engine->timings[0].frames, 0);
    // Empty calls must not disturb the pass: it can still be rendered to its full length
    // afterwards.
    renderOffline (*engine);
    EXPECT_EQ (engine->publishedFrames.load(), engine->totalFrames);
}

TEST (EngineProcess, FullTimingRecordsReportStopReasonTwoAndKeepCapturing)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = makeEngine (
        engineManifest (R"({"duration": 0.1, "tail": 0, "block_size": 16, "source": {"kind": "none"}})"), temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    // 4,800 frames in calls of one frame: 300 + 4,096 records fit, the rest are dropped.
    size_t allocations = 0;
    // Of the 4,800 calls, 404 find no room for a record. Stop reason 2 reports the loss, but
    // capturing goes on to the last frame.
    renderCounted (*engine, 1, allocations);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (engine->timings.size(), 300u + 4096u);
    EXPECT_EQ (engine->stopReason.load(), 2);
    EXPECT_EQ (engine->publishedFrames.load(), 4800);
    EXPECT_EQ (engine->capture.getSample (0, 4799), 4799.0f);
}

// A processor that throws from its processing: the device callback must contain it.
class Thrower final : public lab::test::TestProcessor
{
public:
    Thrower() : lab::test::TestProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
    }
    const juce::String getName() const override { return "Thrower"; }
    using TestProcessor::processBlock;
    // The using declaration above keeps the base class's other processBlock overloads visible,
    // which this override would otherwise hide.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override { throw std::runtime_error ("boom"); }
    bool acceptsMidi() const override { return false; }
};

TEST (EngineProcess, DeviceCallbacksSetStopReasons)
{
    TempFolder temp;
    {
        auto engine =
            makeEngine (engineManifest (R"({"mode": "live", "duration": 1, "source": {"kind": "none"}})"), temp.folder);
        std::vector<std::unique_ptr<juce::AudioProcessor>> list;
        list.push_back (std::make_unique<Thrower>());
        ASSERT_EQ (configureEngine (*engine, std::move (list)), "");
        std::vector<float> out (128, 1.0f);
        // The null second pointer stands for an output channel the device doesn't supply, and the
        // callback has to step over it even while handling the exception.
        float* outputs[] = {out.data(), nullptr};
        engine->audioDeviceIOCallbackWithContext (nullptr, 0, outputs, 2, 128, {});
        // An exception from a processor gives stop reason 1, ends the pass and leaves silence in
        // the device buffer.
        EXPECT_EQ (engine->stopReason.load(), 1);
        EXPECT_TRUE (engine->done.load());
        EXPECT_EQ (std::count (out.begin(), out.end(), 0.0f), 128);
    }

    ProbeLog log;
    auto engine =
        makeEngine (engineManifest (R"({"mode": "live", "duration": 1, "source": {"kind": "none"}})"), temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    engine->audioDeviceStopped(); // before the first call: nothing
    EXPECT_FALSE (engine->done.load());
    EXPECT_EQ (engine->stopReason.load(), 0);
    engine->audioDeviceIOCallbackWithContext (nullptr, 0, nullptr, 0, 64, {});
    // The same notification counts now because a callback has run. It ends the pass with stop
    // reason 3.
    engine->audioDeviceStopped();
    EXPECT_TRUE (engine->done.load());
    EXPECT_EQ (engine->stopReason.load(), 3);

    auto errored =
        makeEngine (engineManifest (R"({"mode": "live", "duration": 1, "source": {"kind": "none"}})"), temp.folder);
    // This engine is neither configured nor called first. Unlike a stop notification, a device
    // error ends the pass even before the first callback.
    errored->audioDeviceError ("anything");
    EXPECT_EQ (errored->stopReason.load(), 3);
    EXPECT_TRUE (errored->done.load());
}

TEST (EngineProcess, TracedPassRecordsSpansWithoutAllocating)
{
    TempFolder temp;
    auto trace = std::make_shared<lab::telemetry::TestTrace>();
    auto engine = makeEngine (engineManifest (R"({"duration": 1, "tail": 0.05, "target": "builtin:synth",
        "telemetry": {"enabled": true}})"),
                              temp.folder, trace);
    // No processor list is given, so the instance comes from the manifest's target.
    ASSERT_EQ (configureEngine (*engine), "");
    size_t allocations = 0;
    const int calls = renderCounted (*engine, 0, allocations);
    EXPECT_EQ (allocations, 0u);

    int blocks = 0, plugin = 0, delivered = 0, scheduled = 0;
    // The event counter can run past the capacity, so it is clamped before being used as an index
    // limit.
    const auto count = std::min<std::uint64_t> (trace->eventCount.load(), trace->eventCapacity);
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto& e = trace->events[(size_t)i];
        if (!e.valid)
            continue;
        const juce::String name (e.name);
        blocks += name == "offline_block" ? 1 : 0;
        plugin += name == "plugin_process" ? 1 : 0;
        delivered += name == "midi_delivered" ? 1 : 0;
        scheduled += name == "midi_scheduled" ? 1 : 0;
    }
    // An offline call is at most one block long and nothing splits it here, so the processor runs
    // exactly once per call and both span counts equal the number of calls.
    EXPECT_EQ (blocks, calls);
    EXPECT_EQ (plugin, calls);
    EXPECT_EQ (scheduled, (int)engine->midiEvents.size());
    // nextMidi counts the events consumed so far, so each of those must have left exactly one
    // delivery event.
    EXPECT_EQ (delivered, (int)engine->nextMidi);
    EXPECT_GT (delivered, 0);
    EXPECT_GT (engine->traces.size(), 0u) << "the fixture wrote voice events";
    // the synth sounds: the "envelope" note at beat 0.25 starts at sample 6,000
    EXPECT_EQ (engine->capture.getSample (0, 5999), 0.0f);
    EXPECT_NE (engine->capture.getSample (0, 6100), 0.0f);
    // The engine is released before this reference to the trace, and both on the message thread,
    // so the engine is gone before its trace can be.
    onMessageThread (
        [&]
        {
            engine.reset();
            trace.reset();
        });
}

TEST (EngineProcess, BuiltInClickLandsAtItsKnownSample)
{
    struct Case
    {
        double rate;
        int block;
        int clickSample;
    };
    // All three positions are 1.25 s at their own rate, for example 1.25 x 44,100 = 55,125. The
    // click must not move with the rate or the block size.
    const Case cases[] = {{48000.0, 256, 60000}, {44100.0, 17, 55125}, {96000.0, 4096, 120000}};
    for (const auto& c : cases)
    {
        TempFolder temp;
        auto manifest = engineManifest (R"({"duration": 1.5, "tail": 0, "target": "builtin:click",
            "source": {"kind": "none"}})");
        lab::put (manifest, "sample_rate", c.rate);
        lab::put (manifest, "block_size", c.block);
        auto engine = makeEngine (manifest, temp.folder);
        ASSERT_EQ (configureEngine (*engine), "");
        renderOffline (*engine);
        const int frames = (int)engine->totalFrames;
        int peakAt = -1;
        float peak = 0.0f;
        // The strict comparison keeps the first of several equal peaks. A silent capture leaves
        // peakAt at -1, which matches no case.
        for (int i = 0; i < frames; ++i)
            if (std::abs (engine->capture.getSample (0, i)) > peak)
            {
                peak = std::abs (engine->capture.getSample (0, i));
                peakAt = i;
            }
        EXPECT_EQ (peakAt, c.clickSample) << c.rate;
        EXPECT_NEAR (peak, 0.2125f, 1.0e-6f);
        EXPECT_EQ (engine->capture.getSample (1, c.clickSample), engine->capture.getSample (0, c.clickSample));
        EXPECT_EQ (badSamples (engine->capture, frames), 0);
    }
}

} // namespace

namespace
{

TEST (EngineProcess, HostedReverbInSeriesSpreadsTheBuiltInClick)
{
    const char* bundles[] = {"/usr/lib/lv2/DragonflyPlateReverb.lv2", "/usr/lib/lxvst/DragonflyPlateReverb-vst.so"};
    for (const char* bundle : bundles)
    {
        // A bundle that isn't installed is skipped, so on a machine with neither of them the test
        // passes without rendering anything.
        if (!juce::File (bundle).exists())
            continue;
        TempFolder temp;
        auto manifest = engineManifest (R"({"instances": 2, "topology": "serial", "target": "builtin:click",
            "duration": 1.5, "tail": 1, "source": {"kind": "none"}})");
        auto second = lab::makeObject();
        lab::put (second, "target", juce::String (bundle));
        // Settings go by instance position. The empty first object leaves the click as the
        // manifest's target, and the second replaces it with the reverb, which the serial topology
        // feeds from the click.
        lab::put (manifest, "instance_settings", juce::Array<juce::var>{lab::makeObject(), second});
        auto engine = makeEngine (manifest, temp.folder);
        ASSERT_EQ (configureEngine (*engine), "") << bundle;
        renderOffline (*engine);

        // The click fixture is silent but for sample 60,000; the reverb turns it into a tail.
        float before = 0.0f;
        double tailEnergy = 0.0;
        // Stops 1,000 frames short of the click, so anything heard here was made by the reverb
        // without input.
        for (int i = 0; i < 59000; ++i)
            before = std::max (before, std::abs (engine->capture.getSample (0, i)));
        // Starts 2,400 frames (50 ms) after the click, so the click itself can't supply the
        // energy. The window ends at 108,000, inside the 120,000 frames of the pass.
        for (int i = 60000 + 2400; i < 60000 + 48000; ++i)
            tailEnergy += (double)engine->capture.getSample (0, i) * engine->capture.getSample (0, i);
        EXPECT_LT (before, 1.0e-6f) << bundle;
        EXPECT_GT (tailEnergy, 1.0e-6) << bundle;
        EXPECT_EQ (badSamples (engine->capture, (int)engine->totalFrames), 0) << bundle;
    }
}

} // namespace
