// Stand-in for live playing of a plug-in on the audio device: it owns the on-screen keyboard's
// state and reports that live playing is not available yet. Message thread only.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace lab
{
class LivePlayback final
{
public:
    LivePlayback() = default;
    ~LivePlayback() { stop(); }

    // Empty text on success, else the reason in English.
    juce::String start (juce::AudioDeviceManager& manager, juce::AudioProcessor& processor);
    void stop();
    juce::String setMidiInput (const juce::String& identifier);
    void panic();
    bool isPlaying() const noexcept { return active.load(); }

    juce::MidiKeyboardState keyboardState;

private:
    std::atomic<bool> active{false};

    JUCE_DECLARE_NON_COPYABLE (LivePlayback)
};
} // namespace lab
