// Helpers shared by the main-window tests: synthetic mouse events and one main component per test.
#pragma once

#include "app/MobileLab.h"
#include "engine/FactoryMidi.h"
#include "engine/Json.h"
#include "engine/TempoText.h"
#include "tests/support/MessageThread.h"

#include <gtest/gtest.h>

#include <memory>

namespace lab::test
{
// A mouse event from the main mouse source (it can hover), for `target` at `position`, pressed at `down`.
inline juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position, juce::Point<float> down,
                                 bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, down, now, 1, dragged);
}

// Runs `check` with a freshly built main component on the message thread.
template <typename Check> void withMainComponent (Check&& check)
{
    onMessageThread (
        [&]
        {
            auto lab = std::make_unique<MobileLab>();
            check (*lab);
        });
}
// A main component that lives across several message-thread calls, so that posted messages
// (asynchronous notifications, timers) can be delivered in between with pumpMessages.
struct HeldMainComponent
{
    HeldMainComponent()
    {
        onMessageThread ([this] { lab = std::make_unique<MobileLab>(); });
    }
    ~HeldMainComponent()
    {
        onMessageThread ([this] { lab.reset(); });
    }
    template <typename Step> void run (Step&& step)
    {
        onMessageThread ([&] { step (*lab); });
    }
    std::unique_ptr<MobileLab> lab;
};
} // namespace lab::test
