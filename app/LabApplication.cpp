/*
 * Runs the application's life cycle around a single window. initialise sets the process-wide
 * hooks, builds and shows the window, and may schedule a self-check; shutdown destroys the window
 * again. mainWindow is the shared state: the suspend and resume handlers and the delayed
 * self-check test it and do nothing without a window.
 */
#include "app/LabApplication.h"

#include "analysis/TimingEvidence.h"
#include "app/AppTitle.h"
#include "app/MobileLab.h"
#include "engine/Engine.h"

#include <csignal>

namespace lab
{
LabApplication::Window::Window()
    : AppWindow (appTitle ("1.0"), juce::Colour (0xff23283c), juce::DocumentWindow::allButtons, false)
{
}

LabApplication::Window::~Window()
{
    // Destroys the content while this window is still whole, before the base class destructors
    // run.
    clearContentComponent();
}

void LabApplication::Window::closeButtonPressed()
{
    // Closing the window only requests a quit; the window itself is destroyed later, in shutdown.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

LabApplication::LabApplication() = default;

LabApplication::~LabApplication()
{
    mainWindow.reset();
}

juce::Point<int> LabApplication::firstWindowSize (std::optional<juce::Rectangle<int>> userArea)
{
    const int w = userArea ? userArea->getWidth() : fallbackUserWidth;
    const int h = userArea ? userArea->getHeight() : fallbackUserHeight;
    // A 1280 x 960 area gives 1200 x 880, and 1920 x 1080 is capped to 1360 x 940. The small-area
    // values meet the formula at its limits: 520 - 80 is 440 and 640 - 80 is 560.
    return {w < 520 ? 440 : juce::jmin (w, 1440) - 80, h < 640 ? 560 : juce::jmin (h, 1020) - 80};
}

std::optional<juce::String> LabApplication::smokeMode (const juce::String& commandLine)
{
    const juce::String prefix ("--smoke-");
    auto line = commandLine;
    // The framework quotes an argument that holds blanks: "--smoke-  layout  " typed as one argument
    // arrives with its quotes.
    if (line.startsWith ("\"" + prefix))
    {
        const int close = line.indexOfChar (1, '"');
        // Removes the quote pair but keeps what follows it; without a closing quote only the
        // opening one goes. The example above ends as "layout" after the trim below.
        line = close > 0 ? line.substring (1, close) + line.substring (close + 1) : line.substring (1);
    }
    if (!line.startsWith (prefix))
        return std::nullopt;
    return line.fromFirstOccurrenceOf (prefix, false, false).trim();
}

void LabApplication::initialise (const juce::String& commandLine)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The engine writes result.json's timing evidence through the analysis library it cannot see.
    Engine::timingEvidence = &captureTimingEvidence;
    // Under a file-size limit a write fails with its message instead of the signal ending KELP.
    std::signal (SIGXFSZ, SIG_IGN);

    auto window = std::make_unique<Window>();
    auto* component = new MobileLab();
    window->mainComponent = component;
    // The window takes ownership here; mainComponent stays a plain pointer to the same object. The
    // window also adopts the content's size, which centreWithSize replaces below.
    window->setContentOwned (component, true);
    window->setResizable (true, false);
    window->setResizeLimits (360, 480, 4096, 4096);

    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    const auto size = firstWindowSize (userArea);
    window->centreWithSize (size.x, size.y);
    window->setVisible (true);

    component->watchInsets();
    component->resized();
    mainWindow = std::move (window);

    if (const auto mode = smokeMode (commandLine))
    {
        auto* app = this;
        const auto word = *mode;
        juce::Timer::callAfterDelay (400,
                                     [app, word]
                                     {
                                         juce::MessageManager::callAsync (
                                             [app, word]
                                             {
                                                 // The application may have ended during the delay.
                                                 // Comparing the pointers first avoids touching a
                                                 // destroyed object, and the second test covers a
                                                 // window already shut down.
                                                 if (juce::JUCEApplicationBase::getInstance() != app ||
                                                     app->mainWindow == nullptr)
                                                     return;
                                                 if (auto* lab = app->mainWindow->mainComponent)
                                                     lab->smokeTest (word);
                                             });
                                     });
    }
}

void LabApplication::shutdown()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto window = std::move (mainWindow);
    // mainWindow is already null while the window is destroyed, so a handler called meanwhile
    // finds no window and returns.
    window.reset();
}

void LabApplication::systemRequestedQuit()
{
    JUCE_ASSERT_MESSAGE_THREAD
    quit();
}

void LabApplication::suspended()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (mainWindow == nullptr || mainWindow->mainComponent == nullptr)
        return;
    auto& lab = *mainWindow->mainComponent;
    lab.inForeground = false;
    lab.systemEvent ({"App moved to the background", false});
    lab.stopPlayback();
}

void LabApplication::resumed()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (mainWindow == nullptr || mainWindow->mainComponent == nullptr)
        return;
    auto& lab = *mainWindow->mainComponent;
    lab.inForeground = true;
    lab.resized();
    // Outside Idle the label keeps the text of the run in progress.
    if (lab.runState == MobileLab::RunState::Idle)
        lab.statusLabel.setText ("Ready / choose a test to continue", juce::dontSendNotification);
}
} // namespace lab
