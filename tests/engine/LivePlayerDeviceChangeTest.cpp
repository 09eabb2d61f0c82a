// The live player across device stops and restarts: where a stopped plug-in is released, what a
// failed preparation after a restart reports, a device that changes while the plug-in is being
// prepared, and which external MIDI messages reach the queue.
#include "engine/LivePlayback.h"
#include "engine/LivePlayer.h"
#include "tests/engine/LiveTestSupport.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace lab::test
{
namespace
{

// Counts its prepares and releases and where releases ran; may refuse one rate or run a step
// inside its first prepare.
class DeviceProbe final : public TestProcessor
{
public:
    DeviceProbe() : TestProcessor (channelBuses (0, 2)) {}

    // The member is counted before anything can throw, so a refused attempt adds to prepares as
    // well, while preparedRate changes only when a call gets to its end.
    void prepareToPlay (double rate, int) override
    {
        ++prepares;
        if (rate == refusedRate)
            throw std::runtime_error ("no buffers at this rate");
        // Emptying the member before the step runs keeps a prepare triggered by the step itself
        // from running it again without end.
        if (auto step = std::exchange (duringPrepare, nullptr))
            step();
        preparedRate = rate;
    }
    void releaseResources() override
    {
        ++releases;
        // Holds the answer for the latest release only; existsAndIsCurrentThread does not create a
        // message manager when there is none.
        releasedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    }

    // Zero matches none of the rates used here, so a probe refuses nothing until a test sets this.
    double refusedRate = 0.0;
    std::function<void()> duringPrepare;
    // Atomic because the test thread reads them while releases may still be running on the message
    // thread.
    std::atomic<int> prepares{0}, releases{0};
    std::atomic<bool> releasedOnMessageThread{false};
    double preparedRate = 0.0;
};

bool playing (detail::LivePlayer& player, juce::AudioProcessor& processor)
{
    // Both members are read under one lock, so the answer describes a single moment of the
    // player's state.
    const juce::ScopedLock sl (player.lock);
    return player.published == &processor && player.ready;
}

bool isParked (detail::LivePlayer& player, juce::AudioProcessor& processor)
{
    // Stricter than "not playing": the player must still hold this plug-in and have nothing
    // published.
    const juce::ScopedLock sl (player.lock);
    return player.parked == &processor && player.published == nullptr;
}

TEST (LivePlayerDeviceChange, AStopOnAnotherThreadReleasesOnTheMessageThread)
{
    // The device is never started through its own start(); the tests call the player's device
    // callbacks directly and so choose the thread and order.
    ScriptedDevice device (48000.0, 256, 0, 2);
    detail::LivePlayer player;
    DeviceProbe probe;
    onMessageThread (
        [&]
        {
            player.audioDeviceAboutToStart (&device);
            // Inside a lambda a failed ASSERT leaves only the lambda, so the state is asserted
            // again below in the test body.
            ASSERT_EQ (player.setProcessor (&probe), "");
        });
    ASSERT_TRUE (playing (player, probe));

    // As JACK does when its server shuts down.
    std::thread ([&] { player.audioDeviceStopped(); }).join();
    EXPECT_TRUE (isParked (player, probe));
    onMessageThread ([] {}); // lets the queued release run
    EXPECT_TRUE (waitFor ([&] { return probe.releases.load() == 1; }, 5000));
    EXPECT_TRUE (probe.releasedOnMessageThread.load());

    // Stopped on another thread, then restarted on the message thread before the queued release
    // ran: released once, prepared again, and the late release does not touch the playing plug-in.
    onMessageThread (
        [&]
        {
            player.audioDeviceAboutToStart (&device);
            // join() blocks the message thread, so audioDeviceStopped must return without waiting
            // for it, and a release it queues cannot run before the restart on the next line.
            std::thread ([&] { player.audioDeviceStopped(); }).join();
            player.audioDeviceAboutToStart (&device);
        });
    onMessageThread ([] {});
    // The second stop may add just one release: a count of 3 would mean that the late one had also
    // hit the plug-in after it was prepared again.
    EXPECT_EQ (probe.releases.load(), 2);
    // One prepare from setProcessor, with the device already running, and one from each of the two
    // restarts.
    EXPECT_EQ (probe.prepares.load(), 3);
    EXPECT_TRUE (playing (player, probe));

    // The probe is destroyed before the player, so it is taken out first; it was playing, which
    // accounts for the third release.
    onMessageThread ([&] { player.setProcessor (nullptr); });
    EXPECT_EQ (probe.releases.load(), 3);
}

TEST (LivePlayerDeviceChange, APreparationFailureAfterARestartIsReported)
{
    ScriptedDevice device (48000.0, 256, 0, 2);
    detail::LivePlayer player;
    DeviceProbe probe;
    probe.refusedRate = 96000.0;
    onMessageThread (
        [&]
        {
            player.audioDeviceAboutToStart (&device);
            ASSERT_EQ (player.setProcessor (&probe), "");
        });
    EXPECT_EQ (player.status(), "");

    onMessageThread (
        [&]
        {
            player.audioDeviceStopped();
            // The new rate is set between stop and start, so the player meets it only when the
            // device comes back.
            device.rate = 96000.0;
            player.audioDeviceAboutToStart (&device);
        });
    // Only the restart can report this, since setProcessor returned long before; the text joins
    // the format, with the rate as a whole number, and the exception's message.
    EXPECT_EQ (player.status(), "The plug-in could not be prepared for the audio device (96000 Hz, 256 samples): "
                                "no buffers at this rate");
    EXPECT_TRUE (isParked (player, probe)) << "kept for the next device start";

    onMessageThread (
        [&]
        {
            player.audioDeviceStopped();
            device.rate = 44100.0;
            player.audioDeviceAboutToStart (&device);
        });
    // A successful preparation clears the earlier error, and the plug-in comes back without
    // another setProcessor call.
    EXPECT_EQ (player.status(), "");
    EXPECT_TRUE (playing (player, probe));
    EXPECT_EQ (probe.preparedRate, 44100.0);
    onMessageThread ([&] { player.setProcessor (nullptr); });
}

TEST (LivePlayerDeviceChange, ADeviceChangeDuringPreparationNeverLeavesItSilent)
{
    struct Case
    {
        const char* name;
        bool restartsAt44100; // the device comes back at another rate, or stays stopped
    };
    for (const auto& test : {Case{"restarted", true}, Case{"stopped", false}})
    {
        SCOPED_TRACE (test.name);
        ScriptedDevice device (48000.0, 256, 0, 2);
        detail::LivePlayer player;
        DeviceProbe probe;
        // Runs on the message thread inside setProcessor, through prepareToPlay, so the player's
        // callbacks are entered again while its first preparation at 48000 is unfinished.
        probe.duringPrepare = [&]
        {
            player.audioDeviceStopped();
            if (test.restartsAt44100)
            {
                device.rate = 44100.0;
                player.audioDeviceAboutToStart (&device);
            }
        };
        // A placeholder that is not empty, so the check below fails if setProcessor never gave its
        // result.
        juce::String refusal = "(not run)";
        onMessageThread (
            [&]
            {
                player.audioDeviceAboutToStart (&device);
                refusal = player.setProcessor (&probe);
            });
        // Losing the device midway is not a refusal: the plug-in is accepted in both cases.
        EXPECT_EQ (refusal, "");
        if (test.restartsAt44100)
        {
            EXPECT_TRUE (playing (player, probe)) << "prepared again for the format now running";
            // The interrupted prepare writes 48000 after its step returns, so 44100 here proves
            // that a prepare at the new rate finished later.
            EXPECT_EQ (probe.preparedRate, 44100.0);
        }
        else
        {
            EXPECT_TRUE (isParked (player, probe));
            onMessageThread ([&] { player.audioDeviceAboutToStart (&device); });
            EXPECT_TRUE (playing (player, probe)) << "the next device start prepares it";
        }
        // Each prepare except the one now in use must have been paired with a release; with two
        // prepares, that is one release.
        EXPECT_EQ (probe.releases.load(), probe.prepares.load() - 1);
        onMessageThread ([&] { player.setProcessor (nullptr); });
    }
}

TEST (LivePlayerDeviceChange, ExternalMidiIsFilteredLikeTheKeyboard)
{
    ScriptedDevice device (48000.0, 256, 0, 2);
    detail::LivePlayer player;
    // No plug-in is set, so the test looks at the queue alone.
    onMessageThread ([&] { player.audioDeviceAboutToStart (&device); });

    const juce::uint8 sysex[] = {0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7};
    // The first three bytes form a complete note-on; the extra byte makes the message four bytes
    // long, and it must be dropped whole, not shortened.
    const juce::uint8 fourBytes[] = {0x90, 60, 100, 0};
    // Seconds on the high-resolution counter, the time base JUCE uses for incoming MIDI.
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    const juce::MidiMessage messages[] = {
        juce::MidiMessage (sysex, (int)sizeof (sysex), now),
        juce::MidiMessage::textMetaEvent (1, "a meta event of many bytes"),
        juce::MidiMessage (fourBytes, (int)sizeof (fourBytes), now),
        juce::MidiMessage::noteOn (1, 60, 0.5f),
        juce::MidiMessage::controllerEvent (1, 64, 127),
        juce::MidiMessage::programChange (1, 3),
    };
    for (auto message : messages)
    {
        // The messages from the factory functions carry a time of zero; one shared stamp also
        // leaves the queue in the order of arrival.
        message.setTimeStamp (now);
        player.handleIncomingMidiMessage (nullptr, message);
    }

    juce::MidiBuffer queued;
    player.collector.removeNextBlockOfMessages (queued, 256);
    juce::StringArray kept;
    for (const auto event : queued)
        kept.add (event.getMessage().getDescription());
    // The descriptions compare type, values and order at once. The three survivors are 3, 3 and 2
    // bytes long, while the three dropped messages are all longer than three bytes.
    EXPECT_EQ (kept.joinIntoString (" | "), juce::MidiMessage::noteOn (1, 60, 0.5f).getDescription() + " | " +
                                                juce::MidiMessage::controllerEvent (1, 64, 127).getDescription() +
                                                " | " + juce::MidiMessage::programChange (1, 3).getDescription());
}

} // namespace
} // namespace lab::test
