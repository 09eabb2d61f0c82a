/*
 * Tests the about overlay first on a plain component, where a counter and a string list stand in
 * for its close and link callbacks, and then inside the main component, which owns it. Components
 * are touched only on the message thread. Closing inside the main component posts the deletion
 * instead of doing it at once, so those tests leave the message thread between steps and pump
 * messages before they look at the result.
 */
#include "app/AboutOverlay.h"
#include "AppTestSupport.h"
#include "app/BrandingImages.h"

namespace
{
using lab::test::mouseAt;

// The overlay's callbacks capture this, so the object has to stay where it was built for as long
// as the overlay lives.
struct Owner
{
    Owner (int w, int h)
    {
        // The size is set first, so the overlay is built over an owner that already has its
        // bounds.
        component.setSize (w, h);
        overlay = std::make_unique<lab::ui::AboutOverlay> (
            component, [this] { ++closes; }, [this] (const juce::String& target) { opened.add (target); });
    }
    juce::Component component;
    int closes = 0;
    juce::StringArray opened;
    // Declared last and so destroyed first, while the component it covers and the members its
    // callbacks write to still exist.
    std::unique_ptr<lab::ui::AboutOverlay> overlay;
};

TEST (AboutOverlay, BrandingImagesAreEmbedded)
{
    lab::test::onMessageThread (
        []
        {
            EXPECT_TRUE (lab::ui::loadBrandingImage ("kelp-launch-wordmark.png").isValid());
            EXPECT_TRUE (lab::ui::loadBrandingImage ("gorvane.png").isValid());
            // An unknown name must give an invalid image, which callers can test for.
            EXPECT_FALSE (lab::ui::loadBrandingImage ("other.png").isValid());
        });
}

TEST (AboutOverlay, PanelGeometry)
{
    lab::test::onMessageThread (
        []
        {
            struct Case
            {
                int w, h, panelWidth;
            };
            // The widths follow 480 capped at the owner's width less 20: 393 gives 373, 400 gives
            // 380, and 1280 leaves the full 480.
            for (const auto& c : {Case{1280, 880, 480}, Case{393, 852, 373}, Case{400, 300, 380}})
            {
                Owner owner (c.w, c.h);
                const auto panel = owner.overlay->panelBounds;
                EXPECT_EQ (owner.overlay->getBounds(), owner.component.getLocalBounds());
                EXPECT_EQ (panel.getWidth(), c.panelWidth) << c.w;
                // Both halves are rounded down on their own: for 393 that is 196 - 186 = 10.
                EXPECT_EQ (panel.getX(), c.w / 2 - c.panelWidth / 2) << c.w;
                // The two half heights cancel out, so the panel's centre must lie at half the
                // owner's height, for example 426 for 852.
                EXPECT_EQ (panel.getCentreY(), c.h / 2 - panel.getHeight() / 2 + panel.getHeight() / 2);
            }
            // A short window limits the panel to h - 16 and the body scrolls inside it.
            Owner shortOwner (400, 300);
            EXPECT_EQ (shortOwner.overlay->panelBounds.getHeight(), 284);
            EXPECT_GT (shortOwner.overlay->body.getHeight(), shortOwner.overlay->bodyViewport.getHeight());
            EXPECT_EQ (shortOwner.overlay->appTitleLabel.getText(), "KELP Tool v1.0");

            // Following the owner's size.
            shortOwner.component.setSize (1280, 880);
            // No messages are pumped in between, so the overlay has to follow the resize within
            // the setSize call itself.
            EXPECT_EQ (shortOwner.overlay->panelBounds.getWidth(), 480);
        });
}

TEST (AboutOverlay, NarrowBodyPutsCaptionAboveLink)
{
    lab::test::onMessageThread (
        []
        {
            Owner owner (393, 852);
            auto& o = *owner.overlay;
            // The body is laid out directly at a chosen width, which tests both arrangements
            // without finding an owner size for each. At 200 the caption is a 20 high row with the
            // link right below it; at 460 it is 44 high and shares its row with the link.
            o.layoutBody (200);
            EXPECT_EQ (o.reportCaption.getHeight(), 20);
            EXPECT_EQ (o.reportLink.getY(), o.reportCaption.getY() + 20);
            // The dot separates links that stand side by side, so it is hidden in the narrow
            // arrangement.
            EXPECT_FALSE (o.dotLabel.isVisible());
            o.layoutBody (460);
            EXPECT_EQ (o.reportCaption.getHeight(), 44);
            EXPECT_EQ (o.reportLink.getY(), o.reportCaption.getY());
            EXPECT_TRUE (o.dotLabel.isVisible());
            EXPECT_EQ (o.termsLink.getX(), o.dotLabel.getRight());
        });
}

TEST (AboutOverlay, ClosingPathsCallOnce)
{
    lab::test::onMessageThread (
        []
        {
            {
                Owner owner (1280, 880);
                EXPECT_TRUE (owner.overlay->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
                // A second Escape is still consumed, but neither it nor the Done button may run
                // the close callback again.
                EXPECT_TRUE (owner.overlay->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
                owner.overlay->doneButton.onClick();
                EXPECT_EQ (owner.closes, 1);
                // Other keys are not consumed, even once the overlay has closed.
                EXPECT_FALSE (owner.overlay->keyPressed (juce::KeyPress ('a')));
            }
            struct Case
            {
                juce::Point<float> down, up;
                bool dragged;
                int closes;
            };
            // In a 1280 x 880 owner the panel spans x 400 to 880 around the centre (640, 440), so
            // (10, 10) is backdrop. The last case ends on the backdrop and still must not close,
            // because the press began inside the panel.
            const Case cases[] = {{{10, 10}, {12, 12}, false, 1},    // tap on the backdrop
                                  {{10, 10}, {200, 10}, true, 0},    // drag across the backdrop
                                  {{640, 440}, {10, 10}, false, 0}}; // press inside the panel
            for (const auto& c : cases)
            {
                // Each case needs a fresh overlay, since one that has already closed would not
                // call back again.
                Owner owner (1280, 880);
                auto& o = *owner.overlay;
                o.mouseDown (mouseAt (o, c.down, c.down));
                o.mouseUp (mouseAt (o, c.up, c.down, c.dragged));
                EXPECT_EQ (owner.closes, c.closes) << c.down.toString() << " -> " << c.up.toString();
            }
        });
}

TEST (AboutOverlay, LinksGoToTheOpener)
{
    lab::test::onMessageThread (
        []
        {
            Owner owner (1280, 880);
            owner.overlay->privacyLink.clicked();
            owner.overlay->reportLink.clicked();
            owner.overlay->makerLogoButton.clicked();
            // Stops here on a wrong count, because the checks below rely on the order of the three
            // clicks.
            ASSERT_EQ (owner.opened.size(), 3);
            EXPECT_TRUE (owner.opened[0].endsWith ("/privacy.html"));
            EXPECT_TRUE (owner.opened[1].startsWith ("mailto:"));
            // The visible text must be the address that is really opened: whatever follows the
            // first colon of the mailto target.
            EXPECT_EQ (owner.overlay->reportLink.getButtonText(),
                       owner.opened[1].fromFirstOccurrenceOf (":", false, false));
            EXPECT_TRUE (owner.overlay->poweredByLink.getButtonText().startsWith ("Powered by JUCE"));
            EXPECT_EQ (owner.overlay->otherAppLink.getButtonText(), "Pellora Synthesizer (App Store)");
        });
}

// Counts direct children by their type, so an overlay still attached is found even when the main
// component no longer points to it.
int overlaysOn (juce::Component& owner)
{
    int count = 0;
    for (auto* child : owner.getChildren())
        count += dynamic_cast<lab::ui::AboutOverlay*> (child) != nullptr ? 1 : 0;
    return count;
}

TEST (AboutOverlay, MainComponentReplacesAndDeletesLater)
{
    // Held across several calls, because the component must outlive the message that deletes its
    // overlay.
    lab::test::HeldMainComponent held;
    held.run (
        [] (lab::MobileLab& lab)
        {
            lab.setSize (1280, 880);
            lab.showAboutWindow ([] (const juce::String&) {});
            auto* first = lab.aboutOverlay.get();
            ASSERT_NE (first, nullptr);
            EXPECT_EQ (first->getParentComponent(), &lab);
            // Replacing destroys the first overlay at once, so first dangles from here on. The new
            // overlay could even get the same address, which is why the children are counted
            // instead of comparing pointers.
            lab.showAboutWindow ({});
            EXPECT_NE (lab.aboutOverlay.get(), nullptr);
            EXPECT_EQ (overlaysOn (lab), 1); // the first one is gone
            lab.aboutOverlay->close();
            EXPECT_NE (lab.aboutOverlay, nullptr); // deletion is posted
        });
    // Pumped between two runs, as the posted deletion cannot be delivered while a step still
    // occupies the message thread.
    lab::test::pumpMessages (30);
    held.run ([] (lab::MobileLab& lab) { EXPECT_EQ (lab.aboutOverlay, nullptr); });

    // Closed, then opened again before the posted deletion arrives: the new overlay stays.
    held.run (
        [] (lab::MobileLab& lab)
        {
            lab.showAboutWindow ({});
            lab.aboutOverlay->close();
            // The deletion posted by the close above is still pending here and must not take this
            // new overlay with it.
            lab.showAboutWindow ({});
        });
    lab::test::pumpMessages (30);
    held.run (
        [] (lab::MobileLab& lab)
        {
            ASSERT_NE (lab.aboutOverlay, nullptr);
            EXPECT_EQ (overlaysOn (lab), 1);
            // The surviving overlay must still be able to close and be deleted in the normal way.
            lab.aboutOverlay->close();
        });
    lab::test::pumpMessages (30);
    held.run ([] (lab::MobileLab& lab) { EXPECT_EQ (lab.aboutOverlay, nullptr); });
}
TEST (AboutOverlay, MainComponentDestroyedWhileOpen)
{
    lab::test::withMainComponent (
        [] (lab::MobileLab& lab)
        {
            lab.setSize (800, 600);
            lab.showAboutWindow ({});
            // withMainComponent destroys the component before its message-thread call returns, so
            // the message can only arrive afterwards.
            lab.aboutOverlay->close(); // the posted deletion finds the component gone
        });
    // Delivers the late message; the test passes if handling it does not touch the destroyed
    // component.
    lab::test::pumpMessages (30);
}
} // namespace
