// MobileLab: the saved-test, compare and recycle-bin lists, rebuilt from the storage root. Message thread.
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/StorageTree.h"
#include "saved/StorageRoot.h"

#include <algorithm>

namespace lab
{
namespace
{
// Counts the tests that are listed, not the folders looked at: one that is skipped does not use up
// a place.
constexpr size_t maxListed = 100;

// Direct child folders, newest name first (names start with the local time). Only real folders with
// names that are valid UTF-8: a link is not a saved test, and a name that cannot be read is left out.
// Nothing from a top-level folder that is a link.
std::vector<juce::File> childFoldersNewestFirst (const juce::File& root, const juce::String& name)
{
    std::vector<juce::File> folders;
    try
    {
        // An exception from either call drops the whole list, so the callers see an empty folder
        // rather than an error.
        for (const auto& entry : StorageTree::children (storageFolder (root, name)))
            if (entry.folder)
                folders.push_back (entry.file);
    }
    catch (const std::exception&)
    {
        return {};
    }
    // Plain descending order of the names: with the same day in front, "101500" comes before
    // "090000".
    std::sort (folders.begin(), folders.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() > b.getFileName(); });
    return folders;
}

// Turns a 1-based item id into its folder. With nothing selected the id is 0 and the result is an
// empty File, whose empty name idNamed later takes as no earlier choice.
juce::File folderAt (const std::vector<juce::String>& folders, int id)
{
    if (id < 1 || id > (int)folders.size())
        return {};
    return juce::File (folders[(size_t)id - 1]);
}
} // namespace

// A report without a mode is labelled "offline". The folder name at the end tells apart tests of
// the same plug-in and mode.
juce::String MobileLab::savedRunDisplayLabel (const juce::File& folder, const juce::var& report)
{
    return pluginDisplayNameFromReport (report, "Plug-in") + " / " + string (report, "mode", "offline") + " / " +
           folder.getFileName();
}

// Rebuilds three boxes and their two folder lists together. Item id n belongs to index n - 1 of
// its list, so a box and its list must change in step.
void MobileLab::refreshHistory()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto referenceName = folderAt (compareFolders, compareReferenceBox.getSelectedId()).getFileName();
    // Both choices are remembered by folder name, since ids shift when tests come or go. This must
    // happen before the boxes and compareFolders are cleared.
    const auto candidateName = folderAt (compareFolders, compareCandidateBox.getSelectedId()).getFileName();

    savedTestsBox.clear (juce::dontSendNotification);
    compareReferenceBox.clear (juce::dontSendNotification);
    compareCandidateBox.clear (juce::dontSendNotification);
    savedTestFolders.clear();
    compareFolders.clear();

    for (const auto& folder : childFoldersNewestFirst (storage(), "runs"))
    {
        if (!holdsSavedFile (folder, "mobile-report.json"))
            continue;
        juce::var report;
        try
        {
            report = readJson (folder.getChildFile ("mobile-report.json"));
        }
        catch (...)
        {
            // A test whose report cannot be parsed is left out, and the rest of the list is still
            // built.
            continue;
        }
        const auto label = savedRunDisplayLabel (folder, report);
        savedTestFolders.push_back (folder.getFullPathName());
        const auto id = (int)savedTestFolders.size();
        savedTestsBox.addItem (label, id);
        if (folder == runFolder)
            savedTestsBox.setSelectedId (id, juce::dontSendNotification);
        // Comparison bundles can be opened but not compared again, so the two lists number
        // differently: with a bundle newest and a run second, that run has id 2 in savedTestsBox
        // and id 1 in the compare boxes.
        if (string (report, "mode", {}) != "compare_runs")
        {
            compareFolders.push_back (folder.getFullPathName());
            compareReferenceBox.addItem (label, (int)compareFolders.size());
            compareCandidateBox.addItem (label, (int)compareFolders.size());
        }
        if (savedTestFolders.size() >= maxListed)
            break;
    }

    const bool enoughToCompare = compareFolders.size() >= 2;
    savedTestsBox.setTextWhenNothingSelected (savedTestFolders.empty() ? "No saved tests" : "Choose a saved test");
    compareReferenceBox.setTextWhenNothingSelected (enoughToCompare ? "Choose reference test" : "Need 2 saved tests");
    compareCandidateBox.setTextWhenNothingSelected (enoughToCompare ? "Choose candidate test" : "Need 2 saved tests");

    if (enoughToCompare)
    {
        // Finds the new id of a remembered folder name; an empty name, or one no longer listed,
        // gives the fallback.
        const auto idNamed = [this] (const juce::String& name, int fallback)
        {
            for (size_t i = 0; i < compareFolders.size() && name.isNotEmpty(); ++i)
                if (juce::File (compareFolders[i]).getFileName() == name)
                    return (int)i + 1;
            return fallback;
        };
        // By default the newest test is the candidate and the one before it the reference. The
        // fallback 2 is valid because at least two tests are listed here.
        compareReferenceBox.setSelectedId (idNamed (referenceName, 2), juce::dontSendNotification);
        compareCandidateBox.setSelectedId (idNamed (candidateName, 1), juce::dontSendNotification);
    }
}

void MobileLab::refreshRecycled()
{
    JUCE_ASSERT_MESSAGE_THREAD
    recycledBox.clear (juce::dontSendNotification);
    recycledFolders.clear();

    const auto bin = storage().getChildFile ("recycled");
    for (const auto& folder : childFoldersNewestFirst (storage(), "recycled"))
    {
        const auto sidecar = findRecycledSidecar (bin, folder);
        const bool haveReport = holdsSavedFile (folder, "mobile-report.json");
        // A recycled folder is listed if it has its own report or a sidecar file in the bin; the
        // report is preferred when both exist.
        if (!haveReport && !holdsSavedFile (bin, sidecar.getFileName()))
            continue;
        juce::var document;
        try
        {
            document = readJson (haveReport ? folder.getChildFile ("mobile-report.json") : sidecar);
        }
        catch (...)
        {
            // Unlike in refreshHistory, an unreadable document does not hide the folder: it stays
            // in the list with a label built from the fallback texts.
            document = juce::var();
        }
        recycledFolders.push_back (folder.getFullPathName());
        recycledBox.addItem (savedRunDisplayLabel (folder, document), (int)recycledFolders.size());
        if (recycledFolders.size() >= maxListed)
            break;
    }
    // The newest folder is selected after each refresh; an earlier choice is not kept.
    if (!recycledFolders.empty())
        recycledBox.setSelectedId (1, juce::dontSendNotification);
    recycledBox.setTextWhenNothingSelected (recycledFolders.empty() ? "Recycle bin is empty"
                                                                    : "Choose a recycled test");
}

void MobileLab::openSavedTest()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto id = savedTestsBox.getSelectedId();
    // Opening is refused while a run, save, comparison or export is under way, as it replaces
    // runFolder and activeReport.
    if (runState != RunState::Idle || id < 1 || id > (int)savedTestFolders.size())
        return;
    stopLivePlayback();
    stopPlayback();
    runFolder = juce::File (savedTestFolders[(size_t)id - 1]);
    try
    {
        const auto reportFile = runFolder.getChildFile ("mobile-report.json");
        // Checked again because the folder may have changed since the list was built. A failure
        // goes to the catch below and shows in the status line.
        require (holdsSavedFile (runFolder, "mobile-report.json"), "File not found: " + reportFile.getFullPathName());
        activeReport = readJson (reportFile);
        showReport (activeReport, false);
        updateEnabled();
        statusLabel.setText ("Saved test / " + pluginDisplayNameFromReport (activeReport, "Plug-in"),
                             juce::dontSendNotification);
    }
    catch (const std::exception& e)
    {
        updateEnabled();
        statusLabel.setText (e.what(), juce::dontSendNotification);
    }
}
} // namespace lab
