// A machine with no audio device at all (no JACK server, no sound card): a live pass or a null test
// says so and what to do, instead of the device closing while loading; live playing keeps its own text.
// The test points JACK at a server name that does not exist, so the dummy server of the machine is not seen.
#include "RunTestSupport.h"

#include <cstdlib>

namespace
{
using lab::MobileLab;
using namespace lab::test;

// Makes a JACK server name that nothing serves the process's default for the life of the object.
struct NoJackServer
{
    NoJackServer()
    {
        if (const char* now = std::getenv ("JACK_DEFAULT_SERVER"))
            previous = now;
        ::setenv ("JACK_DEFAULT_SERVER", ("kelp-absent-" + juce::Uuid().toString().substring (0, 12)).toRawUTF8(), 1);
        ::setenv ("JACK_NO_START_SERVER", "1", 1);
    }
    ~NoJackServer()
    {
        if (previous.isNotEmpty())
            ::setenv ("JACK_DEFAULT_SERVER", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("JACK_DEFAULT_SERVER");
        ::unsetenv ("JACK_NO_START_SERVER");
    }
    juce::String previous;
};

// True when some device type still finds a device (a sound card on this machine): the case cannot be made.
bool anyDeviceListed (MobileLab& lab)
{
    for (auto* type : lab.deviceManager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        if (!type->getDeviceNames (false).isEmpty())
            return true;
    }
    return false;
}

TEST (NoAudioDevice, LivePassAndNullTestSayWhatToDo)
{
    NoJackServer noServer;
    for (const int execution : {2, 3}) // live recording, online-versus-offline null test
    {
        TemporaryStorage storage;
        HeldMainComponent held;
        bool listed = false;
        held.run ([&] (MobileLab& lab) { listed = anyDeviceListed (lab); });
        if (listed)
            GTEST_SKIP() << "an audio device is available on this machine";
        held.run (
            [&] (MobileLab& lab)
            {
                lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
                lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
                lab.executionBox.setSelectedId (execution, juce::dontSendNotification);
                lab.onRunClicked();
            });
        ASSERT_TRUE (waitForIdle (held)) << execution;
        held.run (
            [&] (MobileLab& lab)
            {
                const auto status = lab.statusLabel.getText();
                EXPECT_TRUE (status.endsWith ("Cannot start audio device: no audio device could be opened; start a "
                                              "JACK server or connect a sound card"))
                    << execution << ": " << status;
                EXPECT_FALSE (status.contains ("closed while loading")) << execution;
                EXPECT_EQ (lab.deviceManager.getCurrentAudioDevice(), nullptr);
            });
    }
}

TEST (NoAudioDevice, LivePlayingKeepsItsOwnText)
{
    NoJackServer noServer;
    TemporaryStorage storage;
    HeldMainComponent held;
    bool listed = false;
    held.run ([&] (MobileLab& lab) { listed = anyDeviceListed (lab); });
    if (listed)
        GTEST_SKIP() << "an audio device is available on this machine";
    held.run ([] (MobileLab& lab) { lab.playLiveButton.onClick(); });
    juce::String status;
    for (int waited = 0; waited < 20000; waited += 50)
    {
        pumpMessages (50);
        held.run ([&] (MobileLab& lab) { status = lab.statusLabel.getText(); });
        if (status.contains ("audio"))
            break;
    }
    EXPECT_TRUE (status.endsWith ("Open an audio output device before playing the plug-in.")) << status;
    held.run ([] (MobileLab& lab) { EXPECT_FALSE (lab.livePlayback.isPlaying()); });
}
} // namespace
