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
    aboutOverlay = std::make_unique<ui::AboutOverlay> (*this, nullptr, std::move (openLink));
    // The overlay is deleted from a posted message, never from inside its own event handling; the
    // message deletes only the overlay that asked, not one opened after it.
    juce::Component::SafePointer<ui::AboutOverlay> asking (aboutOverlay.get());
    aboutOverlay->onClose = [weak, asking]
    {
        juce::MessageManager::callAsync (
            [weak, asking]
            {
                auto* self = weak.getComponent();
                if (self != nullptr && asking != nullptr && self->aboutOverlay.get() == asking.getComponent())
                    self->aboutOverlay.reset();
            });
    };
}
} // namespace lab
