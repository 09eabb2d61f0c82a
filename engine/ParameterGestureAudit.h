// Counts the parameter notifications a plug-in sends to its host and checks that gestures pair up.
//
// Construct and destroy on the message thread (the processor must outlive the audit). The
// notification callbacks run on whatever thread the plug-in sends them from, possibly several at
// once: they only touch atomics and never allocate or lock. summary() may be called from any thread
// at any time; its counts may belong to slightly different instants.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace lab
{

class ParameterGestureAudit final : public juce::AudioProcessorListener
{
public:
    static constexpr int maximumTrackedParameters = 65536;

    explicit ParameterGestureAudit (juce::AudioProcessor& processor);
    ~ParameterGestureAudit() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    // JSON object: status, counts, coverage and how to read them.
    juce::var summary() const;

    juce::AudioProcessor* observedProcessor = nullptr;          // listened to, not owned
    int initialParameterCount = 0;                              // parameter list size at attachment
    int trackedParameterCount = 0;                              // min(initial, 65536)
    std::unique_ptr<std::atomic<std::uint8_t>[]> openGestures;  // 1 while a gesture is open
    std::atomic<std::uint64_t> beginCount{0};                   // gesture begins received
    std::atomic<std::uint64_t> endCount{0};                     // gesture ends received
    std::atomic<std::uint64_t> valueChangeCount{0};             // value changes received
    std::atomic<std::uint64_t> unmatchedEndCount{0};            // ends with no open gesture
    std::atomic<std::uint64_t> duplicateBeginCount{0};          // begins of an already open gesture
    std::atomic<std::uint64_t> invalidParameterIndexCount{0};   // index < 0 or >= initial count
    std::atomic<std::uint64_t> untrackedParameterEventCount{0}; // valid index beyond the tracked range
    std::atomic<std::uint64_t> parameterInfoChangeCount{0};     // parameter-info change notifications

private:
    // Counts an invalid or untracked index; true when the index has an open-gesture flag.
    bool isTracked (int parameterIndex) noexcept;

    JUCE_DECLARE_NON_COPYABLE (ParameterGestureAudit)
};

} // namespace lab
