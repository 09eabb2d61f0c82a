// MobileLab: the controls of the main screen, their set-up and the handlers of this subsystem.
#include "app/AppTitle.h"
#include "app/MobileLab.h"
#include "app/PluginPathCheck.h"
#include "engine/FactoryMidi.h"
#include "engine/PluginTargets.h"

namespace lab
{
namespace
{
// ARGB with full alpha. Captions, the match count, tempo summary and version labels, and the
// placeholder text of the editable fields share this tone, so a change here shows on several
// panels.
const juce::Colour mutedText (0xffc2c3cb);

// Call this before putting text into the editor: JUCE applies a font or text colour set this way
// to text added afterwards, not to text already there. With editable false, the two outline
// colours stay as the look-and-feel has them.
void styleEditor (juce::TextEditor& editor, bool editable)
{
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0a0a0f));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff0f0f0));
    editor.setFont (juce::Font (14.0f));
    if (editable)
    {
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff484e66));
        editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff008cc8));
    }
}

// The range has to be set before the value, because setValue clamps to the range in force. The
// value is announced asynchronously, so an onValueChange handler attached after this call still
// receives the starting value once the message loop runs. Expect that first callback after set-up,
// without any user action.
void styleSlider (juce::Slider& slider, double low, double high, double step, double value, const juce::String& suffix)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    // The framework's slider takes the wheel: over the scrolling page that would change a test
    // setting without notice instead of scrolling. Values change by drag or by typing only.
    slider.setScrollWheelEnabled (false);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 85, 36);
    slider.setTextBoxIsEditable (true);
    slider.setRange (low, high, step);
    slider.setTextValueSuffix (suffix);
    slider.setValue (value, juce::sendNotificationAsync);
}

void styleLabel (juce::Label& label, float height, juce::Colour colour, int style = juce::Font::plain)
{
    label.setFont (juce::Font (height, style));
    label.setColour (juce::Label::textColourId, colour);
}
} // namespace

// Adds a caption only. The label is not entered in sectionControls, which holds the controls and
// buttons themselves.
void MobileLab::addSectionLabel (juce::Component& panel, juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    styleLabel (label, 10.0f, mutedText, juce::Font::bold);
    panel.addAndMakeVisible (label);
}

// Shared route for adding a captioned control to a panel. The caption is skipped when the pointer
// is null or the text is empty, as for matchList and tempoPresetBox. sectionControls keeps a plain
// pointer without ownership, so the component must outlive every use of that list.
void MobileLab::addControl (juce::Component& panel, juce::Component& component, juce::Label* caption,
                            const juce::String& text)
{
    if (caption != nullptr && text.isNotEmpty())
        addSectionLabel (panel, *caption, text);
    panel.addAndMakeVisible (component);
    sectionControls.push_back (&component);
}

// Button counterpart of addControl: the button carries its own text, so there is no caption. It is
// listed in sectionControls under the same lifetime rule.
void MobileLab::addButton (juce::Component& panel, juce::Button& button, const juce::String& text,
                           std::function<void()> onClick)
{
    button.setButtonText (text);
    button.onClick = std::move (onClick);
    panel.addAndMakeVisible (button);
    sectionControls.push_back (&button);
}

// Header items are children of the main component itself rather than of a panel, and they are not
// listed in sectionControls.
void MobileLab::buildHeader()
{
    titleLabel.setText (appTitle ("1.0"), juce::dontSendNotification);
    titleLabel.setFont (juce::Font (24.0f, juce::Font::bold));
    titleLabel.setMinimumHorizontalScale (0.65f);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("LINUX DESKTOP / VST3 + VST2 + LV2 + DIAGNOSTICS", juce::dontSendNotification);
    styleLabel (subtitleLabel, 11.0f, mutedText);
    addAndMakeVisible (subtitleLabel);

    const char* tabNames[] = {"Split", "Prepare", "Saved", "Evidence"};
    // The position in tabNames doubles as the ViewTab value: clicking "Saved" has i = 2 and stores
    // static_cast<ViewTab> (2). The order of the names must therefore match the enumerators, and
    // viewTabs needs at least four elements. i is captured by value because the loop variable is
    // gone when a click arrives.
    for (int i = 0; i < 4; ++i)
    {
        auto& tab = viewTabs[static_cast<size_t> (i)];
        tab.setButtonText (tabNames[i]);
        tab.onClick = [this, i]
        {
            viewTab = static_cast<ViewTab> (i);
            relayout();
        };
        addAndMakeVisible (tab);
    }

    runButton.setButtonText ("Run test");
    runButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffe65078));
    runButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff0a0a0f));
    runButton.onClick = [this] { onRunClicked(); };
    addAndMakeVisible (runButton);

    stopButton.setButtonText ("Stop");
    stopButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe65078));
    // One button ends either activity. Live playing is checked first, so a click while the plug-in
    // is being played ends that and does not reach stopRun.
    stopButton.onClick = [this]
    {
        if (livePlayback.isPlaying())
            stopLivePlayback();
        else
            stopRun ("Stopped by the user", false);
    };
    addAndMakeVisible (stopButton);

    statusLabel.setFont (juce::Font (12.0f));
    statusLabel.setText ("Ready / standalone desktop host", juce::dontSendNotification);
    addAndMakeVisible (statusLabel);
}

// Two kinds of initial selection are used here. dontSendNotification sets a box silently;
// sendNotificationAsync queues a callback that runs after this method returns and finds whichever
// onChange is attached by then, even one assigned on a later line. Switching between the two
// changes which handlers run at start-up.
void MobileLab::buildSetupPanel()
{
    auto& panel = setupPanel;

    addControl (panel, searchEditor, &searchCaption, "SEARCH PLUG-INS");
    styleEditor (searchEditor, true);
    searchEditor.setMultiLine (false);
    searchEditor.setReturnKeyStartsNewLine (false);
    searchEditor.setTextToShowWhenEmpty ("Search plug-ins (name, format, vendor)...", mutedText);
    searchEditor.onTextChange = [this] { applyTargetFilter(); };
    // Return takes the first entry of targetComboIds. It does nothing while a run is active, when
    // the list is empty or when the first identifier is an empty string.
    searchEditor.onReturnKey = [this]
    {
        if (runState == RunState::Idle && !targetComboIds.isEmpty() && targetComboIds[0].isNotEmpty())
            pickTarget (targetComboIds[0]);
    };
    addButton (panel, clearSearchButton, "Clear",
               [this]
               {
                   // Passing false suppresses onTextChange, so the filter has to be reapplied by
                   // hand on the next line.
                   searchEditor.setText ({}, false);
                   applyTargetFilter();
               });
    styleLabel (matchCountLabel, 11.0f, mutedText);
    panel.addAndMakeVisible (matchCountLabel);
    addControl (panel, matchList, nullptr, {});
    matchList.onTargetClicked = [this] (const juce::String& id)
    {
        if (runState == RunState::Idle && id.isNotEmpty())
            pickTarget (id);
    };

    addControl (panel, targetBox, &targetCaption, "ACTIVE SLOT TARGET (THIS COMPUTER)");
    targetBox.onChange = [this]
    {
        // Item ids are list positions plus one, because a ComboBox reserves id 0 for "nothing
        // selected". Id 3 therefore reads targetComboIds[2], and a cleared selection fails the
        // range check and is ignored.
        const int k = targetBox.getSelectedId();
        if (k >= 1 && k <= targetComboIds.size())
            onActiveSlotTargetChanged (targetComboIds[k - 1]);
    };
    addButton (panel, refreshTargetsButton, "Refresh plug-ins", [this] { scanTargets(); });
    addButton (panel, addPluginButton, "Add plug-in...", [this] { browseCustomPlugin(); });

    addControl (panel, executionBox, &executionCaption, "EXECUTION");
    // onSourceChanged tests these ids by number: 1 is the offline render and 2 the live recording.
    // Keep them in step when adding or reordering modes.
    executionBox.addItem ("Offline render", 1);
    executionBox.addItem ("Live device recording", 2);
    executionBox.addItem ("Online vs offline null test", 3);
    executionBox.setSelectedId (1, juce::sendNotificationAsync);

    addControl (panel, startModeBox, &startModeCaption, "PLUG-IN LIFECYCLE");
    startModeBox.addItem ("Cold start / reopen for every pass", 1);
    startModeBox.addItem ("Warm start / keep the same instances", 2);
    startModeBox.setSelectedId (1, juce::dontSendNotification);
    startModeBox.onChange = [this] { onStartModeChanged(); };

    addControl (panel, instanceCountBox, &instanceCountCaption, "INSTANCE COUNT (1-16)");
    // The item id is the count itself, which lets instanceCount() return the selected id directly.
    // The caption above and the scope text on the evidence panel spell out 16, so they need
    // editing if slotCount changes.
    for (int n = 1; n <= slotCount; ++n)
        instanceCountBox.addItem (juce::String (n) + (n == 1 ? " instance" : " instances"), n);
    instanceCountBox.setSelectedId (1, juce::dontSendNotification);
    instanceCountBox.onChange = [this] { onInstanceCountChanged(); };

    addControl (panel, routingBox, &routingCaption, "ROUTING");
    routingBox.addItem ("Parallel sum", 1);
    routingBox.addItem ("Serial chain", 2);
    routingBox.setSelectedId (1, juce::sendNotificationAsync);

    styleLabel (slotHeadingLabel, 12.0f, juce::Colour (0xff00dcf5), juce::Font::bold);
    slotHeadingLabel.setMinimumHorizontalScale (0.75f);
    panel.addAndMakeVisible (slotHeadingLabel);

    addControl (panel, roster, &rosterCaption, "INSTANCE SLOTS (CLICK SLOT TO CUSTOMIZE)");
    roster.onSlotClicked = [this] (int row)
    {
        if (runState == RunState::Idle)
            selectInstanceSlot (row);
    };

    addControl (panel, slotChannelBox, &slotChannelCaption, "SLOT MIDI CHANNEL");
    slotChannelBox.addItem ("Any MIDI ch", 1);
    // Ids are shifted by one to leave id 1 for "Any MIDI ch": channel 10 gets id 11 and channel 16
    // gets id 17.
    for (int channel = 1; channel <= 16; ++channel)
        slotChannelBox.addItem ("Ch " + juce::String (channel), channel + 1);
    slotChannelBox.setSelectedId (1, juce::dontSendNotification);
    slotChannelBox.onChange = [this]
    {
        const int id = slotChannelBox.getSelectedId();
        // Reverses the id shift, with 0 meaning any channel: id 1 stores 0, id 11 stores 10 and id
        // 17 stores 16. No selection also stores 0. The jlimit keeps the array index valid
        // whatever activeSlot holds.
        slots[static_cast<size_t> (juce::jlimit (0, slotCount - 1, activeSlot))].midiChannel =
            id <= 0 ? 0 : (id <= 16 ? id - 1 : 16);
        refreshInstanceRoster();
    };

    addControl (panel, slotGainSlider, &slotGainCaption, "SLOT MIX GAIN");
    styleSlider (slotGainSlider, 0.0, 4.0, 0.05, 1.0, " x");
    // Because styleSlider announces its value asynchronously, this handler also runs once after
    // set-up and writes the slider's value into the slot active at that moment. The 0 to 4 clamp
    // repeats the slider's range, so change both together.
    slotGainSlider.onValueChange = [this]
    {
        slots[static_cast<size_t> (juce::jlimit (0, slotCount - 1, activeSlot))].gain =
            juce::jlimit (0.0, 4.0, slotGainSlider.getValue());
        refreshInstanceRoster();
    };

    addButton (panel, applySlotToAllButton, "Apply slot to all", [this] { applySlotToAll(); });
    addButton (panel, resetSlotStateButton, "Reset slot state", [this] { resetSlotState(); });
    addButton (panel, pluginControlsButton, "Plug-in controls", [this] { editTarget (true); });
    // Works as a toggle: a click during live playing stops it, otherwise editTarget is called with
    // false, where the "Plug-in controls" button passes true.
    addButton (panel, playLiveButton, "Play plug-in live",
               [this]
               {
                   if (livePlayback.isPlaying())
                       stopLivePlayback();
                   else
                       editTarget (false);
               });

    // The box has no items yet; refreshMidiInputs() fills it and chooses the selection.
    addControl (panel, midiInputBox, &midiInputCaption, "LIVE MIDI INPUT");
    midiInputBox.onChange = [this] { onMidiInputChanged(); };
    addButton (panel, refreshMidiButton, "Refresh MIDI inputs", [this] { refreshMidiInputs(); });

    addControl (panel, keyboard, &keyboardCaption, "PLAY NOTES / LIVE PLUG-IN");
    keyboard.setKeyWidth (32.0f);
    keyboard.setScrollButtonWidth (30);
    // MIDI notes 24 to 108 inclusive give 85 keys. The view starts at note 48, an octave below
    // middle C, and the scroll buttons reach the rest.
    keyboard.setAvailableRange (24, 108);
    keyboard.setLowestVisibleKey (48);
    addButton (panel, allNotesOffButton, "All notes off", [this] { livePlayback.panic(); });
    addButton (panel, importStateButton, "Import raw plug-in state", [this] { importFile (true); });

    addControl (panel, sourceBox, &sourceCaption, "SOURCE");
    const auto& factory = factory_midi::allEntries();
    // Built-in entries take their index plus one as id, so the first is 1. The other sources start
    // at 100001, which leaves the built-in list room to grow without an id clash. onSourceChanged
    // and updateFileLabel compare against these high numbers directly.
    for (size_t i = 0; i < factory.size(); ++i)
        sourceBox.addItem (factory[i].displayName, static_cast<int> (i) + 1);
    sourceBox.addItem ("None / silence", 100001);
    sourceBox.addItem ("Imported audio", 100002);
    sourceBox.addItem ("Imported MIDI", 100003);
    sourceBox.addItem ("Live audio input", 100004);
    // The queued notification arrives after the handler on the next line is attached, so
    // onSourceChanged runs once at start-up and brings the file label and enabled states into line
    // with this selection.
    sourceBox.setSelectedId (1, juce::sendNotificationAsync);
    sourceBox.onChange = [this] { onSourceChanged(); };
    addButton (panel, chooseSourceButton, "Choose audio or MIDI file", [this] { importFile (false); });

    addControl (panel, fileLabel, &fileCaption, "SLOT STATE & IMPORTED SOURCE");
    fileLabel.setFont (juce::Font (12.0f));
    fileLabel.setMinimumHorizontalScale (0.7f);
    fileLabel.setText ("Choose a file for imported sources. State: factory default.", juce::dontSendNotification);

    addControl (panel, durationSlider, &durationCaption, "DURATION");
    styleSlider (durationSlider, 1.0, 60.0, 1.0, 8.0, " s");
    addControl (panel, tailSlider, &tailCaption, "RELEASE TAIL");
    styleSlider (tailSlider, 0.0, 5.0, 0.5, 1.0, " s");

    addControl (panel, tempoModeBox, &tempoModeCaption, "TEMPO MODE");
    tempoModeBox.addItem ("Steady tempo", 1);
    tempoModeBox.addItem ("Variable tempo map", 2);
    tempoModeBox.setSelectedId (1, juce::dontSendNotification);
    tempoModeBox.onChange = [this] { onTempoModeChanged(); };

    addControl (panel, bpmSlider, &bpmCaption, "STEADY TEMPO");
    styleSlider (bpmSlider, 10.0, 600.0, 1.0, 120.0, " BPM");
    // Must follow styleSlider, since the skew is worked out from the current range. On a linear 10
    // to 600 scale the middle would be 305; with the skew it is 120, so half of the travel covers
    // 10 to 120 BPM.
    bpmSlider.setSkewFactorFromMidPoint (120.0);
    bpmSlider.onValueChange = [this] { onBpmChanged(); };

    addControl (panel, tempoMapEditor, &tempoMapCaption, "TEMPO MAP (BEAT:BPM, ADD > FOR GRADUAL)");
    styleEditor (tempoMapEditor, true);
    tempoMapEditor.setMultiLine (true, true);
    tempoMapEditor.setReturnKeyStartsNewLine (true);
    tempoMapEditor.setScrollbarsShown (true);
    tempoMapEditor.setTextToShowWhenEmpty ("0:120>\n4:90\n8:140", mutedText);
    // The text is set without a change message and before onTextChange is attached, so the
    // starting map does not count as a user edit. Return inserts a new line here, one tempo point
    // per line, unlike in the search field.
    tempoMapEditor.setText ("0:120\n4:90\n8:140", false);
    tempoMapEditor.onTextChange = [this] { onTempoPointsEdited(); };

    addControl (panel, tempoPresetBox, nullptr, {});
    // Id 1 is a heading rather than a preset. It is selected silently, so building the panel does
    // not call onTempoPresetChosen and leaves the default map alone.
    tempoPresetBox.addItem ("Presets...", 1);
    tempoPresetBox.addItem ("Step down / up (120 -> 90 -> 140)", 2);
    tempoPresetBox.addItem ("Stepped accelerando (90 -> 110 -> 130 -> 150)", 3);
    tempoPresetBox.addItem ("Stepped ritardando (150 -> 125 -> 100 -> 75)", 4);
    tempoPresetBox.addItem ("Half / double (120 -> 60 -> 240)", 5);
    tempoPresetBox.addItem ("Gradual accelerando (90> -> 150)", 6);
    tempoPresetBox.addItem ("Gradual ritardando (150> -> 75)", 7);
    tempoPresetBox.addItem ("Gradual ramp up / down (90> -> 160> -> 100)", 8);
    tempoPresetBox.addItem ("Use current BPM at beat 0", 9);
    tempoPresetBox.setSelectedId (1, juce::dontSendNotification);
    tempoPresetBox.onChange = [this] { onTempoPresetChosen(); };
    addButton (panel, tempoFromMidiButton, "Load from MIDI", [this] { loadTempoFromMidi(); });

    styleLabel (tempoSummaryLabel, 11.5f, mutedText);
    tempoSummaryLabel.setMinimumHorizontalScale (0.75f);
    panel.addAndMakeVisible (tempoSummaryLabel);
    // Neither the silent tempo mode selection nor the silent map text raises a handler, so the
    // summary gets its first text from this direct call.
    refreshTempoSummary();

    addControl (panel, sampleRateBox, &sampleRateCaption, "REQUESTED SAMPLE RATE");
    for (int rate : {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000})
    {
        // The id is the rate in hertz and the label is assembled around a thousands comma: 44100
        // gives "44" and "100". The padding matters for round rates: 48000 leaves a remainder of
        // 0, which would read "48,0 Hz" without it.
        const juce::String thousands (rate / 1000);
        const juce::String rest = juce::String (rate % 1000).paddedLeft ('0', 3);
        sampleRateBox.addItem (thousands + "," + rest + " Hz", rate);
    }
    sampleRateBox.setSelectedId (48000, juce::sendNotificationAsync);
    // A new rate ends live playing, as does a new buffer size below. Both initial selections are
    // queued notifications, so stopLivePlayback is also called during start-up and must cope with
    // nothing playing.
    sampleRateBox.onChange = [this] { stopLivePlayback(); };

    addControl (panel, blockSizeBox, &blockSizeCaption, "REQUESTED BUFFER SIZE");
    // The item id is the buffer size in frames, so the selected id can be used as the number
    // itself.
    for (int frames : {32, 64, 128, 256, 512, 1024, 2048, 4096})
        blockSizeBox.addItem (juce::String (frames) + " frames", frames);
    blockSizeBox.setSelectedId (256, juce::sendNotificationAsync);
    blockSizeBox.onChange = [this] { stopLivePlayback(); };
    addButton (panel, audioSettingsButton, "Audio device settings...", [this] { openAudioSettings(); });

    addControl (panel, monitorToggle, &monitorCaption, "MONITORING");
    monitorToggle.setButtonText ("Monitor the live output (use headphones for input)");
    monitorToggle.setToggleState (false, juce::dontSendNotification);
    addControl (panel, telemetryToggle, &telemetryCaption, "PERFORMANCE TELEMETRY");
    telemetryToggle.setButtonText ("Capture CPU, threads, UI and scheduled task trace");
    telemetryToggle.setToggleState (true, juce::dontSendNotification);
}

// The boxes start empty and show their placeholder texts until items are added. Choosing a saved
// test opens it at once, whereas the recycled and compare boxes only refresh the enabled states
// and leave the action to their buttons.
void MobileLab::buildSavedPanel()
{
    auto& panel = savedPanel;
    addControl (panel, savedTestsBox, &savedTestsCaption, "SAVED TESTS");
    savedTestsBox.setTextWhenNothingSelected ("No saved tests");
    savedTestsBox.onChange = [this] { openSavedTest(); };
    addButton (panel, prepareSavedButton, "Prepare saved test", [this] { prepareSaved(); });
    addButton (panel, replaySavedButton, "Replay saved test", [this] { replaySaved(); });
    addButton (panel, recycleSavedButton, "Recycle saved test", [this] { recycleSaved(); });

    addControl (panel, recycledBox, &recycledCaption, "RECYCLED TESTS");
    recycledBox.setTextWhenNothingSelected ("Recycle bin is empty");
    recycledBox.onChange = [this] { updateEnabled(); };
    addButton (panel, restoreRecycledButton, "Restore recycled test", [this] { restoreRecycled(); });
    addButton (panel, emptyRecycleBinButton, "Empty recycle bin", [this] { emptyRecycleBin(); });

    addControl (panel, compareReferenceBox, &compareReferenceCaption, "COMPARE REFERENCE (A)");
    compareReferenceBox.setTextWhenNothingSelected ("Need 2 saved tests");
    compareReferenceBox.onChange = [this] { updateEnabled(); };
    addControl (panel, compareCandidateBox, &compareCandidateCaption, "COMPARE CANDIDATE (B)");
    compareCandidateBox.setTextWhenNothingSelected ("Need 2 saved tests");
    compareCandidateBox.onChange = [this] { updateEnabled(); };
    addButton (panel, compareButton, "Compare selected tests", [this] { compareSavedTests(); });
}

// The report, scope text, oscillogram and plots are added straight to the panel and stay out of
// sectionControls; the audition box and the buttons go through the helpers and are listed there.
void MobileLab::buildEvidencePanel()
{
    auto& panel = evidencePanel;
    addSectionLabel (panel, reportCaption, "MEASURED EVIDENCE");
    styleEditor (reportEditor, false);
    reportEditor.setMultiLine (true, true);
    reportEditor.setReadOnly (true);
    reportEditor.setScrollbarsShown (true);
    panel.addAndMakeVisible (reportEditor);

    addSectionLabel (panel, scopeCaption, "MEASUREMENT SCOPE");
    scopeLabel.setFont (juce::Font (12.0f));
    scopeLabel.setText ("Live captures measure this computer's selected audio device. Offline times measure "
                        "throughput. The capture tap is before hardware delivery. Instance slots 1-16 each "
                        "preserve their own plug-in target, starting state, MIDI channel, and gain.",
                        juce::dontSendNotification);
    panel.addAndMakeVisible (scopeLabel);

    addControl (panel, auditionBox, &auditionCaption, "AUDITION / ANALYSIS SIGNAL");
    auditionBox.onChange = [this]
    {
        // Playback of the previous signal is stopped before the waveform of the new choice is
        // shown, so sound and picture do not refer to different signals.
        stopPlayback();
        showWaveform (true);
    };

    addSectionLabel (panel, oscillogramCaption, "OSCILLOGRAM / MIDI INPUT EDGES / DRAG TO PAN");
    panel.addAndMakeVisible (oscillogram);
    addButton (panel, auditionButton, "Play / stop recording", [this] { toggleAudition(); });
    addButton (panel, revealButton, "Reveal selected WAV", [this] { shareFiles(); });
    addButton (panel, exportZipButton, "Export evidence ZIP", [this] { exportBundle(); });

    addSectionLabel (panel, plotsCaption, "SPECTROGRAM / FREQUENCIES / STEREO / MID-SIDE");
    panel.addAndMakeVisible (analysisPlots);
    analysisPlots.onExpand = [this] { showAnalysisWindow(); };
}

// Neither the label nor the button takes keyboard focus when clicked. The title is built with the
// same version argument as in buildHeader, so change the two together. The row belongs to
// mainContent, not to one of the panels.
void MobileLab::buildAboutRow()
{
    versionLabel.setText (appTitle ("1.0"), juce::dontSendNotification);
    styleLabel (versionLabel, 12.0f, mutedText);
    versionLabel.setMinimumHorizontalScale (0.75f);
    versionLabel.setMouseClickGrabsKeyboardFocus (false);
    aboutRow.addAndMakeVisible (versionLabel);
    aboutButton.setButtonText ("About");
    aboutButton.setMouseClickGrabsKeyboardFocus (false);
    // Passes an empty std::function as the link opener, which the overlay receives as it is.
    aboutButton.onClick = [this] { showAboutWindow ({}); };
    aboutRow.addAndMakeVisible (aboutButton);
    mainContent.addAndMakeVisible (aboutRow);
}

void MobileLab::relayout()
{
    // Reuses the stored layoutBounds when they have an area and falls back to the component's own
    // bounds otherwise, for example before any have been stored.
    layoutWithin (layoutBounds.getWidth() > 0 && layoutBounds.getHeight() > 0 ? layoutBounds : getLocalBounds());
}

// The result is from 1 to slotCount: an empty selection (id 0) counts as one instance. Callers can
// therefore use the result minus one as a slot index.
int MobileLab::instanceCount() const
{
    const int id = instanceCountBox.getSelectedId();
    return id <= 0 ? 1 : juce::jlimit (1, slotCount, id);
}

// Selects the target silently and then calls the change handler itself. A notification from the
// box would run the handler a second time, and would not report an identifier missing from the
// list. In that case id 0 clears the box, yet the slot still receives the identifier; index 2
// selects id 3.
void MobileLab::pickTarget (const juce::String& identifier)
{
    const int index = targetComboIds.indexOf (identifier);
    targetBox.setSelectedId (index >= 0 ? index + 1 : 0, juce::dontSendNotification);
    onActiveSlotTargetChanged (identifier);
}

// Opens the chooser and returns at once; the choice arrives later in addCustomPlugin. The chooser
// is kept in a member because it must stay alive until its callback has run.
void MobileLab::browseCustomPlugin()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    // JUCE's own chooser: the desktop's native one cannot pick a folder and a file in one dialog,
    // and VST3 and LV2 plug-ins are folders.
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a VST3, VST2 or LV2 plug-in", juce::File(),
                                                       "*.vst3;*.vst;*.so;*.lv2", false);
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                      juce::FileBrowserComponent::canSelectDirectories;
    // The main component may be destroyed while the dialog is open, so the callback holds a
    // SafePointer and drops the answer if the component is gone.
    juce::Component::SafePointer<MobileLab> weak (this);
    auto answer = [weak] (const juce::File& chosen)
    {
        if (auto* self = weak.getComponent())
            self->addCustomPlugin (chosen);
    };
    // When set, fileChooserLauncher replaces the real dialog and takes over the duty of calling
    // the answer. On the normal route a cancelled dialog yields an empty File, which
    // addCustomPlugin turns away because it does not exist.
    if (fileChooserLauncher)
        fileChooserLauncher (*fileChooser, flags, std::move (answer));
    else
        fileChooser->launchAsync (flags, [answer] (const juce::FileChooser& chooser) { answer (chooser.getResult()); });
}

void MobileLab::addCustomPlugin (const juce::File& chosen)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The chooser is asynchronous: a run may have started while it was open.
    if (runState != RunState::Idle || !chosen.exists())
        return;
    const auto path = chosen.getFullPathName();
    // The first hosted format that might hold the path wins, and the return at the end of the
    // block stops the search. If none accepts it, the loop runs out and the status line reports an
    // unsupported file.
    for (auto* format : pluginFormats.getFormats())
    {
        if (!hostsPluginFormat (format->getName()) || !formatMightHoldPlugin (*format, path))
            continue;
        // The path is recorded before scanTargets() so that the scan can take it into account, and
        // the search text is emptied so that an old filter does not hide the new entry. Adding the
        // same path again leaves one copy. From here on the full path serves as the target
        // identifier.
        customPluginPaths.addIfNotAlreadyThere (path);
        searchEditor.setText ({}, false);
        scanTargets();
        const int index = targetComboIds.indexOf (path);
        // Silent selection followed by a direct handler call, as in pickTarget: the slot gets the
        // path even if the scan did not list it.
        targetBox.setSelectedId (index >= 0 ? index + 1 : 0, juce::dontSendNotification);
        onActiveSlotTargetChanged (path);
        statusLabel.setText ("Added plug-in: " + targetDisplayFallback (path), juce::dontSendNotification);
        return;
    }
    statusLabel.setText ("Selected file is not a supported VST3, VST2 or LV2 plug-in", juce::dontSendNotification);
}

void MobileLab::onInstanceCountChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int n = instanceCount();
    // When the count shrinks below the active slot, the last remaining slot becomes active. With
    // slot index 6 active and a new count of 3, index 2 is selected; with index 1 active, only the
    // roster is refreshed.
    if (activeSlot < n)
        refreshInstanceRoster();
    else
        selectInstanceSlot (n - 1);
    updateEnabled();
    relayout();
}

void MobileLab::onSourceChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (sourceBox.getSelectedId() == 100004)
    {
        // Choosing live input switches monitoring off each time, so the user has to turn it on
        // deliberately. Live input cannot feed an offline render, so mode 1 becomes mode 2, while
        // the null test (3) is left alone. The new selection is readable at once, before its
        // queued notification, so updateEnabled() below already sees it.
        monitorToggle.setToggleState (false, juce::dontSendNotification);
        if (executionBox.getSelectedId() == 1)
            executionBox.setSelectedId (2, juce::sendNotificationAsync);
    }
    updateFileLabel();
    updateEnabled();
}

// Slots are counted from 0 in code and from 1 on screen, so activeSlot 0 reads "Slot #1". An unset
// file, or one no longer on disk, is shown as "default".
void MobileLab::updateFileLabel()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto file = sourceBox.getSelectedId() == 100003 ? importedMidiFile : importedAudioFile;
    fileLabel.setText ("Slot #" + juce::String (activeSlot + 1) + " state: " + slotStateSummary (activeSlot) +
                           " / source: " + (file.exists() ? file.getFileName() : juce::String ("default")),
                       juce::dontSendNotification);
}

// Rebuilds the device list while keeping the current choice if that device is still present. The
// selected identifier has to be read first, because clearing the box and midiInputIds loses it.
void MobileLab::refreshMidiInputs()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto remembered = selectedMidiInputId();

    midiInputBox.clear (juce::dontSendNotification);
    midiInputIds.clear();
    midiInputBox.addItem ("On-screen keyboard only", 1);
    for (const auto& device : juce::MidiInput::getAvailableDevices())
    {
        midiInputIds.add (device.identifier);
        // The identifier is added just before, so the first device sees a size of 1 and gets id 2;
        // id 1 belongs to the on-screen keyboard. Device index i thus has id i + 2, the sum used
        // for the selection below.
        midiInputBox.addItem (device.name, midiInputIds.size() + 1);
    }
    const int index = remembered.isEmpty() ? -1 : midiInputIds.indexOf (remembered);
    midiInputBox.setSelectedId (index >= 0 ? index + 2 : 1, juce::dontSendNotification);

    // The selection above was silent, so a session in progress has to be told here. A device that
    // has vanished is passed on as an empty identifier, matching the fallback to the on-screen
    // keyboard. A non-empty answer is a message for the status line.
    if (livePlayback.isPlaying())
    {
        const auto answer = livePlayback.setMidiInput (index >= 0 ? midiInputIds[index] : juce::String());
        if (answer.isNotEmpty())
            statusLabel.setText (answer, juce::dontSendNotification);
    }
}

void MobileLab::onRunClicked()
{
    // Failures in building the manifest or requesting the run may arrive as exceptions. They are
    // caught here so they do not escape into the button's event handling, and the message goes to
    // both the status line and the report, replacing the report's text.
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        auto manifest = makeManifest();
        requestRun (manifest, false);
    }
    catch (const std::exception& e)
    {
        const auto message = juce::String::fromUTF8 (e.what());
        statusLabel.setText (message, juce::dontSendNotification);
        reportEditor.setText ("Cannot start test: " + message, true);
    }
}
} // namespace lab
