// A live pass end to end on a real JACK server: the engine is the device's callback, its capture,
// timing records and device facts land in the pass files, and the device and timing stop reasons
// end the pass as they should.
#include "engine/Engine.h"
#include "engine/Json.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/LiveTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MessageThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace lab::test
{
namespace
{

// The note begins half a beat in, which leaves a silent stretch at the start for the capture test
// to measure. The rate is a parameter so that a pass can be configured at a rate the device does
// not run at.
juce::var liveManifest (double duration, double tail, double rate = 48000.0)
{
    return engineManifest (R"({"mode": "live", "target": "builtin:synth", "sample_rate": )" + juce::String (rate) +
                           R"(, "block_size": 256, "duration": )" + juce::String (duration) + R"(, "tail": )" +
                           juce::String (tail) +
                           R"(, "source": {"kind": "notes", "notes": [
                                 {"start_beat": 0.5, "duration_beats": 1, "note": 69, "velocity": 0.8}]}})");
}

// Gives an empty buffer and leaves `rate` untouched when the file is missing or no basic format
// reads it. Callers compare the sample count, so that failure shows up as a length of 0.
juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    rate = reader->sampleRate;
    audio.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&audio, 0, (int)reader->lengthInSamples, 0, true, true);
    return audio;
}

// The whole warning must match, so a warning with code 2 does not pass for one with code 3. A
// result without a warnings array counts as having none.
bool hasWarning (const juce::var& result, const juce::String& text)
{
    if (auto* warnings = get (result, "warnings").getArray())
        for (const auto& warning : *warnings)
            if (warning.toString() == text)
                return true;
    return false;
}

// A JACK device whose outputs loop back into its inputs, with a meter on the inputs.
struct JackPassRig
{
    JackPassRig()
    {
        onMessageThread ([this] { manager = std::make_unique<juce::AudioDeviceManager>(); });
    }
    ~JackPassRig()
    {
        // The meter leaves the device before the device closes, while the meter member is still
        // alive. The manager is reset inside the lambda so that it dies on the message thread,
        // where it was made; left to the member's own destructor it would die on the test's
        // thread.
        onMessageThread (
            [this]
            {
                manager->removeAllChangeListeners();
                manager->removeAudioCallback (&meter);
                manager->closeAudioDevice();
                manager.reset();
            });
    }

    // Each step runs only when the one before gave no error, and an empty string means success.
    // The order matters: opening the device fills in `client`, and the loop-back connects the
    // ports of that client.
    juce::String open()
    {
        auto error = openJackDevice (*manager, 2, 2, &client);
        if (error.isEmpty())
            error = JackHelperClient().loop (client, 2);
        if (error.isEmpty())
            onMessageThread ([this] { manager->addAudioCallback (&meter); });
        return error;
    }

    // Null when no device is open. The pointer belongs to the manager and must not be used after
    // the device is closed.
    juce::AudioIODevice* device()
    {
        juce::AudioIODevice* current = nullptr;
        onMessageThread ([&] { current = manager->getCurrentAudioDevice(); });
        return current;
    }

    // Plays the configured engine as the device's callback until it is done (or the step
    // `whilePlaying` has run and the engine is done), then takes it off the device.
    bool play (Engine& engine, int timeoutMs, const std::function<void()>& whilePlaying = {})
    {
        // Clears what the meter heard before this pass, so the peak read afterwards belongs to
        // this engine alone.
        meter.peak.store (0.0f);
        onMessageThread ([&] { manager->addAudioCallback (&engine); });
        if (whilePlaying)
            whilePlaying();
        // The engine is taken off the device even after a timeout. Once removeAudioCallback has
        // returned, the device no longer calls the engine, so the caller can read its fields and
        // destroy it without racing the audio thread.
        const bool finished = waitFor ([&] { return engine.done.load(); }, timeoutMs);
        onMessageThread ([&] { manager->removeAudioCallback (&engine); });
        return finished;
    }

    std::unique_ptr<juce::AudioDeviceManager> manager;
    InputMeter meter;
    juce::String client;
};

// Finishing has two steps that can both throw, and the second runs only if the first succeeded.
// The message of either lands in `error`, and the result is then void. Call it after play() has
// taken the engine off the device.
juce::var finishPass (Engine& engine, juce::AudioIODevice* device, juce::String& error)
{
    juce::var result;
    error = failureOf ([&] { engine.prepareFinish (false); });
    if (error.isEmpty())
    {
        try
        {
            result = engine.finish (device, false, false);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
    }
    return result;
}

TEST (LivePassJack, CapturesThroughTheDeviceWithTimingAndDeviceFacts)
{
    KELP_REQUIRE_JACK();
    JackPassRig rig;
    ASSERT_EQ (rig.open(), "");
    ASSERT_EQ (rig.device()->getTypeName(), "JACK");

    TempFolder folder;
    auto engine = makeEngine (liveManifest (1.0, 0.25), folder.folder);
    ASSERT_EQ (configureEngine (*engine), "");
    ASSERT_TRUE (engine->live);
    const std::int64_t total = engine->totalFrames;
    // (1.0 s + 0.25 s) x 48000 = 60000 frames.
    ASSERT_EQ (total, 60000);
    ASSERT_FALSE (engine->midiEvents.empty());
    // Taken from the engine's own event list, so the silence and sound checks below need no tempo
    // of their own.
    const int noteSample = (int)engine->midiEvents.front().sample;

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE (rig.play (*engine, 60000));
    const double elapsedMs =
        std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
    const float monitored = rig.meter.peak.load();
    EXPECT_EQ (engine->stopReason.load(), 0);
    EXPECT_EQ (engine->publishedFrames.load(), total);

    juce::String error;
    const auto result = finishPass (*engine, rig.device(), error);
    ASSERT_EQ (error, "");

    // device facts and the timing summary
    const int expectedCallbacks = (int)((total + 255) / 256);
    EXPECT_EQ (string (result, "mode", {}), "live");
    EXPECT_EQ ((std::int64_t)number (result, "frames", 0), total);
    EXPECT_EQ (number (result, "sample_rate", 0), 48000.0);
    EXPECT_EQ (string (result, "device", {}), "system");
    EXPECT_TRUE (get (result, "input_latency_samples").isInt() || get (result, "input_latency_samples").isInt64());
    // The default of -1 makes a missing value fail this check, where a default of 0 would let it
    // pass.
    EXPECT_GE (number (result, "input_latency_samples", -1), 0.0);
    EXPECT_GE (number (result, "output_latency_samples", -1), 0.0);
    const auto timing = get (result, "timing");
    // 60000 / 256 = 234.4, rounded up to 235 callbacks. The last one starts at frame 59904 and
    // only 96 of its frames belong to the pass.
    EXPECT_EQ ((int)number (timing, "callback_count", 0), expectedCallbacks);
    // The minimum is 256 as well, because a record holds the size of the device's callback and not
    // the part of it that was captured.
    EXPECT_EQ (number (timing, "callback_frames_min", 0), 256.0);
    EXPECT_EQ (number (timing, "callback_frames_max", 0), 256.0);
    EXPECT_FALSE (get (timing, "device_xruns").isVoid()) << "a JACK device counts its xruns";
    EXPECT_GE (number (timing, "device_xruns", -1), 0.0);
    EXPECT_FALSE (hasWarning (result, "Capture/telemetry error code: 3"));

    // one timing record per device callback, paced by the device clock
    const auto records = readJson (folder.folder.getChildFile ("result.json"));
    // The result above came back in memory; this reads the written file, so the device name must
    // have reached the disk too.
    EXPECT_EQ (string (records, "device", {}), "system");
    const auto timingFile = juce::JSON::parse (folder.folder.getChildFile ("timing.json"));
    ASSERT_NE (timingFile.getArray(), nullptr);
    ASSERT_EQ (timingFile.getArray()->size(), expectedCallbacks);
    std::vector<double> gaps;
    for (int i = 0; i < expectedCallbacks; ++i)
    {
        const auto& record = (*timingFile.getArray())[i];
        EXPECT_EQ ((int)number (record, "frames", 0), 256) << "record " << i;
        // Start positions count up without a gap: record 1 starts at 256, the last one, 234, at
        // 59904.
        EXPECT_EQ ((std::int64_t)number (record, "sample", -1), (std::int64_t)i * 256) << "record " << i;
        // The first record has no callback before it, so its gap says nothing about the pace.
        if (i > 0)
            gaps.push_back (number (record, "arrival_gap_ms", 0));
    }
    std::sort (gaps.begin(), gaps.end());
    // One period is 5.33 ms, so the median must lie between about 2.7 and 16 ms. The median is
    // used because a few late callbacks on a busy machine would upset a minimum, a maximum or an
    // average.
    const double period = 256.0 * 1000.0 / 48000.0;
    EXPECT_GT (gaps[gaps.size() / 2], period * 0.5) << "median arrival gap";
    EXPECT_LT (gaps[gaps.size() / 2], period * 3.0) << "median arrival gap";
    // 60000 frames last 1250 ms, so the pass must have taken more than 875 ms. An engine rendering
    // as fast as it can would finish far sooner.
    EXPECT_GT (elapsedMs, 1000.0 * (double)total / 48000.0 * 0.7) << "a live pass runs in real time";

    // the capture: silent before the note, sounding after it, equal to an offline render
    double rate = 0;
    const auto capture = readWav (folder.folder.getChildFile ("output.wav"), rate);
    ASSERT_EQ (capture.getNumSamples(), total);
    ASSERT_EQ (capture.getNumChannels(), 2);
    EXPECT_EQ (rate, 48000.0);
    // The range ends just before the note's first sample; the two checks below look at the 0.1 s
    // from that sample on.
    EXPECT_LT (capture.getMagnitude (0, noteSample), 1.0e-7f);
    EXPECT_GT (capture.getMagnitude (0, noteSample, 4800), 0.01f);
    EXPECT_GT (capture.getMagnitude (1, noteSample, 4800), 0.01f);
    EXPECT_GT (monitored, 0.01f) << "the monitored mix arrived back through JACK";

    TempFolder offlineFolder;
    auto offlineManifest = liveManifest (1.0, 0.25);
    // Mode is the one setting that differs, so a difference in the audio must come from the live
    // path.
    put (offlineManifest, "mode", "offline");
    auto offline = makeEngine (offlineManifest, offlineFolder.folder);
    ASSERT_EQ (configureEngine (*offline), "");
    renderOffline (*offline);
    // Keeps the largest difference over both channels and all frames, so one lost, repeated or
    // shifted block is enough to fail.
    float difference = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int)total; ++i)
            difference = std::max (difference, std::abs (capture.getSample (c, i) - offline->capture.getSample (c, i)));
    EXPECT_LT (difference, 1.0e-6f) << "live and offline renders of the same pass agree";
}

TEST (LivePassJack, MonitorOffLeavesTheDeviceSilentWhileCapturing)
{
    KELP_REQUIRE_JACK();
    JackPassRig rig;
    ASSERT_EQ (rig.open(), "");
    TempFolder folder;
    auto manifest = liveManifest (0.75, 0.0);
    put (manifest, "monitor", false);
    auto engine = makeEngine (manifest, folder.folder);
    ASSERT_EQ (configureEngine (*engine), "");
    ASSERT_FALSE (engine->monitor);
    ASSERT_TRUE (rig.play (*engine, 60000));
    // 0.75 s is 141 callbacks of 256 frames. Without this check the zero peak below would also
    // hold for a meter that was never called.
    EXPECT_GT (rig.meter.callbacks.load(), 100);
    EXPECT_EQ (rig.meter.peak.load(), 0.0f) << "nothing reached the device";
    EXPECT_GT (engine->capture.getMagnitude (0, 0, (int)engine->totalFrames), 0.01f) << "the capture has the note";
}

// The ways a pass is disturbed in StopReasons. The first happens while the engine plays; the other
// two are set up before it goes on the device.
enum class Interruption
{
    deviceStops,
    deviceAtAnotherRate,
    timingRecordsFull
};

TEST (LivePassJack, StopReasons)
{
    KELP_REQUIRE_JACK();
    struct Case
    {
        const char* name;
        Interruption interruption;
        int expectedReason;
    };
    const Case cases[] = {
        {"device stops mid-pass", Interruption::deviceStops, 3},
        {"device runs at another rate than configured", Interruption::deviceAtAnotherRate, 3},
        {"timing records fill", Interruption::timingRecordsFull, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        JackPassRig rig;
        ASSERT_EQ (rig.open(), "");
        TempFolder folder;
        const bool otherRate = c.interruption == Interruption::deviceAtAnotherRate;
        // The pass that gets interrupted needs 20 s, so it cannot reach its end before the device
        // is stopped about half a second in. The other cases need no such margin and stay short.
        const double duration = c.interruption == Interruption::deviceStops ? 20.0 : 0.5;
        auto engine = makeEngine (liveManifest (duration, 0.0, otherRate ? 44100.0 : 48000.0), folder.folder);
        ASSERT_EQ (configureEngine (*engine), "");

        constexpr size_t smallCapacity = 8;
        if (c.interruption == Interruption::timingRecordsFull)
            onMessageThread (
                [&]
                {
                    std::vector<Timing> small;
                    small.reserve (smallCapacity);
                    // Runs after configuring and before playing. Move assignment hands over the
                    // small vector's storage, so the engine is left with room for 8 records.
                    // Copying would not do, since it may keep the larger storage the engine
                    // already had.
                    engine->timings = std::move (small);
                });
        if (c.interruption == Interruption::timingRecordsFull)
        {
            // reserve may give more than was asked for, and the counts expected below hold only
            // for exactly 8.
            ASSERT_EQ (engine->timings.capacity(), smallCapacity);
        }

        auto* device = rig.device();
        const bool finished = rig.play (*engine, 60000,
                                        [&]
                                        {
                                            if (c.interruption != Interruption::deviceStops)
                                                return;
                                            // 24000 frames are half a second of sound, so the stop
                                            // falls in the middle of a running capture and not at
                                            // its start.
                                            waitFor ([&] { return engine->publishedFrames.load() > 24000; }, 30000);
                                            onMessageThread ([&] { device->stop(); });
                                        });
        ASSERT_TRUE (finished);
        EXPECT_EQ (engine->stopReason.load(), c.expectedReason);

        juce::String error;
        const auto result = finishPass (*engine, device, error);
        const auto frames = engine->publishedFrames.load();
        switch (c.interruption)
        {
        case Interruption::deviceStops:
        {
            ASSERT_EQ (error, "");
            EXPECT_GT (frames, 24000);
            EXPECT_LT (frames, engine->totalFrames);
            EXPECT_TRUE (hasWarning (result, "Capture/telemetry error code: 3"));
            double rate = 0;
            // The file is as long as what was captured, not as long as the planned 20 s.
            EXPECT_EQ (readWav (folder.folder.getChildFile ("output.wav"), rate).getNumSamples(), frames);
            EXPECT_EQ ((std::int64_t)number (result, "frames", 0), frames);
            break;
        }
        case Interruption::deviceAtAnotherRate:
            // A rate mismatch ends the pass before the first frame. Finishing then throws for lack
            // of audio, and no empty output.wav is left behind.
            EXPECT_EQ (frames, 0);
            EXPECT_EQ (error, "No audio captured");
            EXPECT_FALSE (folder.folder.getChildFile ("output.wav").exists());
            break;
        case Interruption::timingRecordsFull:
        {
            ASSERT_EQ (error, "");
            EXPECT_EQ (frames, engine->totalFrames) << "the capture goes on without timing records";
            EXPECT_TRUE (hasWarning (result, "Capture/telemetry error code: 2"));
            // 24000 frames need 94 callbacks, but the records stop at 8. Running out of records is
            // reported as a warning and costs no audio, as the full frame count above shows.
            EXPECT_EQ ((size_t)number (get (result, "timing"), "callback_count", 0), smallCapacity);
            const auto timingFile = juce::JSON::parse (folder.folder.getChildFile ("timing.json"));
            ASSERT_NE (timingFile.getArray(), nullptr);
            EXPECT_EQ ((size_t)timingFile.getArray()->size(), smallCapacity);
            break;
        }
        }
    }
}

TEST (LivePassJack, ServerShutdownMidPassEndsItWithTheDeviceReason)
{
    KELP_REQUIRE_JACK();
    // A server of its own, because stopping the common one would break the other JACK tests. It is
    // declared before the rig and so destroyed after it, once the rig has closed its device.
    PrivateJackServer server;
    ASSERT_TRUE (server.running) << "a private JACK server " << server.name << " could be started";
    JackPassRig rig;
    // Opens the device without the loop-back and the meter, since only the engine's own capture is
    // looked at here. The rig's destructor still removes the meter, which does nothing for a
    // callback that was never added.
    ASSERT_EQ (openJackDevice (*rig.manager, 2, 2), "");
    TempFolder folder;
    auto engine = makeEngine (liveManifest (20.0, 0.0), folder.folder);
    ASSERT_EQ (configureEngine (*engine), "");

    ASSERT_TRUE (rig.play (*engine, 30000,
                           [&]
                           {
                               // Waits for a quarter of a second of capture, so there is something
                               // to keep when the server goes away.
                               waitFor ([&] { return engine->publishedFrames.load() > 12000; }, 30000);
                               server.stop();
                           }));
    EXPECT_EQ (engine->stopReason.load(), 3);
    const auto frames = engine->publishedFrames.load();
    EXPECT_GT (frames, 12000);
    EXPECT_LT (frames, engine->totalFrames);

    // the device is gone with its server, so the pass is finished without device facts
    juce::String error;
    const auto result = finishPass (*engine, nullptr, error);
    ASSERT_EQ (error, "");
    EXPECT_TRUE (hasWarning (result, "Capture/telemetry error code: 3"));
    EXPECT_FALSE (get (result, "device").isString());
    double rate = 0;
    EXPECT_EQ (readWav (folder.folder.getChildFile ("output.wav"), rate).getNumSamples(), frames);
}

TEST (LivePassJack, DeviceCallbacksAllocateNothingOnAnyThread)
{
    KELP_REQUIRE_JACK();
    JackPassRig rig;
    ASSERT_EQ (rig.open(), "");
    TempFolder folder;
    auto engine = makeEngine (liveManifest (3.0, 0.0), folder.folder);
    ASSERT_EQ (configureEngine (*engine), "");

    size_t count = 0;
    std::int64_t framesInWindow = 0;
    ASSERT_TRUE (rig.play (*engine, 60000,
                           [&]
                           {
                               // The first quarter second is left out of the count, so work done
                               // once at the start of playing does not blur the steady state.
                               waitFor ([&] { return engine->publishedFrames.load() >= 12000; }, 30000);
                               const auto from = engine->publishedFrames.load();
                               {
                                   // The callbacks run on JACK's thread while this scope stands on
                                   // the test's thread, which is why it is made with `true`.
                                   AllocationScope scope (true);
                                   // Sleeps and atomic reads allocate nothing, so waiting this way
                                   // adds nothing to the count. The window is one second of audio,
                                   // and 4000 sleeps of 5 ms end the wait after about 20 s if the
                                   // device stalls.
                                   for (int wait = 0; wait < 4000 && engine->publishedFrames.load() < from + 48000;
                                        ++wait)
                                       std::this_thread::sleep_for (std::chrono::milliseconds (5));
                                   count = scope.count();
                               }
                               // Checked below, because a count of 0 would mean nothing if the
                               // callbacks had stopped. 12000 + 48000 frames fit well within the
                               // pass's 144000, so the engine is still playing throughout the
                               // window.
                               framesInWindow = engine->publishedFrames.load() - from;
                           }));
    EXPECT_GE (framesInWindow, 48000);
    EXPECT_EQ (count, 0u);
    EXPECT_EQ (engine->stopReason.load(), 0);
}

} // namespace
} // namespace lab::test
