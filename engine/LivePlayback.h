// Live playing of one plug-in instance (hosted or built-in) on the open audio output device, from the
// on-screen keyboard and one MIDI input, outside a test run.
//
// Threads: every operation on the message thread. The keyboard notifications may arrive on any
// thread and only queue messages; the player (lab::detail::LivePlayer) runs on the audio device and
// MIDI input threads. Failures are returned as English texts, empty on success; nothing is thrown
// for expected failures.
#pragma once

#include "engine/LivePlayer.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace lab
{

class LivePlayback final : public juce::MidiKeyboardState::Listener
{
public:
    LivePlayback();
    ~LivePlayback() override;

    // Stops any earlier playing, then plays the processor on the manager's current device. The
    // caller keeps the processor alive until stop. An exception from the plug-in's prepare
    // propagates after playing has been stopped.
    juce::String start (juce::AudioDeviceManager& manager, juce::AudioProcessor& processor);

    // Ends playing; safe when not playing.
    void stop();

    // Connects the MIDI input with this identifier, or none for an empty one.
    juce::String setMidiInput (const juce::String& identifier);

    // Silences everything that sounds: sustain off, all notes off and all sound off on 16 channels.
    void panic();

    // Any thread.
    bool isPlaying() const noexcept { return active.load(); }

    // Any thread: why the plug-in went silent after the device restarted (its preparation for the
    // new format failed), or empty. Shown by the callers next to the playing controls.
    juce::String status() const { return player.status(); }

    // Any thread: on-screen keyboard notes, queued only while playing.
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;

    juce::MidiKeyboardState keyboardState; // handed to the editor window's on-screen keyboard
    detail::LivePlayer player;             // the device and MIDI input callback

private:
    void queue (juce::MidiMessage message);
    void disconnectMidiInput();

    juce::AudioDeviceManager* deviceManager = nullptr; // while playing
    juce::String midiInputId;                          // connected MIDI input; empty when none
    bool midiInputWasEnabled = false;                  // it was enabled before we connected it
    std::atomic<bool> active{false};

    JUCE_DECLARE_NON_COPYABLE (LivePlayback)
};

} // namespace lab
