#include "app/MainLookAndFeel.h"

namespace lab
{
namespace
{
// A slider's value box that leaves the wheel to its ancestors, like any plain component.
class SliderTextBox final : public juce::Label
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this); // the slider speaks for its value
    }
};
} // namespace

juce::Label* MainLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    const std::unique_ptr<juce::Label> framework (juce::LookAndFeel_V4::createSliderTextBox (slider));
    auto box = std::make_unique<SliderTextBox>();
    framework->copyAllExplicitColoursTo (*box);
    box->setJustificationType (framework->getJustificationType());
    box->setKeyboardType (juce::TextInputTarget::decimalKeyboard);
    return box.release();
}
} // namespace lab
