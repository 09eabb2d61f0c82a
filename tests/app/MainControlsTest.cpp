// The main window's buttons when there is nothing for them to act on: no saved or recycled test, no
// report, no recording, no plug-in chosen. Each leaves the run state Idle and the storage root as it
// was, says why where the window does, and never reaches beyond the storage root it was given.
#include "AppTestSupport.h"
#include "tests/support/TestFiles.h"

#include <cstdlib>

namespace
{
using lab::MobileLab;

// Every file and folder under root, as relative paths.
juce::StringArray treeOf (const juce::File& root)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        paths.add (entry.getFile().getRelativePathFrom (root));
    paths.sort (false);
    return paths;
}

// Points KELP_MOBILE_STORAGE at its own folder for one test and puts the previous value back.
struct OwnStorageRoot
{
    OwnStorageRoot() : previous (juce::SystemStats::getEnvironmentVariable ("KELP_MOBILE_STORAGE", {}))
    {
        ::setenv ("KELP_MOBILE_STORAGE", temp.folder.getFullPathName().toRawUTF8(), 1);
    }
    ~OwnStorageRoot() { ::setenv ("KELP_MOBILE_STORAGE", previous.toRawUTF8(), 1); }
    lab::test::TempFolder temp;
    juce::String previous;
};

TEST (MainControls, WithNothingToActOnButtonsChangeNoFileAndStayIdle)
{
    OwnStorageRoot root;
    // The saved tests of another root (the one the program would use without the variable) stay unseen.
    lab::test::withMainComponent (
        [&] (MobileLab& lab)
        {
            ASSERT_EQ (lab.storage(), root.temp.folder);
            lab.refreshHistory();
            lab.refreshRecycled();
            const auto before = treeOf (root.temp.folder);
            // The import buttons open a chooser: answer it as cancelled, without any dialog.
            int choosers = 0;
            lab.fileChooserLauncher = [&] (juce::FileChooser&, int, std::function<void (const juce::File&)> answer)
            {
                ++choosers;
                answer ({});
            };
            for (auto* button : std::initializer_list<juce::Button*>{
                     &lab.prepareSavedButton, &lab.replaySavedButton, &lab.recycleSavedButton,
                     &lab.restoreRecycledButton, &lab.emptyRecycleBinButton, &lab.compareButton, &lab.revealButton,
                     &lab.exportZipButton, &lab.auditionButton, &lab.importStateButton, &lab.chooseSourceButton,
                     &lab.tempoFromMidiButton, &lab.applySlotToAllButton, &lab.resetSlotStateButton,
                     &lab.allNotesOffButton, &lab.stopButton})
            {
                ASSERT_TRUE (button->onClick) << button->getButtonText();
                button->onClick();
                EXPECT_EQ (lab.runState, MobileLab::RunState::Idle) << button->getButtonText();
                EXPECT_EQ (treeOf (root.temp.folder), before) << button->getButtonText();
                EXPECT_TRUE (lab.savedTestFolders.empty()) << button->getButtonText();
                EXPECT_EQ (lab.activeReport, juce::var()) << button->getButtonText();
            }
            EXPECT_EQ (choosers, 2);      // raw plug-in state and source file
            lab.analysisPlots.onExpand(); // no recording shown: nothing to expand
            EXPECT_EQ (lab.analysisOverlay, nullptr);

            // A run asked for while the app is in the background is refused with its reason.
            lab.inForeground = false;
            lab.runButton.onClick();
            EXPECT_EQ (lab.statusLabel.getText(), "Return to the app before starting a test");
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
            lab.inForeground = true;
            EXPECT_EQ (treeOf (root.temp.folder), before);
        });
}

// The header and "Add plug-in..." say what this build hosts: Linux, with VST3, VST2 and LV2.
TEST (MainControls, HeaderAndAddPluginNameWhatThisBuildHosts)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            EXPECT_EQ (lab.subtitleLabel.getText(), "LINUX DESKTOP / VST3 + VST2 + LV2 + DIAGNOSTICS");
            lab::test::TempFolder temp;
            const auto notPlugin = temp.folder.getChildFile ("notes.txt");
            ASSERT_TRUE (notPlugin.replaceWithText ("not a plug-in"));
            lab.addCustomPlugin (notPlugin);
            EXPECT_EQ (lab.statusLabel.getText(), "Selected file is not a supported VST3, VST2 or LV2 plug-in");
        });
}

TEST (MainControls, SystemEventsByRunState)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.statusLabel.setText ("unchanged", juce::dontSendNotification);
            lab.systemEvent ({"App moved to the background", false});
            EXPECT_EQ (lab.statusLabel.getText(), "unchanged");
            EXPECT_TRUE (lab.systemEvents.isEmpty());

            const auto generation = lab.runGeneration;
            lab.runState = MobileLab::RunState::AwaitingMicrophone;
            lab.systemEvent ({"App moved to the background", false});
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
            EXPECT_EQ (lab.runGeneration, generation + 1);
            EXPECT_EQ (lab.statusLabel.getText(), "Test cancelled while requesting microphone access");

            lab.runState = MobileLab::RunState::Saving;
            lab.systemEvent ({"Audio route changed", false});
            ASSERT_EQ (lab.systemEvents.size(), 1);
            EXPECT_EQ (lab::get (lab.systemEvents[0], "message").toString(), "Audio route changed");
            EXPECT_TRUE (lab::get (lab.systemEvents[0], "observed_at").toString().isNotEmpty());
            EXPECT_TRUE (lab.interrupted);
            EXPECT_TRUE (lab.stopRequested);
            EXPECT_EQ (lab.stopReason, "Audio route changed");
            lab.runState = MobileLab::RunState::Idle;

            // While the app is in the background a run request is refused with its reason.
            lab.inForeground = false;
            lab.requestRun (lab.makeManifest(), false);
            EXPECT_EQ (lab.statusLabel.getText(), "Return to the app before starting a test");
            lab.inForeground = true;
        });
}

TEST (MainControls, StorageRootFollowsEnvironment)
{
    OwnStorageRoot root; // puts the test program's own root back afterwards
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            ::setenv ("KELP_MOBILE_STORAGE", "relative/path", 1);
            EXPECT_EQ (lab.storage().getFileName(), "KELP"); // only an absolute path counts
            ::setenv ("KELP_MOBILE_STORAGE", "/tmp/kelp-storage-root", 1);
            EXPECT_EQ (lab.storage(), juce::File ("/tmp/kelp-storage-root"));
        });
}
} // namespace
