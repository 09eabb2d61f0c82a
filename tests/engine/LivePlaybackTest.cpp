// Live playing: the player's chunking, MIDI timing, play head, channel mapping, bus negotiation,
// restarts and messages on a scripted device driven by the test, and the same player on a real
// JACK server, measured where its sound arrives back at the device inputs.
#include "engine/LivePlayback.h"
#include "engine/Fixture.h"
#include "engine/LiveBusLayout.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/LiveTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lab::test
{
namespace
{

// What a live probe saw; reserved ahead so that recording never allocates on the audio thread.
struct LiveLog
{
    // Room for 65536 blocks and 4096 MIDI events. The probe drops entries once a vector is full
    // instead of letting it grow.
    LiveLog()
    {
        blocks.reserve (1 << 16);
        midi.reserve (1 << 12);
    }
    // playing and hasBpm start out true, the opposite of what the live play head reports, so a
    // block processed without any position fails the checks instead of passing them.
    struct Block
    {
        int length = 0;
        int channels = 0;
        std::int64_t time = 0;
        bool hasHostTime = false;
        std::uint64_t hostTime = 0;
        bool playing = true;
        bool hasBpm = true;
    };
    struct Midi
    {
        size_t block = 0; // index into blocks
        int position = 0;
        juce::MidiMessage message;
    };
    std::vector<Block> blocks;
    std::vector<Midi> midi;
    // Atomic because the tests poll them while the device runs on another thread. The vectors and
    // the prepared values are plain, so read them only after stopping or between render calls made
    // by the test itself.
    std::atomic<int> prepares{0}, releases{0}, processed{0};
    std::atomic<bool> releasedOffMessageThread{false};
    double preparedRate = 0.0;
    int preparedBlock = 0;
};

// How the probe answers when asked whether it supports a bus layout. madeLayoutOnly stands for a
// plug-in with fixed channel counts.
enum class Accepts
{
    anything,
    madeLayoutOnly,
    nothing
};

// Instruments write 0.25 x (channel + 1) on every channel; effects pass their input through.
class LiveProbe final : public lab::test::TestProcessor
{
public:
    LiveProbe (LiveLog& logToUse, int inputs, int outputs, Accepts acceptsToUse = Accepts::anything,
               bool outputEnabled = true)
        : lab::test::TestProcessor (channelBuses (inputs, outputs, outputEnabled)), log (logToUse),
          accepts (acceptsToUse), madeInputs (inputs), madeOutputs (outputs)
    {
    }

    const juce::String getName() const override { return "LiveProbe"; }
    void prepareToPlay (double rate, int block) override
    {
        // Throws before anything is counted, so log.prepares holds only the prepares that
        // succeeded, while a release that follows a failed one still counts.
        if (throwOnPrepare)
            throw std::runtime_error ("probe refuses to prepare");
        ++log.prepares;
        log.preparedRate = rate;
        log.preparedBlock = block;
    }
    void releaseResources() override
    {
        if (!juce::MessageManager::existsAndIsCurrentThread())
            log.releasedOffMessageThread = true;
        ++log.releases;
    }
    using TestProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        LiveLog::Block block;
        block.length = buffer.getNumSamples();
        block.channels = buffer.getNumChannels();
        // Without a play head or a position, the block keeps its defaults.
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
            {
                // -1 marks a position without a sample time, which no expected time can equal.
                block.time = position->getTimeInSamples().orFallback (-1);
                block.hasHostTime = position->getHostTimeNs().hasValue();
                block.hostTime = position->getHostTimeNs().orFallback (0);
                block.playing = position->getIsPlaying();
                block.hasBpm = position->getBpm().hasValue();
            }
        // A full log drops the block. Growing the vector would allocate on the audio thread and
        // spoil the allocation tests.
        if (log.blocks.size() < log.blocks.capacity())
            log.blocks.push_back (block);
        ++log.processed;
        // The block was pushed just before, so size() - 1 is the index of the block that these
        // events came with. Positions are relative to that block, not to the device callback.
        for (const auto metadata : midi)
            if (log.midi.size() < log.midi.capacity())
                log.midi.push_back ({log.blocks.size() - 1, metadata.samplePosition, metadata.getMessage()});

        // An effect leaves the buffer as it is, so what the player put into the inputs comes out
        // unchanged.
        if (getTotalNumInputChannels() > 0)
            return;
        // Each channel has its own level, 0.25 on the first and 0.5 on the second, so a test can
        // tell from the output which channel went where.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f * static_cast<float> (c + 1),
                                               buffer.getNumSamples());
    }
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        switch (accepts)
        {
        case Accepts::anything:
            return true;
        case Accepts::madeLayoutOnly:
            // Compares the channel counts of the main buses only, with the counts the probe was
            // constructed with.
            return layout.getMainInputChannels() == madeInputs && layout.getMainOutputChannels() == madeOutputs;
        case Accepts::nothing:
            break;
        }
        return false;
    }

    // Set by the test after construction and read at the next prepare, so one probe can fail and
    // later recover.
    bool throwOnPrepare = false;

private:
    LiveLog& log;
    Accepts accepts;
    int madeInputs, madeOutputs;
};

// A manager, a LivePlayback and processors made and destroyed on the message thread.
struct LiveRig
{
    LiveRig()
    {
        onMessageThread (
            [this]
            {
                manager = std::make_unique<juce::AudioDeviceManager>();
                playback = std::make_unique<LivePlayback>();
            });
    }
    ~LiveRig()
    {
        onMessageThread (
            [this]
            {
                // Playback goes first because it may still be playing one of the processors on the
                // manager's device. The processors follow, and the manager comes last, all on the
                // message thread.
                playback.reset();
                processors.clear();
                manager.reset();
            });
    }

    // `make` runs on the message thread and returns a unique_ptr. The returned reference stays
    // valid when more processors are added, since the vector moves only the pointers; it ends with
    // the rig.
    template <typename Make> juce::AudioProcessor& add (Make make)
    {
        onMessageThread ([&] { processors.push_back (make()); });
        return *processors.back();
    }

    // An empty string means playing has started; any other text is the refusal meant for the user.
    juce::String start (juce::AudioProcessor& processor)
    {
        juce::String answer;
        onMessageThread ([&] { answer = playback->start (*manager, processor); });
        return answer;
    }
    void stop()
    {
        onMessageThread ([this] { playback->stop(); });
    }

    // A MIDI message as the MIDI input thread delivers it, stamped to land `samplesBeforeEnd`
    // samples before the end of the next callback.
    void sendMidi (juce::MidiMessage message, double rate, double samplesBeforeEnd)
    {
        // MIDI time stamps are in seconds and the counter is in milliseconds, hence the factor
        // 0.001. For example, 424 samples before the end at 48000 Hz is a stamp 8.83 ms in the
        // past.
        message.setTimeStamp ((juce::Time::getMillisecondCounterHiRes() - 1000.0 * samplesBeforeEnd / rate) * 0.001);
        playback->player.handleIncomingMidiMessage (nullptr, message);
    }

    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<LivePlayback> playback;
    std::vector<std::unique_ptr<juce::AudioProcessor>> processors;
};

float peakOf (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    return buffer.getMagnitude (channel, start, length);
}

//==============================================================================
TEST (LivePlayback, StartRefusesDevicesThatCannotPlay)
{
    // When openDevice is false no device is opened, so the rate, block and outputs of that case go
    // unused.
    struct Case
    {
        const char* name;
        bool openDevice;
        double rate;
        int block, outputs;
        const char* expected;
    };
    const Case cases[] = {
        {"no device", false, 48000.0, 256, 2, "Open an audio output device before playing the plug-in."},
        {"no active output", true, 48000.0, 256, 0, "Open an audio output device before playing the plug-in."},
        {"rate 0", true, 0.0, 256, 2, "The audio device has no valid sample rate or buffer size."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LiveRig rig;
        LiveLog log;
        auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
        if (c.openDevice)
        {
            ASSERT_NE (openScriptedDevice (*rig.manager, c.rate, c.block, 2, c.outputs), nullptr);
        }
        EXPECT_EQ (rig.start (probe), c.expected);
        EXPECT_FALSE (rig.playback->isPlaying());
        // A refusal must come before the plug-in is touched, so that nothing has to be released
        // afterwards.
        EXPECT_EQ (log.prepares.load(), 0);
    }
}

TEST (LivePlayback, PluginWithoutAnyUsableOutputIsRefused)
{
    LiveRig rig;
    LiveLog log;
    ASSERT_NE (openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2), nullptr);
    // The output bus starts disabled and the probe rejects every layout, so there is no way to get
    // an active output.
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2, Accepts::nothing, false); });
    EXPECT_EQ (rig.start (probe), "The plug-in could not configure an active audio output bus.");
    EXPECT_FALSE (rig.playback->isPlaying());
    EXPECT_EQ (log.prepares.load(), 0);
}

TEST (LivePlayback, PrepareFailurePropagatesAfterStopping)
{
    LiveRig rig;
    LiveLog log;
    ASSERT_NE (openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2), nullptr);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    static_cast<LiveProbe&> (probe).throwOnPrepare = true;
    const auto refusal = failureOf ([&] { rig.playback->start (*rig.manager, probe); });
    EXPECT_EQ (refusal, "probe refuses to prepare");
    EXPECT_FALSE (rig.playback->isPlaying());
    onMessageThread ([&] { EXPECT_EQ (probe.getPlayHead(), nullptr); });
    // After the exception nothing of the attempt may remain: the play head is taken back and no
    // processor is left for the audio thread to call. The probe dies with the rig, so a leftover
    // pointer would dangle.
    EXPECT_EQ (rig.playback->player.published, nullptr);
}

TEST (LivePlayback, LargeCallbacksAreSplitIntoPreparedBlocksWithMidiAndPlayHead)
{
    LiveRig rig;
    LiveLog log;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 512, 2, 2);
    ASSERT_NE (device, nullptr);
    // The buffers hold 1024 samples while the device announced 512, so render can deliver a
    // callback twice as large as the plug-in was prepared for.
    device->prepareBuffers (1024);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    ASSERT_EQ (rig.start (probe), "");
    EXPECT_EQ (log.preparedBlock, 512);
    EXPECT_EQ (log.preparedRate, 48000.0);

    device->render (1024); // settles the MIDI collector's clock
    const auto firstBlocks = log.blocks.size();
    // 1024 - 600 = 424 samples before the end is position 600 in the callback, which is 88 in the
    // second block (600 - 512). Note 62 lands at position 100, in the first block. The later note
    // is sent first, so arrival order alone cannot give the right result.
    rig.sendMidi (juce::MidiMessage::noteOn (1, 61, 0.5f), 48000.0, 1024 - 600);
    rig.sendMidi (juce::MidiMessage::noteOn (1, 62, 0.5f), 48000.0, 1024 - 100);
    std::uint64_t hostNs = 123456789;
    juce::AudioIODeviceCallbackContext context;
    context.hostTimeNs = &hostNs;
    device->render (1024, context);
    rig.stop();

    ASSERT_EQ (log.blocks.size(), firstBlocks + 2);
    const auto& a = log.blocks[firstBlocks];
    const auto& b = log.blocks[firstBlocks + 1];
    EXPECT_EQ (a.length, 512);
    EXPECT_EQ (b.length, 512);
    // The first callback covered samples 0 to 1023, so this one starts at 1024 and its second half
    // at 1536.
    EXPECT_EQ (a.time, 1024);
    EXPECT_EQ (b.time, 1536);
    EXPECT_TRUE (a.hasHostTime);
    EXPECT_EQ (a.hostTime, hostNs);
    // The host time belongs to the start of the callback, so only the first of its blocks carries
    // it.
    EXPECT_FALSE (b.hasHostTime);
    EXPECT_FALSE (a.playing);
    EXPECT_FALSE (a.hasBpm);

    ASSERT_EQ (log.midi.size(), 2u);
    for (const auto& event : log.midi)
    {
        const bool late = event.message.getNoteNumber() == 61;
        SCOPED_TRACE (event.message.getDescription());
        EXPECT_EQ (event.block, late ? firstBlocks + 1 : firstBlocks);
        // arrival times are stamped by the clock, so allow the few samples that pass meanwhile
        EXPECT_NEAR (event.position, late ? 88 : 100, 8);
    }
    EXPECT_EQ (log.blocks.front().time, 0);

    // the player wrote the probe's levels to both device outputs
    EXPECT_FLOAT_EQ (device->outputBuffer.getSample (0, 1000), 0.25f);
    // Sample 1000 lies in the second block, so this also shows that the second block was written
    // behind the first and not over it.
    EXPECT_FLOAT_EQ (device->outputBuffer.getSample (1, 1000), 0.5f);
}

TEST (LivePlayback, ChannelMappingBetweenDeviceAndPlugin)
{
    struct Case
    {
        const char* name;
        int deviceInputs, deviceOutputs;
        int pluginInputs, pluginOutputs;
        Accepts accepts;
        // On the mono device the stereo-only instrument is expected at 0.25, the level of its
        // first channel alone. Averaging its channels would give 0.375 and adding them 0.75.
        std::vector<float> expectedOutputs; // per device output channel
    };
    // The scripted device's input channel c carries 0.1 x (c + 1).
    const Case cases[] = {
        {"one device input feeds both inputs of a stereo effect", 1, 2, 2, 2, Accepts::anything, {0.1f, 0.1f}},
        {"stereo effect on a stereo device", 2, 2, 2, 2, Accepts::anything, {0.1f, 0.2f}},
        {"mono instrument sounds on both outputs", 2, 2, 0, 1, Accepts::madeLayoutOnly, {0.25f, 0.25f}},
        {"outputs beyond the plug-in's are silent", 2, 4, 0, 2, Accepts::madeLayoutOnly, {0.25f, 0.5f, 0.0f, 0.0f}},
        {"stereo-only instrument on a mono device", 2, 1, 0, 2, Accepts::madeLayoutOnly, {0.25f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LiveRig rig;
        LiveLog log;
        auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, c.deviceInputs, c.deviceOutputs);
        ASSERT_NE (device, nullptr);
        device->prepareBuffers (256);
        // The inputs are constant, so a channel's peak is its level and tells exactly which input
        // arrived at an output.
        for (int ch = 0; ch < c.deviceInputs; ++ch)
            juce::FloatVectorOperations::fill (device->inputBuffer.getWritePointer (ch), 0.1f * (float)(ch + 1), 256);
        auto& probe =
            rig.add ([&] { return std::make_unique<LiveProbe> (log, c.pluginInputs, c.pluginOutputs, c.accepts); });
        ASSERT_EQ (rig.start (probe), "");
        device->render (256);
        rig.stop();
        for (size_t ch = 0; ch < c.expectedOutputs.size(); ++ch)
        {
            SCOPED_TRACE ("device output " + std::to_string (ch));
            EXPECT_FLOAT_EQ (peakOf (device->outputBuffer, (int)ch, 0, 256), c.expectedOutputs[ch]);
        }
    }
}

TEST (LivePlayback, BusNegotiationChoosesTheFirstAcceptedLayout)
{
    struct Case
    {
        const char* name;
        int inputs, outputs;
        Accepts accepts;
        bool outputEnabled;
        int deviceOutputs;
        bool expected;
        // Read back from the processor after the negotiation, since the return value says only
        // whether an active output was found. A stereo-only plug-in on a mono device still counts
        // as found and keeps its 2 channels.
        int expectedOutputs; // main output channels afterwards
    };
    const Case cases[] = {
        {"flexible instrument takes mono on a mono device", 0, 2, Accepts::anything, true, 1, true, 1},
        {"flexible instrument keeps stereo on a stereo device", 0, 2, Accepts::anything, true, 2, true, 2},
        {"stereo-only instrument on a mono device", 0, 2, Accepts::madeLayoutOnly, true, 1, true, 2},
        {"mono-only instrument on a stereo device", 0, 1, Accepts::madeLayoutOnly, true, 2, true, 1},
        {"stereo-only effect on a mono device", 2, 2, Accepts::madeLayoutOnly, true, 1, true, 2},
        {"disabled output that accepts nothing", 0, 2, Accepts::nothing, false, 2, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LiveLog log;
        onMessageThread (
            [&]
            {
                // The probe is made, negotiated with and destroyed inside one message-thread call.
                // No device is needed, because the negotiation takes just the number of device
                // outputs.
                LiveProbe probe (log, c.inputs, c.outputs, c.accepts, c.outputEnabled);
                EXPECT_EQ (detail::negotiateLiveBusLayout (probe, c.deviceOutputs), c.expected);
                EXPECT_EQ (probe.getMainBusNumOutputChannels(), c.expectedOutputs);
            });
    }
    onMessageThread (
        [&]
        {
            LiveLog log;
            // With no channels in either direction there is no output to play, so the answer must
            // be false even though this probe accepts any layout.
            LiveProbe noBuses (log, 0, 0);
            EXPECT_FALSE (detail::negotiateLiveBusLayout (noBuses, 2));
        });
}

TEST (LivePlayback, KeysOutsidePlayingProduceNothing)
{
    LiveRig rig;
    LiveLog log;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2);
    ASSERT_NE (device, nullptr);
    device->prepareBuffers (256);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });

    // Each key press uses its own note number, so a stray event in the log would show which press
    // it came from.
    rig.playback->keyboardState.noteOn (1, 60, 1.0f); // before start
    ASSERT_EQ (rig.start (probe), "");
    device->render (256);
    // A second callback gives a key that was queued late the chance to show up before the log is
    // checked.
    device->render (256);
    rig.stop();
    rig.playback->keyboardState.noteOn (1, 64, 1.0f); // after stop
    // Starting the same processor again must not replay the key pressed in between.
    ASSERT_EQ (rig.start (probe), "");
    device->render (256);
    device->render (256);
    EXPECT_TRUE (log.midi.empty());

    rig.playback->keyboardState.noteOn (1, 67, 1.0f); // while playing
    device->render (256);
    rig.stop();
    ASSERT_EQ (log.midi.size(), 1u);
    EXPECT_TRUE (log.midi[0].message.isNoteOn());
    EXPECT_EQ (log.midi[0].message.getNoteNumber(), 67);
}

TEST (LivePlayback, PanicSendsPedalNotesAndSoundOffOnEveryChannel)
{
    LiveRig rig;
    LiveLog log;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2);
    ASSERT_NE (device, nullptr);
    device->prepareBuffers (256);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    ASSERT_EQ (rig.start (probe), "");
    onMessageThread ([&] { rig.playback->panic(); });
    device->render (256);
    rig.stop();

    // Three messages for each of the 16 channels, grouped by channel: channel 1 has entries 0 to
    // 2, channel 2 has 3 to 5.
    ASSERT_EQ (log.midi.size(), 48u);
    for (int channel = 1; channel <= 16; ++channel)
    {
        const auto& pedal = log.midi[(size_t)(channel - 1) * 3].message;
        const auto& notes = log.midi[(size_t)(channel - 1) * 3 + 1].message;
        const auto& sound = log.midi[(size_t)(channel - 1) * 3 + 2].message;
        // Controller 64 is the sustain pedal. It is released before the notes end, because a synth
        // whose pedal is held may keep a note sounding after its note-off.
        EXPECT_TRUE (pedal.isController() && pedal.getControllerNumber() == 64 && pedal.getControllerValue() == 0);
        EXPECT_TRUE (notes.isAllNotesOff());
        EXPECT_TRUE (sound.isAllSoundOff());
        EXPECT_EQ (pedal.getChannel(), channel);
        EXPECT_EQ (sound.getChannel(), channel);
    }
}

TEST (LivePlayback, MidiInputMessages)
{
    LiveRig rig;
    LiveLog log;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2);
    ASSERT_NE (device, nullptr);
    device->prepareBuffers (256);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });

    juce::String answer;
    // Before playback starts, the refusal concerns the missing playback and not the unknown input;
    // the same name gets the other message further down.
    onMessageThread ([&] { answer = rig.playback->setMidiInput ("kelp-no-such-input"); });
    EXPECT_EQ (answer, "Start live playback before connecting MIDI.");

    ASSERT_EQ (rig.start (probe), "");
    onMessageThread ([&] { answer = rig.playback->setMidiInput (""); }); // the current one: nothing happens
    EXPECT_EQ (answer, "");
    device->render (256);
    EXPECT_TRUE (log.midi.empty());

    onMessageThread ([&] { answer = rig.playback->setMidiInput ("kelp-no-such-input"); });
    EXPECT_EQ (answer, "The selected MIDI input is no longer available. Refresh the MIDI inputs.");
    // A choice that failed must not leave the input enabled in the manager.
    onMessageThread ([&] { EXPECT_FALSE (rig.manager->isMidiInputDeviceEnabled ("kelp-no-such-input")); });
    rig.stop();
}

TEST (LivePlayback, DeviceRestartAtANewRateReprepares)
{
    LiveRig rig;
    LiveLog log;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2);
    ASSERT_NE (device, nullptr);
    // Room for 512 samples, because the device restarts below with that block size.
    device->prepareBuffers (512);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    ASSERT_EQ (rig.start (probe), "");
    device->render (256);
    device->render (256);

    onMessageThread ([&] { device->restart (44100.0, 512); });
    // The restart releases the plug-in once and prepares it a second time with the new rate and
    // block size, without another call to start.
    EXPECT_EQ (log.prepares.load(), 2);
    EXPECT_EQ (log.releases.load(), 1);
    EXPECT_EQ (log.preparedRate, 44100.0);
    EXPECT_EQ (log.preparedBlock, 512);
    device->render (512);

    // stopped: parked and released, silent; started: played again
    onMessageThread ([&] { device->stop(); });
    EXPECT_EQ (log.releases.load(), 2);
    EXPECT_EQ (rig.playback->player.parked, &probe);
    rig.stop();

    ASSERT_EQ (log.blocks.size(), 3u);
    // The first run has blocks at 0 and 256. After the restart the time begins at 0 again, and the
    // 512 samples arrive as one block because the plug-in was prepared for that size.
    EXPECT_EQ (log.blocks[1].time, 256);
    EXPECT_EQ (log.blocks[2].time, 0);
    EXPECT_EQ (log.blocks[2].length, 512);
}

TEST (LivePlayback, DeviceStopParksAndStartRepublishes)
{
    LiveRig rig;
    LiveLog log;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2);
    ASSERT_NE (device, nullptr);
    device->prepareBuffers (256);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    ASSERT_EQ (rig.start (probe), "");

    // Closing the device moves the plug-in from published, where the audio thread finds it, to
    // parked, where the player keeps it for the next device start. It is released meanwhile.
    onMessageThread ([&] { rig.manager->closeAudioDevice(); });
    EXPECT_EQ (rig.playback->player.parked, &probe);
    EXPECT_EQ (rig.playback->player.published, nullptr);
    EXPECT_EQ (log.releases.load(), 1);

    onMessageThread ([&] { rig.manager->restartLastAudioDevice(); });
    // Reopening the device is enough to play again: the player takes the parked plug-in back and
    // prepares it without a call to start.
    EXPECT_EQ (rig.playback->player.published, &probe);
    EXPECT_EQ (log.prepares.load(), 2);
    rig.stop();
    EXPECT_EQ (log.releases.load(), 2);
    // Playback has ended for good here, so the play head that the player lent to the plug-in is
    // withdrawn as well.
    onMessageThread ([&] { EXPECT_EQ (probe.getPlayHead(), nullptr); });
}

TEST (LivePlayback, SilentWhileThePluginCannotBePlayed)
{
    LiveRig rig;
    LiveLog log;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2);
    ASSERT_NE (device, nullptr);
    device->prepareBuffers (256);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    auto& liveProbe = static_cast<LiveProbe&> (probe);
    ASSERT_EQ (rig.start (probe), "");
    device->render (256);
    // Confirms that the probe sounds under normal conditions, so the silences that follow have
    // their stated cause.
    EXPECT_FLOAT_EQ (peakOf (device->outputBuffer, 0, 0, 256), 0.25f);

    // suspended by its host
    onMessageThread ([&] { probe.suspendProcessing (true); });
    device->render (256);
    EXPECT_EQ (peakOf (device->outputBuffer, 0, 0, 256), 0.0f);
    onMessageThread ([&] { probe.suspendProcessing (false); });

    // a restart whose prepare throws parks the plug-in instead of letting the exception out
    liveProbe.throwOnPrepare = true;
    // An empty text means that no exception came out of restart. An exception escaping here would
    // pass through the audio device's own code.
    EXPECT_EQ (failureOf ([&] { device->restart (44100.0, 256); }), "");
    EXPECT_EQ (rig.playback->player.parked, &probe);
    EXPECT_EQ (rig.playback->player.published, nullptr);
    device->render (256);
    EXPECT_EQ (peakOf (device->outputBuffer, 0, 0, 256), 0.0f);

    // the next restart that prepares plays it again
    liveProbe.throwOnPrepare = false;
    onMessageThread ([&] { device->restart (48000.0, 256); });
    device->render (256);
    EXPECT_FLOAT_EQ (peakOf (device->outputBuffer, 0, 0, 256), 0.25f);
    rig.stop();
    // The two counted prepares are the start and the last restart; the failed one threw before it
    // was counted. The three releases belong to the first prepare, the failed one and the last.
    EXPECT_EQ (log.prepares.load(), 2);
    EXPECT_EQ (log.releases.load(), 3) << "the failed prepare was released as well";
}

TEST (LivePlayback, KeepsAPlayHeadTheHostAlreadyGave)
{
    struct FixedHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            // A time that the player's own play head could not report, since its first block
            // starts at 0.
            info.setTimeInSamples (777);
            return info;
        }
    };
    LiveRig rig;
    LiveLog log;
    FixedHead head;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2);
    ASSERT_NE (device, nullptr);
    device->prepareBuffers (256);
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    onMessageThread ([&] { probe.setPlayHead (&head); });
    ASSERT_EQ (rig.start (probe), "");
    device->render (256);
    rig.stop();
    // The player neither replaces nor removes a play head it did not set, so the host's one is
    // still there after stopping.
    onMessageThread ([&] { EXPECT_EQ (probe.getPlayHead(), &head); });
    ASSERT_EQ (log.blocks.size(), 1u);
    EXPECT_EQ (log.blocks[0].time, 777);
}

TEST (LivePlayback, PlayHeadSnapshots)
{
    detail::LivePlayer::LivePlayHead head;
    // Every snapshot, including the fallback, must say that the transport is stopped and must give
    // neither tempo nor musical position, so each read checks that too.
    const auto read = [&head]
    {
        const auto position = head.getPosition();
        EXPECT_TRUE (position.hasValue());
        EXPECT_FALSE (position->getIsPlaying());
        EXPECT_FALSE (position->getBpm().hasValue());
        EXPECT_FALSE (position->getPpqPosition().hasValue());
        return *position;
    };

    head.write (4800, 0.1, 555, true);
    auto position = read();
    EXPECT_EQ (position.getTimeInSamples().orFallback (-1), 4800);
    EXPECT_EQ (position.getTimeInSeconds().orFallback (-1.0), 0.1);
    EXPECT_EQ (position.getHostTimeNs().orFallback (0), 555u);

    // a writer caught half-way: no attempt reads, so the reader falls back to zeros, never to the
    // half-written fields
    head.sequence.fetch_add (1);
    // The sequence number is odd now, which marks a write in progress. 9600 is already stored, so
    // a reader that ignored the number would return it with the old seconds.
    head.timeInSamples.store (9600);
    position = read();
    EXPECT_EQ (position.getTimeInSamples().orFallback (-1), 0);
    EXPECT_EQ (position.getTimeInSeconds().orFallback (-1.0), 0.0);
    EXPECT_FALSE (position.getHostTimeNs().hasValue());

    // Completes the write by hand. The second increment makes the number even again, and only then
    // do the new fields become readable. The old host time 555 is still stored but must not
    // appear, since its flag is now false.
    head.timeInSeconds.store (0.2);
    head.hasHostTime.store (false);
    head.sequence.fetch_add (1);
    position = read();
    EXPECT_EQ (position.getTimeInSamples().orFallback (-1), 9600);
    EXPECT_EQ (position.getTimeInSeconds().orFallback (-1.0), 0.2);
    EXPECT_FALSE (position.getHostTimeNs().hasValue());

    head.reset();
    EXPECT_EQ (read().getTimeInSamples().orFallback (-1), 0);
    // A number left odd by reset would make every later read fall back to zeros.
    EXPECT_EQ (head.sequence.load() % 2, 0);
}

TEST (LivePlayback, AudioCallbackAllocatesNothing)
{
    LiveRig rig;
    auto* device = openScriptedDevice (*rig.manager, 48000.0, 256, 2, 2);
    ASSERT_NE (device, nullptr);
    // 1024 is four times the device's block size, so the counted callbacks include ones that the
    // player has to split.
    device->prepareBuffers (1024);
    auto& synth = rig.add ([] { return std::make_unique<Fixture> ("builtin:synth"); });
    ASSERT_EQ (rig.start (synth), "");
    // Lets one-time work of the first callbacks happen before counting begins.
    for (int i = 0; i < 4; ++i)
        device->render (1024);

    // The 40 notes spread over all 16 channels, note 40 going to channel 9. They are pressed
    // before the scope opens, so that only the work of the callbacks is counted.
    for (int note = 40; note < 80; ++note)
        rig.playback->keyboardState.noteOn (1 + note % 16, note, 0.8f);
    size_t count = 0;
    {
        AllocationScope scope;
        // Every third callback has 1024 samples and the others 256, so whole and split callbacks
        // alternate. The test drives the device from its own thread, so a scope without `true` is
        // enough here.
        for (int i = 0; i < 200; ++i)
            device->render (i % 3 == 0 ? 1024 : 256);
        count = scope.count();
    }
    EXPECT_EQ (count, 0u);
    // The synth really sounded, so the count was not taken over idle callbacks.
    EXPECT_GT (peakOf (device->outputBuffer, 0, 0, 256), 0.001f);
    rig.stop();
}

//==============================================================================
// On a real JACK server. The device's outputs are looped back into its inputs through JACK, so
// the sound is measured where JACK delivered it.
struct JackRig : LiveRig
{
    // Stops at the first error, and an empty string means success. The meter is added last, once
    // the loop-back exists, so it hears what came back through JACK.
    juce::String open()
    {
        auto error = openJackDevice (*manager, 2, 2, &client);
        if (error.isEmpty())
            error = loop();
        if (error.isEmpty())
            onMessageThread ([this] { manager->addAudioCallback (&meter); });
        return error;
    }
    // Connects by the client name that opening the device filled in. The connections belong to
    // that client's ports, so this must be called again after every reopening.
    juce::String loop()
    {
        JackHelperClient helper;
        return helper.loop (client, 2);
    }
    // Closes the device and opens it again as it was.
    juce::String restart()
    {
        onMessageThread ([this] { manager->closeAudioDevice(); });
        // The reopened device is a new JACK client, so `client` is updated here before loop() uses
        // it again.
        return trackNewJackClient (
            [this]
            {
                manager->restartLastAudioDevice();
                return manager->getCurrentAudioDevice() != nullptr ? juce::String() : juce::String ("Not reopened");
            },
            [this] { manager->closeAudioDevice(); }, client);
    }
    // Runs before the base destructor and before the meter member is destroyed, so no callback can
    // reach a dead meter. The base then destroys playback, processors and manager.
    ~JackRig()
    {
        onMessageThread (
            [this]
            {
                playback->stop();
                manager->removeAudioCallback (&meter);
                manager->closeAudioDevice();
            });
    }

    InputMeter meter;
    juce::String client; // the device's JACK client
};

TEST (LivePlaybackJack, BuiltInSynthSoundsThroughJackFromMidi)
{
    KELP_REQUIRE_JACK();
    JackRig rig;
    ASSERT_EQ (rig.open(), "");
    auto& synth = rig.add ([] { return std::make_unique<Fixture> ("builtin:synth"); });
    ASSERT_EQ (rig.start (synth), "");
    onMessageThread ([&] { EXPECT_EQ (rig.manager->getCurrentAudioDevice()->getTypeName(), "JACK"); });

    const float before = rig.meter.peakOver (20);
    // A negative peak means that no callbacks came, so this tells true silence from a dead device.
    EXPECT_GE (before, 0.0f) << "device callbacks arrive";
    EXPECT_LT (before, 1.0e-6f) << "silence before any note";
    rig.sendMidi (juce::MidiMessage::noteOn (1, 69, 0.9f), 48000.0, 0);
    EXPECT_GT (rig.meter.peakOver (40), 0.01f) << "the note arrives back through JACK";
    rig.sendMidi (juce::MidiMessage::noteOff (1, 69), 48000.0, 0);
    // 200 callbacks of 256 samples last about 1.07 s, well beyond the release. The peak itself is
    // of no interest, as it still contains the fading note.
    rig.meter.peakOver (200); // release of 0.25 s
    const float after = rig.meter.peakOver (20);
    EXPECT_GE (after, 0.0f) << "device callbacks arrive";
    EXPECT_LT (after, 1.0e-4f) << "the note ended";
}

TEST (LivePlaybackJack, PanicSilencesAHeldNote)
{
    KELP_REQUIRE_JACK();
    JackRig rig;
    ASSERT_EQ (rig.open(), "");
    auto& synth = rig.add ([] { return std::make_unique<Fixture> ("builtin:synth"); });
    ASSERT_EQ (rig.start (synth), "");
    rig.playback->keyboardState.noteOn (1, 60, 1.0f);
    // The second note is on channel 5, so a panic that reached only channel 1 would leave it
    // sounding.
    rig.playback->keyboardState.noteOn (5, 72, 1.0f);
    EXPECT_GT (rig.meter.peakOver (40), 0.01f);
    onMessageThread ([&] { rig.playback->panic(); });
    // Gives the panic messages a few callbacks to take effect and the sound already on its way
    // through JACK time to arrive. Measuring at once would still hear the old note.
    rig.meter.peakOver (8);
    const float after = rig.meter.peakOver (40);
    EXPECT_GE (after, 0.0f) << "device callbacks arrive";
    EXPECT_LT (after, 1.0e-6f) << "held keys are silent after panic";
    // The on-screen keyboard's state is cleared too, so no key is left shown as held while the
    // synth is silent.
    EXPECT_FALSE (rig.playback->keyboardState.isNoteOn (1, 60));
}

TEST (LivePlaybackJack, DeviceRestartKeepsPlayingFromPlayHeadZero)
{
    KELP_REQUIRE_JACK();
    JackRig rig;
    LiveLog log;
    ASSERT_EQ (rig.open(), "");
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    ASSERT_EQ (rig.start (probe), "");
    // The second channel of the probe is the louder one, at 0.5, so both channels came through
    // without being mixed or scaled.
    EXPECT_NEAR (rig.meter.peakOver (20), 0.5f, 1.0e-6f);

    ASSERT_EQ (rig.restart(), "");
    // The old connections went away with the closed client, so without this the meter would hear
    // nothing.
    ASSERT_EQ (rig.loop(), "");
    EXPECT_NEAR (rig.meter.peakOver (20), 0.5f, 1.0e-6f) << "sound arrives again after the restart";
    rig.stop();

    // every device start prepares again (JACK itself may restart the device when its ports change)
    EXPECT_GE (log.prepares.load(), 2);
    // Each successful prepare has its release by now, counting the final stop.
    EXPECT_EQ (log.releases.load(), log.prepares.load());
    // the play head runs on in 256-sample steps and starts again at 0 exactly once, at the restart
    int restarts = 0;
    for (size_t i = 1; i < log.blocks.size(); ++i)
    {
        EXPECT_EQ (log.blocks[i].length, 256);
        if (log.blocks[i].time == 0)
            ++restarts;
        else
            EXPECT_EQ (log.blocks[i].time, log.blocks[i - 1].time + 256) << "block " << i;
    }
    EXPECT_GE (restarts, 1);
    // The loop starts at the second block, so the first start is not counted. With two prepares
    // exactly one return to 0 fits, and each further device restart by JACK allows one more.
    EXPECT_LE (restarts, log.prepares.load() - 1);
    EXPECT_EQ (log.blocks.front().time, 0);
}

TEST (LivePlaybackJack, ServerShutdownParksThePlugin)
{
    KELP_REQUIRE_JACK();
    // Declared before the rig so that it is destroyed after it.
    PrivateJackServer server;
    ASSERT_TRUE (server.running) << "a private JACK server " << server.name << " could be started";
    LiveRig rig;
    LiveLog log;
    ASSERT_EQ (openJackDevice (*rig.manager, 2, 2), "");
    auto& probe = rig.add ([&] { return std::make_unique<LiveProbe> (log, 0, 2); });
    ASSERT_EQ (rig.start (probe), "");
    // More than ten blocks were processed, so the shutdown hits a plug-in that is really playing
    // and not one still starting.
    EXPECT_TRUE (waitFor ([&] { return log.processed.load() > 10; }, 30000));

    auto& player = rig.playback->player;
    server.stop();
    EXPECT_TRUE (waitFor (
        [&]
        {
            // The device stop comes in on a thread of JACK, so both pointers are read under the
            // player's lock. Without it the test could see one already changed and the other not.
            const juce::ScopedLock sl (player.lock);
            return player.parked == &probe && player.published == nullptr;
        },
        10000))
        << "the stopped device parks the plug-in";
    // Waited for separately, because the release is handed to the message thread and can come
    // after the plug-in is parked.
    EXPECT_TRUE (waitFor ([&] { return log.releases.load() == 1; }, 10000));
    EXPECT_FALSE (log.releasedOffMessageThread.load()) << "released on the message thread, not JACK's";
    rig.stop();
    onMessageThread ([&] { rig.manager->closeAudioDevice(); });
    // Neither stopping the playback nor closing the device may release the plug-in again, as it
    // has been released since it was parked.
    EXPECT_EQ (log.releases.load(), 1) << "a parked plug-in is not released twice";
    onMessageThread ([&] { EXPECT_EQ (probe.getPlayHead(), nullptr); });
}

TEST (LivePlaybackJack, AudioCallbackAllocatesNothingOnAnyThread)
{
    KELP_REQUIRE_JACK();
    JackRig rig;
    ASSERT_EQ (rig.open(), "");
    auto& synth = rig.add ([] { return std::make_unique<Fixture> ("builtin:synth"); });
    ASSERT_EQ (rig.start (synth), "");
    for (int note = 48; note < 72; note += 3)
        rig.playback->keyboardState.noteOn (1, note, 0.8f);
    EXPECT_GT (rig.meter.peakOver (20), 0.01f);

    // Counted from here because the meter has been running since the device was opened.
    const int from = rig.meter.callbacks.load();
    size_t count = 0;
    {
        AllocationScope scope (true);
        // 60 callbacks are about a third of a second, and the loop gives up after roughly 20 s. It
        // uses only sleeps and atomic reads, so the wait itself adds no allocations to the count.
        for (int wait = 0; wait < 4000 && rig.meter.callbacks.load() < from + 60; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        count = scope.count();
    }
    // Ensures that the window was filled and the loop did not merely run out, which would make a
    // count of 0 worthless.
    EXPECT_GE (rig.meter.callbacks.load(), from + 60);
    EXPECT_EQ (count, 0u);
}

} // namespace
} // namespace lab::test
