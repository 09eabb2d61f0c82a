// MobileLab: the tempo mode, the steady BPM, the tempo map editor, its presets and MIDI tempo.
#include "app/MobileLab.h"
#include "engine/FactoryMidi.h"
#include "engine/TempoText.h"

namespace lab
{
namespace
{
// The BPM slider stands for the map's tempo at beat 0, so the two are linked only if the text
// parses and its first point lies exactly there.
bool firstPointAtZero (const tempo::ParseResult& parsed)
{
    return parsed.ok && !parsed.points.empty() && parsed.points.front().beat == 0.0;
}

// The first two values of a point are its beat and BPM. Each preset starts at beat 0, so applying
// one also moves the BPM slider: id 2 sets it to 120. An id without a preset gives an empty list,
// which the caller ignores.
std::vector<tempo::Point> presetPoints (int id, double currentBpm)
{
    using P = tempo::Point;
    switch (id)
    {
    case 2:
        return {P{0, 120, false}, P{4, 90, false}, P{8, 140, false}};
    case 3:
        return {P{0, 90, false}, P{2, 110, false}, P{4, 130, false}, P{6, 150, false}};
    case 4:
        return {P{0, 150, false}, P{2, 125, false}, P{4, 100, false}, P{6, 75, false}};
    case 5:
        return {P{0, 120, false}, P{4, 60, false}, P{8, 240, false}};
    case 6:
        return {P{0, 90, true}, P{8, 150, false}};
    case 7:
        return {P{0, 150, true}, P{8, 75, false}};
    case 8:
        return {P{0, 90, true}, P{4, 160, true}, P{8, 100, false}};
    case 9:
        return {P{0, currentBpm, false}};
    default:
        return {};
    }
}
} // namespace

bool MobileLab::variableTempo() const
{
    return tempoModeBox.getSelectedId() == 2;
}

void MobileLab::refreshTempoSummary()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!variableTempo())
    {
        tempoSummaryLabel.setText ({}, juce::dontSendNotification);
        return;
    }
    // The editor's text is the only copy of the map, so it is parsed anew here. A parse error
    // takes the place of the summary, in another colour.
    const auto parsed = tempo::parseText (tempoMapEditor.getText());
    if (parsed.ok)
    {
        tempoSummaryLabel.setColour (juce::Label::textColourId, juce::Colour (0xffc2c3cb));
        tempoSummaryLabel.setText (tempo::summaryText (parsed.points, bpmSlider.getValue()),
                                   juce::dontSendNotification);
    }
    else
    {
        tempoSummaryLabel.setColour (juce::Label::textColourId, juce::Colour (0xffe65078));
        tempoSummaryLabel.setText (parsed.error, juce::dontSendNotification);
    }
}

void MobileLab::onTempoModeChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const bool variable = variableTempo();
    bpmCaption.setText (variable ? "INITIAL TEMPO (BEAT 0)" : "STEADY TEMPO", juce::dontSendNotification);
    // Until the map has been edited, entering variable mode carries the steady BPM into its first
    // point: at 140 BPM, a map starting with 120 at beat 0 then starts with 140. An edited map is
    // left as it is, and the flag stays false here so that the next switch carries the BPM over
    // again.
    if (variable && !tempoMapEdited)
    {
        auto parsed = tempo::parseText (tempoMapEditor.getText());
        if (firstPointAtZero (parsed))
        {
            parsed.points.front().bpm = juce::jlimit (10.0, 600.0, bpmSlider.getValue());
            // Passing false sends no text-change message, so this write is not reported as an edit
            // by the user.
            tempoMapEditor.setText (tempo::formatPoints (parsed.points), false);
        }
    }
    refreshTempoSummary();
    updateEnabled();
    relayout();
}

// In variable mode the slider edits the point at beat 0. The whole text is written again from the
// parsed points, so the user's own spacing is not kept. Text that does not parse is left alone.
void MobileLab::onBpmChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!variableTempo())
        return;
    auto parsed = tempo::parseText (tempoMapEditor.getText());
    if (firstPointAtZero (parsed))
    {
        parsed.points.front().bpm = juce::jlimit (10.0, 600.0, bpmSlider.getValue());
        tempoMapEditor.setText (tempo::formatPoints (parsed.points), false);
        tempoMapEdited = true;
    }
    refreshTempoSummary();
}

void MobileLab::onTempoPointsEdited()
{
    JUCE_ASSERT_MESSAGE_THREAD
    tempoMapEdited = true;
    const auto parsed = tempo::parseText (tempoMapEditor.getText());
    // The other direction of the link, from text to slider. It sends no notification; a slider
    // change handled by onBpmChanged would reformat the text while the user is typing.
    if (firstPointAtZero (parsed))
        bpmSlider.setValue (parsed.points.front().bpm, juce::dontSendNotification);
    refreshTempoSummary();
}

void MobileLab::applyTempoPoints (const std::vector<tempo::Point>& points, const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    tempoMapEditor.setText (tempo::formatPoints (points), false);
    // Marks the map as edited, so that a later switch to variable mode does not replace its first
    // tempo with the slider's.
    tempoMapEdited = true;
    if (!points.empty() && points.front().beat == 0.0)
        bpmSlider.setValue (points.front().bpm, juce::dontSendNotification);
    refreshTempoSummary();
    if (message.isNotEmpty())
        statusLabel.setText (message, juce::dontSendNotification);
}

void MobileLab::onTempoPresetChosen()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int id = tempoPresetBox.getSelectedId();
    if (id <= 1)
        return;
    const auto points = presetPoints (id, bpmSlider.getValue());
    // Goes back to the neutral entry so that the same preset can be chosen again. The id was read
    // beforehand, and ids up to 1 do nothing.
    tempoPresetBox.setSelectedId (1, juce::dontSendNotification);
    if (!points.empty())
        applyTempoPoints (points, "Applied variable tempo preset");
}

void MobileLab::loadTempoFromMidi()
{
    JUCE_ASSERT_MESSAGE_THREAD
    tempo::MidiExtractResult result;
    const int source = sourceBox.getSelectedId();
    if (source == 100003)
    {
        if (!importedMidiFile.existsAsFile())
        {
            statusLabel.setText ("Import a MIDI file first", juce::dontSendNotification);
            return;
        }
        auto stream = importedMidiFile.createInputStream();
        if (stream == nullptr || stream->failedToOpen())
        {
            statusLabel.setText ("Cannot open imported MIDI file", juce::dontSendNotification);
            return;
        }
        result = tempo::extractFromMidiStream (*stream);
    }
    else if (factoryEntryHasEmbeddedMidi (source))
    {
        // Source ids of embedded files are 1-based, so id 1 reads entry 0. The check above has to
        // pass before the id is used as an index.
        const auto& entry = factory_midi::allEntries()[static_cast<size_t> (source - 1)];
        // The stream reads the embedded bytes in place, without a copy.
        juce::MemoryInputStream stream (entry.data, static_cast<size_t> (entry.size), false);
        result = tempo::extractFromMidiStream (stream);
    }
    else
    {
        statusLabel.setText ("Select an imported or embedded MIDI file first", juce::dontSendNotification);
        return;
    }

    // On failure the current map stays untouched. A file without tempo events is not a failure:
    // its points are applied too, with a message that says so.
    if (!result.ok)
    {
        statusLabel.setText (result.error, juce::dontSendNotification);
        return;
    }
    const auto count = static_cast<int> (result.points.size());
    const juce::String message =
        result.foundTempo
            ? "Loaded " + juce::String (count) + (count == 1 ? " tempo point from MIDI" : " tempo points from MIDI")
            : juce::String ("Selected MIDI has no tempo events (using 120 BPM)");
    applyTempoPoints (result.points, message);
}
} // namespace lab
