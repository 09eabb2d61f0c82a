// MobileLab: opening the About overlay.
#include "app/AboutOverlay.h"
#include "app/MobileLab.h"

namespace lab
{
void MobileLab::showAboutWindow (std::function<void (const juce::String&)> openLink)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::unfocusAllComponents();
    aboutOverlay.reset();
    juce::Component::SafePointer<MobileLab> weak (this);
    // The overlay is deleted from a posted message, never from inside its own event handling.
    aboutOverlay = std::make_unique<ui::AboutOverlay> (
        *this,
        [weak]
        {
            juce::MessageManager::callAsync (
                [weak]
                {
                    if (auto* self = weak.getComponent())
                        self->aboutOverlay.reset();
                });
        },
        std::move (openLink));
}
} // namespace lab
