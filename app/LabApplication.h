// The application object: opens the one main window with its MobileLab, hands a self-check mode
// to the dispatcher and turns suspend and resume into the main component's background handling.
// Every override runs on the message thread.
#pragma once

#include "app/AppWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace lab
{
class MobileLab;

class LabApplication final : public juce::JUCEApplication
{
public:
    class Window final : public AppWindow
    {
    public:
        Window();
        ~Window() override;
        void closeButtonPressed() override;

        MobileLab* mainComponent = nullptr; // the owned content, not owned here
    };

    LabApplication();
    ~LabApplication() override;

    const juce::String getApplicationName() override { return "KELP"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;

    // The user area assumed when there is no display; the editor window uses the same.
    static constexpr int fallbackUserWidth = 1280, fallbackUserHeight = 960;

    // First window size from the primary display's user area (none: 1280 x 960).
    static juce::Point<int> firstWindowSize (std::optional<juce::Rectangle<int>> userArea);
    // The self-check mode of a command line that begins with "--smoke-", else nothing.
    static std::optional<juce::String> smokeMode (const juce::String& commandLine);

    std::unique_ptr<Window> mainWindow;
};
} // namespace lab
