// The run manifest built from the setup controls, and the two manifest readers.
#include "RunTestSupport.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

// Fixes both the values and the layout of the manifest made from untouched controls. Keys are
// compared in order, so a new, renamed or moved key shows up here.
TEST (RunManifest, StartUpControlsGiveTheDefaultManifest)
{
    withMainComponent (
        [] (MobileLab& lab)
        {
            const auto m = lab.makeManifest();
            const juce::StringArray keys{"schema_version", "target",     "start_mode", "mode",
                                         "instances",      "topology",   "duration",   "tail",
                                         "sample_rate",    "block_size", "monitor",    "capture",
                                         "telemetry",      "tempo",      "source",     "instance_settings"};
            EXPECT_EQ (keysOf (m), keys);
            EXPECT_EQ (lab::string (m, "start_mode", {}), "cold");
            EXPECT_EQ (lab::string (m, "mode", {}), "offline");
            EXPECT_EQ (static_cast<int> (lab::get (m, "instances")), 1);
            EXPECT_EQ (lab::string (m, "topology", {}), "parallel");
            EXPECT_DOUBLE_EQ (lab::number (m, "duration", 0), 8.0);
            EXPECT_DOUBLE_EQ (lab::number (m, "tail", 0), 1.0);
            EXPECT_EQ (static_cast<int> (lab::get (m, "sample_rate")), 48000);
            EXPECT_EQ (static_cast<int> (lab::get (m, "block_size")), 256);
            // A missing key would also convert to false. It is the key list above that proves
            // "monitor" is present.
            EXPECT_FALSE (static_cast<bool> (lab::get (m, "monitor")));
            EXPECT_TRUE (static_cast<bool> (lab::get (lab::get (m, "telemetry"), "enabled")));
            EXPECT_EQ (lab::string (lab::get (m, "tempo"), "mode", {}), "steady");
            EXPECT_DOUBLE_EQ (lab::number (lab::get (m, "tempo"), "bpm", 0), 120.0);
            EXPECT_EQ (lab::string (lab::get (m, "source"), "kind", {}), "factory");
            const auto settings = lab::get (m, "instance_settings");
            ASSERT_EQ (settings.size(), 1);
            // With no state chosen the entry has just these three keys: "preset_path" is left out,
            // not written as an empty string.
            EXPECT_EQ (keysOf (settings[0]), juce::StringArray ({"target", "gain", "midi_channel"}));
            EXPECT_EQ (lab::string (settings[0], "target", {}), "builtin:synth");
        });
}

// The values are set on the slot directly and not through its controls, so the limits must be
// applied by makeManifest: gain 0 to 4 and MIDI channel 0 to 16.
TEST (RunManifest, SlotValuesAreClamped)
{
    struct Case
    {
        double gain;
        int channel;
        double writtenGain;
        int writtenChannel;
    };
    // One row above both ranges, one below and one inside. 7.5 and 20 become 4.0 and 16, -1.0 and
    // -3 become 0.0 and 0, and 0.5 and 2 pass unchanged.
    const Case cases[]{{7.5, 20, 4.0, 16}, {-1.0, -3, 0.0, 0}, {0.5, 2, 0.5, 2}};
    withMainComponent (
        [&] (MobileLab& lab)
        {
            for (const auto& c : cases)
            {
                lab.slots[0].gain = c.gain;
                lab.slots[0].midiChannel = c.channel;
                const auto entry = lab::get (lab.makeManifest(), "instance_settings")[0];
                // The fallback of -9 lies outside the permitted range, so a missing gain cannot
                // pass as the clamped 0.0.
                EXPECT_DOUBLE_EQ (lab::number (entry, "gain", -9), c.writtenGain);
                EXPECT_EQ (static_cast<int> (lab::get (entry, "midi_channel")), c.writtenChannel);
            }
        });
}

TEST (RunManifest, VariableTempoPoints)
{
    withMainComponent (
        [] (MobileLab& lab)
        {
            lab.tempoModeBox.setSelectedId (2, juce::dontSendNotification);
            // Each line is a beat and a tempo, and a closing ">" makes the curve from that point
            // linear. Only the first point has one, so the other two must come out as "step".
            lab.tempoMapEditor.setText ("0:120>\n4:90\n8:140", false);
            auto tempo = lab::get (lab.makeManifest(), "tempo");
            EXPECT_EQ (keysOf (tempo), juce::StringArray ({"mode", "bpm", "points"}));
            EXPECT_DOUBLE_EQ (lab::number (tempo, "bpm", 0), 120.0);
            const auto points = lab::get (tempo, "points");
            ASSERT_EQ (points.size(), 3);
            EXPECT_EQ (lab::string (points[0], "curve", {}), "linear");
            EXPECT_EQ (lab::string (points[1], "curve", {}), "step");
            EXPECT_EQ (lab::string (points[2], "curve", {}), "step");

            // The slider gets a value that is not in the map, so the source of "bpm" can be told.
            // A map that starts at beat 4 says nothing about the opening, and the slider's 99 is
            // used, not the point's 90.
            lab.bpmSlider.setValue (99.0, juce::dontSendNotification);
            lab.tempoMapEditor.setText ("4:90", false);
            tempo = lab::get (lab.makeManifest(), "tempo");
            EXPECT_DOUBLE_EQ (lab::number (tempo, "bpm", 0), 99.0); // first point not at beat 0
        });
}

TEST (RunManifest, ReadersOfAnyManifest)
{
    withMainComponent (
        [] (MobileLab& lab)
        {
            auto m = lab::makeObject();
            // Three instances but only two settings entries: the third instance has no entry of
            // its own and falls back to the top-level "builtin:click".
            lab::put (m, "instances", 3);
            lab::put (m, "target", "builtin:click");
            juce::Array<juce::var> settings;
            for (const auto* target : {"builtin:synth", "builtin:gain"})
            {
                auto entry = lab::makeObject();
                lab::put (entry, "target", target);
                settings.add (entry);
            }
            lab::put (m, "instance_settings", settings);
            EXPECT_EQ (lab.passTargets (m), juce::StringArray ({"builtin:synth", "builtin:gain", "builtin:click"}));

            auto entry = lab::makeObject();
            lab::put (entry, "target", " builtin:synth ");
            settings.add (entry);
            // A var made from an Array holds its own copy, so the manifest does not see the entry
            // just added until the array is put again.
            lab::put (m, "instance_settings", settings);
            // All three instances now have an entry, so the top-level click is not named. The
            // padded " builtin:synth " is trimmed and recognised as a repeat, and the synth is
            // listed once.
            EXPECT_EQ (lab.configPluginDisplayName (m), "Diagnostic Synth + Diagnostic Gain");

            auto blank = lab::makeObject();
            // A target of spaces counts as no target, so the display name falls back to "Plug-in"
            // instead of coming out blank.
            lab::put (blank, "target", "  ");
            EXPECT_EQ (lab.configPluginDisplayName (blank), "Plug-in");
            lab::put (blank, "instances", 0);
            // Zero instances means no targets at all; the count is not raised to one.
            EXPECT_TRUE (lab.passTargets (blank).isEmpty());
        });
}
} // namespace
