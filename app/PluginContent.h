// The content of the plug-in editor window: a header with the plug-in's name and "Done", the
// plug-in's editor in a scrollable viewport and, while playing live, an on-screen keyboard.
// Message thread only.
#pragma once

#include "app/PaintedPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lab
{
class PluginContent final : public PaintedPanel, private juce::ComponentListener, private juce::AsyncUpdater
{
public:
    PluginContent (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, std::function<void()> onDone,
                   bool offerFit, juce::MidiKeyboardState* keyboardState, std::function<void()> allNotesOff);
    ~PluginContent() override;

    void resized() override;
    void layoutWithin (juce::Rectangle<int> area);

    juce::LookAndFeel_V4 lookAndFeel;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Viewport viewport;
    juce::Label titleLabel;
    juce::TextButton doneButton{"Done"};
    juce::TextButton allNotesOffButton{"All notes off"};
    std::unique_ptr<juce::MidiKeyboardComponent> keyboard;
    juce::ToggleButton fitToggle{"Fit editor"};
    std::shared_ptr<void> insetSubscriptions[2];
    bool fitAvailable = false;
    bool layingOut = false;
    int naturalWidth = 0, naturalHeight = 0;

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (PluginContent)
};
} // namespace lab
