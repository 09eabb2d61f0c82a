// The process-wide default look and feel that draws every sans-serif text with the embedded
// DejaVu Sans, so that rendering does not depend on the fonts a machine has installed.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab::ui
{
// Typefaces made from the embedded font data (never null).
juce::Typeface::Ptr embeddedSansTypeface (bool bold);

// Makes EmbeddedFontLookAndFeel the default look and feel (once; it lives until JUCE shuts down).
// Text resolves its typeface through the default look and feel, whatever a component's own is.
void installEmbeddedFont();

class EmbeddedFontLookAndFeel final : public juce::LookAndFeel_V4, private juce::DeletedAtShutdown
{
public:
    EmbeddedFontLookAndFeel();
    ~EmbeddedFontLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    const juce::Typeface::Ptr regular, bold;
};
} // namespace lab::ui
