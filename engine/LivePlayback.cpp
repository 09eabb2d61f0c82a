/*
 * Connects a LivePlayer to the device manager and feeds it notes from the on-screen keyboard and a
 * MIDI input. Starting registers the audio callback and then hands over the plug-in; stopping
 * undoes this in reverse spirit, MIDI input first and plug-in last. The active flag opens and
 * closes the keyboard path, so notes are dropped outside playing. A MIDI input can be connected
 * only after a successful start.
 */
#include "engine/LivePlayback.h"

namespace lab
{

LivePlayback::LivePlayback()
{
    keyboardState.addListener (this);
}

LivePlayback::~LivePlayback()
{
    stop();
    keyboardState.removeListener (this);
}

juce::String LivePlayback::start (juce::AudioDeviceManager& manager, juce::AudioProcessor& processor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stop();

    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || !device->isOpen() || device->getActiveOutputChannels().isZero())
        return "Open an audio output device before playing the plug-in.";
    if (!(device->getCurrentSampleRate() > 0.0) || device->getCurrentBufferSizeSamples() < 1)
        return "The audio device has no valid sample rate or buffer size.";

    deviceManager = &manager;
    processor.setNonRealtime (false);
    // Registering on an open device calls audioDeviceAboutToStart, which gives the player its
    // format. Without that, setProcessor would just park the plug-in.
    manager.addAudioCallback (&player);

    try
    {
        const auto refusal = player.setProcessor (&processor);
        if (refusal.isNotEmpty())
        {
            stop();
            return refusal;
        }
    }
    catch (...)
    {
        // A second exception from stop is dropped here, so that the rethrow below passes on the
        // one from the plug-in.
        try
        {
            stop();
        }
        catch (...)
        {
        }
        throw;
    }

    active.exchange (true);
    return {};
}

void LivePlayback::disconnectMidiInput()
{
    if (deviceManager != nullptr && midiInputId.isNotEmpty())
    {
        deviceManager->removeMidiInputDeviceCallback (midiInputId, &player);
        // An input that was already enabled stays so, because another user of the device manager
        // may depend on it.
        if (!midiInputWasEnabled)
            deviceManager->setMidiInputDeviceEnabled (midiInputId, false);
    }
    midiInputId.clear();
    midiInputWasEnabled = false;
}

void LivePlayback::stop()
{
    JUCE_ASSERT_MESSAGE_THREAD
    active.exchange (false);
    disconnectMidiInput();
    // Removing the callback makes the player park the plug-in; setProcessor (nullptr) then makes
    // it forget the pointer, which the caller may free afterwards.
    if (deviceManager != nullptr)
        deviceManager->removeAudioCallback (&player);
    player.setProcessor (nullptr);
    deviceManager = nullptr;
    keyboardState.reset();
}

juce::String LivePlayback::setMidiInput (const juce::String& identifier)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (identifier == midiInputId)
        return {};

    // Keys held on the old input would never send their note-off once it is disconnected.
    panic();
    disconnectMidiInput();

    if (identifier.isEmpty())
        return {};
    if (!active.load() || deviceManager == nullptr)
        return "Start live playback before connecting MIDI.";

    bool available = false;
    for (const auto& input : juce::MidiInput::getAvailableDevices())
        available = available || input.identifier == identifier;
    if (!available)
        return "The selected MIDI input is no longer available. Refresh the MIDI inputs.";

    midiInputWasEnabled = deviceManager->isMidiInputDeviceEnabled (identifier);
    deviceManager->setMidiInputDeviceEnabled (identifier, true);
    if (!deviceManager->isMidiInputDeviceEnabled (identifier))
    {
        if (!midiInputWasEnabled)
            deviceManager->setMidiInputDeviceEnabled (identifier, false);
        midiInputWasEnabled = false;
        return "Cannot open the selected MIDI input.";
    }

    midiInputId = identifier;
    deviceManager->addMidiInputDeviceCallback (identifier, &player);
    return {};
}

void LivePlayback::panic()
{
    JUCE_ASSERT_MESSAGE_THREAD
    keyboardState.reset();
    for (int channel = 1; channel <= 16; ++channel)
    {
        // The pedal is lifted first, since a held sustain pedal can keep notes sounding after all
        // notes off. The keyboard state's reset sends no note-offs itself.
        queue (juce::MidiMessage::controllerEvent (channel, 64, 0));
        queue (juce::MidiMessage::allNotesOff (channel));
        queue (juce::MidiMessage::allSoundOff (channel));
    }
}

void LivePlayback::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    queue (juce::MidiMessage::noteOn (channel, note, velocity));
}

void LivePlayback::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    queue (juce::MidiMessage::noteOff (channel, note, velocity));
}

void LivePlayback::queue (juce::MidiMessage message)
{
    if (!active.load() || message.getRawDataSize() > 3 || message.isSysEx())
        return;
    // The collector places messages by the high-resolution counter in seconds: 12345 ms becomes
    // 12.345.
    message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    player.collector.addMessageToQueue (message);
}

} // namespace lab
