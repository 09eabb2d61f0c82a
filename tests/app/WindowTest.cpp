// Tests that open real windows; they need a display (run under xvfb-run) and skip only when DISPLAY is unset.
#include "AppTestSupport.h"
#include "analysis/TimingEvidence.h"
#include "app/AboutOverlay.h"
#include "app/AppWindow.h"
#include "app/DisplayCheck.h"
#include "app/LabApplication.h"
#include "app/PluginContent.h"
#include "app/PluginWindow.h"
#include "engine/Engine.h"
#include "tests/support/TestProcessor.h"

#include <sstream>
#include <string>
#include <vector>

// Without DISPLAY the window tests skip; with DISPLAY set they must run, so a display that cannot be
// opened fails them instead of hiding them.
#define KELP_NEED_DISPLAY()                                                                                            \
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())                                           \
        GTEST_SKIP() << "needs a display: DISPLAY is not set";                                                         \
    ASSERT_TRUE (lab::missingDisplayReason().isEmpty()) << lab::missingDisplayReason()

namespace
{

juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

// This binary runs like the standalone application, so that the framework installs its X error
// handlers when it first connects (a bare X server lacks the window-manager atoms it asks for).
const bool standalone = []
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    return true;
}();

TEST (AppWindow, BorderlessHasNoFrame)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            lab::AppWindow framed ("Framed", juce::Colour (0xff1b1f2e), juce::DocumentWindow::closeButton, false);
            EXPECT_TRUE (framed.isUsingNativeTitleBar());
            lab::AppWindow bare ("Bare", juce::Colour (0xff1b1f2e), juce::DocumentWindow::allButtons, true);
            EXPECT_EQ (bare.getBorderThickness(), juce::BorderSize<int>());
            EXPECT_EQ (bare.getTitleBarHeight(), 0);
            EXPECT_FALSE (bare.isDraggable());
            EXPECT_FALSE (bare.isResizable());
            EXPECT_FALSE (bare.isUsingNativeTitleBar());
            EXPECT_EQ (bare.getCloseButton(), nullptr);
        });
}

TEST (LabApplication, StartUpWindowAndForegroundHandling)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            ASSERT_TRUE (standalone);
            {
                lab::LabApplication app;
                EXPECT_EQ (app.getApplicationName(), "KELP");
                EXPECT_EQ (app.getApplicationVersion(), "1.0");
                const auto evidenceBefore = lab::Engine::timingEvidence.load();
                lab::Engine::timingEvidence = nullptr;
                app.initialise ("");
                EXPECT_EQ (lab::Engine::timingEvidence.load(), &lab::captureTimingEvidence);
                lab::Engine::timingEvidence = evidenceBefore;
                ASSERT_NE (app.mainWindow, nullptr);
                auto& window = *app.mainWindow;
                EXPECT_EQ (window.getName(), "KELP Tool v1.0");
                EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff23283c));
                EXPECT_TRUE (window.isVisible());
                auto* constrainer = window.getConstrainer();
                ASSERT_NE (constrainer, nullptr);
                EXPECT_EQ (constrainer->getMinimumWidth(), 360);
                EXPECT_EQ (constrainer->getMinimumHeight(), 480);
                EXPECT_EQ (constrainer->getMaximumWidth(), 4096);
                EXPECT_EQ (constrainer->getMaximumHeight(), 4096);
                ASSERT_NE (window.mainComponent, nullptr);
                auto& lab = *window.mainComponent;
                EXPECT_EQ (window.getContentComponent(), &lab);
                const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
                ASSERT_NE (display, nullptr);
                EXPECT_EQ (lab.getLocalBounds().getWidth(), lab::LabApplication::firstWindowSize (display->userArea).x);

                lab.statusLabel.setText ("idle text", juce::dontSendNotification);
                app.suspended();
                EXPECT_FALSE (lab.inForeground);
                EXPECT_EQ (lab.statusLabel.getText(), "idle text");
                app.resumed();
                EXPECT_TRUE (lab.inForeground);
                EXPECT_EQ (lab.statusLabel.getText(), "Ready / choose a test to continue");
                lab.runState = lab::MobileLab::RunState::Loading;
                lab.statusLabel.setText ("loading", juce::dontSendNotification);
                app.resumed();
                EXPECT_EQ (lab.statusLabel.getText(), "loading");
                lab.runState = lab::MobileLab::RunState::Idle;

                // Pressing elsewhere takes the focus from the search field; pressing inside keeps it.
                // The field takes focus only while the window holds the display's focus, which another
                // test's window on the same display can take at any moment.
                lab.searchEditor.grabKeyboardFocus();
                auto* peer = window.getPeer();
                if (lab.searchEditor.hasKeyboardFocus (true) || (peer != nullptr && peer->isFocused()))
                {
                    EXPECT_TRUE (lab.searchEditor.hasKeyboardFocus (true));
                    lab.textDismissListener.mouseDown (lab::test::mouseAt (lab.searchEditor, {4, 4}, {4, 4}));
                    EXPECT_TRUE (lab.searchEditor.hasKeyboardFocus (true));
                    lab.textDismissListener.mouseDown (lab::test::mouseAt (lab.statusLabel, {4, 4}, {4, 4}));
                    EXPECT_FALSE (lab.searchEditor.hasKeyboardFocus (true));
                }

                app.shutdown();
                EXPECT_EQ (app.mainWindow, nullptr);
                app.suspended(); // nothing without a window
                app.resumed();
            }
        });
}

class GestureProcessor final : public lab::test::TestProcessor
{
public:
    GestureProcessor()
    {
        addParameter (new juce::AudioParameterFloat (juce::ParameterID{"level", 1}, "Level", 0.0f, 1.0f, 0.5f));
    }
    const juce::String getName() const override { return "Gesture Test"; }
};

// A processor with an editor of its own (the generic one), for the ownership of editors.
class EditorProcessor final : public lab::test::TestProcessor
{
public:
    EditorProcessor()
    {
        addParameter (new juce::AudioParameterFloat (juce::ParameterID{"mix", 1}, "Mix", 0.0f, 1.0f, 0.5f));
    }
    const juce::String getName() const override { return "Editor Test"; }
    bool acceptsMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    bool hasEditor() const override { return true; }
};

// Captures what the editor window writes on standard error while it is destroyed.
juce::String destroyCapturingStderr (std::unique_ptr<lab::PluginWindow>& window)
{
    std::stringstream captured;
    auto* old = std::cerr.rdbuf (captured.rdbuf());
    window.reset();
    std::cerr.rdbuf (old);
    return captured.str();
}

TEST (PluginWindow, DesktopWindowClosesLaterAndReportsAnomalies)
{
    KELP_NEED_DISPLAY();
    GestureProcessor processor;
    juce::Component host;
    int closes = 0;
    std::unique_ptr<lab::PluginWindow> window;
    lab::test::onMessageThread (
        [&]
        {
            juce::MidiKeyboardState keys;
            window = std::make_unique<lab::PluginWindow> (
                processor, host, [&closes] { ++closes; }, false, nullptr, [] {});
            EXPECT_EQ (window->getName(), "Gesture Test");
            EXPECT_TRUE (window->isVisible());
            EXPECT_GE (window->getWidth(), 320);
            EXPECT_GE (window->getHeight(), 260);
            ASSERT_NE (window->getContent(), nullptr);
            EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContent()->editor.get()), nullptr);
            EXPECT_EQ (window->getContent()->keyboard, nullptr);
            window->closeButtonPressed();
            EXPECT_FALSE (window->isVisible());
            EXPECT_EQ (closes, 0);
        });
    lab::test::pumpMessages (30);
    lab::test::onMessageThread (
        [&]
        {
            EXPECT_EQ (closes, 1);
            EXPECT_EQ (destroyCapturingStderr (window), ""); // no anomaly: nothing printed

            window = std::make_unique<lab::PluginWindow> (
                processor, host, [&closes] { ++closes; }, false, nullptr, [] {});
            window->audit->audioProcessorParameterChangeGestureEnd (&processor, 0); // an end without a begin
            window->closeButtonPressed();
            const auto printed = destroyCapturingStderr (window); // destroyed before the close call runs
            EXPECT_TRUE (printed.startsWith ("Plug-in editor parameter gestures: {")) << printed;
            EXPECT_TRUE (printed.contains ("\"observed_anomalies\""));
            EXPECT_TRUE (printed.endsWith ("\n"));
        });
    lab::test::pumpMessages (30);
    EXPECT_EQ (closes, 1);
}

TEST (PluginWindow, OwnsANewEditorEvenWhenOneIsActive)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            EditorProcessor processor;
            juce::Component host;
            auto window = std::make_unique<lab::PluginWindow> (
                processor, host, [] {}, false, nullptr, [] {});
            EXPECT_EQ (processor.getActiveEditor(), window->getContent()->editor.get());
            window.reset();
            EXPECT_EQ (processor.getActiveEditor(), nullptr);

            // An editor someone else holds must never be adopted (and later deleted) by the window.
            std::unique_ptr<juce::AudioProcessorEditor> held (processor.createEditorIfNeeded());
            ASSERT_NE (held, nullptr);
            window = std::make_unique<lab::PluginWindow> (
                processor, host, [] {}, false, nullptr, [] {});
            auto* shown = window->getContent()->editor.get();
            EXPECT_NE (shown, held.get());
            EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (shown), nullptr);
            if (shown == held.get())
                (void)held.release(); // the window owns it now; avoid deleting it twice
            window.reset();
            EXPECT_EQ (processor.getActiveEditor(), held.get());
            held.reset();
        });
}

TEST (PluginWindow, EmbeddedWindowFollowsItsHost)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            GestureProcessor processor;
            juce::MidiKeyboardState keys;
            lab::AppWindow top ("Host", juce::Colour (0xff23283c), juce::DocumentWindow::allButtons, false);
            auto* content = new juce::Component();
            content->setSize (800, 600);
            top.setContentOwned (content, true);
            top.setVisible (true);
            {
                lab::PluginWindow window (
                    processor, *content, [] {}, true, &keys, [] {});
                EXPECT_FALSE (window.isOnDesktop());
                EXPECT_EQ (window.getParentComponent(), &top);
                EXPECT_EQ (window.getBounds(), top.getLocalBounds());
                EXPECT_EQ (window.getBorderThickness(), juce::BorderSize<int>());
                ASSERT_NE (window.getContent()->keyboard, nullptr);
                EXPECT_TRUE (window.getContent()->allNotesOffButton.isVisible());
                top.setSize (900, 700);
                EXPECT_EQ (window.getBounds(), top.getLocalBounds());
            }
            EXPECT_EQ (top.getNumChildComponents() >= 1, true);
        });
}

TEST (AboutOverlay, EscapeReachesItWhileNothingHasFocus)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            lab::AppWindow top ("Host", juce::Colour (0xff23283c), juce::DocumentWindow::allButtons, false);
            auto* content = new juce::Component();
            content->setSize (800, 600);
            top.setContentOwned (content, true);
            top.setVisible (true);
            int closes = 0;
            {
                lab::ui::AboutOverlay overlay (
                    *content, [&closes] { ++closes; }, [] (const juce::String&) {});
                juce::Component::unfocusAllComponents();
                auto* peer = top.getPeer();
                ASSERT_NE (peer, nullptr);
                // The window's peer routes keys to its own component when nothing is focused.
                EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress ('a')));
                EXPECT_EQ (closes, 0);
                EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
                EXPECT_EQ (closes, 1);
            }
            // Gone with the overlay: a later Escape is not consumed.
            EXPECT_FALSE (top.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
            EXPECT_EQ (closes, 1);
        });
}

// The gesture summary that follows the report's fixed sentence: indented JSON over several lines.
void expectIndentedSummary (const juce::String& report)
{
    const juce::String sentence ("Plug-in parameter gesture mismatch observed while controls were open. "
                                 "Audio testing remains available.\n\n");
    ASSERT_TRUE (report.startsWith (sentence)) << report;
    const auto json = report.substring (sentence.length());
    const auto summary = juce::JSON::parse (json);
    ASSERT_NE (summary.getDynamicObject(), nullptr) << json;
    EXPECT_EQ (lab::string (summary, "status", {}), "observed_anomalies");
    EXPECT_EQ (static_cast<int> (lab::number (summary, "duplicate_begin_count", -1.0)), 1);
    auto lines = juce::StringArray::fromLines (json); // the indented form, not the one-line one
    EXPECT_GT (lines.size(), 3) << json;
    EXPECT_EQ (lines[0], "{");
    EXPECT_TRUE (lines[1].startsWith ("  \"")) << lines[1];
    EXPECT_EQ (lines[lines.size() - 1], "}");
}

// What the window printed on standard error: exactly one gesture line, the prefix and the whole summary
// on it. In a Debug build the framework prints lines of its own there (its X error handler reports
// BadAtom on some servers), so only our own line is looked at.
void expectOneLineGestureReport (const std::string& printed)
{
    const std::string prefix ("Plug-in editor parameter gestures: ");
    std::vector<std::string> ours;
    for (size_t start = 0; start < printed.size();)
    {
        const auto end = printed.find ('\n', start);
        const auto line = printed.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (line.compare (0, prefix.size(), prefix) == 0)
        {
            EXPECT_NE (end, std::string::npos) << "no line break after: " << line;
            ours.push_back (line.substr (prefix.size()));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    ASSERT_EQ (ours.size(), 1u) << printed;
    const auto summary = juce::JSON::parse (juce::String::fromUTF8 (ours[0].c_str()));
    ASSERT_NE (summary.getDynamicObject(), nullptr) << printed;
    EXPECT_EQ (lab::jsonText (summary).toStdString(), ours[0]) << printed; // the whole line, nothing after it
    EXPECT_EQ (lab::string (summary, "status", {}), "observed_anomalies");
}

// Waits for the posted close of the main component's editor window.
void waitForEditorClose (lab::test::HeldMainComponent& held)
{
    bool closed = false;
    for (int wait = 0; wait < 100 && !closed; ++wait)
    {
        lab::test::pumpMessages (20);
        held.run ([&closed] (lab::MobileLab& lab) { closed = lab.pluginWindow == nullptr; });
    }
}

TEST (MobileLabEditor, ClosingTheEditorReportsGestureMismatch)
{
    KELP_NEED_DISPLAY();
    // Capture before the close is pressed: the posted close may run before the next line of this thread.
    std::stringstream captured;
    auto* old = std::cerr.rdbuf (captured.rdbuf());
    lab::test::HeldMainComponent held;
    held.run (
        [] (lab::MobileLab& lab)
        {
            // The instance belongs to slot 4 while slot 1 is active: its edits go to slot 4.
            lab.liveProcessor = std::make_unique<GestureProcessor>();
            lab.liveTarget = "builtin:synth";
            lab.liveSlot = 3;
            lab.showEditor (*lab.liveProcessor);
            ASSERT_NE (lab.pluginWindow, nullptr);
            EXPECT_EQ (lab.slotStateSummary (3), "edited");
            lab.pluginWindow->audit->audioProcessorParameterChangeGestureBegin (lab.liveProcessor.get(), 0);
            lab.pluginWindow->audit->audioProcessorParameterChangeGestureBegin (lab.liveProcessor.get(), 0);
            lab.pluginWindow->closeButtonPressed();
        });
    waitForEditorClose (held);
    std::cerr.rdbuf (old);
    held.run (
        [] (lab::MobileLab& lab)
        {
            EXPECT_EQ (lab.pluginWindow, nullptr);
            EXPECT_EQ (lab.statusLabel.getText(), "Plug-in controls / parameter gesture mismatch recorded");
            expectIndentedSummary (lab.reportEditor.getText());
            EXPECT_EQ (lab.slots[3].stateTarget, "builtin:synth");
            EXPECT_EQ (lab.slots[0].stateTarget, "");
            EXPECT_NE (lab.liveProcessor, nullptr); // closing the editor keeps the instance
        });
    expectOneLineGestureReport (captured.str());
}

// A plug-in with an editor of its own (not the generic one) and a small state.
class OwnEditorProcessor final : public lab::test::TestProcessor
{
public:
    class Editor final : public juce::AudioProcessorEditor
    {
    public:
        explicit Editor (juce::AudioProcessor& processor) : juce::AudioProcessorEditor (processor)
        {
            setSize (240, 120);
        }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgreen); }
    };

    OwnEditorProcessor()
    {
        addParameter (new juce::AudioParameterFloat (juce::ParameterID{"tone", 1}, "Tone", 0.0f, 1.0f, 0.5f));
    }
    const juce::String getName() const override { return "Own Editor"; }
    juce::AudioProcessorEditor* createEditor() override { return new Editor (*this); }
    bool hasEditor() const override { return true; }
    void getStateInformation (juce::MemoryBlock& block) override { block.replaceAll ("own-state", 9); }
};

// A processor whose state is one byte over the 16 MiB a slot keeps.
class OversizedStateProcessor final : public lab::test::TestProcessor
{
public:
    void getStateInformation (juce::MemoryBlock& block) override { block.setSize (16777217, true); }
};

TEST (MobileLabEditor, ReopenedControlsShowThePluginsOwnEditorAfterTheOldWindowClosed)
{
    KELP_NEED_DISPLAY();
    std::stringstream captured;
    auto* old = std::cerr.rdbuf (captured.rdbuf());
    lab::test::onMessageThread (
        []
        {
            auto lab = std::make_unique<lab::MobileLab>();
            lab->liveProcessor = std::make_unique<OwnEditorProcessor>();
            lab->liveTarget = "builtin:gain";
            lab->liveSlot = 2;
            lab->showEditor (*lab->liveProcessor);
            ASSERT_NE (lab->pluginWindow, nullptr);
            EXPECT_NE (dynamic_cast<OwnEditorProcessor::Editor*> (lab->pluginWindow->getContent()->editor.get()),
                       nullptr);
            lab->pluginWindow->audit->audioProcessorParameterChangeGestureEnd (lab->liveProcessor.get(), 0);

            // "Plug-in controls" again: the old window closes through its own close first.
            lab->showEditor (*lab->liveProcessor);
            ASSERT_NE (lab->pluginWindow, nullptr);
            EXPECT_NE (dynamic_cast<OwnEditorProcessor::Editor*> (lab->pluginWindow->getContent()->editor.get()),
                       nullptr);
            EXPECT_EQ (lab->liveProcessor->getActiveEditor(), lab->pluginWindow->getContent()->editor.get());
            const auto& slot = lab->slots[2];
            EXPECT_EQ (slot.stateTarget, "builtin:gain");
            EXPECT_EQ (slot.state.toString(), "own-state");
            EXPECT_EQ (lab->statusLabel.getText(), "Plug-in controls / parameter gesture mismatch recorded");
            lab.reset();
        });
    std::cerr.rdbuf (old);
    expectOneLineGestureReport (captured.str());
}

TEST (MobileLabEditor, OversizedEditsAreDroppedSilentlyWhenTheEditorCloses)
{
    KELP_NEED_DISPLAY();
    lab::test::HeldMainComponent held;
    held.run (
        [] (lab::MobileLab& lab)
        {
            lab.liveProcessor = std::make_unique<OversizedStateProcessor>();
            lab.liveTarget = "builtin:synth";
            lab.liveSlot = 0;
            lab.slots[0].state.replaceAll ("kept", 4);
            lab.showEditor (*lab.liveProcessor);
            lab.statusLabel.setText ("Live plug-in / play on-screen keys or the selected MIDI input",
                                     juce::dontSendNotification);
            lab.pluginWindow->closeButtonPressed();
        });
    waitForEditorClose (held);
    held.run (
        [] (lab::MobileLab& lab)
        {
            EXPECT_EQ (lab.pluginWindow, nullptr);
            EXPECT_EQ (lab.slots[0].state.toString(), "kept");
            EXPECT_EQ (lab.statusLabel.getText(), "Live plug-in / play on-screen keys or the selected MIDI input");
        });
}

// Switching slots while another slot's instance is open saves it into its own slot and closes it,
// also when its state is too large to keep.
TEST (MobileLabEditor, SwitchingSlotsSavesAndClosesTheOtherSlotsInstance)
{
    KELP_NEED_DISPLAY();
    struct Case
    {
        bool oversized;        // the instance's state exceeds 16 MiB
        const char* slotState; // slot 2's state afterwards
    };
    for (const auto& c : {Case{false, "own-state"}, Case{true, "old"}})
    {
        SCOPED_TRACE (c.oversized ? "oversized" : "fits");
        lab::test::withMainComponent (
            [&c] (lab::MobileLab& lab)
            {
                lab.instanceCountBox.setSelectedId (3, juce::dontSendNotification);
                lab.onInstanceCountChanged();
                lab.selectInstanceSlot (1);
                lab.slots[1].state.replaceAll ("old", 3);
                lab.slots[1].stateTarget = "before";
                if (c.oversized)
                    lab.liveProcessor = std::make_unique<OversizedStateProcessor>();
                else
                    lab.liveProcessor = std::make_unique<OwnEditorProcessor>();
                lab.liveTarget = lab.slotTarget (1);
                lab.liveSlot = 1;
                lab.showEditor (*lab.liveProcessor);
                ASSERT_NE (lab.pluginWindow, nullptr);

                lab.selectInstanceSlot (2);
                EXPECT_EQ (lab.activeSlot, 2);
                EXPECT_EQ (lab.pluginWindow, nullptr);
                EXPECT_EQ (lab.liveProcessor, nullptr);
                EXPECT_EQ (lab.liveTarget, "");
                EXPECT_EQ (lab.slots[1].state.toString(), c.slotState);
                EXPECT_EQ (lab.slots[1].stateTarget, c.oversized ? "before" : "builtin:synth");
                EXPECT_EQ (lab.slots[2].state.getSize(), 0u);
                EXPECT_EQ (lab.slots[0].state.getSize(), 0u);
            });
    }
}

// Escape on the audio settings dialog, pressed through its window with nothing focused or with one of
// the selector's controls focused, closes it as the close button does: state kept, device closed,
// the status updated.
TEST (MobileLabAudioSettings, EscapeClosesLikeTheCloseButton)
{
    KELP_NEED_DISPLAY();
    for (const bool focusInside : {false, true})
    {
        SCOPED_TRACE (focusInside ? "a control of the dialog focused" : "nothing focused");
        lab::test::HeldMainComponent held;
        const juce::XmlElement* stale = nullptr;
        held.run (
            [&stale, focusInside] (lab::MobileLab& lab)
            {
                lab.audioDeviceState = std::make_unique<juce::XmlElement> ("STALE");
                stale = lab.audioDeviceState.get();
                lab.openAudioSettings();
                ASSERT_NE (lab.audioSettingsWindow, nullptr);
                ASSERT_NE (lab.deviceManager.getCurrentAudioDevice(), nullptr)
                    << "needs an audio device: the test run starts a JACK server";
                auto* peer = lab.audioSettingsWindow->getPeer();
                ASSERT_NE (peer, nullptr);
                juce::Component::unfocusAllComponents();
                if (focusInside)
                {
                    juce::ComboBox* combo = nullptr;
                    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
                    {
                        for (auto* child : c.getChildren())
                        {
                            if (combo == nullptr)
                                combo = dynamic_cast<juce::ComboBox*> (child);
                            find (*child);
                        }
                    };
                    find (*lab.audioSettingsWindow);
                    ASSERT_NE (combo, nullptr);
                    combo->grabKeyboardFocus();
                    ASSERT_TRUE (combo->hasKeyboardFocus (true));
                }
                EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
                EXPECT_EQ (lab.deviceManager.getCurrentAudioDevice(), nullptr);
                EXPECT_NE (lab.audioDeviceState.get(), stale);
            });
        lab::test::pumpMessages (100);
        held.run (
            [] (lab::MobileLab& lab)
            {
                EXPECT_EQ (lab.audioSettingsWindow, nullptr);
                EXPECT_EQ (lab.statusLabel.getText(), "Audio device settings updated");
                // replaced by the manager's state, which may be none
                EXPECT_TRUE (lab.audioDeviceState == nullptr || lab.audioDeviceState->getTagName() != "STALE");
            });
    }
}

// The audio settings dialog's posted close deletes the dialog that asked, never one opened after it.
TEST (MobileLabAudioSettings, PostedCloseLeavesALaterDialogOpen)
{
    KELP_NEED_DISPLAY();
    lab::test::HeldMainComponent held;
    juce::Component::SafePointer<juce::DialogWindow> second;
    held.run (
        [&second] (lab::MobileLab& lab)
        {
            lab.openAudioSettings();
            ASSERT_NE (lab.audioSettingsWindow, nullptr);
            lab.audioSettingsWindow->closeButtonPressed(); // posts its delete
            lab.openAudioSettings();                       // replaces the first before that runs
            second = lab.audioSettingsWindow.get();
            ASSERT_NE (second, nullptr);
        });
    lab::test::pumpMessages (100);
    held.run (
        [&second] (lab::MobileLab& lab)
        {
            ASSERT_NE (second, nullptr);
            EXPECT_EQ (lab.audioSettingsWindow.get(), second.getComponent());
            EXPECT_TRUE (second->isVisible());
            second->closeButtonPressed();
        });
    lab::test::pumpMessages (100);
    held.run (
        [] (lab::MobileLab& lab)
        {
            EXPECT_EQ (lab.audioSettingsWindow, nullptr);
            EXPECT_EQ (lab.statusLabel.getText(), "Audio device settings updated");
            EXPECT_EQ (lab.deviceManager.getCurrentAudioDevice(), nullptr);
        });
}

// The mouse wheel over a slider of the scrolling page scrolls the page and leaves the slider's value,
// over its track and over its text box, at desktop and phone sizes: delivered through the window.
TEST (MobileLabScrolling, WheelOverASliderScrollsThePageAndKeepsTheValue)
{
    KELP_NEED_DISPLAY();
    const juce::Rectangle<int> sizes[] = {{0, 0, 1280, 880}, {0, 0, 393, 852}};
    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.toString());
        lab::test::withMainComponent (
            [&size] (lab::MobileLab& lab)
            {
                lab.setBounds (size);
                lab.addToDesktop (0);
                lab.setVisible (true);
                auto* peer = lab.getPeer();
                ASSERT_NE (peer, nullptr);
                const std::pair<juce::Slider*, const char*> sliders[] = {{&lab.slotGainSlider, "slot mix gain"},
                                                                         {&lab.durationSlider, "duration"},
                                                                         {&lab.tailSlider, "release tail"},
                                                                         {&lab.bpmSlider, "steady tempo"}};
                for (const auto& [slider, name] : sliders)
                {
                    SCOPED_TRACE (name);
                    ASSERT_EQ (slider->findParentComponentOfClass<juce::Viewport>(), &lab.mainViewport);
                    // Put the slider in the middle of the viewport, with room to scroll both ways.
                    const auto inContent =
                        lab.mainContent.getLocalArea (slider->getParentComponent(), slider->getBounds());
                    lab.mainViewport.setViewPosition (0, inContent.getCentreY() -
                                                             lab.mainViewport.getMaximumVisibleHeight() / 2);
                    ASSERT_TRUE (slider->isShowing());
                    const auto* box = slider->getChildComponent (0); // the value's text box
                    ASSERT_NE (box, nullptr);
                    const juce::Point<float> spots[] = {
                        lab.getLocalPoint (slider, juce::Point<int> (slider->getWidth() / 4, slider->getHeight() / 2))
                            .toFloat(),
                        lab.getLocalPoint (box, box->getLocalBounds().getCentre()).toFloat()};
                    for (const auto& spot : spots)
                    {
                        ASSERT_EQ (lab.getComponentAt (spot.roundToInt()) == slider ||
                                       slider->isParentOf (lab.getComponentAt (spot.roundToInt())),
                                   true);
                        for (const float deltaY : {-0.5f, 0.5f})
                        {
                            const double value = slider->getValue();
                            const int viewY = lab.mainViewport.getViewPositionY();
                            juce::MouseWheelDetails wheel{};
                            wheel.deltaY = deltaY;
                            peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, spot,
                                                    juce::Time::currentTimeMillis(), wheel);
                            EXPECT_EQ (slider->getValue(), value);
                            // down (negative) moves the view down the page, up moves it back
                            if (deltaY < 0.0f)
                                EXPECT_GT (lab.mainViewport.getViewPositionY(), viewY);
                            else
                                EXPECT_LT (lab.mainViewport.getViewPositionY(), viewY);
                            // the next spot starts from where it was
                            lab.mainViewport.setViewPosition (0, viewY);
                        }
                    }
                }
                // Typing in the value box still sets the value.
                auto* box = dynamic_cast<juce::Label*> (lab.durationSlider.getChildComponent (0));
                ASSERT_NE (box, nullptr);
                box->showEditor();
                ASSERT_NE (box->getCurrentTextEditor(), nullptr);
                box->getCurrentTextEditor()->setText ("12", false);
                box->hideEditor (false);
                EXPECT_EQ (lab.durationSlider.getValue(), 12.0);
                lab.removeFromDesktop();
            });
    }
}

TEST (MobileLabEditor, MainComponentDestroyedWithEditorOpen)
{
    KELP_NEED_DISPLAY();
    lab::test::onMessageThread (
        []
        {
            auto lab = std::make_unique<lab::MobileLab>();
            lab->liveProcessor = std::make_unique<GestureProcessor>();
            lab->liveTarget = "builtin:synth";
            lab->showEditor (*lab->liveProcessor);
            lab->pluginWindow->closeButtonPressed(); // its close call arrives after the component is gone
            lab->showAboutWindow ({});
            lab.reset();
        });
    lab::test::pumpMessages (30);
}
} // namespace
