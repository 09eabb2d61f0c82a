/*
 * Builds a window around one plug-in editor, either free on the desktop or laid over the host's
 * top-level component, and takes it down in a fixed order. The constructor picks the editor, moves
 * it into a PluginContent and only then sizes the window. The close button and the content's done
 * callback both end in closeButtonPressed, which hides the window at once and calls onClose from a
 * later message. While embedded, hostTop is the component whose size the window follows.
 */
#include "app/PluginWindow.h"

#include "app/LabApplication.h"
#include "app/PluginContent.h"
#include "engine/Json.h"

#include <iostream>

namespace lab
{
juce::Point<int> PluginWindow::largestSize (int displayWidth, int displayHeight)
{
    // Displays under 540 x 460 count as that size, so the result is never below 480 x 400; 1920 x
    // 1080 gives 1860 x 1020.
    return {juce::jmax (displayWidth, 540) - 60, juce::jmax (displayHeight, 460) - 60};
}

juce::Point<int> PluginWindow::firstSize (int width, int height, juce::Point<int> largest)
{
    // Small sizes are raised to 320 x 260 and large ones capped: with a largest size of 1860 x
    // 1020, 200 x 1500 becomes 320 x 1020.
    return {width < 320 ? 320 : juce::jmin (width, largest.x), height < 260 ? 260 : juce::jmin (height, largest.y)};
}

PluginWindow::PluginWindow (juce::AudioProcessor& processor, juce::Component& host,
                            std::function<void()> onCloseRequest, bool embedded, juce::MidiKeyboardState* keyboardState,
                            std::function<void()> allNotesOff)
    : AppWindow (processor.getName(), juce::Colour (0xff1b1f2e), juce::DocumentWindow::closeButton, embedded),
      audit (std::make_unique<ParameterGestureAudit> (processor)), onClose (std::move (onCloseRequest))
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (embedded)
    {
        // It has to leave the desktop here because it becomes a child of the host's top-level
        // component below.
        removeFromDesktop();
        setWantsKeyboardFocus (false);
        setBroughtToFrontOnMouseClick (false);
    }

    // The editor is owned here: an active editor that someone else holds is never adopted (the
    // window would delete it), so then the generic editor is shown instead.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (processor.getActiveEditor() == nullptr)
        editor.reset (processor.createEditorIfNeeded());
    // This also covers a processor without an editor of its own, for which createEditorIfNeeded
    // returns null.
    if (editor == nullptr)
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (processor);
    auto content = std::make_unique<PluginContent> (
        std::move (editor), [this] { closeButtonPressed(); }, false, keyboardState, std::move (allNotesOff));
    // The window takes ownership, and true makes it fit the content, so getWidth() and getHeight()
    // below already reflect the editor's size.
    setContentOwned (content.release(), true);

    if (embedded)
    {
        if (auto* top = host.getTopLevelComponent())
        {
            // Held weakly: if the top-level component goes first, the destructor finds null and
            // skips the listener removal.
            hostTop = top;
            top->addAndMakeVisible (this);
            top->addComponentListener (this);
            setBounds (top->getLocalBounds());
            toFront (false);
        }
    }
    else
    {
        setResizable (true, false);
        // These sizes stay in use when no primary display is reported.
        int w = LabApplication::fallbackUserWidth, h = LabApplication::fallbackUserHeight;
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        {
            w = display->userArea.getWidth();
            h = display->userArea.getHeight();
        }
        const auto largest = largestSize (w, h);
        const auto size = firstSize (getWidth(), getHeight(), largest);
        centreWithSize (size.x, size.y);
    }
    setVisible (true);
    // No safe-area watcher exists on the desktop platform; the content lays itself out once.
    if (auto* c = getContent())
        c->layoutWithin (c->getLocalBounds());
}

PluginWindow::~PluginWindow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* top = hostTop.get())
        top->removeComponentListener (this);
    // A host tells the processor that its editor goes before deleting it.
    if (auto* content = getContent(); content != nullptr && content->editor != nullptr)
        content->editor->processor.editorBeingDeleted (content->editor.get());
    // This deletes the editor before the summary is taken, so the audit also covers the editor's
    // teardown.
    clearContentComponent();

    const auto summary = audit->summary();
    if (get (summary, "status").toString() == "observed_anomalies")
    {
        std::cerr << "Plug-in editor parameter gestures: " << lab::jsonText (summary).toStdString() << "\n";
        std::cerr.flush();
    }
    onClose = nullptr;
    audit.reset();
    hostTop = nullptr;
}

PluginContent* PluginWindow::getContent() const
{
    // Null when there is no content, so callers test the result.
    return dynamic_cast<PluginContent*> (getContentComponent());
}

void PluginWindow::closeButtonPressed()
{
    JUCE_ASSERT_MESSAGE_THREAD
    setVisible (false);
    // The window may be destroyed before the message arrives; the safe pointer then reads null.
    // Calling later also lets the owner delete the window without pulling it from under the click
    // still being handled.
    juce::Component::SafePointer<PluginWindow> weak (this);
    juce::MessageManager::callAsync (
        [weak]
        {
            auto* window = weak.getComponent();
            if (window == nullptr || !window->onClose)
                return;
            // A copy: the owner usually destroys this window, and so its onClose, from the callback.
            auto callback = window->onClose;
            callback();
        });
}

void PluginWindow::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Local bounds start at 0, 0, so the window covers its parent and a mere move of the parent
    // changes nothing.
    if (auto* top = hostTop.get())
        setBounds (top->getLocalBounds());
}
} // namespace lab
