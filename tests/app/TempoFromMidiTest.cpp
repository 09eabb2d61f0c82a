// "Load from MIDI" with an imported file that cannot be read: the error is shown and the tempo map stays.
#include "AppTestSupport.h"

namespace
{
using lab::MobileLab;

// Each case starts from the same map text, a cleared edited flag and an empty status, so whatever
// differs afterwards was caused by that one load.
TEST (TempoFromMidi, BadImportedFileKeepsTheTempoMap)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            struct Case
            {
                const char* name;
                juce::MemoryBlock bytes;
            };
            // A standard MIDI header chunk takes 14 bytes and these are 12, so reading runs out
            // inside the header itself.
            const char header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2}; // cut short
            const Case cases[] = {{"empty", {}},
                                  {"text", juce::MemoryBlock ("not a MIDI file at all", 22)},
                                  {"truncated", juce::MemoryBlock (header, sizeof (header))}};
            for (const auto& c : cases)
            {
                const juce::TemporaryFile file (".mid");
                ASSERT_TRUE (file.getFile().replaceWithData (c.bytes.getData(), c.bytes.getSize()));
                lab.importedMidiFile = file.getFile();
                lab.sourceBox.setSelectedId (100003, juce::dontSendNotification);
                // Set without a change message and followed by clearing the flag, so a flag found
                // set later can only come from the load.
                lab.tempoMapEditor.setText ("0:90, 8:140", false);
                lab.tempoMapEdited = false;
                const auto summary = lab.tempoSummaryLabel.getText();
                lab.statusLabel.setText ({}, juce::dontSendNotification);

                lab.loadTempoFromMidi();
                EXPECT_TRUE (lab.statusLabel.getText().isNotEmpty()) << c.name;
                // A non-empty status alone would also accept a success message, so text that
                // starts like one is ruled out.
                EXPECT_FALSE (lab.statusLabel.getText().startsWith ("Loaded ")) << c.name;
                EXPECT_EQ (lab.tempoMapEditor.getText(), "0:90, 8:140") << c.name;
                EXPECT_FALSE (lab.tempoMapEdited) << c.name;
                EXPECT_EQ (lab.tempoSummaryLabel.getText(), summary) << c.name;
            }
        });
}
} // namespace
