// MobileLab: the audio device settings dialog. The chosen device state is kept in memory and used by
// every later opening of the device.
#include "app/DisplayCheck.h"
#include "app/MobileLab.h"

namespace lab
{
namespace
{
// Shows JUCE's device selector in a dialog and, on closing, stores the chosen device state in the
// owner's variable and closes the device. openAudioSettings opens a device first if none is
// running, then builds the window and keeps it in audioSettingsWindow. Closing runs inside the
// window's own method, so the window reports through onClosed, and a later message deletes it. The
// window holds references to the owner's manager and saved state, so it must not outlive them.
class AudioSettingsWindow final : public juce::DialogWindow
{
public:
    AudioSettingsWindow (juce::AudioDeviceManager& manager, std::unique_ptr<juce::XmlElement>& saved,
                         std::function<void (juce::DialogWindow&)> closed)
        : juce::DialogWindow ("Audio Device Settings", juce::Colour (0xff23283c), true, true, 1.0f),
          deviceManager (manager), savedState (saved), onClosed (std::move (closed))
    {
    }

    ~AudioSettingsWindow() override { onClosed = nullptr; }

    void closeButtonPressed() override
    {
        // The state is read before the device is closed. createStateXml returns null when no
        // explicit choice was ever made, and the saved state is then null as well.
        savedState = deviceManager.createStateXml();
        deviceManager.closeAudioDevice();
        if (onClosed)
            onClosed (*this);
    }

    // The framework's Escape only hides the dialog; here it closes it like the close button.
    bool escapeKeyPressed() override
    {
        closeButtonPressed();
        return true;
    }

private:
    juce::AudioDeviceManager& deviceManager;
    std::unique_ptr<juce::XmlElement>& savedState;
    std::function<void (juce::DialogWindow&)> onClosed; // told which dialog closed
};
} // namespace

void MobileLab::openAudioSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!beginIdleAction (true, false))
        return;
    if (const auto reason = missingDisplayReason(); reason.isNotEmpty())
    {
        statusLabel.setText ("Audio device settings / " + reason, juce::dontSendNotification);
        return;
    }
    // Any error text from the first try leads to a second with 0, the value startLivePlayback also
    // passes. The second result is ignored, so the dialog still opens when no device works and the
    // user can pick another.
    if (deviceManager.getCurrentAudioDevice() == nullptr &&
        initialiseAudioDevice (2, blockSizeBox.getSelectedId(), sampleRateBox.getSelectedId()).isNotEmpty())
        (void)initialiseAudioDevice (0, blockSizeBox.getSelectedId(), sampleRateBox.getSelectedId());

    juce::Component::SafePointer<MobileLab> weak (this);
    // Destroys an earlier dialog before the new one is built, so two never share the saved state.
    audioSettingsWindow.reset();
    auto window = std::make_unique<AudioSettingsWindow> (
        deviceManager, audioDeviceState,
        [weak] (juce::DialogWindow& closed)
        {
            // Deletes only the dialog that asked: one opened before this message runs stays.
            juce::Component::SafePointer<juce::DialogWindow> asking (&closed);
            // Deleting the window here would destroy it while its closeButtonPressed is still
            // running, so deletion waits for a message of its own. Both pointers are weak because
            // either object may be gone by then.
            juce::MessageManager::callAsync (
                [weak, asking]
                {
                    auto* self = weak.getComponent();
                    if (self == nullptr)
                        return;
                    if (asking != nullptr && self->audioSettingsWindow.get() == asking.getComponent())
                    {
                        // Moving the window out first leaves the member null while the destructor
                        // runs.
                        auto closing = std::move (self->audioSettingsWindow);
                        closing.reset();
                    }
                    self->statusLabel.setText ("Audio device settings updated", juce::dontSendNotification);
                });
        });
    window->setUsingNativeTitleBar (true);
    window->setResizable (true, false);
    auto selector =
        std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 0, 16, 0, 16, false, false, true, false);
    selector->setSize (520, 420);
    // The window takes ownership of the selector, hence release(); true makes the window follow
    // the content's size.
    window->setContentOwned (selector.release(), true);
    window->centreWithSize (520, 420);
    window->setVisible (true);
    audioSettingsWindow = std::move (window);
}
} // namespace lab
