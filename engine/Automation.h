// One scheduled parameter change of a pass, at a sample position.
//
// Plain record held by value in lab::Engine::automation; filled on the thread that configures the
// engine and read-only while the pass is processed (only the parameter it points at is written).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace lab
{

struct Automation
{
    std::int64_t sample = 0;                            // llround(time x sample rate)
    std::int32_t instance = 0;                          // instance index, 0-based
    juce::AudioProcessorParameter* parameter = nullptr; // owned by the instance's processor
    float value = 0.0f;                                 // normalised value 0 to 1
    juce::String parameterId;                           // the "id" text of the manifest
};

} // namespace lab
