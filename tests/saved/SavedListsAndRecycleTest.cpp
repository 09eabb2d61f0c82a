// Saved-test lists and the recycle bin on synthetic run folders under a temporary storage root.
#include "tests/app/AppTestSupport.h"

#include <cstdlib>

namespace lab::test
{
namespace
{
// Gives each test its own storage root through KELP_MOBILE_STORAGE. The variable belongs to the
// whole process, so two of these must not be alive at once, and each test creates its storage
// before the main component that will use it.
struct TempStorage
{
    TempStorage()
    {
        // createTempFile only picks an unused name, so the directory still has to be created.
        root = juce::File::createTempFile ("kelp-saved");
        root.createDirectory();
        setenv ("KELP_MOBILE_STORAGE", root.getFullPathName().toRawUTF8(), 1);
    }
    ~TempStorage()
    {
        unsetenv ("KELP_MOBILE_STORAGE");
        root.deleteRecursively();
    }
    // Builds runs/<name> with a minimal report. The plugin name is derived from the folder name,
    // so expected labels can be worked out from it. A damaged run has a report file that exists
    // but does not parse, unlike a folder with no report at all.
    juce::File makeRun (const juce::String& name, const juce::String& mode, bool damaged = false) const
    {
        auto folder = root.getChildFile ("runs").getChildFile (name);
        folder.createDirectory();
        if (damaged)
            folder.getChildFile ("mobile-report.json").replaceWithText ("{not json");
        else
        {
            auto report = makeObject();
            put (report, "mode", mode);
            put (report, "plugin_name", "Synth " + name);
            writeJson (folder.getChildFile ("mobile-report.json"), report);
        }
        return folder;
    }
    juce::File root;
};
} // namespace

TEST (SavedLists, EmptyStorageShowsPlaceholders)
{
    TempStorage storage;
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.refreshHistory();
            lab.refreshRecycled();
            EXPECT_TRUE (lab.savedTestFolders.empty());
            EXPECT_EQ (lab.savedTestsBox.getTextWhenNothingSelected(), "No saved tests");
            EXPECT_EQ (lab.compareReferenceBox.getTextWhenNothingSelected(), "Need 2 saved tests");
            EXPECT_EQ (lab.recycledBox.getTextWhenNothingSelected(), "Recycle bin is empty");
        });
}

TEST (SavedLists, NewestFirstSkipsDamagedAndBundlesStayOutOfCompare)
{
    TempStorage storage;
    storage.makeRun ("20260101-000001-a", "offline");
    storage.makeRun ("20260101-000002-b", "live");
    storage.makeRun ("20260101-000003-x", "offline", true);
    storage.makeRun ("20260101-000004-c", "compare_runs");
    // This folder has no report. Of the five folders only c, b and a can be listed, in that order:
    // x does not parse and this one has nothing to read.
    storage.root.getChildFile ("runs/20260101-000005-failed").createDirectory();
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.refreshHistory();
            ASSERT_EQ (lab.savedTestFolders.size(), 3u);
            EXPECT_TRUE (lab.savedTestFolders[0].endsWith ("000004-c"));
            EXPECT_TRUE (lab.savedTestFolders[2].endsWith ("000001-a"));
            // Item indexes start at 0 while ids start at 1, so index 1 is the second entry, run b.
            EXPECT_EQ (lab.savedTestsBox.getItemText (1), "Synth 20260101-000002-b / live / 20260101-000002-b");
            ASSERT_EQ (lab.compareFolders.size(), 2u);
            // The compare list leaves out the compare_runs bundle c, which makes b id 1 and a id
            // 2. By default the older run is the reference and the newest is the candidate.
            EXPECT_EQ (lab.compareReferenceBox.getSelectedId(), 2);
            EXPECT_EQ (lab.compareCandidateBox.getSelectedId(), 1);

            // A newer test keeps the compare choices on the same folders, now one id higher.
            storage.makeRun ("20260101-000009-d", "offline");
            lab.refreshHistory();
            // The compare list is now d, b, a, so a moves from id 2 to 3 and b from 1 to 2.
            // Keeping the old ids would silently switch both choices to other runs.
            EXPECT_EQ (lab.compareReferenceBox.getSelectedId(), 3);
            EXPECT_EQ (lab.compareCandidateBox.getSelectedId(), 2);

            // The saved list is now d, c, b, a, so id 2 is c. The synchronous notification runs
            // the change handler before the call returns, which lets the next lines check its
            // effect.
            lab.savedTestsBox.setSelectedId (2, juce::sendNotificationSync);
            EXPECT_EQ (lab.runFolder.getFileName(), "20260101-000004-c");
            EXPECT_EQ (lab.statusLabel.getText(), "Saved test / Synth 20260101-000004-c");
        });
}

TEST (SavedLists, CapsAtOneHundred)
{
    TempStorage storage;
    // Zero padding makes name order match number order; without it "99" would sort above "149".
    // The newest hundred are then 149 down to 50.
    for (int i = 0; i < 150; ++i)
        storage.makeRun ("20260101-" + juce::String (i).paddedLeft ('0', 6), "offline");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.refreshHistory();
            ASSERT_EQ (lab.savedTestFolders.size(), 100u);
            EXPECT_TRUE (lab.savedTestFolders.front().endsWith ("000149"));
            EXPECT_TRUE (lab.savedTestFolders.back().endsWith ("000050"));
        });
}

TEST (RecycleBin, RecycleRestoreAndEmptyOnDisk)
{
    TempStorage storage;
    const auto first = storage.makeRun ("20260101-000001-a", "offline");
    const auto second = storage.makeRun ("20260101-000002-b", "offline", true);
    const auto bin = storage.root.getChildFile ("recycled");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.refreshHistory();
            ASSERT_EQ (lab.savedTestFolders.size(), 1u); // the damaged report is not listed
            lab.savedTestsBox.setSelectedId (1, juce::sendNotificationSync);
            // Stops here if the selection did not load the run, since the recycle step and all
            // disk checks after it depend on that.
            ASSERT_EQ (lab.runFolder, first);
            lab.recycleSaved();
            EXPECT_EQ (lab.statusLabel.getText(), "Moved 'Synth 20260101-000001-a' to recycle bin");
            EXPECT_FALSE (first.exists());
            EXPECT_TRUE (bin.getChildFile ("20260101-000001-a/mobile-report.json").existsAsFile());
            const auto sidecar = readJson (bin.getChildFile ("20260101-000001-a.recycle.json"));
            EXPECT_EQ (string (sidecar, "plugin_name", {}), "Synth 20260101-000001-a");
            EXPECT_EQ (string (sidecar, "id", {}), "20260101-000001-a");
            // Recycling the open run must also clear runFolder, or the lab would keep pointing at
            // a folder that has moved away.
            EXPECT_EQ (lab.runFolder, juce::File());

            // A damaged report gives a sidecar with only the id and the time.
            EXPECT_TRUE (MobileLab::recycleRunFolder (second));
            const auto bare = readJson (bin.getChildFile ("20260101-000002-b.recycle.json"));
            EXPECT_FALSE (bare.hasProperty ("plugin_name"));
            EXPECT_TRUE (bare.hasProperty ("recycled_at"));
            // Outside "runs" nothing moves.
            EXPECT_FALSE (MobileLab::recycleRunFolder (storage.root));
            // The storage root lies outside the bin and holds both runs and bin, so a purge that
            // accepted it would delete everything.
            EXPECT_FALSE (MobileLab::purgeRecycledFolder (bin, storage.root));

            lab.refreshRecycled();
            ASSERT_EQ (lab.recycledFolders.size(), 2u);
            // The bin lists b as id 1 and a as id 2. No notification is needed because
            // restoreRecycled reads the selection itself.
            lab.recycledBox.setSelectedId (2, juce::dontSendNotification);
            lab.restoreRecycled();
            EXPECT_EQ (lab.statusLabel.getText(), "Restored / Synth 20260101-000001-a");
            EXPECT_TRUE (first.getChildFile ("mobile-report.json").existsAsFile());
            EXPECT_FALSE (bin.getChildFile ("20260101-000001-a.recycle.json").exists());

            // Restoring onto a taken name fails and leaves the folder in the bin.
            storage.makeRun ("20260101-000002-b", "offline");
            lab.refreshRecycled();
            lab.recycledBox.setSelectedId (1, juce::dontSendNotification);
            lab.restoreRecycled();
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot restore: An active test with this name already exists");
            EXPECT_TRUE (bin.getChildFile ("20260101-000002-b").isDirectory());

            // A sidecar with no matching folder. Emptying must delete it as well, but the count
            // covers run folders only: b is the 1 removed, while its sidecar and this stray go
            // uncounted.
            bin.getChildFile ("stray.recycle.json").replaceWithText ("{}");
            lab.emptyRecycleBin();
            EXPECT_EQ (lab.statusLabel.getText(), "Recycle bin emptied (1 removed)");
            EXPECT_TRUE (bin.isDirectory());
            EXPECT_EQ (bin.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
            // The run restored earlier lives under runs again, so emptying the bin must leave it
            // alone.
            EXPECT_TRUE (first.isDirectory());
        });
}
} // namespace lab::test
