// MobileLab: the recycle bin. Saved tests move whole into "recycled" with a sidecar naming them, move back
// on restore and are deleted for good only from the bin. Message thread.
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "saved/StorageRoot.h"
#include "viewers/AnalysisPlotOverlay.h"

namespace lab
{
juce::File MobileLab::findRecycledSidecar (const juce::File& bin, const juce::File& folder)
{
    return bin.getChildFile (folder.getFileName() + ".recycle.json");
}

// Only a direct child of storage/"runs" (the storage root looked up now) may be recycled.
static bool isDirectSavedTest (const juce::File& folder, const juce::File& runs)
{
    return folder.isDirectory() && folder.getParentDirectory() == runs;
}

void MobileLab::clearActiveReport (const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    runFolder = juce::File();
    activeReport = juce::var();
    auditionBox.clear (juce::dontSendNotification);
    recordings.clear();
    oscillogram.cancelAndWait();
    oscillogram.setFile ({}, {}, false);
    analysisOverlay.reset();
    analysisPlots.cancelLoading();
    analysisPlots.setFile ({}, {}, false);
    reportEditor.setText (message, true);
    statusLabel.setText (message, juce::dontSendNotification);
}

bool MobileLab::recycleRunFolder (const juce::File& folder)
{
    const auto root = mobileStorageRoot();
    if (!isDirectSavedTest (folder, root.getChildFile ("runs")))
        return false;
    const auto bin = root.getChildFile ("recycled");
    require (bin.createDirectory().wasOk() && bin.isDirectory(), "Cannot create recycle bin folder");
    const auto target = bin.getChildFile (folder.getFileName());
    require (!target.exists(), "Recycle bin already contains a folder with this name");

    auto sidecar = makeObject();
    const auto reportFile = folder.getChildFile ("mobile-report.json");
    if (reportFile.existsAsFile())
    {
        try
        {
            const auto report = readJson (reportFile);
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
    put (sidecar, "id", folder.getFileName());
    put (sidecar, "recycled_at", juce::Time::getCurrentTime().toISO8601 (true));

    require (folder.moveFileTo (target), "Cannot move saved test to recycle bin");
    writeJson (findRecycledSidecar (bin, folder), sidecar);
    return true;
}

bool MobileLab::purgeRecycledFolder (const juce::File& bin, const juce::File& folder)
{
    if (!folder.exists() || folder.getParentDirectory() != bin)
        return false;
    findRecycledSidecar (bin, folder).deleteFile();
    return folder.deleteRecursively (false);
}

void MobileLab::recycleSaved()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!beginIdleAction (runFolder.isDirectory(), false))
        return;
    try
    {
        const auto folder = runFolder;
        require (isDirectSavedTest (folder, storage().getChildFile ("runs")),
                 "Only saved tests inside runs storage can be recycled");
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
    if (!beginIdleAction (id >= 1 && id <= (int)recycledFolders.size(), false))
        return;
    try
    {
        const juce::File chosen (recycledFolders[(size_t)id - 1]);
        const auto bin = storage().getChildFile ("recycled");
        const auto runs = storage().getChildFile ("runs");
        // The list was built from the bin; never move anything that is not directly inside it.
        require (chosen.isDirectory() && chosen.getParentDirectory() == bin, "Cannot restore recycled test");
        require (runs.createDirectory().wasOk() && runs.isDirectory(), "Cannot create runs folder");
        const auto target = runs.getChildFile (chosen.getFileName());
        require (!target.exists(), "An active test with this name already exists");
        require (chosen.moveFileTo (target), "Cannot restore recycled test");
        findRecycledSidecar (bin, chosen).deleteFile();
        runFolder = target;
        const auto reportFile = target.getChildFile ("mobile-report.json");
        if (reportFile.existsAsFile())
        {
            activeReport = readJson (reportFile);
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
        const auto bin = storage().getChildFile ("recycled");
        if (bin.isDirectory())
        {
            for (const auto& folder :
                 bin.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
                if (purgeRecycledFolder (bin, folder))
                    ++removed;
            for (const auto& stray :
                 bin.findChildFiles (juce::File::findFiles, false, "*.recycle.json", juce::File::FollowSymlinks::no))
                stray.deleteFile();
        }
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
