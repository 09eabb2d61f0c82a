/*
 * Checks how the tempo map text, the BPM slider, the mode box and the presets drive one another,
 * and then how the source, run and MIDI input controls react. A tempo test sets a widget without
 * notification, calls its handler and reads the map back through parseText. The tempoMapEdited
 * flag links the steps: once it is set, switching to variable mode no longer overwrites the map
 * with the slider value. Tests of reactions that arrive as messages use HeldMainComponent and pump
 * messages between two runs on the same component.
 */
#include "AppTestSupport.h"

namespace
{
using lab::MobileLab;

// Stands for typing in the editor: the text is set silently and the handler is then called exactly
// once.
void setMap (MobileLab& lab, const juce::String& text)
{
    lab.tempoMapEditor.setText (text, false);
    lab.onTempoPointsEdited();
}

TEST (MobileLabTempo, MapEditsMoveSliderOnlyFromBeatZero)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // Id 2 is variable tempo and id 1 is steady tempo.
            lab.tempoModeBox.setSelectedId (2, juce::dontSendNotification);
            lab.bpmSlider.setValue (120.0, juce::dontSendNotification);
            // A line is beat:BPM. This map begins at beat 1 and so says nothing about beat 0,
            // which is the tempo the slider stands for; the slider stays at 120.
            setMap (lab, "1:90\n4:100");
            EXPECT_DOUBLE_EQ (lab.bpmSlider.getValue(), 120.0);
            setMap (lab, "0:90\n4:100");
            EXPECT_DOUBLE_EQ (lab.bpmSlider.getValue(), 90.0);
            EXPECT_TRUE (lab.tempoMapEdited);
            EXPECT_EQ (lab.tempoSummaryLabel.findColour (juce::Label::textColourId), juce::Colour (0xffc2c3cb));
            EXPECT_TRUE (lab.tempoSummaryLabel.getText().isNotEmpty());

            // A BPM of 5 is below the lower limit of 10. The summary then shows the error in
            // another colour, counting lines from 1, and the slider keeps the 90 from the last
            // valid map.
            setMap (lab, "0:5");
            EXPECT_EQ (lab.tempoSummaryLabel.getText(), "BPM on tempo line 1 must be 10-600.");
            EXPECT_EQ (lab.tempoSummaryLabel.findColour (juce::Label::textColourId), juce::Colour (0xffe65078));
            EXPECT_DOUBLE_EQ (lab.bpmSlider.getValue(), 90.0);
        });
}

TEST (MobileLabTempo, SliderRewritesOnlyFirstPointInVariableMode)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // The ">" behind 90 marks a ramp towards the next point. The slider must not lose that
            // mark when it rewrites the map.
            lab.tempoMapEditor.setText ("0:120\n4:90>\n8:140", false);
            lab.bpmSlider.setValue (100.0, juce::dontSendNotification);
            lab.onBpmChanged(); // steady mode: nothing happens
            EXPECT_EQ (lab.tempoMapEditor.getText(), "0:120\n4:90>\n8:140");

            lab.tempoModeBox.setSelectedId (2, juce::dontSendNotification);
            lab.onBpmChanged();
            // Parsed instead of compared as text, so the rewritten map may be formatted
            // differently as long as its points are the same.
            const auto parsed = lab::tempo::parseText (lab.tempoMapEditor.getText());
            ASSERT_TRUE (parsed.ok);
            ASSERT_EQ (parsed.points.size(), 3u);
            // Only the first point changes, from 120 to the slider's 100.
            EXPECT_DOUBLE_EQ (parsed.points[0].bpm, 100.0);
            EXPECT_DOUBLE_EQ (parsed.points[1].bpm, 90.0);
            EXPECT_TRUE (parsed.points[1].ramp);
            EXPECT_DOUBLE_EQ (parsed.points[2].bpm, 140.0);
            // Moving the slider in variable mode counts as an edit, so a later change of mode
            // keeps this map.
            EXPECT_TRUE (lab.tempoMapEdited);
        });
}

TEST (MobileLabTempo, SwitchingToVariableTakesSteadyBpmUntilEdited)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.bpmSlider.setValue (133.0, juce::dontSendNotification);
            lab.tempoModeBox.setSelectedId (2, juce::dontSendNotification);
            lab.onTempoModeChanged();
            EXPECT_EQ (lab.bpmCaption.getText(), "INITIAL TEMPO (BEAT 0)");
            // The untouched map takes its first tempo from the slider. at() throws if parsing gave
            // no points, where plain indexing would be undefined.
            EXPECT_DOUBLE_EQ (lab::tempo::parseText (lab.tempoMapEditor.getText()).points.at (0).bpm, 133.0);
            // A copy made by the program is no edit, so the next switch to variable mode takes the
            // slider value again.
            EXPECT_FALSE (lab.tempoMapEdited);

            lab.tempoModeBox.setSelectedId (1, juce::dontSendNotification);
            lab.onTempoModeChanged();
            EXPECT_EQ (lab.bpmCaption.getText(), "STEADY TEMPO");
            EXPECT_EQ (lab.tempoSummaryLabel.getText(), "");

            // Editing the map sets the flag even in steady mode. The slider is then moved to 150,
            // so that the 77 found after the switch can only be the edited value.
            setMap (lab, "0:77\n4:90");
            lab.bpmSlider.setValue (150.0, juce::dontSendNotification);
            lab.tempoModeBox.setSelectedId (2, juce::dontSendNotification);
            lab.onTempoModeChanged();
            EXPECT_DOUBLE_EQ (lab::tempo::parseText (lab.tempoMapEditor.getText()).points.at (0).bpm, 77.0);
        });
}

TEST (MobileLabTempo, PresetsTable)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            struct Case
            {
                int id;
                std::vector<std::pair<double, bool>> points; // bpm, ramp
            };
            // None of the presets below starts at 97, so the slider has to move for the first
            // check to pass.
            lab.bpmSlider.setValue (97.0, juce::dontSendNotification);
            // A true belongs to the point where the ramp begins: preset 6 glides from 90 to 150,
            // while preset 2 jumps from 120 to 90 to 140.
            const Case cases[] = {{2, {{120, false}, {90, false}, {140, false}}},
                                  {6, {{90, true}, {150, false}}},
                                  {8, {{90, true}, {160, true}, {100, false}}},
                                  {5, {{120, false}, {60, false}, {240, false}}}};
            for (const auto& c : cases)
            {
                lab.tempoPresetBox.setSelectedId (c.id, juce::dontSendNotification);
                lab.onTempoPresetChosen();
                // The box returns to item 1 after each choice, so the same preset can be chosen
                // again.
                EXPECT_EQ (lab.tempoPresetBox.getSelectedId(), 1);
                EXPECT_EQ (lab.statusLabel.getText(), "Applied variable tempo preset");
                const auto parsed = lab::tempo::parseText (lab.tempoMapEditor.getText());
                ASSERT_TRUE (parsed.ok) << c.id;
                // Has to hold before the loop below, which indexes the parsed points by the
                // expected count.
                ASSERT_EQ (parsed.points.size(), c.points.size()) << c.id;
                for (size_t i = 0; i < c.points.size(); ++i)
                {
                    EXPECT_DOUBLE_EQ (parsed.points[i].bpm, c.points[i].first);
                    EXPECT_EQ (parsed.points[i].ramp, c.points[i].second);
                }
                // The slider follows the first point of the preset, as it does for a typed map
                // with a point at beat 0.
                EXPECT_DOUBLE_EQ (lab.bpmSlider.getValue(), c.points[0].first);
            }
            // Preset 9 builds its map from the slider, which the last case left at 120. Setting 97
            // again shows that the value is read and not fixed: the result is one point, 97 at
            // beat 0.
            lab.bpmSlider.setValue (97.0, juce::dontSendNotification);
            lab.tempoPresetBox.setSelectedId (9, juce::dontSendNotification);
            lab.onTempoPresetChosen();
            const auto parsed = lab::tempo::parseText (lab.tempoMapEditor.getText());
            ASSERT_EQ (parsed.points.size(), 1u);
            EXPECT_DOUBLE_EQ (parsed.points[0].beat, 0.0);
            EXPECT_DOUBLE_EQ (parsed.points[0].bpm, 97.0);
            EXPECT_EQ (lab.tempoPresetBox.getText(), "Presets...");
        });
}

TEST (MobileLabTempo, LoadFromMidiMessages)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // These sources have no MIDI file to read. Id 1 is among them, although the highest
            // factory id is accepted further down, so a factory entry does not always have a file
            // behind it.
            for (int source : {100001, 100004, 100002, 1})
            {
                lab.sourceBox.setSelectedId (source, juce::dontSendNotification);
                lab.loadTempoFromMidi();
                EXPECT_EQ (lab.statusLabel.getText(), "Select an imported or embedded MIDI file first") << source;
            }
            // The source for an imported file gets its own message, as nothing has been imported
            // yet.
            lab.sourceBox.setSelectedId (100003, juce::dontSendNotification);
            lab.loadTempoFromMidi();
            EXPECT_EQ (lab.statusLabel.getText(), "Import a MIDI file first");

            // Factory ids count from 1, so the number of entries is also the id of the last one.
            const int last = static_cast<int> (lab::factory_midi::allEntries().size());
            lab.sourceBox.setSelectedId (last, juce::dontSendNotification);
            lab.loadTempoFromMidi();
            const auto status = lab.statusLabel.getText();
            // Either result is valid, depending on whether that file has tempo events. Without
            // any, 120 BPM is used.
            EXPECT_TRUE (status.startsWith ("Loaded ") || status == "Selected MIDI has no tempo events (using 120 BPM)")
                << status;
            // Loading from MIDI counts as an edit in both cases, so a change of mode keeps the
            // loaded map.
            EXPECT_TRUE (lab.tempoMapEdited);
        });
}

TEST (MobileLabControls, SourceChoiceAndItems)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            const auto& factory = lab::factory_midi::allEntries();
            // The factory entries come first, followed by four more choices.
            EXPECT_EQ (lab.sourceBox.getNumItems(), static_cast<int> (factory.size()) + 4);
            EXPECT_EQ (lab.sourceBox.getItemText (0), factory.front().displayName);
            EXPECT_EQ (lab.sampleRateBox.getItemText (0), "44,100 Hz");
            // The item id is the sample rate itself, while the text adds thousands separators.
            // Item positions count from 0, so this is the tenth rate.
            EXPECT_EQ (lab.sampleRateBox.getItemId (9), 768000);
            EXPECT_EQ (lab.sampleRateBox.getItemText (9), "768,000 Hz");
            EXPECT_EQ (lab.blockSizeBox.getItemText (3), "256 frames");
            EXPECT_EQ (lab.instanceCountBox.getItemText (0), "1 instance");
            EXPECT_EQ (lab.instanceCountBox.getItemText (15), "16 instances");
            EXPECT_EQ (lab.slotChannelBox.getItemText (16), "Ch 16");
            EXPECT_TRUE (lab.telemetryToggle.getToggleState());
            EXPECT_FALSE (lab.monitorToggle.getToggleState());
        });

    struct Case
    {
        int execution, expected;
    };
    lab::test::HeldMainComponent held;
    // The pairs are execution mode before and after source 100004 is chosen. Mode 1 is moved to 2,
    // while 2 and 3 are kept.
    for (const auto& c : {Case{1, 2}, Case{3, 3}, Case{2, 2}})
    {
        held.run (
            [&] (MobileLab& lab)
            {
                lab.executionBox.setSelectedId (c.execution, juce::dontSendNotification);
                // Switched on anew for every case, because the case before has left it off and the
                // check would pass without any change.
                lab.monitorToggle.setToggleState (true, juce::dontSendNotification);
                lab.sourceBox.setSelectedId (100004, juce::dontSendNotification);
                lab.onSourceChanged();
            });
        // Gives messages posted by the handler time to be delivered before the next run looks at
        // the result.
        lab::test::pumpMessages (20);
        held.run (
            [&] (MobileLab& lab)
            {
                EXPECT_FALSE (lab.monitorToggle.getToggleState());
                EXPECT_EQ (lab.executionBox.getSelectedId(), c.expected);
            });
    }
}

TEST (MobileLabControls, RunButtonShowsRefusals)
{
    lab::test::HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            lab.inForeground = false;
            // triggerClick only posts the click, so the refusal appears once messages have been
            // pumped.
            lab.runButton.triggerClick();
        });
    lab::test::pumpMessages (20);
    held.run (
        [] (MobileLab& lab)
        {
            EXPECT_EQ (lab.statusLabel.getText(), "Return to the app before starting a test");
            // Back in the foreground, so that the run state is the only reason left to refuse.
            lab.inForeground = true;
            lab.runState = MobileLab::RunState::Saving;
            // A marker text: outside Idle the click is ignored without a message, unlike the
            // refusal in the background.
            lab.statusLabel.setText ("saving", juce::dontSendNotification);
            lab.onRunClicked(); // refused outside Idle
            EXPECT_EQ (lab.statusLabel.getText(), "saving");
            // The component is destroyed after this, and should not go with a pretended save still
            // under way.
            lab.runState = MobileLab::RunState::Idle;
        });
}

TEST (MobileLabControls, MidiInputListStartsWithKeyboardOnly)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.refreshMidiInputs();
            EXPECT_EQ (lab.midiInputBox.getItemText (0), "On-screen keyboard only");
            // Item 1 has no device behind it, so the box holds one item more than midiInputIds,
            // and the device at index i has item id i + 2.
            EXPECT_EQ (lab.midiInputBox.getNumItems(), lab.midiInputIds.size() + 1);
            // A remembered input that is gone falls back to item 1.
            lab.midiInputIds.add ("gone-device");
            // The id is already in the list, so size + 1 is the item id that belongs to it: as the
            // first device it would get id 2.
            lab.midiInputBox.addItem ("Gone", lab.midiInputIds.size() + 1);
            lab.midiInputBox.setSelectedId (lab.midiInputIds.size() + 1, juce::dontSendNotification);
            // Rebuilds the list from the devices present now, among which "gone-device" is not
            // found.
            lab.refreshMidiInputs();
            EXPECT_EQ (lab.midiInputBox.getSelectedId(), 1);
        });
}
} // namespace
