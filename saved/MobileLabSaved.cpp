// MobileLab: the saved tests. Listing, preparing and replaying saved runs are not part of this
// build yet; the storage root is known so that the enable rules can judge a run folder.
#include "app/MobileLab.h"

namespace lab
{
namespace
{
void notAvailable (juce::Label& status, const juce::String& action)
{
    status.setText (action + " / not available in this build yet", juce::dontSendNotification);
}
} // namespace

juce::File MobileLab::storage() const
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("KELP_MOBILE_STORAGE", {});
    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto root = appData.getChildFile ("KELP");
    const auto preview = appData.getChildFile ("KELP-MobilePreview");
    return !root.exists() && preview.isDirectory() ? preview : root;
}

void MobileLab::refreshHistory()
{
    savedTestsBox.clear (juce::dontSendNotification);
    compareReferenceBox.clear (juce::dontSendNotification);
    compareCandidateBox.clear (juce::dontSendNotification);
    savedTestFolders.clear();
    compareFolders.clear();
}

void MobileLab::refreshRecycled()
{
    recycledBox.clear (juce::dontSendNotification);
    recycledFolders.clear();
}

void MobileLab::importFile (bool stateFile)
{
    if (runState != RunState::Idle)
        return;
    notAvailable (statusLabel, stateFile ? "Import raw plug-in state" : "Choose audio or MIDI file");
}

void MobileLab::openSavedTest()
{
    stopLivePlayback();
    stopPlayback();
    updateEnabled();
}

void MobileLab::prepareSaved()
{
    notAvailable (statusLabel, "Prepare saved test");
}

void MobileLab::replaySaved()
{
    notAvailable (statusLabel, "Replay saved test");
}

void MobileLab::recycleSaved()
{
    notAvailable (statusLabel, "Recycle saved test");
}

void MobileLab::restoreRecycled()
{
    notAvailable (statusLabel, "Restore recycled test");
}

void MobileLab::emptyRecycleBin()
{
    notAvailable (statusLabel, "Empty recycle bin");
}

void MobileLab::compareSavedTests()
{
    notAvailable (statusLabel, "Compare selected tests");
}

void MobileLab::shareFiles()
{
    notAvailable (statusLabel, "Reveal selected WAV");
}

void MobileLab::exportBundle()
{
    notAvailable (statusLabel, "Export evidence ZIP");
}
} // namespace lab
