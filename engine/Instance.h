// One hosted instance of a pass: the processor, its gesture audit and its working buffers.
//
// Move-only; built by lab::Engine::configure on the message thread, processed by the processing
// thread. Destruction order matters: buffers first, then the audit detaches, then the processor goes.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lab
{

class ParameterGestureAudit;

class Instance final
{
public:
    Instance();
    ~Instance();
    Instance (Instance&&) noexcept;
    Instance& operator= (Instance&&) = delete; // would free the processor before its audit

    // Declaration order is the reverse of destruction order (the processor outlives its audit).
    std::unique_ptr<juce::AudioProcessor> processor; // the plug-in instance
    std::unique_ptr<ParameterGestureAudit> audit;    // listener attached to processor
    juce::AudioBuffer<float> buffer;                 // max(inputs, outputs, 2) channels x blockSize
    juce::AudioBuffer<float> view;                   // refers to buffer's channels, sub-block length
    juce::MidiBuffer midi;                           // MIDI of the current sub-block; reserved up front
    int midiChannel = 0;                             // 0 = every channel, 1-16 = only that channel
    float gain = 1.0f;                               // 0 to 4
    juce::String target;                             // the target identifier

    JUCE_DECLARE_NON_COPYABLE (Instance)
};

} // namespace lab
