// The one editor window of a plug-in: its own editor (or a generic one) under a header, with an
// on-screen keyboard while it plays live. It audits the plug-in's parameter gestures while it exists
// and reports anomalies on standard error when it goes. Message thread only; the owner destroys it.
#pragma once

#include "app/AppWindow.h"
#include "engine/ParameterGestureAudit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace lab
{
class PluginContent;

class PluginWindow final : public AppWindow, private juce::ComponentListener
{
public:
    PluginWindow (juce::AudioProcessor& processor, juce::Component& host, std::function<void()> onCloseRequest,
                  bool embedded, juce::MidiKeyboardState* keyboardState, std::function<void()> allNotesOff);
    ~PluginWindow() override;

    void closeButtonPressed() override;

    PluginContent* getContent() const;

    // Largest first size on a display whose user area is w x h, and the first size of a window.
    static juce::Point<int> largestSize (int displayWidth, int displayHeight);
    static juce::Point<int> firstSize (int width, int height, juce::Point<int> largest);

    juce::WeakReference<juce::Component> hostTop;
    std::unique_ptr<ParameterGestureAudit> audit;
    std::function<void()> onClose;

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    JUCE_DECLARE_NON_COPYABLE (PluginWindow)
};
} // namespace lab
