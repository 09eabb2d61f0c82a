/*
 * Checks where MobileLab places its children and which of them it shows, mostly as exact pixel
 * values. The tests enter at three levels: setSize() for the component, layoutWithin() for a
 * chosen rectangle, and the panel functions for one panel at a given width. Width decides between
 * split view and a single column and between one and two card columns, so several sizes sit next
 * to a limit. The evidence panel and the about row move between two scrolling contents, which is
 * why parents are checked along with bounds. Cards are read after a layout call because that call
 * rebuilds them.
 */
#include "AppTestSupport.h"

namespace
{
using lab::MobileLab;

TEST (MobileLabLayout, DesktopSplitView)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.setSize (1280, 880);
            EXPECT_EQ (lab.layoutBounds, juce::Rectangle<int> (0, 0, 1280, 880));
            EXPECT_EQ (lab.viewTabs[0].getButtonText(), "Split");
            EXPECT_TRUE (lab.mainViewport.isVisible());
            EXPECT_TRUE (lab.evidenceViewport.isVisible());
            // The margins are 18 px, so 1280 leaves 1244 of usable width. The main column takes
            // 535 and, after a 14 px gap, evidence gets 695 from x 567, which ends at 1262, the
            // right margin.
            EXPECT_EQ (lab.mainViewport.getX(), 18);
            EXPECT_EQ (lab.mainViewport.getWidth(), 535);
            EXPECT_EQ (lab.evidenceViewport.getX(), 18 + 535 + 14);
            EXPECT_EQ (lab.evidenceViewport.getWidth(), 1244 - 535 - 14);
            EXPECT_EQ (lab.evidencePanel.getParentComponent(), &lab.evidenceContent);
            // In split view the about row stays below the main column although the evidence has
            // its own viewport.
            EXPECT_EQ (lab.aboutRow.getParentComponent(), &lab.mainContent);
            // Wide header: title and subtitle at the left, tabs at the right.
            EXPECT_TRUE (lab.subtitleLabel.isVisible());
            // The title is 804 px wide: 430 are kept for the tabs and 10 for the gap.
            EXPECT_EQ (lab.titleLabel.getBounds(), juce::Rectangle<int> (18, 8, 1244 - 430 - 10, 28));
            EXPECT_EQ (lab.viewTabs[3].getRight(), 18 + 1244);
            // Panels are as wide as the viewport's usable width.
            const int iw = 535 - 20 - 6;
            // 535 - 20 - 6 gives 509 px.
            EXPECT_EQ (lab.setupPanel.getWidth(), iw);
            EXPECT_EQ (lab.savedPanel.getY(), lab.setupPanel.getHeight() + 12);
            // The 86 px beside the two panels are the 12 px between them, the 62 px about row and
            // 12 px more.
            EXPECT_EQ (lab.mainContent.getHeight(), lab.setupPanel.getHeight() + lab.savedPanel.getHeight() + 86);
            EXPECT_EQ (lab.aboutRow.getHeight(), 62);
            // Right-aligned in the row: x is 509 - 120 = 389, and 6 px stay free below the button
            // (62 - 12 - 44).
            EXPECT_EQ (lab.aboutButton.getBounds(), juce::Rectangle<int> (iw - 120, 12, 120, 44));
            EXPECT_EQ (lab.setupPanel.cards.size(), 4u);
            EXPECT_EQ (lab.evidencePanel.cards.size(), 3u);
            EXPECT_EQ (lab.evidencePanel.cards[1].title, "OSCILLOGRAM & PLAY / SHARE");
            EXPECT_EQ (lab.oscillogram.getHeight(), 500);
            // The current tab is highlighted.
            EXPECT_EQ (lab.viewTabs[0].findColour (juce::TextButton::buttonColourId), juce::Colour (0xff008cc8));
            EXPECT_EQ (lab.viewTabs[1].findColour (juce::TextButton::buttonColourId), juce::Colour (0xff1b1f2e));
        });
}

TEST (MobileLabLayout, SplitThresholdAndModes)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // 1000 still splits and 900 does not. The limit lies between them and is not pinned
            // here.
            lab.layoutWithin ({0, 0, 1000, 900});
            EXPECT_EQ (lab.viewTabs[0].getButtonText(), "Split");
            EXPECT_TRUE (lab.evidenceViewport.isVisible());

            lab.layoutWithin ({0, 0, 900, 900});
            EXPECT_EQ (lab.viewTabs[0].getButtonText(), "All");
            EXPECT_FALSE (lab.evidenceViewport.isVisible());
            // Without a second column the panel has to change its parent, or it would stay inside
            // a hidden viewport.
            EXPECT_EQ (lab.evidencePanel.getParentComponent(), &lab.mainContent);
            // Read back instead of written as numbers, so the sums below hold whatever height the
            // cards come to.
            const int setupH = lab.setupPanel.getHeight(), savedH = lab.savedPanel.getHeight(),
                      evidenceH = lab.evidencePanel.getHeight();
            // Two gaps of 12 px, after the setup panel and after the saved panel.
            EXPECT_EQ (lab.evidencePanel.getY(), setupH + savedH + 24);
            EXPECT_EQ (lab.aboutRow.getY(), setupH + savedH + evidenceH + 28);
            // The content ends 70 px below the top of the about row (98 - 28), which is the row's
            // 62 px and 8 px spare.
            EXPECT_EQ (lab.mainContent.getHeight(), setupH + savedH + evidenceH + 98);

            struct Case
            {
                MobileLab::ViewTab tab;
                // setup and saved are not read for the Evidence tab, whose branch checks the about
                // row instead.
                bool main, evidence, setup, saved;
            };
            const Case cases[] = {{MobileLab::ViewTab::Prepare, true, false, true, false},
                                  {MobileLab::ViewTab::Saved, true, false, false, true},
                                  {MobileLab::ViewTab::Evidence, false, true, true, true}};
            for (const auto& c : cases)
            {
                // The enum value doubles as the index of the tab's button.
                lab.viewTabs[static_cast<size_t> (c.tab)].triggerClick();
            }
            // triggerClick is asynchronous; set the tab directly for the table.
            for (const auto& c : cases)
            {
                SCOPED_TRACE (static_cast<int> (c.tab));
                // Writing the field moves nothing by itself, so relayout() has to follow.
                lab.viewTab = c.tab;
                lab.relayout();
                EXPECT_EQ (lab.mainViewport.isVisible(), c.main);
                EXPECT_EQ (lab.evidenceViewport.isVisible(), c.evidence);
                if (c.tab == MobileLab::ViewTab::Evidence)
                {
                    // The main viewport is hidden in this tab, so the about row has to move along
                    // to stay reachable.
                    EXPECT_EQ (lab.aboutRow.getParentComponent(), &lab.evidenceContent);
                    EXPECT_EQ (lab.aboutRow.getY(), lab.evidencePanel.getHeight() + 12);
                    // 12 px gap, 62 px row and 8 px below it make 82.
                    EXPECT_EQ (lab.evidenceContent.getHeight(), lab.evidencePanel.getHeight() + 82);
                }
                else
                {
                    EXPECT_EQ (lab.setupPanel.isVisible(), c.setup);
                    EXPECT_EQ (lab.savedPanel.isVisible(), c.saved);
                    EXPECT_FALSE (lab.evidencePanel.isVisible());
                    // The hidden panel must not add height or a gap: the shown one plus the same
                    // 82 px is the whole content.
                    const int shownH = c.setup ? lab.setupPanel.getHeight() : lab.savedPanel.getHeight();
                    EXPECT_EQ (lab.mainContent.getHeight(), shownH + 82);
                }
            }
        });
}

TEST (MobileLabLayout, HeaderFormsAndBottomBand)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // Short and wide.
            lab.layoutWithin ({0, 0, 600, 480});
            EXPECT_FALSE (lab.subtitleLabel.isVisible());
            EXPECT_EQ (lab.viewTabs[0].getHeight(), 44);
            // 600 less two margins is 564. The title gets 246 of that and ends at 264, 8 px before
            // the tabs start at 272.
            EXPECT_EQ (lab.titleLabel.getBounds(), juce::Rectangle<int> (18, 6, 564 - 310 - 8, 44));
            EXPECT_EQ (lab.viewTabs[0].getX(), 18 + 564 - 310);
            EXPECT_EQ (lab.viewTabs[3].getRight(), 18 + 564);
            // The short window also gets a flatter bottom band: 32 px status and 44 px buttons,
            // against 40 and 48 in the phone size below.
            EXPECT_EQ (lab.statusLabel.getHeight(), 32);
            EXPECT_EQ (lab.runButton.getHeight(), 44);

            // Phone-sized: narrow header, 10 px margins.
            lab.layoutWithin ({0, 0, 393, 852});
            // Title, subtitle and tabs are stacked here: the title ends at 38, the subtitle at 58,
            // and the tabs follow 4 px later at 62.
            EXPECT_EQ (lab.titleLabel.getBounds(), juce::Rectangle<int> (10, 8, 373, 30));
            EXPECT_EQ (lab.subtitleLabel.getBounds(), juce::Rectangle<int> (10, 38, 373, 20));
            EXPECT_EQ (lab.viewTabs[0].getY(), 62);
            EXPECT_EQ (lab.viewTabs[0].getHeight(), 44);
            // 361 / 4 rounds down to 90. Four such tabs and three 4 px gaps fill 372 of 373 px, so
            // the last tab must take the spare pixel to end at the margin.
            const int tb = (373 - 12) / 4;
            EXPECT_EQ (lab.viewTabs[0].getBounds(), juce::Rectangle<int> (10, 62, tb, 44));
            EXPECT_EQ (lab.viewTabs[1].getX(), 10 + tb + 4);
            EXPECT_EQ (lab.viewTabs[3].getRight(), 10 + 373);
            // The bottom band starts at 750, which is 852 - 8 - 94. The status text fills 750 to
            // 790 and the buttons follow at 794.
            EXPECT_EQ (lab.statusLabel.getBounds(), juce::Rectangle<int> (10, 844 - 94, 373, 40));
            EXPECT_EQ (lab.stopButton.getBounds(), juce::Rectangle<int> (10 + 373 - 88, 794, 88, 48));
            // Run takes what stop leaves: 275 px, ending at 285, 10 px before stop at 295.
            EXPECT_EQ (lab.runButton.getBounds(), juce::Rectangle<int> (10, 794, 373 - 88 - 10, 48));
            // Fills the space between tabs and bottom band with 6 px free on both sides: from 112,
            // 632 px high, ending at 744.
            EXPECT_EQ (lab.mainViewport.getBounds(), juce::Rectangle<int> (10, 106 + 6, 373, 750 - 106 - 12));
            EXPECT_EQ (lab.viewTabs[0].getButtonText(), "All");
        });
}

TEST (MobileLabLayout, SetupColumnsAndRosterHeight)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // One pixel below the two-column limit, so the cards share the left edge.
            lab.layoutSetupPanel (879);
            for (const auto& card : lab.setupPanel.cards)
                EXPECT_EQ (card.bounds.getX(), 0);
            EXPECT_EQ (lab.setupPanel.cards[0].title, "01 / TARGET SEARCH & EXECUTION");
            EXPECT_EQ (lab.setupPanel.cards[3].accent, juce::Colour (0xff00dcf5));

            const int twoColumnHeight = lab.layoutSetupPanel (880);
            // Still four after a second layout, so the list is replaced and not appended to.
            ASSERT_EQ (lab.setupPanel.cards.size(), 4u);
            EXPECT_EQ (lab.setupPanel.cards[0].bounds.getWidth(), 433);
            // Card 2 opens the right column: (880 - 14) / 2 = 433, and 433 + 14 = 447.
            EXPECT_EQ (lab.setupPanel.cards[2].bounds.getX(), 447);
            EXPECT_EQ (lab.setupPanel.cards[2].bounds.getWidth(), 433);
            EXPECT_EQ (lab.setupPanel.cards[2].bounds.getY(), 0);
            EXPECT_GT (twoColumnHeight, 0);

            struct Case
            {
                int count, height;
            };
            // The heights fit 40 px per instance plus 4, held between 84 and 176: 3 gives 124, 4
            // gives 164, 1 would give 44 and is raised, 16 would give 644 and is cut. Id 0 clears
            // the selection and ends at the minimum.
            for (const auto& c : {Case{1, 84}, Case{2, 84}, Case{3, 124}, Case{4, 164}, Case{16, 176}, Case{0, 84}})
            {
                lab.instanceCountBox.setSelectedId (c.count, juce::dontSendNotification);
                lab.layoutSetupPanel (500);
                EXPECT_EQ (lab.roster.getHeight(), c.height) << c.count;
            }

            // The tempo map rows appear only in variable mode.
            lab.tempoModeBox.setSelectedId (1, juce::dontSendNotification);
            const int steady = lab.layoutSetupPanel (500);
            EXPECT_FALSE (lab.tempoMapEditor.isVisible());
            EXPECT_FALSE (lab.tempoSummaryLabel.isVisible());
            lab.tempoModeBox.setSelectedId (2, juce::dontSendNotification);
            const int variable = lab.layoutSetupPanel (500);
            EXPECT_TRUE (lab.tempoMapEditor.isVisible());
            EXPECT_EQ (lab.tempoMapEditor.getHeight(), 92);
            // Both layouts use the same width and instance count, so the 198 px come from the
            // tempo rows alone, 92 of them from the editor.
            EXPECT_EQ (variable - steady, 20 + 92 + 6 + 44 + 6 + 22 + 8);

            // Narrow cards stack side-by-side pairs.
            lab.layoutSetupPanel (250); // inner width 234
            // Same x and a larger y mean stacked; at 500 px the pair shares one y again.
            EXPECT_EQ (lab.refreshTargetsButton.getX(), lab.addPluginButton.getX());
            EXPECT_GT (lab.addPluginButton.getY(), lab.refreshTargetsButton.getY());
            EXPECT_EQ (lab.clearSearchButton.getWidth(), 58);
            lab.layoutSetupPanel (500);
            EXPECT_EQ (lab.refreshTargetsButton.getY(), lab.addPluginButton.getY());
            EXPECT_EQ (lab.clearSearchButton.getWidth(), 74);
        });
}

TEST (MobileLabLayout, SavedAndEvidencePanels)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.layoutSavedPanel (819);
            EXPECT_EQ (lab.savedPanel.cards[1].bounds.getX(), 0);
            lab.layoutSavedPanel (820);
            // The second card starts at 403 + 14 = 417; one pixel less in width puts it back at 0.
            EXPECT_EQ (lab.savedPanel.cards[1].bounds.getX(), (820 - 14) / 2 + 14);
            EXPECT_EQ (lab.savedPanel.cards[0].title, "SAVED TESTS & RECYCLE BIN");

            struct Case
            {
                int width, scopeHeight;
                bool buttonsInOneRow;
            };
            // The scope label grows as the panel narrows, while the editor and the plots keep
            // their height. The exact limits between these widths are not tested.
            for (const auto& c : {Case{300, 96, false}, Case{500, 74, false}, Case{700, 56, true}})
            {
                lab.layoutEvidencePanel (c.width);
                EXPECT_EQ (lab.scopeLabel.getHeight(), c.scopeHeight) << c.width;
                EXPECT_EQ (lab.auditionButton.getY() == lab.exportZipButton.getY(), c.buttonsInOneRow) << c.width;
                EXPECT_EQ (lab.reportEditor.getHeight(), 250);
                EXPECT_EQ (lab.analysisPlots.getHeight(), 500);
            }
        });
}

TEST (MobileLabLayout, ScrollPositionSurvivesRelayout)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.layoutWithin ({0, 0, 393, 852});
            // JUCE limits the position to the content, so 300 holds only if the content is at
            // least that much taller than the viewport.
            lab.mainViewport.setViewPosition (0, 300);
            lab.layoutWithin ({0, 0, 393, 852});
            EXPECT_EQ (lab.mainViewport.getViewPositionY(), 300);
            // A new width lays the panels out again, and the position must survive that too.
            lab.layoutWithin ({0, 0, 400, 852});
            EXPECT_EQ (lab.mainViewport.getViewPositionY(), 300);
        });
}

TEST (MobileLabLayout, SnapshotPaintsWithoutDisplay)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            for (const auto& size : {juce::Point<int> (1280, 880), juce::Point<int> (393, 852)})
            {
                lab.setSize (size.x, size.y);
                // Paints into an image at scale 1, so no window is needed and the image has the
                // component's size.
                const auto image = lab.createComponentSnapshot (lab.getLocalBounds());
                ASSERT_EQ (image.getWidth(), size.x);
                // Background, and a card drawn in the card colour somewhere in the scrolling area.
                EXPECT_EQ (image.getPixelAt (2, size.y - 2).getARGB(), 0xff23283cu);
                // The pixel above lies in the outer margin, left of the viewport; this one lies
                // just inside it, where background colour would mean that no card was painted.
                const auto card = image.getPixelAt (lab.mainViewport.getX() + 4, lab.mainViewport.getY() + 20);
                EXPECT_NE (card.getARGB(), 0xff23283cu);
                // The width is part of the name, so the two sizes do not overwrite each other.
                const auto file =
                    juce::File (KELP_BINARY_DIR).getChildFile ("app-snapshot-" + juce::String (size.x) + ".png");
                juce::FileOutputStream out (file);
                // The picture is an extra for viewing; if the file cannot be opened, the test goes
                // on without it.
                if (out.openedOk())
                {
                    // FileOutputStream continues at the end of an existing file, so without these
                    // two calls a new image would land behind the one from an earlier run.
                    out.setPosition (0);
                    out.truncate();
                    juce::PNGImageFormat().writeImageToStream (image, out);
                }
            }
        });
}
} // namespace
