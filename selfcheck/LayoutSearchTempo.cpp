// The search, multi-instance manifest and tempo sections of the layout self-check.
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/TempoText.h"
#include "selfcheck/LayoutChecks.h"
#include "selfcheck/LayoutSections.h"
#include "selfcheck/SmokeOutput.h"

#include <cmath>

namespace lab
{
namespace
{
// The bound is exclusive, and a NaN value compares false, so it fails the check instead of
// slipping through.
bool within (double value, double expected, double tolerance)
{
    return std::abs (value - expected) < tolerance;
}

// Leaves three instances with the synth in slot 0, the state that checkInstances builds on.
void checkSearch (MobileLab& lab)
{
    lab.instanceCountBox.setSelectedId (3, juce::sendNotificationSync);
    lab.selectInstanceSlot (0);
    chooseSlotTarget (lab, "builtin:synth");
    // The editor posts its change message for later delivery, so the filter is applied by hand to
    // have the list ready for the checks.
    lab.searchEditor.setText ("gain", true);
    lab.applyTargetFilter();
    require (lab.targetComboIds.contains ("builtin:gain") && !lab.targetComboIds.contains ("builtin:synth") &&
                 lab.matchList.getNumRows() >= 1,
             "Plug-in search did not filter target list");
    // At this point the filtered list no longer offers the synth, yet the slot must go on holding
    // it.
    require (lab.slotTarget (0) == "builtin:synth",
             "Typing a search query overwrote the active slot target prematurely");
    // With the filter still on, the targets chosen next might be missing from the combo.
    lab.searchEditor.clear();
    lab.applyTargetFilter();
}

void checkInstances (MobileLab& lab)
{
    lab.selectInstanceSlot (1);
    chooseSlotTarget (lab, "builtin:gain");
    // Item ID 3 stands for channel 2 here, which is the value the manifest check below expects.
    lab.slotChannelBox.setSelectedId (3, juce::sendNotificationSync);
    lab.slotGainSlider.setValue (0.5, juce::sendNotificationSync);
    lab.selectInstanceSlot (2);
    chooseSlotTarget (lab, "builtin:click");

    // Slot 2 is the active one now, so the target, channel and gain of slot 1 must come from what
    // was stored for it and not from what the controls show.
    const auto manifest = lab.makeManifest();
    const auto settings = get (manifest, "instance_settings");
    require (static_cast<int> (number (manifest, "instances", 0)) == 3 && arraySize (settings) == 3,
             "Multi-instance manifest count mismatch");
    require (string (element (settings, 0), "target", {}) == "builtin:synth" &&
                 string (element (settings, 1), "target", {}) == "builtin:gain" &&
                 string (element (settings, 2), "target", {}) == "builtin:click",
             "Multi-instance manifest did not preserve distinct plug-in targets");
    const auto second = element (settings, 1);
    require (static_cast<int> (number (second, "midi_channel", 0)) == 2 &&
                 within (number (second, "gain", 0), 0.5, 0.01),
             "Multi-instance manifest did not preserve per-slot MIDI channel and gain");
    const juce::String expected ("Diagnostic Synth + Diagnostic Gain + Injected Click Synth");
    require (lab.configPluginDisplayName (manifest) == expected, "Multi-instance config display name mismatch");
    // This report carries nothing but the instance settings, so the combined name has to be built
    // from the three targets alone.
    auto report = makeObject();
    auto reportManifest = makeObject();
    put (reportManifest, "instance_settings", settings);
    put (report, "manifest", reportManifest);
    require (pluginDisplayNameFromReport (report, "Plug-in") == expected,
             "Report display name fallback did not combine heterogeneous instance targets");
}

void checkVariableTempoLayout (MobileLab& lab, const juce::File& folder)
{
    // Variable mode stays selected after this function, and checkTempoText relies on that when it
    // expects "variable" in the manifest.
    lab.tempoModeBox.setSelectedId (2, juce::sendNotificationSync);
    // The text is set without a notification, so the edit handler has to be called by hand.
    lab.tempoMapEditor.setText ("0:120\n4:90\n8:140", false);
    lab.onTempoPointsEdited();
    for (const auto& shape :
         {DeviceLayout{"small-phone-var", 320, 568, 20, 0, 0, 0}, DeviceLayout{"desktop-var", 1280, 800, 0, 0, 0, 0}})
    {
        const juce::String n (shape.name);
        lab.setSize (shape.width, shape.height);
        lab.viewTab = MobileLab::ViewTab::Split;
        lab.layoutWithin (shape.safeArea());
        require (lab.tempoMapEditor.isVisible() && lab.tempoPresetBox.isVisible() &&
                     lab.tempoFromMidiButton.isVisible(),
                 n + ": variable tempo controls were hidden");
        require (lab.tempoPresetBox.getHeight() >= 44 && lab.tempoFromMidiButton.getHeight() >= 44,
                 n + ": variable tempo buttons below 44pt target");
        require (lab.mainContent.getWidth() <= lab.mainViewport.getMaximumVisibleWidth(),
                 n + ": variable tempo layout overflowed viewport width");
        // Scrolls so that the tempo caption sits 12 points below the top of the preview. A caption
        // at 200 gives position 188; one at 5 is raised to 12 and gives 0, so the position never
        // goes negative.
        auto p = lab.mainContent.getLocalArea (&lab.tempoModeCaption, lab.tempoModeCaption.getLocalBounds()).getY();
        if (p < 13)
            p = 12;
        lab.mainViewport.setViewPosition (0, p - 12);
        writeComponentPreview (lab, folder.getChildFile (n + ".png"), "Cannot save variable tempo layout preview");
        lab.mainViewport.setViewPosition (0, 0);
    }
}

// Returns true when makeManifest throws for this map. The edit handler runs outside the try, so an
// exception from there ends the whole check. The map stays in the editor afterwards.
bool manifestRejected (MobileLab& lab, const juce::String& map)
{
    lab.tempoMapEditor.setText (map, false);
    lab.onTempoPointsEdited();
    try
    {
        lab.makeManifest();
    }
    catch (const std::exception&)
    {
        return true;
    }
    return false;
}

void checkTempoText (MobileLab& lab)
{
    // The newline in the expected text shows that just the beat 0 line was rewritten and that
    // further lines still follow it.
    lab.bpmSlider.setValue (105.0, juce::sendNotificationSync);
    require (lab.tempoMapEditor.getText().startsWith ("0:105\n"),
             "Changing Beat-0 BPM slider did not update variable tempo map");
    // Mixes the accepted spellings: colon, space or comma between beat and tempo, and '>' with or
    // without a space before it. It reads as 132 at beat 0 and 96 at beat 2.5, both ramping, then
    // 150 at beat 6 as a step, which makes the two ramps the summary must name.
    lab.tempoMapEditor.setText ("0:132>\n2.5 96 >\n6, 150", false);
    lab.onTempoPointsEdited();
    require (within (lab.bpmSlider.getValue(), 132.0, 0.01),
             "Editing variable tempo map beat 0 did not sync BPM slider");
    require (lab.tempoSummaryLabel.getText().contains ("2 ramps"), "Gradual tempo summary did not report active ramps");

    const auto tempo = get (lab.makeManifest(), "tempo");
    const auto points = get (tempo, "points");
    const auto p0 = element (points, 0), p1 = element (points, 1), p2 = element (points, 2);
    require (string (tempo, "mode", {}) == "variable" && within (number (tempo, "bpm", 0), 132.0, 0.01) &&
                 arraySize (points) == 3 && string (p0, "curve", {}) == "linear" &&
                 within (number (p1, "beat", -1), 2.5, 0.01) && within (number (p1, "bpm", 0), 96.0, 0.01) &&
                 string (p1, "curve", {}) == "linear" && within (number (p2, "beat", -1), 6.0, 0.01) &&
                 within (number (p2, "bpm", 0), 150.0, 0.01) && string (p2, "curve", {}) == "step",
             "Variable tempo manifest did not preserve parsed tempo points and ramp curves");

    lab.bpmSlider.setValue (118.0, juce::sendNotificationSync);
    require (lab.tempoMapEditor.getText().startsWith ("0:118>\n"),
             "Changing Beat-0 BPM slider did not preserve gradual '>' marker");

    require (manifestRejected (lab, "0:120>>\n4:90"), "Malformed double '>' tempo line was accepted");
    // Beat 2 after beat 4 breaks the rule that beats must increase.
    require (manifestRejected (lab, "0:120\n4:90\n2:140"), "Non-increasing variable tempo beats were accepted");

    lab.tempoPresetBox.setSelectedId (3, juce::sendNotificationSync);
    require (lab.tempoMapEditor.getText().contains ("6:150"), "Tempo preset did not populate map");
    // This preset is a single ramp from 90 at beat 0 to 150 at beat 8, and the comparison is
    // exact, marker included.
    lab.tempoPresetBox.setSelectedId (6, juce::sendNotificationSync);
    require (lab.tempoMapEditor.getText() == "0:90>\n8:150", "Gradual accelerando preset did not populate map");
}

void checkMidiTempo()
{
    // Tempo events hold microseconds per quarter note, so the tempo is 60,000,000 divided by the
    // value: 500000 gives 120, 666667 just under 90 and 400000 gives 150. At 480 ticks per quarter
    // note, ticks 1920 and 3840 are beats 4 and 8.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    track.addEvent (juce::MidiMessage::tempoMetaEvent (666667), 1920.0);
    track.addEvent (juce::MidiMessage::tempoMetaEvent (400000), 3840.0);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    file.addTrack (track);
    juce::MemoryOutputStream out (256);
    require (file.writeTo (out, 1), "Cannot serialize synthetic MIDI tempo fixture");
    // The input stream reads the output stream's memory without copying it, so out must stay alive
    // and unchanged while in is used.
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    const auto result = tempo::extractFromMidiStream (in);
    const auto& p = result.points;
    require (result.ok && result.foundTempo && p.size() == 3 && within (p[0].bpm, 120.0, 0.01) &&
                 within (p[1].beat, 4.0, 0.01) && within (p[1].bpm, 90.0, 0.1) && within (p[2].beat, 8.0, 0.01) &&
                 within (p[2].bpm, 150.0, 0.01),
             "MIDI tempo-map extraction mismatch");
}
} // namespace

void chooseSlotTarget (MobileLab& lab, const juce::String& target)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (target.isEmpty())
        return;
    // Combo IDs start at 1. A target that is not listed has index -1 and so gives ID 0, which
    // clears the selection, while the slot still receives the target from the call below. The
    // combo sends no notification, so that call is the one that applies the target.
    lab.targetBox.setSelectedId (lab.targetComboIds.indexOf (target) + 1, juce::dontSendNotification);
    lab.onActiveSlotTargetChanged (target);
}

// The order matters: checkInstances needs the slots from checkSearch, and checkTempoText needs the
// variable mode set by checkVariableTempoLayout. The lines at the end put the tempo controls back
// to the first mode at 120 and lay the component out over its full bounds, without insets.
void checkSearchInstancesAndTempo (MobileLab& lab, const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    checkSearch (lab);
    checkInstances (lab);
    checkVariableTempoLayout (lab, folder);
    checkTempoText (lab);
    checkMidiTempo();
    lab.tempoModeBox.setSelectedId (1, juce::sendNotificationSync);
    lab.bpmSlider.setValue (120.0, juce::sendNotificationSync);
    lab.tempoMapEdited = false;
    lab.layoutWithin (lab.getLocalBounds());
}
} // namespace lab
