// Holds at most one open alert window and closes it on request or destruction. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
class ScopedMessageBox final
{
public:
    ScopedMessageBox() = default;
    ~ScopedMessageBox() { close(); }

    void hold (juce::Component* box) { window = box; }
    void close()
    {
        if (auto* box = window.getComponent())
            box->exitModalState (0);
        window = nullptr;
    }

private:
    juce::Component::SafePointer<juce::Component> window;

    JUCE_DECLARE_NON_COPYABLE (ScopedMessageBox)
};
} // namespace lab
