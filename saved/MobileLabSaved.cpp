// MobileLab: the storage root and the saved-test actions not built yet (prepare, compare, import).
#include "app/MobileLab.h"
#include "saved/StorageRoot.h"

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
    return mobileStorageRoot();
}

void MobileLab::importFile (bool stateFile)
{
    if (runState != RunState::Idle)
        return;
    notAvailable (statusLabel, stateFile ? "Import raw plug-in state" : "Choose audio or MIDI file");
}

void MobileLab::prepareSaved()
{
    notAvailable (statusLabel, "Prepare saved test");
}

void MobileLab::compareSavedTests()
{
    notAvailable (statusLabel, "Compare selected tests");
}

} // namespace lab
