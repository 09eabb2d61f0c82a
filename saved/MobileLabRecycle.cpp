// MobileLab: the recycle bin. Saved tests move whole into "recycled" with a sidecar naming them, move back
// on restore and are deleted for good only from the bin. Message thread.
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/StorageTree.h"
#include "saved/StorageRoot.h"
#include "viewers/AnalysisPlotOverlay.h"

namespace lab
{
// Uses nothing but the folder's name, so it gives the same sidecar whether the folder still lies
// in "runs" or already in the bin: "a" maps to "a.recycle.json" beside it.
juce::File MobileLab::findRecycledSidecar (const juce::File& bin, const juce::File& folder)
{
    return bin.getChildFile (folder.getFileName() + ".recycle.json");
}

// Only a real folder directly inside the real storage/"runs" (the root looked up now) may be recycled:
// decided on real paths, so no link leads the move or a deletion outside the root.
static bool isDirectSavedTest (const juce::File& folder, const juce::File& runs)
{
    return StorageTree::isRealChildFolder (folder, runs);
}

// Drops what the window shows of the active test, and must run before its folder is moved. It
// empties runFolder and activeReport, so callers take what they still need from them first.
void MobileLab::clearActiveReport (const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    runFolder = juce::File();
    activeReport = juce::var();
    auditionBox.clear (juce::dontSendNotification);
    recordings.clear();
    // Waits for the background work to end, so that it is not still reading a file of the test
    // when the folder moves.
    oscillogram.cancelAndWait();
    oscillogram.setFile ({}, {}, false);
    analysisOverlay.reset();
    analysisPlots.cancelLoading();
    analysisPlots.setFile ({}, {}, false);
    reportEditor.setText (message, true);
    statusLabel.setText (message, juce::dontSendNotification);
}

// Returns false only when folder is not a direct child of "runs"; later failures throw with their
// own message, so callers must handle both.
bool MobileLab::recycleRunFolder (const juce::File& folder)
{
    const auto root = mobileStorageRoot();
    if (!isDirectSavedTest (folder, storageFolder (root, "runs")))
        return false;
    const auto bin = storageFolder (root, "recycled");
    require (bin.createDirectory().wasOk() && StorageTree::isRealFolder (bin), "Cannot create recycle bin folder");
    const auto target = bin.getChildFile (folder.getFileName());
    // Checked before anything is written, so a name already in the bin is neither merged with nor
    // overwritten, and its sidecar stays as it was.
    require (!StorageTree::holdsEntry (target), "Recycle bin already contains a folder with this name");

    auto sidecar = makeObject();
    if (holdsSavedFile (folder, "mobile-report.json"))
    {
        // The details are optional. They are gathered in named and assigned at the end, so a
        // report that cannot be read leaves sidecar an empty object and the test can still be
        // recycled.
        try
        {
            const auto report = readJson (folder.getChildFile ("mobile-report.json"));
            auto named = makeObject();
            put (named, "plugin_name", pluginDisplayNameFromReport (report, "Plug-in"));
            put (named, "mode", string (report, "mode", "offline"));
            put (named, "test_name", string (report, "test_name", folder.getFileName()));
            sidecar = named;
        }
        catch (...)
        {
        }
    }
    // Added after the report is read, because sidecar may have been replaced by named; both fields
    // are thus present with or without a report.
    put (sidecar, "id", folder.getFileName());
    put (sidecar, "recycled_at", juce::Time::getCurrentTime().toISO8601 (true));

    // The sidecar first: when it cannot be written (a name too long for it, a full disk) the test
    // stays whole in "runs" instead of half recycled.
    const auto sidecarFile = findRecycledSidecar (bin, folder);
    writeJson (sidecarFile, sidecar);
    if (!StorageTree::moveFolder (folder, target))
    {
        // Takes back the sidecar written above, so that the bin does not list details of a test
        // that never arrived.
        sidecarFile.deleteFile();
        require (false, "Cannot move saved test to recycle bin");
    }
    return true;
}

// The folder must really be a direct child of the bin, or nothing is deleted and false is
// returned. The result otherwise tells whether the folder tree was removed; the outcome for the
// sidecar is not reported.
bool MobileLab::purgeRecycledFolder (const juce::File& bin, const juce::File& folder)
{
    if (!StorageTree::isRealChildFolder (folder, bin))
        return false;
    findRecycledSidecar (bin, folder).deleteFile();
    return StorageTree::removeTree (folder);
}

void MobileLab::recycleSaved()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!beginIdleAction (runFolder.isDirectory(), false))
        return;
    try
    {
        // A copy, not a reference: clearActiveReport empties runFolder before the move uses this
        // path.
        const auto folder = runFolder;
        require (isDirectSavedTest (folder, storageFolder (storage(), "runs")),
                 "Only saved tests inside runs storage can be recycled");
        // Read before the report is cleared, as the name comes from it and is needed for both
        // messages.
        const auto name = pluginDisplayNameFromReport (activeReport, "Plug-in");
        clearActiveReport ("Moving '" + name + "' to recycle bin...");
        require (recycleRunFolder (folder), "Cannot move saved test to recycle bin");
        const auto done = "Moved '" + name + "' to recycle bin";
        reportEditor.setText (done, true);
        statusLabel.setText (done, juce::dontSendNotification);
        refreshHistory();
        refreshRecycled();
        updateEnabled();
    }
    catch (const std::exception& e)
    {
        statusLabel.setText (juce::String ("Cannot recycle: ") + e.what(), juce::dontSendNotification);
    }
}

void MobileLab::restoreRecycled()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto id = recycledBox.getSelectedId();
    // Box ids are list positions plus one, so id 3 means recycledFolders[2], and 0, which JUCE
    // returns when nothing is selected, is refused here.
    if (!beginIdleAction (id >= 1 && id <= (int)recycledFolders.size(), false))
        return;
    try
    {
        const juce::File chosen (recycledFolders[(size_t)id - 1]);
        const auto bin = storageFolder (storage(), "recycled");
        const auto runs = storageFolder (storage(), "runs");
        // The list was built from the bin; never move anything that is not really inside it.
        require (StorageTree::isRealChildFolder (chosen, bin), "Cannot restore recycled test");
        require (runs.createDirectory().wasOk() && StorageTree::isRealFolder (runs), "Cannot create runs folder");
        const auto target = runs.getChildFile (chosen.getFileName());
        // A test in "runs" with the same name blocks the restore, so neither one is overwritten or
        // renamed.
        require (!StorageTree::holdsEntry (target), "An active test with this name already exists");
        require (StorageTree::moveFolder (chosen, target), "Cannot restore recycled test");
        // Removed only after the move has succeeded, since a folder still in the bin needs it. The
        // name in chosen stays valid although that path is now empty.
        findRecycledSidecar (bin, chosen).deleteFile();
        // From here on the restored test is the active one, and its report is loaded from the new
        // place.
        runFolder = target;
        if (holdsSavedFile (target, "mobile-report.json"))
        {
            activeReport = readJson (target.getChildFile ("mobile-report.json"));
            showReport (activeReport, true);
        }
        refreshHistory();
        refreshRecycled();
        updateEnabled();
        statusLabel.setText ("Restored / " + pluginDisplayNameFromReport (activeReport, "Plug-in"),
                             juce::dontSendNotification);
    }
    catch (const std::exception& e)
    {
        statusLabel.setText (juce::String ("Cannot restore: ") + e.what(), juce::dontSendNotification);
    }
}

void MobileLab::emptyRecycleBin()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!beginIdleAction (true, false))
        return;
    try
    {
        int removed = 0;
        const auto bin = storageFolder (storage(), "recycled");
        // Each folder goes together with its sidecar, and only folders that were really removed
        // are counted.
        for (const auto& entry : StorageTree::children (bin))
            if (entry.folder && purgeRecycledFolder (bin, entry.file))
                ++removed;
        // The bin is listed again because the first pass changed it. What this pass removes are
        // sidecars whose folder is gone; files with other names are left alone.
        for (const auto& entry : StorageTree::children (bin))
            if (!entry.folder && entry.name.endsWith (".recycle.json"))
                entry.file.deleteFile();
        refreshRecycled();
        updateEnabled();
        statusLabel.setText ("Recycle bin emptied (" + juce::String (removed) + " removed)",
                             juce::dontSendNotification);
    }
    catch (const std::exception& e)
    {
        statusLabel.setText (juce::String ("Cannot empty recycle bin: ") + e.what(), juce::dontSendNotification);
    }
}
} // namespace lab
