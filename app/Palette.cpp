/*
 * Gives a look-and-feel the application's dark colours. It first installs the embedded font, then
 * sets the nine-colour scheme, and last overrides single widget colour ids from a table.
 * Components using that look-and-feel pick up the result unless they set a colour of their own.
 */
#include "app/Palette.h"

#include "app/EmbeddedFontLookAndFeel.h"

namespace lab::ui
{
void applyPalette (juce::LookAndFeel_V4& lookAndFeel)
{
    installEmbeddedFont();
    using C = juce::Colour;
    // The scheme has to come before the table below: setting it makes LookAndFeel_V4 initialise
    // its widget colours again, which would overwrite single ids set earlier.
    lookAndFeel.setColourScheme ({C (0xff23283c), C (0xff1b1f2e), C (0xff1b1f2e), C (0xff484e66), C (0xfff0f0f0),
                                  C (0xff008cc8), C (0xff0a0a0f), C (0xffe65078), C (0xfff0f0f0)});

    // Values are ARGB, and the leading ff makes each colour fully opaque. The table is static, so
    // it is built once and shared by later calls. To change one widget colour for good, edit it
    // here and not in the scheme.
    static const std::pair<int, juce::uint32> ids[] = {
        {juce::ComboBox::backgroundColourId, 0xff0a0a0f},
        {juce::ComboBox::textColourId, 0xfff0f0f0},
        {juce::ComboBox::outlineColourId, 0xff484e66},
        {juce::ComboBox::focusedOutlineColourId, 0xff008cc8},
        {juce::ComboBox::arrowColourId, 0xffc2c3cb},
        {juce::PopupMenu::highlightedBackgroundColourId, 0xff008cc8},
        {juce::PopupMenu::highlightedTextColourId, 0xff0a0a0f},
        {juce::TextButton::buttonColourId, 0xff1b1f2e},
        {juce::TextButton::buttonOnColourId, 0xffe65078},
        {juce::TextButton::textColourOffId, 0xfff0f0f0},
        {juce::TextButton::textColourOnId, 0xff0a0a0f},
        {juce::Slider::backgroundColourId, 0xff0a0a0f},
        {juce::Slider::thumbColourId, 0xffb43cdc},
        {juce::Slider::trackColourId, 0xffb43cdc},
        {juce::Slider::rotarySliderFillColourId, 0xffb43cdc},
        {juce::Slider::rotarySliderOutlineColourId, 0xff0a0a0f},
        {juce::Slider::textBoxTextColourId, 0xffff8c14},
        {juce::Slider::textBoxBackgroundColourId, 0xff0a0a0f},
        {juce::Slider::textBoxOutlineColourId, 0xff484e66},
        {juce::Slider::textBoxHighlightColourId, 0xff008cc8},
        {juce::Label::textColourId, 0xfff0f0f0},
        {juce::ToggleButton::textColourId, 0xfff0f0f0},
        {juce::ToggleButton::tickColourId, 0xff48c878},
        {juce::ToggleButton::tickDisabledColourId, 0xff484e66},
        {juce::TextEditor::backgroundColourId, 0xff0a0a0f},
        {juce::TextEditor::textColourId, 0xfff0f0f0},
        {juce::TextEditor::outlineColourId, 0xff484e66},
        {juce::TextEditor::focusedOutlineColourId, 0xff008cc8},
        {juce::TextEditor::highlightColourId, 0xff008cc8},
        {juce::TextEditor::highlightedTextColourId, 0xff0a0a0f},
        {juce::CaretComponent::caretColourId, 0xff00dcf5},
        {juce::ScrollBar::backgroundColourId, 0xff1b1f2e},
        {juce::ScrollBar::thumbColourId, 0xff008cc8},
    };
    for (const auto& [id, argb] : ids)
        lookAndFeel.setColour (id, C (argb));
}
} // namespace lab::ui
