// The run folder's frozen inputs: the source copy, the instance states and the run manifest.
#include "RunTestSupport.h"
#include "engine/PluginTargets.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

// Makes a real state by setting the first parameter of a separate synth instance and saving it.
// Parameter values are normalised from 0 to 1, so 0.25 and 0.75 give two valid states whose bytes
// tell them apart.
juce::MemoryBlock synthState (float firstParameter)
{
    juce::AudioPluginFormatManager formats;
    auto synth = lab::load ("builtin:synth", formats, 48000.0, 256);
    synth->getParameters()[0]->setValue (firstParameter);
    juce::MemoryBlock block;
    synth->getStateInformation (block);
    return block;
}

// The slot has two candidate states: 0.25 in the imported file and 0.75 in memory. An ordinary run
// must freeze the one in memory, and a replay must freeze the file its manifest names.
TEST (RunFolder, EditedStateIsFrozenUnlessReplaying)
{
    for (const bool replay : {false, true})
    {
        SCOPED_TRACE (replay ? "replay" : "run");
        TemporaryStorage storage;
        const auto imported = storage.root.getChildFile ("imported.bin");
        const auto importedState = synthState (0.25f);
        imported.replaceWithData (importedState.getData(), importedState.getSize());
        withMainComponent (
            [&] (MobileLab& lab)
            {
                lab.slots[0].stateFile = imported;
                lab.slots[0].state = synthState (0.75f);
                lab.slots[0].stateTarget = "builtin:synth";
                auto manifest = lab.makeManifest();
                lab.requestRun (manifest, replay);
                // The inputs are frozen inside requestRun, before any instance arrives, so they
                // can be read at once. If the request was refused, the label's text is printed as
                // the reason.
                ASSERT_EQ (lab.runState, MobileLab::RunState::Loading) << lab.statusLabel.getText();
                const auto frozen = lab.runFolder.getChildFile ("inputs").getChildFile ("state-0.bin");
                juce::MemoryBlock bytes;
                ASSERT_TRUE (frozen.loadFileAsData (bytes));
                EXPECT_EQ (bytes, replay ? importedState : lab.slots[0].state);
                const auto entry = lab::get (lab.runManifest, "instance_settings")[0];
                // The run's manifest must name the frozen copy and not imported.bin, so later
                // changes to the original cannot alter what this run refers to.
                EXPECT_EQ (lab::string (entry, "preset_path", {}), frozen.getFullPathName());
                const auto onDisk = lab::readJson (lab.runFolder.getChildFile ("manifest.json"));
                // Rewriting the paths must not move the key: makeManifest puts "instance_settings"
                // last, and it is still last on disk.
                EXPECT_EQ (keysOf (onDisk).strings.getLast(), "instance_settings");
                lab.stopRun ("Stopped by the user", false);
            });
    }
}

TEST (RunFolder, SourceFilesUpTo64MiBAreCopied)
{
    // The limit is inclusive: 64 x 1024 x 1024 is 67108864, which is accepted, and one byte more
    // is refused.
    const struct
    {
        juce::int64 size;
        bool accepted;
    } cases[]{{1000, true}, {67108864, true}, {67108865, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        TemporaryStorage storage;
        const auto source = storage.root.getChildFile ("take.wav");
        {
            // The inner scope closes the stream, so all bytes are on disk before requestRun looks
            // at the size.
            juce::FileOutputStream out (source);
            ASSERT_TRUE (out.openedOk());
            // Zero bytes form no WAV header, so this case is about copying by size and not about
            // decoding.
            ASSERT_TRUE (out.writeRepeatedByte (0, static_cast<size_t> (c.size)));
        }
        withMainComponent (
            [&] (MobileLab& lab)
            {
                lab.importedAudioFile = source;
                lab.sourceBox.setSelectedId (100002, juce::dontSendNotification);
                lab.requestRun (lab.makeManifest(), false);
                const auto copy = lab.runFolder.getChildFile ("inputs").getChildFile ("source.wav");
                if (c.accepted)
                {
                    EXPECT_EQ (copy.getSize(), c.size);
                    EXPECT_EQ (lab::string (lab::get (lab.runManifest, "source"), "path", {}), copy.getFullPathName());
                    lab.stopRun ("Stopped by the user", false);
                }
                else
                {
                    EXPECT_EQ (lab.statusLabel.getText(), "Import a source file under 64 MiB first");
                    EXPECT_FALSE (copy.exists());
                }
            });
        // Lets messages left over from the stopped or refused request be delivered while this
        // case's storage root still exists.
        pumpMessages (100);
    }
}

TEST (RunFolder, TelemetryOffWritesNoTrace)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            // The toggle has to be off before the run starts, since the trace is already decided
            // when onRunClicked returns. The report and the audio are still written without it.
            lab.telemetryToggle.setToggleState (false, juce::dontSendNotification);
            lab.onRunClicked();
            EXPECT_EQ (lab.trace, nullptr);
        });
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [] (MobileLab& lab)
        {
            EXPECT_TRUE (lab.runFolder.getChildFile ("mobile-report.json").existsAsFile());
            EXPECT_TRUE (lab.runFolder.getChildFile ("output.wav").existsAsFile());
            EXPECT_FALSE (lab.runFolder.getChildFile ("test-trace.json").exists());
            EXPECT_TRUE (lab.reportEditor.getText().contains ("\nTest performance telemetry: not recorded\n"));
        });
}
} // namespace
