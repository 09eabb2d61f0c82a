// MobileLab: construction, destruction, the per-frame callback and resized.
#include "app/MobileLab.h"

#include "app/AboutOverlay.h"
#include "app/Palette.h"
#include "app/PluginWindow.h"
#include "engine/Engine.h"
#include "engine/PluginTargets.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"
#include "viewers/AnalysisPlotOverlay.h"

namespace lab
{
namespace
{
void setUpViewport (juce::Viewport& viewport, juce::Component& content, juce::LookAndFeel& scrollbarLook)
{
    // The content is a member of MobileLab, so the viewport must not delete it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (20);
    viewport.getVerticalScrollBar().setLookAndFeel (&scrollbarLook);
    // Dragging the page scrolls it only for input that cannot hover, such as touch; a mouse drag
    // stays with the controls.
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
}
} // namespace

MobileLab::MobileLab()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ui::applyPalette (lookAndFeel);
    setLookAndFeel (&lookAndFeel);

    addDefaultPluginFormats (pluginFormats);
    audioFormats.registerBasicFormats();

    setUpViewport (mainViewport, mainContent, scrollbarLookAndFeel);
    setUpViewport (evidenceViewport, evidenceContent, scrollbarLookAndFeel);
    addAndMakeVisible (mainViewport);
    addAndMakeVisible (evidenceViewport);
    mainContent.addAndMakeVisible (setupPanel);
    mainContent.addAndMakeVisible (savedPanel);
    evidenceContent.addAndMakeVisible (evidencePanel);

    buildHeader();
    buildSetupPanel();
    buildSavedPanel();
    buildEvidencePanel();
    buildAboutRow();
    // Controls that take drags themselves (text selection, slider drags, waveform panning) keep the
    // page from scrolling under them.
    for (juce::Component* c :
         std::initializer_list<juce::Component*>{&searchEditor, &durationSlider, &reportEditor, &oscillogram})
        c->setViewportIgnoreDragFlag (true);

    // The desktop platform delivers no application events of its own: suspension reaches this
    // component through the application object, so the forwarding handler is not registered.

    scanTargets();
    refreshMidiInputs();
    refreshHistory();
    refreshRecycled();
    refreshInstanceRoster();

    reportEditor.setText ("Choose Play plug-in live or Plug-in controls to open and play the selected plug-in or "
                          "built-in slot. Add up to 16 instances with independent targets, states, MIDI channels, "
                          "and mix gains.",
                          true);
    statusLabel.setText ("Ready / standalone desktop host", juce::dontSendNotification);
    updateEnabled();
    startTimerHz (10);
    // The first size triggers resized, and with it a layout, at once, so the panels have to be
    // built before this.
    setSize (440, 860);
    vblank = juce::VBlankAttachment (this, [this] { onFrame(); });
    // The true flag also delivers mouse events from all nested child components.
    addMouseListener (&textDismissListener, true);
}

// Teardown order matters: first the sources of callbacks stop, then audio and the worker, then
// windows go before the processors they may show, and last the look and feels are detached.
MobileLab::~MobileLab()
{
    JUCE_ASSERT_MESSAGE_THREAD
    removeMouseListener (&textDismissListener);
    savedSmokeRunner.reset();
    insetWatcher.reset();
    vblank = juce::VBlankAttachment();
    stopTimer();
    // Kept from before the increment, because finishSaveOnClose needs the generation that was
    // current until now.
    const auto generationAtClose = runGeneration;
    ++runGeneration; // drops every completion still queued for this component
    messageBox.close();

    if (engine != nullptr)
    {
        engine->stopRequested = true;
        engine->done = true;
    }
    // After this returns the device no longer calls the engine, so its reference can be dropped
    // further down.
    deviceManager.removeAudioCallback (engine.get());

    stopLivePlayback();
    stopPlayback();
    deviceManager.closeAudioDevice();
    // Waits for a running job, so closing can take as long as that job does. Destroying a thread
    // that is still joinable would end the process.
    if (worker.joinable())
        worker.join();
    finishSaveOnClose (generationAtClose);

    audioSettingsWindow.reset();
    aboutOverlay.reset();
    analysisOverlay.reset();
    // An editor has to be gone before its processor, so the window goes ahead of liveProcessor.
    pluginWindow.reset();
    liveProcessor.reset();
    engine.reset();

    for (auto* processors : {&passProcessors, &retainedProcessors})
    {
        // The try is inside the loop so that a failure in one list does not keep the other from
        // being released.
        try
        {
            Engine::discardProcessors (*processors);
        }
        catch (const std::exception&)
        {
            processors->clear(); // a plug-in that fails to release is still destroyed
        }
    }
    retainedTargets.clear();
    retainedInstanceIds.clear();

    mainViewport.getVerticalScrollBar().setLookAndFeel (nullptr);
    evidenceViewport.getVerticalScrollBar().setLookAndFeel (nullptr);
    // The look and feel is a member and dies before the Component base, which must not keep
    // pointing to it.
    setLookAndFeel (nullptr);
}

void MobileLab::resized()
{
    telemetry::Scope span (trace, "ui_layout");
    layoutWithin (getLocalBounds());
}

// Runs on each display refresh, apart from the 10 Hz timer. A trace gets ticks only during a run,
// while the playback cursor moves whenever audition is on.
void MobileLab::onFrame()
{
    if (trace != nullptr && runState != RunState::Idle)
        trace->displayTick (0.0);
    if (auditioning)
        updatePlaybackCursor();
}
} // namespace lab
