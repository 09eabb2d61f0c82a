/*
 * Runs Engine::configure on small manifests, preloaded processors and real files, and checks what
 * it accepts, the exact text it refuses with and the state it leaves behind. In the usual path
 * engineManifest() builds a manifest from a few JSON settings, makeEngine() ties it to a temporary
 * folder, and configureEngine() returns the error text, empty on success. Probe processors count
 * their prepares, releases and layout changes in a shared ProbeLog, which is how the tests follow
 * ownership. The log is declared before the engine so that it outlives the probes the engine owns.
 * The later tests cover taking processors back, reusing them warm, decoding audio files and
 * auditing a real plug-in.
 */
#include "engine/Engine.h"

#include "engine/Fixture.h"
#include "engine/Json.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/MessageThread.h"

#include <gtest/gtest.h>

namespace
{

using namespace lab::test;

TEST (EngineConfigure, SecondConfigureIsRefusedAndChangesNothing)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = makeEngine (engineManifest (R"({"duration": 0.5, "tail": 0})"), temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    // Kept for comparison: the second call asks for another rate, another block size and no
    // processors, so a field it changed before refusing would differ below.
    const auto frames = engine->totalFrames;
    const auto* timeline = engine->timeline.get();

    EXPECT_EQ (failureOf ([&] { engine->configure (44100.0, 512, {}, false, false); }),
               "An engine can only be configured once; create a fresh engine for each pass");
    EXPECT_EQ (engine->totalFrames, frames);
    EXPECT_EQ (engine->sampleRate, 48000.0);
    EXPECT_EQ (engine->blockSize, 256);
    // The processors hold this same pointer as their play head, so replacing the timeline would
    // leave them with a stale one.
    EXPECT_EQ (engine->timeline.get(), timeline);
    EXPECT_EQ (engine->instances.size(), 1u);
}

TEST (EngineConfigure, RefusesDeviceFactsAndBudgetsInOrder)
{
    struct Case
    {
        const char* manifest;
        double rate;
        int block;
        const char* expected;
    };
    // The cases lie just outside the limits. NaN compares false with everything, so a plain "too
    // low or too high" test would let it through. In the capture case 181 s at 192 kHz is
    // 34,752,000 frames but only 135,750 blocks of 256, so the capture budget is what refuses it
    // and not the timing one.
    const Case cases[] = {
        {"{}", 7999.0, 256, "Unsupported actual device sample rate"},
        {"{}", std::nan (""), 256, "Unsupported actual device sample rate"},
        {"{}", 768000.1, 256, "Unsupported actual device sample rate"},
        {"{}", 48000.0, 15, "Unsupported actual device buffer size"},
        {"{}", 48000.0, 8193, "Unsupported actual device buffer size"},
        // 330 s at 48 kHz is 15,840,000 frames: 990,000 blocks of 16 is too many timing records.
        {R"({"duration": 300, "tail": 30})", 48000.0, 16,
         "Timing capture exceeds bounded memory budget; shorten the take or increase buffer size"},
        {R"({"duration": 180, "tail": 1})", 192000.0, 256, "Capture exceeds bounded memory budget; shorten the take"},
        {R"({"duration": 1, "instances": 3})", 48000.0, 256, "Preloaded processor count must match the instance count"},
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        ProbeLog log;
        auto engine = makeEngine (engineManifest (c.manifest), temp.folder);
        // Two probes fit none of these manifests: the default is one instance and the last case
        // asks for three. The earlier cases still report their own error, which shows that the
        // count is checked after the rate, the buffer size and the budgets.
        auto preloaded = std::make_shared<std::vector<std::unique_ptr<juce::AudioProcessor>>> (probes (log, 2));
        EXPECT_EQ (failureOf ([&] { engine->configure (c.rate, c.block, std::move (*preloaded), false, false); }),
                   juce::String (c.expected))
            << c.manifest << " " << c.rate << " " << c.block;
        // Leftover preloaded processors are discarded, released first.
        EXPECT_EQ (log.releases.load(), 2) << c.manifest;
    }
}

TEST (EngineConfigure, LongestTakeIsAcceptedWithARegularBlock)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = makeEngine (engineManifest (R"({"duration": 300, "tail": 30})"), temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    // The tail counts towards the total but not the duration: 330 s x 48000 is 15,840,000 frames,
    // of which 300 s x 48000, or 14,400,000, are the duration.
    EXPECT_EQ (engine->totalFrames, 15840000);
    EXPECT_EQ (engine->durationSamples, 14400000);
    EXPECT_EQ (engine->capture.getNumSamples(), 15840000);
    EXPECT_EQ (engine->dryCapture.getNumSamples(), 15840000);
    // 15,840,000 / 256 is 61,875 blocks, and 4096 spare records bring the reserved room to 65,971.
    // The same take with blocks of 16 is refused in the test above.
    EXPECT_EQ (engine->timings.capacity(), 15840000u / 256u + 4096u);
}

TEST (EngineConfigure, WarmReuseNeedsAProcessorPerInstance)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = makeEngine (engineManifest (R"({"duration": 1})"), temp.folder);
    // The third argument asks for warm reuse, where an empty list is an error; a cold configure
    // may load the targets itself instead.
    EXPECT_EQ (configureEngine (*engine, {}, true), "Warm reuse requires all prepared instances");

    auto second = makeEngine (engineManifest (R"({"duration": 1, "instances": 2})"), temp.folder);
    auto list = probes (log, 2);
    // The list still has two entries, so it passes the count check, and the gap is found only when
    // the second instance is built.
    list[1].reset();
    EXPECT_EQ (configureEngine (*second, std::move (list)), "A preloaded processor is missing");
    // The first instance was built and stays in the engine; the destructor releases it.
    EXPECT_EQ (second->instances.size(), 1u);
    // Only the difference is checked, so the test does not depend on how many releases the failed
    // configure has already made.
    const int before = log.releases.load();
    onMessageThread ([&] { second.reset(); });
    EXPECT_EQ (log.releases.load(), before + 1);
}

TEST (EngineConfigure, InstanceSettingsAreChecked)
{
    struct Case
    {
        const char* settings;
        const char* expected;
    };
    // Gain runs from 0 to 4 with both ends allowed. A MIDI channel of 16.5 passes while 17 does
    // not, so the fraction is dropped before the check. Text and booleans are refused even where
    // they would convert to a valid number. Minus zero equals zero and passes. A null value is
    // skipped, and a key that matches no parameter is ignored, even with 7 as its value.
    const Case cases[] = {
        {R"({"midi_channel": -1})", "Invalid instance MIDI channel or gain"},
        {R"({"midi_channel": 17})", "Invalid instance MIDI channel or gain"},
        {R"({"midi_channel": 16.5})", ""},
        {R"({"midi_channel": 1e99})", "Invalid instance MIDI channel or gain"},
        {R"({"gain": 0})", ""},
        {R"({"gain": 4})", ""},
        {R"({"gain": 4.0001})", "Invalid instance MIDI channel or gain"},
        {R"({"gain": -0.1})", "Invalid instance MIDI channel or gain"},
        {R"({"gain": "1"})", "Invalid instance MIDI channel or gain"},
        {R"({"midi_channel": "2"})", "Invalid instance MIDI channel or gain"},
        {R"({"midi_channel": true})", "Invalid instance MIDI channel or gain"},
        {R"({"parameters": {"level": 1}})", ""},
        {R"({"parameters": {"level": 1.0001}})", "Parameter values must be normalized 0-1"},
        {R"({"parameters": {"level": -0.0}})", ""},
        {R"({"parameters": {"level": "0.5"}})", "Parameter values must be normalized 0-1"},
        {R"({"parameters": {"level": null, "other": 7}})", ""},
        {R"({"preset_path": "relative/state.bin"})", "Cannot read preset/state"},
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        ProbeLog log;
        auto manifest = engineManifest (R"({"duration": 0.1})");
        // The list has one entry per instance, so this single entry applies to instance 0.
        juce::Array<juce::var> settings{parseJson (c.settings)};
        lab::put (manifest, "instance_settings", settings);
        auto engine = makeEngine (manifest, temp.folder);
        EXPECT_EQ (configureEngine (*engine, probes (log, 1)), juce::String (c.expected)) << c.settings;
        if (juce::String (c.expected).isNotEmpty())
        {
            // The engine still exists here, so the release counted comes from the failed configure
            // and not from the engine's destructor.
            EXPECT_EQ (log.releases.load(), 1) << "the guard releases the failed instance: " << c.settings;
        }
    }
}

TEST (EngineConfigure, StateRestoreReadsBoundedFiles)
{
    TempFolder temp;
    const auto good = temp.folder.getChildFile ("good.bin");
    ASSERT_TRUE (good.replaceWithText ("level=0.125"));
    const auto big = temp.folder.getChildFile ("big.bin");
    {
        // The inner scope destroys the stream, which writes out its buffered bytes before the size
        // is read below.
        juce::FileOutputStream out (big);
        juce::MemoryBlock chunk (1 << 20, true);
        for (int i = 0; i < 16; ++i)
            out.write (chunk.getData(), chunk.getSize());
        out.write ("x", 1);
    }
    // 16 chunks of 1,048,576 bytes plus one byte: a single byte more than 16 MiB.
    ASSERT_EQ (big.getSize(), 16777217);

    struct Case
    {
        juce::String path;
        bool restore;
        juce::String expected;
        float level;
    };
    // With restore off the file is left unused and the level stays at the probe's default of 0.5.
    // A folder in place of a file gives the same error as a missing one. The level of a failing
    // case is never compared.
    const Case cases[] = {
        {good.getFullPathName(), true, "", 0.125f},
        {good.getFullPathName(), false, "", 0.5f},
        {big.getFullPathName(), true, "State blob too large", 0.0f},
        {temp.folder.getChildFile ("missing.bin").getFullPathName(), true, "Cannot read preset/state", 0.0f},
        {temp.folder.getFullPathName(), true, "Cannot read preset/state", 0.0f},
    };
    for (const auto& c : cases)
    {
        ProbeLog log;
        auto manifest = engineManifest (R"({"duration": 0.1})");
        auto settings = lab::makeObject();
        lab::put (settings, "preset_path", c.path);
        lab::put (manifest, "instance_settings", juce::Array<juce::var>{settings});
        auto engine = makeEngine (manifest, temp.folder);
        EXPECT_EQ (configureEngine (*engine, probes (log, 1), false, c.restore), c.expected) << c.path;
        if (c.expected.isEmpty())
        {
            // The cast holds because the engine took over the probe passed in above as its only
            // processor.
            EXPECT_FLOAT_EQ (static_cast<lab::test::Probe*> (engine->instances[0].processor.get())->level->get(),
                             c.level);
        }
    }
}

TEST (EngineConfigure, ChannelLayoutAndOutputIndicesAreChecked)
{
    struct Case
    {
        int inputs, outputs;
        const char* routing;
        const char* expected;
    };
    // Output indices count from 0, so a stereo processor has 0 and 1, and one bad index is enough
    // to refuse the pair. A mono processor passes with the default routing but not when index 1 is
    // asked for by name. 32 channels is the most accepted, and 33 is refused on the input side as
    // well as the output side.
    const Case cases[] = {
        {0, 2, "{}", ""},
        {2, 2, R"({"output_channels": [1, 0]})", ""},
        {0, 2, R"({"output_channels": [2]})", "Selected output channel does not exist; select valid output indices"},
        {0, 2, R"({"output_channels": [0, 2]})", "Selected output channel does not exist; select valid output indices"},
        {0, 1, "{}", ""},
        {0, 1, R"({"output_channels": [1, 1]})", "Selected output channel does not exist; select valid output indices"},
        {0, 32, R"({"output_channels": [30, 31]})", ""},
        {0, 33, "{}", "Unsupported channel layout"},
        {33, 2, "{}", "Unsupported channel layout"},
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        ProbeLog log;
        auto manifest = engineManifest (R"({"duration": 0.1})");
        lab::put (manifest, "routing", parseJson (c.routing));
        auto engine = makeEngine (manifest, temp.folder);
        std::vector<std::unique_ptr<juce::AudioProcessor>> list;
        // Built directly, because probes() takes no channel counts.
        list.push_back (std::make_unique<Probe> (&log, c.inputs, c.outputs, Probe::Mode::ramp, 1.0f, false));
        EXPECT_EQ (configureEngine (*engine, std::move (list)), juce::String (c.expected))
            << c.inputs << " in, " << c.outputs << " out, " << c.routing;
    }
}

TEST (EngineConfigure, WritesOneInitialStateFilePerInstanceAfterParametersAndPreparation)
{
    TempFolder temp;
    // The old file is longer than the new state, so writing over it without cutting it short would
    // leave the end of the old text behind.
    temp.folder.getChildFile ("initial-state-1.bin").replaceWithText ("stale content that is longer than the state");
    ProbeLog log;
    // Instance 0 sets the level by its identifier, instance 1 sets nothing and keeps the default
    // of 0.5, and instance 2 uses a key that does not match.
    auto manifest = engineManifest (R"({"duration": 0.1, "instances": 3, "instance_settings": [
        {"parameters": {"level": 0.25}}, {}, {"parameters": {"0": 0.75}}]})");
    auto engine = makeEngine (manifest, temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 3)), "");
    EXPECT_EQ (log.prepares.load(), 3);
    EXPECT_EQ (log.preparedRate, 48000.0);
    EXPECT_EQ (log.preparedBlock, 256);

    // The probe's parameter is a hosted one: its key is its identifier, so "0" does not reach it.
    const char* expected[] = {"level=0.250000", "level=0.500000", "level=0.500000"};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (temp.folder.getChildFile ("initial-state-" + juce::String (k) + ".bin").loadFileAsString(),
                   expected[k]);
    // Three instances write files 0 to 2; a file numbered 3 would mean that one too many was
    // written.
    EXPECT_FALSE (temp.folder.getChildFile ("initial-state-3.bin").exists());
    // No temporary file may remain beside the finished ones.
    EXPECT_TRUE (temp.folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());

    // After configure each instance is ready to render offline: it follows the engine's timeline,
    // is marked non-realtime, has its audit attached and owns a stereo buffer of one block.
    for (auto& instance : engine->instances)
    {
        EXPECT_EQ (instance.processor->getPlayHead(), engine->timeline.get());
        EXPECT_TRUE (instance.processor->isNonRealtime());
        EXPECT_NE (instance.audit, nullptr);
        EXPECT_EQ (instance.buffer.getNumChannels(), 2);
        EXPECT_EQ (instance.buffer.getNumSamples(), 256);
    }
}

TEST (EngineConfigure, LoadsBuiltInTargetsAndAttachesTheirEventSink)
{
    TempFolder temp;
    // The manifest's target applies to instances that name none of their own: the first falls back
    // to the click, the second overrides it with the gain.
    auto engine = makeEngine (engineManifest (R"({"duration": 0.1, "instances": 2, "target": "builtin:click",
        "instance_settings": [{}, {"target": "builtin:gain"}]})"),
                              temp.folder);
    ASSERT_EQ (configureEngine (*engine), "");
    ASSERT_EQ (engine->instances.size(), 2u);
    EXPECT_EQ (engine->instances[0].target, "builtin:click");
    EXPECT_EQ (engine->instances[1].target, "builtin:gain");
    for (int k = 0; k < 2; ++k)
    {
        auto* fixture = dynamic_cast<lab::Fixture*> (engine->instances[(size_t)k].processor.get());
        ASSERT_NE (fixture, nullptr);
        // The sink is a plain pointer to the engine's own list, so a fixture must not report
        // events once that engine is gone.
        EXPECT_EQ (fixture->traceSink, &engine->traces);
        EXPECT_EQ (fixture->instanceIndex, k);
    }
    // Room for 100,000 events is reserved during configure, so up to that number the list grows
    // without allocating.
    EXPECT_EQ (engine->traces.capacity(), 100000u);

    auto bad = makeEngine (engineManifest (R"({"duration": 0.1, "target": "builtin:Synth"})"), temp.folder);
    EXPECT_EQ (configureEngine (*bad), "Unknown built-in target");
}

TEST (EngineConfigure, WarmProcessorsAreReusedWithoutTouchingTheirBuses)
{
    TempFolder temp;
    ProbeLog log;
    auto first = makeEngine (engineManifest (R"({"duration": 0.1})"), temp.folder);
    ASSERT_EQ (configureEngine (*first, probes (log, 1)), "");
    ASSERT_EQ (log.prepares.load(), 1);

    std::vector<std::unique_ptr<juce::AudioProcessor>> kept;
    // Taking the processors moves them out of the first engine, so the next engine can own them
    // without their being released in between.
    onMessageThread ([&] { kept = first->takeProcessors(); });
    ASSERT_EQ (kept.size(), 1u);
    // The play head belonged to the engine they leave, so it has to be cleared before that engine
    // can go away.
    EXPECT_EQ (kept[0]->getPlayHead(), nullptr);
    // The processors can be handed over once; a second call is an error and not an empty list.
    EXPECT_EQ (failureOf ([&] { first->takeProcessors(); }),
               "Cannot retain processors after releasing their resources");

    // Read after the cold configure, so layout changes made during that first set-up are not held
    // against the warm passes.
    const int layoutsBefore = log.layoutChanges.load();
    auto same = makeEngine (engineManifest (R"({"duration": 0.1})"), temp.folder);
    ASSERT_EQ (configureEngine (*same, std::move (kept), true), "");
    EXPECT_EQ (log.prepares.load(), 1) << "prepared at 48000/256 already";
    EXPECT_EQ (log.releases.load(), 0);
    onMessageThread ([&] { kept = same->takeProcessors(); });

    // A new rate makes the old preparation useless, so the processor is released once and prepared
    // again, which brings the prepares to two.
    auto other = makeEngine (engineManifest (R"({"duration": 0.1, "sample_rate": 44100})"), temp.folder);
    ASSERT_EQ (configureEngine (*other, std::move (kept), true), "");
    EXPECT_EQ (log.releases.load(), 1);
    EXPECT_EQ (log.prepares.load(), 2);
    EXPECT_EQ (log.preparedRate, 44100.0);
    EXPECT_EQ (log.layoutChanges.load(), layoutsBefore) << "warm reuse leaves the bus layout alone";
}

TEST (EngineConfigure, DiscardProcessorsReleasesSkipsNullsAndEmpties)
{
    ProbeLog log;
    auto list = probes (log, 3);
    // The null sits between real entries, so the loop has to step over it and still reach the last
    // two probes.
    list.insert (list.begin() + 1, nullptr);
    onMessageThread ([&] { lab::Engine::discardProcessors (list); });
    // The list is passed by reference and left empty, so the caller cannot discard the same
    // processors twice.
    EXPECT_TRUE (list.empty());
    EXPECT_EQ (log.releases.load(), 3);
}

TEST (EngineConfigure, ReleasedEngineCannotHandBackItsProcessors)
{
    TempFolder temp;
    ProbeLog log;
    auto engine = makeEngine (engineManifest (R"({"duration": 0.1})"), temp.folder);
    ASSERT_EQ (configureEngine (*engine, probes (log, 1)), "");
    // prepareFinish() releases the processors and sets the flag that takeProcessors() and the
    // destructor go by.
    onMessageThread ([&] { engine->prepareFinish (false); });
    EXPECT_TRUE (engine->processorsReleased);
    EXPECT_EQ (log.releases.load(), 1);
    EXPECT_EQ (failureOf ([&] { engine->takeProcessors(); }),
               "Cannot retain processors after releasing their resources");
    // A destructor that ignored the flag would raise the count to two. In
    // WarmReuseNeedsAProcessorPerInstance, where prepareFinish() never ran, the destructor does
    // make the release.
    onMessageThread ([&] { engine.reset(); });
    EXPECT_EQ (log.releases.load(), 1) << "released once only";
}

TEST (EngineConfigure, AudioFileSourceIsDecodedAndItsChannelsChecked)
{
    TempFolder temp;
    juce::AudioBuffer<float> mono (1, 4800), stereo (2, 4800);
    for (int i = 0; i < 4800; ++i)
    {
        mono.setSample (0, i, 0.001f * (float)(i % 100));
        stereo.setSample (0, i, 0.25f);
        stereo.setSample (1, i, -0.25f);
    }
    // The two files have different rates, 48000 and 44100 Hz, while the engine runs at 48000 in
    // both cases.
    const auto monoFile = writeTestWav (temp.folder.getChildFile ("mono.wav"), mono, 48000.0);
    const auto stereoFile = writeTestWav (temp.folder.getChildFile ("stereo.wav"), stereo, 44100.0);
    const auto garbage = temp.folder.getChildFile ("garbage.wav");
    garbage.replaceWithText ("not audio");

    struct Case
    {
        juce::String path;
        const char* routing;
        juce::String expected;
        int left, right;
    };
    // A mono file feeds both sides from channel 0, and a single chosen index is also used for
    // both, so [1] gives 1 and 1. For a mono file the pair [0, 1] is accepted and read as 0 and 0,
    // but [1, 0] is refused. A text file and a missing file give the same decode error.
    const Case cases[] = {
        {monoFile.getFullPathName(), "{}", "", 0, 0},
        {stereoFile.getFullPathName(), "{}", "", 0, 1},
        {stereoFile.getFullPathName(), R"({"input_channels": [1]})", "", 1, 1},
        {stereoFile.getFullPathName(), R"({"input_channels": [2, 3]})", "Selected input-file channel does not exist", 0,
         0},
        {monoFile.getFullPathName(), R"({"input_channels": [0, 1]})", "", 0, 0},
        {monoFile.getFullPathName(), R"({"input_channels": [1, 0]})", "Selected input-file channel does not exist", 0,
         0},
        {garbage.getFullPathName(), "{}", "Cannot decode audio file", 0, 0},
        {temp.folder.getChildFile ("none.wav").getFullPathName(), "{}", "Cannot decode audio file", 0, 0},
        {"", "{}", "Cannot decode audio file", 0, 0},
    };
    for (const auto& c : cases)
    {
        ProbeLog log;
        auto manifest = engineManifest (R"({"duration": 0.2, "source": {"kind": "audio_file"}})");
        // A juce::var that holds an object shares it by reference, so setting the path here also
        // changes the manifest, and the source need not be put back.
        auto source = lab::get (manifest, "source");
        lab::put (source, "path", c.path);
        lab::put (manifest, "routing", parseJson (c.routing));
        auto engine = makeEngine (manifest, temp.folder);
        EXPECT_EQ (configureEngine (*engine, probes (log, 1)), c.expected) << c.path << " " << c.routing;
        if (c.expected.isEmpty())
        {
            EXPECT_EQ (engine->inputLeft, c.left);
            EXPECT_EQ (engine->inputRight, c.right);
            // The stereo file was written at 44100 Hz and still has its 4800 frames, so configure
            // keeps the file's own frames and does not resample them.
            EXPECT_EQ (engine->sourceAudio.getNumSamples(), 4800);
            EXPECT_GT (engine->sourceSampleRate, 0.0);
        }
    }
}

TEST (EngineConfigure, AudioFileBeyondTheDecodeBudgetIsRefused)
{
    TempFolder temp;
    // 601 s of mono at 8 kHz, written as a header-only claim is not possible with the writer, so
    // use a real (small-rate) file: 8000 Hz x 601 s = 4,808,000 frames.
    juce::AudioBuffer<float> audio (1, 8000 * 601);
    // A new juce::AudioBuffer holds undefined samples, so it is cleared before being written.
    audio.clear();
    const auto file = writeTestWav (temp.folder.getChildFile ("long.wav"), audio, 8000.0);
    // The take lasts only 1 s, so the refusal goes by the length of the file and not by how much
    // of it would be played.
    auto manifest = engineManifest (R"({"duration": 1, "sample_rate": 8000, "source": {"kind": "audio_file"}})");
    auto source = lab::get (manifest, "source");
    lab::put (source, "path", file.getFullPathName());
    ProbeLog log;
    auto engine = makeEngine (manifest, temp.folder);
    EXPECT_EQ (configureEngine (*engine, probes (log, 1)), "Audio file exceeds bounded decode-memory limits");
}

// A real LV2 synth from Debian: its host re-creates the instance in prepare and restores its state,
// announcing every value; only what the plug-in itself reports during the pass may be counted.
TEST (EngineConfigure, GestureAuditOfAnLv2PluginCountsNoSetUpAnnouncementsButThePluginsOwn)
{
    // The plug-in comes from a system package, so a machine without it skips the test instead of
    // failing.
    if (!juce::File ("/usr/lib/lv2/mda.lv2").isDirectory())
        GTEST_SKIP() << "mda-lv2 is not installed";
    TempFolder temp;
    // Written by the "first" case, whose folder has the same name, and read again by the
    // "restored" case.
    const auto firstState = temp.folder.getChildFile ("first").getChildFile ("initial-state-0.bin");
    juce::String firstId; // the first parameter's identifier, as the first pass describes it
    struct Case
    {
        const char* name;
        bool restoreState; // the pass restores the state the first case wrote
        bool settings;     // an initial value and two scheduled changes, applied without notification
        int pluginReports; // value changes the plug-in reports during the pass
    };
    // The order matters: "first" has to run before the others, because it leaves the state file
    // that "restored" loads and the identifier that "settings" uses.
    const Case cases[] = {{"first", false, false, 0},
                          {"restored", true, false, 0},
                          {"settings", false, true, 0},
                          {"reports", false, false, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto manifest = engineManifest (R"({"target": "http://drobilla.net/plugins/mda/DX10", "duration": 0.25,
            "tail": 0.05})");
        auto settings = lab::makeObject();
        if (c.restoreState)
            lab::put (settings, "preset_path", firstState.getFullPathName());
        if (c.settings)
        {
            auto values = lab::makeObject();
            lab::put (values, firstId, 0.3);
            lab::put (settings, "parameters", values);
            juce::Array<juce::var> changes;
            // The values are four times the times: 0.2 at 0.05 s and 0.6 at 0.15 s. Both fall
            // inside the 0.25 s take.
            for (const double time : {0.05, 0.15})
            {
                auto change = lab::makeObject();
                lab::put (change, "id", firstId);
                lab::put (change, "time", time);
                lab::put (change, "value", time * 4.0);
                changes.add (change);
            }
            lab::put (manifest, "parameters", changes);
        }
        lab::put (manifest, "instance_settings", juce::Array<juce::var>{settings});
        // A folder per case keeps later passes from overwriting the state file of the first.
        const auto folder = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (folder.createDirectory().wasOk());
        auto engine = makeEngine (manifest, folder);
        ASSERT_EQ (configureEngine (*engine, {}, false, c.restoreState), "");
        ASSERT_EQ (engine->instances.size(), 1u);
        auto& processor = *engine->instances[0].processor;
        ASSERT_EQ (processor.getParameters().size(), 16);
        // The two changes are already scheduled when configure returns, so the render below
        // applies them without a separate call.
        EXPECT_EQ (engine->automation.size(), c.settings ? 2u : 0u);

        // What the framework calls when the plug-in reports a new value (a patch:Set it sends).
        onMessageThread (
            [&]
            {
                // Sent after configure and before the render, so these reports fall within the
                // audited pass. Parameters 0, 1 and 2 report once each, which makes the three
                // changes expected below.
                for (int i = 0; i < c.pluginReports; ++i)
                    processor.getParameters()[i]->sendValueChangedMessageToListeners (0.5f);
            });
        renderOffline (*engine);
        if (c.settings)
        {
            // 0.6 is the second scheduled value. Finding 0.3 would mean that the changes were
            // never applied, and 0.2 that the last one was missed.
            EXPECT_NEAR (processor.getParameters()[0]->getValue(), 0.6f, 1e-4f) << "the last change took effect";
        }
        // The descriptions are read after this call, once the pass is over and the gesture counts
        // are final.
        onMessageThread ([&] { engine->prepareFinish (false); });
        ASSERT_EQ (engine->capturedPlugins.size(), 1u);
        const auto& description = engine->capturedPlugins[0].description;
        // Taken from the first pass only; the "settings" case needs it as the key for its initial
        // value and its two changes.
        if (firstId.isEmpty())
            firstId = lab::string (lab::element (lab::get (description, "parameters"), 0), "id", {});
        const auto gestures = lab::get (description, "parameter_gestures");
        // The fallback of -1 makes a missing entry fail; with a fallback of 0 it would look like a
        // true count of zero in the checks below.
        EXPECT_EQ ((int)lab::number (gestures, "initial_parameter_count", -1), 16);
        // In the "settings" case the initial value and both scheduled changes were applied, yet
        // the count must stay at 0, since none of them came from the plug-in.
        EXPECT_EQ ((int)lab::number (gestures, "value_change_count", -1), c.pluginReports);
        EXPECT_EQ ((int)lab::number (gestures, "begin_count", -1), 0);
        EXPECT_EQ ((int)lab::number (gestures, "parameter_info_change_count", -1), 0);
        EXPECT_EQ (lab::string (gestures, "status", {}), "measured");
    }
    // Without these two checks an empty identifier or a missing state file could leave the later
    // cases testing nothing useful.
    EXPECT_TRUE (firstId.isNotEmpty());
    EXPECT_TRUE (firstState.existsAsFile());
}

} // namespace
