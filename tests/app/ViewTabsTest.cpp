// The split-view rule as one predicate, the panels every view tab shows, and the About configuration.
#include "AppTestSupport.h"
#include "app/AboutLinks.h"

namespace
{
using lab::MobileLab;

// Checks the rule twice with one table: first the static predicate alone, then a live main
// component resized to the same sizes, so that the predicate and the layout can't drift apart.
TEST (ViewTabs, SplitRuleBoundaries)
{
    struct Case
    {
        int w, h;
        bool fits;
    };
    // Margins: 18 from a width of 400, else 10; 8 from a height of 500, else 6.
    const Case cases[] = {{956, 496, true},   {955, 496, false}, {956, 491, false}, {1280, 880, true},
                          {1000, 900, true},  {900, 900, false}, {600, 480, false}, {393, 852, false},
                          {4096, 491, false}, {4096, 492, true}, {956, 500, true}};
    for (const auto& c : cases)
        EXPECT_EQ (MobileLab::splitViewFits (c.w, c.h), c.fits) << c.w << " x " << c.h;

    lab::test::withMainComponent (
        [&cases] (MobileLab& lab)
        {
            for (const auto& c : cases)
            {
                // No tab is pressed and no layout is requested here: resizing alone has to update
                // both the first tab's caption and the evidence area.
                lab.setSize (c.w, c.h);
                // The first tab stays in place when two columns don't fit; only its caption
                // changes, for example "Split" at 956 x 496 and "All" at 955 x 496.
                EXPECT_EQ (lab.viewTabs[0].getButtonText(), c.fits ? "Split" : "All") << c.w << " x " << c.h;
                EXPECT_EQ (lab.evidenceViewport.isVisible(), c.fits) << c.w << " x " << c.h;
            }
        });
}

// A fresh report on "Prepare" or "Saved" switches to "Split" exactly when the split rule says the
// area holds two columns, else to "Evidence"; "Split" and "Evidence" stay.
TEST (ViewTabs, FreshReportSwitchesByTheSplitRule)
{
    using T = MobileLab::ViewTab;
    struct Case
    {
        int w, h;
        T from, to;
    };
    // 955 and 956 lie on either side of the width limit, and 1280 x 490 fails on height alone. The
    // last two rows start on tabs that must stay, so 600 x 800 keeps Split although that width is
    // too small for two columns.
    const Case cases[] = {{900, 600, T::Saved, T::Evidence},     {1000, 600, T::Saved, T::Split},
                          {930, 600, T::Prepare, T::Evidence},   {955, 600, T::Saved, T::Evidence},
                          {956, 496, T::Prepare, T::Split},      {1280, 490, T::Saved, T::Evidence},
                          {1280, 800, T::Evidence, T::Evidence}, {600, 800, T::Split, T::Split}};
    lab::test::withMainComponent (
        [&cases] (MobileLab& lab)
        {
            for (const auto& c : cases)
            {
                lab.setSize (c.w, c.h);
                // The field is set directly, without a tab's click handler, so each row starts
                // from a known tab whatever the previous row left behind.
                lab.viewTab = c.from;
                // The resize above was laid out under the previous row's tab. Laying out again
                // makes the visible panels match the new starting tab before the report arrives.
                lab.layoutWithin (lab.getLocalBounds());
                lab.revealEvidenceAfterReport();
                // Compared as integers so that a failure prints readable tab numbers.
                EXPECT_EQ (static_cast<int> (lab.viewTab), static_cast<int> (c.to)) << c.w << " x " << c.h;
                // The Split view the report switched to is what the layout draws.
                if (c.from != T::Split && lab.viewTab == T::Split)
                {
                    // Only rows that moved to Split get here, such as 1000 x 600. The 600 x 800
                    // row is left out because it was on Split already and has no room for two
                    // columns.
                    EXPECT_TRUE (lab.evidenceViewport.isVisible()) << c.w << " x " << c.h;
                    EXPECT_TRUE (lab.mainViewport.isVisible()) << c.w << " x " << c.h;
                }
            }
        });
}

TEST (ViewTabs, EveryTabSetsEveryPanel)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            using T = MobileLab::ViewTab;
            struct Step
            {
                T tab;
                bool setup, saved, evidence, mainArea, evidenceArea;
            };
            // The order revisits tabs on purpose: Split follows both Prepare and Evidence, and
            // Evidence is entered twice. A panel that one tab hides must come back on a later one,
            // so visibility left over from the previous tab shows up as a failure.
            const Step steps[] = {
                {T::Split, true, true, true, true, true},       {T::Prepare, true, false, false, true, false},
                {T::Split, true, true, true, true, true},       {T::Prepare, true, false, false, true, false},
                {T::Evidence, false, false, true, false, true}, {T::Saved, false, true, false, true, false},
                {T::Evidence, false, false, true, false, true}, {T::Split, true, true, true, true, true},
            };
            // This size passes the split rule in the first test, so Split is expected to show both
            // areas at once.
            lab.setSize (1280, 880);
            for (const auto& s : steps)
            {
                // The handler is called directly, without a mouse event. The tab's enum value is
                // used as the button index, so the order of the enum and of the button array must
                // agree.
                lab.viewTabs[static_cast<size_t> (s.tab)].onClick();
                const auto where = "tab " + std::to_string (static_cast<int> (s.tab));
                EXPECT_EQ (lab.setupPanel.isVisible(), s.setup) << where;
                EXPECT_EQ (lab.savedPanel.isVisible(), s.saved) << where;
                EXPECT_EQ (lab.evidencePanel.isVisible(), s.evidence) << where;
                EXPECT_EQ (lab.mainViewport.isVisible(), s.mainArea) << where;
                EXPECT_EQ (lab.evidenceViewport.isVisible(), s.evidenceArea) << where;
                EXPECT_TRUE (lab.aboutRow.isVisible()) << where;
                // A component counts as showing only inside a window on screen, so the parent of
                // the row is held to this only when the main component is itself showing.
                EXPECT_TRUE (lab.aboutRow.getParentComponent()->isShowing() || !lab.isShowing()) << where;
                // The visible panels lie inside a visible viewport's content, with a real size.
                for (juce::Component* panel : {(juce::Component*)&lab.setupPanel, (juce::Component*)&lab.savedPanel,
                                               (juce::Component*)&lab.evidencePanel})
                    if (panel->isVisible())
                    {
                        EXPECT_GT (panel->getHeight(), 0) << where;
                        auto* content = panel->getParentComponent();
                        ASSERT_NE (content, nullptr);
                        // A panel's parent decides which viewport must be visible: mainContent
                        // belongs to the main viewport, and other content is taken as the evidence
                        // viewport's. A panel marked visible inside a hidden viewport therefore
                        // fails.
                        EXPECT_TRUE (content == &lab.mainContent ? lab.mainViewport.isVisible()
                                                                 : lab.evidenceViewport.isVisible())
                            << where;
                    }
            }
        });
}

TEST (ViewTabs, AboutAddressesAreReservedExamples)
{
    namespace about = lab::ui::about;
    for (const juce::String page : {about::productPage, about::privacyPage, about::termsPage, about::otherAppPage})
    {
        const juce::URL url (page);
        EXPECT_EQ (url.getScheme(), "https") << page;
        EXPECT_TRUE (url.getDomain() == "example.org" || url.getDomain().endsWith (".example.org")) << page;
    }
    // The privacy and terms pages must lie below the product page, so changing the product address
    // means changing all three together.
    EXPECT_TRUE (juce::String (about::privacyPage).startsWith (about::productPage));
    EXPECT_TRUE (juce::String (about::privacyPage).endsWith ("/privacy.html"));
    EXPECT_TRUE (juce::String (about::termsPage).startsWith (about::productPage));
    EXPECT_TRUE (juce::String (about::termsPage).endsWith ("/terms.html"));
    for (const juce::String address : {about::reportAddress, about::suggestionsAddress})
        EXPECT_TRUE (address.endsWith ("example.org") && address.containsChar ('@')) << address;
    // Checked apart from the loop above because this link leads to the framework's real site, not
    // to a reserved example domain.
    EXPECT_EQ (juce::URL (about::frameworkPage).getDomain(), "juce.com");
    EXPECT_STREQ (about::authorName, "KELP developers");
}
} // namespace
