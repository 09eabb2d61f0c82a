/*
 * Makes one look and feel the process default and answers sans-serif font lookups from two
 * typefaces loaded out of embedded data. The pointer `installed` ties the parts together: the
 * first install sets it, embeddedSansTypeface reads through it, and the destructor clears it.
 */
#include "app/EmbeddedFontLookAndFeel.h"

#include <FontData.h>

namespace lab::ui
{
namespace
{
EmbeddedFontLookAndFeel* installed = nullptr;
}

juce::Typeface::Ptr embeddedSansTypeface (bool bold)
{
    // Installing first guarantees that `installed` is not null when the next line dereferences it.
    installEmbeddedFont();
    return bold ? installed->bold : installed->regular;
}

void installEmbeddedFont()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (installed == nullptr)
        installed = new EmbeddedFontLookAndFeel(); // deleted by JUCE at shutdown
}

EmbeddedFontLookAndFeel::EmbeddedFontLookAndFeel()
    : regular (
          juce::Typeface::createSystemTypefaceFor (FontData::DejaVuSans_ttf, (size_t)FontData::DejaVuSans_ttfSize)),
      bold (juce::Typeface::createSystemTypefaceFor (FontData::DejaVuSansBold_ttf,
                                                     (size_t)FontData::DejaVuSansBold_ttfSize))
{
    juce::LookAndFeel::setDefaultLookAndFeel (this);
    // Fonts resolved before this point were cached with the system's typeface.
    juce::Typeface::clearTypefaceCache();
}

EmbeddedFontLookAndFeel::~EmbeddedFontLookAndFeel()
{
    // Withdraws the default only if it is still this object, so a look and feel set later by
    // someone else stays.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    installed = nullptr;
}

juce::Typeface::Ptr EmbeddedFontLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return font.isBold() ? bold : regular;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
} // namespace lab::ui
