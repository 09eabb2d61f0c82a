// MobileLab: the storage root every saved-test action works in, and the step each action starts
// with. Message thread.
#include "app/MobileLab.h"
#include "saved/StorageRoot.h"

namespace lab
{
juce::File MobileLab::storage() const
{
    return mobileStorageRoot();
}

bool MobileLab::beginIdleAction (bool available, bool joinWorker)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle || !available)
        return false;
    stopLivePlayback();
    stopPlayback();
    if (joinWorker && worker.joinable())
        worker.join();
    return true;
}
} // namespace lab
