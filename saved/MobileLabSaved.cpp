// MobileLab: the storage root every saved-test action works in. Message thread.
#include "app/MobileLab.h"
#include "saved/StorageRoot.h"

namespace lab
{
juce::File MobileLab::storage() const
{
    return mobileStorageRoot();
}
} // namespace lab
