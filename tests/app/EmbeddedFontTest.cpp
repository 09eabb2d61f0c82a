// Text drawn with the embedded font whatever fonts are installed, and main components that share nothing.
#include "AppTestSupport.h"
#include "app/EmbeddedFontLookAndFeel.h"

namespace
{
using lab::MobileLab;

// Draws in white on an image cleared to black, so two results can be compared pixel by pixel and
// any lit pixel comes from the text.
juce::Image drawText (const juce::Font& font)
{
    juce::Image image (juce::Image::RGB, 160, 40, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText ("KELP Tool v1.0", image.getBounds(), juce::Justification::centred);
    return image;
}

// Walks the size of a only, so both images must have the same size, as those from drawText do.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Counts pixels brighter than half, which leaves out the faint edges that anti-aliasing gives the
// letters.
int litPixels (const juce::Image& image)
{
    int lit = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            lit += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    return lit;
}

TEST (EmbeddedFont, DefaultTextUsesTheEmbeddedTypeface)
{
    lab::test::withMainComponent (
        [] (MobileLab&)
        {
            auto regular = lab::ui::embeddedSansTypeface (false);
            auto bold = lab::ui::embeddedSansTypeface (true);
            ASSERT_NE (regular, nullptr);
            ASSERT_NE (bold, nullptr);
            EXPECT_EQ (regular->getName(), "DejaVu Sans");
            EXPECT_EQ (bold->getName(), "DejaVu Sans");
            EXPECT_EQ (bold->getStyle(), "Bold");
            // Fonts without a named typeface are resolved through the default look and feel, so it
            // has to be the embedded one.
            EXPECT_NE (dynamic_cast<lab::ui::EmbeddedFontLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()),
                       nullptr);

            struct Case
            {
                juce::Font plain;
                juce::Typeface::Ptr embedded;
            };
            const Case cases[] = {{juce::Font (14.0f), regular},
                                  {juce::Font (14.0f, juce::Font::bold), bold},
                                  {juce::Font (22.0f), regular}};
            for (const auto& c : cases)
            {
                // Compares typeface objects, not names: an installed font of the same name would
                // not pass.
                EXPECT_EQ (c.plain.getTypefacePtr(), c.embedded) << c.plain.toString();
                const auto drawn = drawText (c.plain);
                // Guards the next check, since two blank images would also count as equal.
                EXPECT_GT (litPixels (drawn), 30);
                // A font made from a typeface starts with a default height, so the height of the
                // plain font is set before drawing.
                EXPECT_TRUE (samePixels (drawn, drawText (juce::Font (c.embedded).withHeight (c.plain.getHeight()))));
            }
            // Regular and bold must differ, which shows that the pixel comparison can tell two
            // typefaces apart.
            EXPECT_FALSE (samePixels (drawText (juce::Font (14.0f)), drawText (juce::Font (14.0f, juce::Font::bold))));
        });
}

TEST (MainComponent, TwoSideBySideShareNothing)
{
    lab::test::onMessageThread (
        []
        {
            // The rounds differ in the order of destruction: in round 0 the first component goes
            // while the second is in use, in round 1 both live to the end of the scope and the
            // second goes first.
            for (int round = 0; round < 2; ++round)
            {
                auto first = std::make_unique<MobileLab>();
                auto second = std::make_unique<MobileLab>();
                // The two sizes give different tab labels, \"Split\" at 1280 wide and \"All\" at
                // 393, so a shared layout would show up below.
                first->setSize (1280, 880);
                second->setSize (393, 852);
                first->statusLabel.setText ("first", juce::dontSendNotification);
                first->slots[3].gain = 0.25;
                first->viewTabs[3].onClick();
                // Changes the target of slot 0 in the first component; the second must keep
                // builtin:synth there.
                first->pickTarget ("builtin:gain");

                auto& b = *second;
                // From here the second component must still show its starting values, although
                // status, gain, tab and target were changed in the first.
                EXPECT_EQ (b.runState, MobileLab::RunState::Idle);
                EXPECT_EQ (b.viewTab, MobileLab::ViewTab::Split);
                EXPECT_EQ (b.slots.size(), 16u);
                EXPECT_EQ (b.statusLabel.getText(), "Ready / standalone desktop host");
                EXPECT_EQ (b.slots[3].gain, 1.0);
                EXPECT_EQ (b.slots[0].target, "builtin:synth");
                EXPECT_TRUE (b.reportEditor.getText().startsWith ("Choose Play plug-in live or Plug-in controls"));
                EXPECT_EQ (b.viewTabs[0].getButtonText(), "All");
                EXPECT_EQ (first->viewTabs[0].getButtonText(), "Split");
                EXPECT_EQ (first->slots[0].target, "builtin:gain");
                EXPECT_NE (&first->lookAndFeel, &b.lookAndFeel);
                EXPECT_NE (&first->pluginFormats, &b.pluginFormats);
                if (round == 0)
                    first.reset(); // the first one goes first, the other keeps working
                // Widening the second one must relabel its tabs, in round 0 after the first has
                // been destroyed.
                b.setSize (1280, 880);
                EXPECT_EQ (b.viewTabs[0].getButtonText(), "Split");
                const auto image = b.createComponentSnapshot (b.getLocalBounds());
                // A pixel just inside the bottom left corner shows that the component still paints
                // over its full new height.
                EXPECT_EQ (image.getPixelAt (2, 878).getARGB(), 0xff23283cu);
            }
        });
}
} // namespace
