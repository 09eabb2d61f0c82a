// Helpers of the run controller tests: a private storage root per test, a held main component and
// waiting for a run to come back to Idle while the message loop delivers its posted work and timer.
#pragma once

#include "tests/app/AppTestSupport.h"

#include <cstdlib>

namespace lab::test
{
// Points KELP_MOBILE_STORAGE at a fresh temporary folder for the life of the object.
struct TemporaryStorage
{
    TemporaryStorage()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("kelp-run-test-" + juce::Uuid().toString().substring (0, 8));
        root.createDirectory();
        ::setenv ("KELP_MOBILE_STORAGE", root.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryStorage()
    {
        ::unsetenv ("KELP_MOBILE_STORAGE");
        root.deleteRecursively();
    }
    juce::Array<juce::File> runFolders() const
    {
        return root.getChildFile ("runs").findChildFiles (juce::File::findDirectories, false);
    }
    juce::File root;
};

// Pumps the message loop until the run is back in Idle (or the limit passes); true when it is.
inline bool waitForIdle (HeldMainComponent& held, int limitMs = 60000)
{
    for (int waited = 0; waited < limitMs; waited += 50)
    {
        bool idle = false;
        held.run ([&] (MobileLab& lab) { idle = lab.runState == MobileLab::RunState::Idle; });
        if (idle)
            return true;
        pumpMessages (50);
    }
    return false;
}

// Starts an offline run long enough at a high rate that the render is still going seconds later.
inline void startLongOfflineRun (HeldMainComponent& held)
{
    held.run (
        [] (MobileLab& lab)
        {
            lab.durationSlider.setValue (60.0, juce::sendNotificationSync);
            lab.tailSlider.setValue (5.0, juce::sendNotificationSync);
            lab.sampleRateBox.setSelectedId (384000, juce::dontSendNotification);
            lab.onRunClicked();
        });
}

// Pumps until the run reaches `state`; false when the limit passes first.
inline bool waitForState (HeldMainComponent& held, MobileLab::RunState state, int limitMs = 30000)
{
    for (int waited = 0; waited < limitMs; waited += 5)
    {
        bool reached = false;
        held.run ([&] (MobileLab& lab) { reached = lab.runState == state; });
        if (reached)
            return true;
        pumpMessages (5);
    }
    return false;
}

inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}
} // namespace lab::test
