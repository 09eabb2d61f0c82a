// The layout self-check: the real program's "layout" mode with its previews and failures, and its
// sections run in this process on an off-screen main component.
#include <gtest/gtest.h>

#include "SmokeRun.h"
#include "app/MobileLab.h"
#include "selfcheck/LayoutChecks.h"
#include "selfcheck/LayoutSections.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"

#include <functional>
#include <memory>

namespace
{
// The layout check is exercised from outside and from inside. Outside, the program runs in its
// "layout" mode and is judged by this exact pass line, its preview files, or the message it gives
// when one output path is blocked. Inside, a MobileLab is laid out on the message thread, one
// component is disturbed, and mainLayoutMessage turns the exception of checkMainLayout into text
// to compare. Such a test first confirms that the untouched layout passes, so that the message can
// only come from the disturbance.
const char* const passLine = "{\"status\":\"passed\",\"layouts\":9,\"chrome\":\"disabled\",\"scroll\":\"passed\","
                             "\"plugin\":\"passed\",\"multi_instance\":\"passed\",\"search\":\"passed\"}";

// These nine names are the "layouts":9 of the pass line, and each one is also the stem of two
// preview files.
const char* const shapes[] = {"small-phone",      "island-portrait", "island-landscape",
                              "notch-landscape",  "tablet-split",    "tablet-portrait",
                              "tablet-landscape", "desktop-1280",    "desktop-1440"};

TEST (LayoutSmoke, PassesAndWritesEveryPreview)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    // The layout check ignores the target variable: a target that cannot load changes nothing.
    juce::StringPairArray environment;
    environment.set ("KELP_SMOKE_TARGET", "builtin:no-such-fixture");
    const auto r = lab::test::runSmoke ("layout", {}, environment);
    EXPECT_EQ (r.exitCode, 0) << r.err;
    ASSERT_EQ (r.jsonLines().size(), 1) << r.outLines.joinIntoString ("\n");
    EXPECT_EQ (r.jsonLines()[0], juce::String (passLine));

    const auto folder = r.store.getChildFile ("layout-checks");
    // The whole folder is compared, so a surplus file fails as well as a missing one: 9 shapes
    // with 2 pictures each, plus the 6 extra ones, make 24.
    juce::StringArray expected;
    for (const auto* shape : shapes)
    {
        expected.add (juce::String (shape) + ".png");
        expected.add (juce::String (shape) + "-plugin.png");
    }
    expected.addArray ({"small-phone-about.png", "island-portrait-about.png", "desktop-1280-about.png",
                        "island-portrait-bottom.png", "small-phone-var.png", "desktop-var.png"});
    juce::StringArray written;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        written.add (f.getFileName());
    // The order in which a folder is listed is not guaranteed, so both lists are sorted the same
    // way before the comparison.
    expected.sort (false);
    written.sort (false);
    EXPECT_EQ (written, expected);

    // The pictures must have the size of the layout itself, one pixel for each point, whatever the
    // scale of the display.
    const auto phone = lab::test::loadPng (folder.getChildFile ("small-phone.png"));
    ASSERT_TRUE (phone.isValid());
    EXPECT_EQ (phone.getWidth(), 320);
    EXPECT_EQ (phone.getHeight(), 568);
    const auto desktop = lab::test::loadPng (folder.getChildFile ("desktop-1440-plugin.png"));
    ASSERT_TRUE (desktop.isValid());
    EXPECT_EQ (desktop.getWidth(), 1440);
    EXPECT_EQ (desktop.getHeight(), 900);
    // The check runs no test.
    EXPECT_FALSE (r.store.getChildFile ("runs").isDirectory());
    r.remove();
}

TEST (LayoutSmoke, BlankAfterThePrefixStillSelectsTheMode)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    // The blanks around the name must be dropped before the mode is chosen. The full pass line
    // proves that the layout check really ran.
    const auto r = lab::test::runSmoke (" layout ");
    EXPECT_EQ (r.exitCode, 0) << r.err;
    ASSERT_EQ (r.jsonLines().size(), 1) << r.outLines.joinIntoString ("\n");
    EXPECT_EQ (r.jsonLines()[0], juce::String (passLine));
    r.remove();
}

using FailureCase = lab::test::BlockedFolderCase;

class LayoutSmokeFailure : public ::testing::TestWithParam<FailureCase>
{
};

// One output is blocked in each case, and the run must fail with the message that belongs to that
// output.
TEST_P (LayoutSmokeFailure, ReportsItsMessageAndReturnsOne)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    const auto r = lab::test::runBlocked ("layout", "layout-checks", GetParam());
    EXPECT_TRUE (lab::test::failedWith (r, GetParam().errorText));
    r.remove();
}

// Each case expects a different message, so together they cover creating the folder and each kind
// of preview being saved. The cases are named by index because test names allow no dots or dashes,
// which the file names contain.
INSTANTIATE_TEST_SUITE_P (
    Blocked, LayoutSmokeFailure,
    ::testing::Values (FailureCase{"", "Cannot create layout previews"},
                       FailureCase{"small-phone.png", "Cannot save layout preview"},
                       FailureCase{"tablet-split-plugin.png", "Cannot save plug-in layout preview"},
                       FailureCase{"desktop-1280-about.png", "Cannot save About overlay preview"},
                       FailureCase{"island-portrait-bottom.png", "Cannot save bottom About footer preview"},
                       // reached only after the device loop and the search and instance sections passed
                       FailureCase{"desktop-var.png", "Cannot save variable tempo layout preview"}),
    [] (const auto& info) { return "Case" + std::to_string (info.index); });

TEST (LayoutChecks, ScrollAndTapProtectionHolds)
{
    lab::test::onMessageThread ([] { EXPECT_NO_THROW (lab::MobileLab::smokeScrollControls()); });
}

// Returns the message of the failed check, or an empty string when the layout passes. The name is
// only put in front of the message, so a caller may pass any text.
juce::String mainLayoutMessage (lab::MobileLab& lab, juce::Rectangle<int> safe, const juce::String& name)
{
    try
    {
        lab::checkMainLayout (lab, safe, name);
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    return {};
}

TEST (LayoutChecks, MainLayoutMessagesNameTheLayout)
{
    lab::test::onMessageThread (
        []
        {
            // The component is created and destroyed inside the lambda, so its whole life is spent
            // on the message thread, as JUCE requires.
            auto lab = std::make_unique<lab::MobileLab>();
            const lab::DeviceLayout shape{"tablet-portrait", 768, 1024, 24, 0, 20, 0};
            lab->setSize (shape.width, shape.height);
            // The tab is chosen before layoutWithin, so that the bounds are worked out for it.
            lab->viewTab = lab::MobileLab::ViewTab::Saved;
            lab->layoutWithin (shape.safeArea());
            EXPECT_EQ (mainLayoutMessage (*lab, shape.safeArea(), "tablet-portrait-tab-2"), juce::String());

            auto run = lab->runButton.getBounds();
            // Only the height changes, so the button keeps its place and no other rule is broken.
            lab->runButton.setBounds (run.withHeight (43));
            EXPECT_EQ (mainLayoutMessage (*lab, shape.safeArea(), "tablet-portrait-tab-2"),
                       "tablet-portrait-tab-2: run/stop controls too small");
            // The button is restored so that the next check faces a single fault; with two, the
            // message would depend on which rule is tested first.
            lab->runButton.setBounds (run);

            // A status label one point into the unsafe top edge.
            auto status = lab->statusLabel.getBounds();
            lab->statusLabel.setBounds (status.withY (shape.top - 1));
            EXPECT_EQ (mainLayoutMessage (*lab, shape.safeArea(), "tablet-portrait"),
                       "tablet-portrait: header/footer/tab outside safe area");
        });
}

struct BrokenLayout
{
    // The full expected message is "desktop-1440" followed by this text.
    const char* suffix;                            // the message after the layout's name
    std::function<void (lab::MobileLab&)> breakIt; // moves or resizes one component after the layout
};

class MainLayoutRule : public ::testing::TestWithParam<BrokenLayout>
{
};

// Each rule of the main-layout checks catches its own fault on a split desktop layout.
TEST_P (MainLayoutRule, ReportsTheBrokenRule)
{
    // The lambda needs no capture, because GetParam is a static function.
    lab::test::onMessageThread (
        []
        {
            // Each rule gets a fresh component, so the damage done for one cannot reach the next.
            auto lab = std::make_unique<lab::MobileLab>();
            const lab::DeviceLayout shape{"desktop-1440", 1440, 900, 0, 0, 0, 0};
            lab->setSize (shape.width, shape.height);
            lab->viewTab = lab::MobileLab::ViewTab::Split;
            lab->layoutWithin (shape.safeArea());
            // The evidence pane has to be showing, or the rules about it and about the split would
            // have nothing to examine.
            ASSERT_TRUE (lab->evidenceViewport.isVisible());
            ASSERT_EQ (mainLayoutMessage (*lab, shape.safeArea(), "desktop-1440"), juce::String());
            // No layout may follow this call, since it would put the moved component back.
            GetParam().breakIt (*lab);
            // The whole message is compared, so a change that trips a different rule first fails
            // the test. The changes below are therefore kept small enough to break just one rule.
            EXPECT_EQ (mainLayoutMessage (*lab, shape.safeArea(), "desktop-1440"),
                       "desktop-1440" + juce::String (GetParam().suffix));
        });
}

// Keeps the top left corner, so that a case about size does not also move the component.
void resize (juce::Component& c, int width, int height)
{
    c.setBounds (c.getX(), c.getY(), width, height);
}

// The first case leaves 10 points of the last tab inside the window and pushes the rest past the
// right edge. The fixed sizes 179, 43 and 99 are ones the checks refuse. The cases are named from
// Rule1 upwards, as the index starts at 0.
INSTANTIATE_TEST_SUITE_P (
    Rules, MainLayoutRule,
    ::testing::Values (BrokenLayout{": header/footer/tab outside safe area", [] (lab::MobileLab& l)
                                    { l.viewTabs[3].setTopLeftPosition (l.getWidth() - 10, 0); }},
                       BrokenLayout{": header title width too narrow",
                                    [] (lab::MobileLab& l) { resize (l.titleLabel, 179, l.titleLabel.getHeight()); }},
                       BrokenLayout{": run/stop controls too small",
                                    [] (lab::MobileLab& l) { resize (l.stopButton, l.stopButton.getWidth(), 43); }},
                       BrokenLayout{": primary viewport outside safe area or too short",
                                    [] (lab::MobileLab& l) { resize (l.mainViewport, l.mainViewport.getWidth(), 99); }},
                       BrokenLayout{": left/primary form requires horizontal scrolling",
                                    [] (lab::MobileLab& l) {
                                        // One point wider than the viewport can show is enough to
                                        // need horizontal scrolling.
                                        resize (l.mainContent, l.mainViewport.getMaximumVisibleWidth() + 1,
                                                l.mainContent.getHeight());
                                    }},
                       BrokenLayout{": evidence viewport outside safe area or too short", [] (lab::MobileLab& l)
                                    { l.evidenceViewport.setTopLeftPosition (l.evidenceViewport.getX(), -1); }},
                       BrokenLayout{": evidence pane requires horizontal scrolling",
                                    [] (lab::MobileLab& l) {
                                        // The same one point excess, applied to the right-hand
                                        // pane.
                                        resize (l.evidenceContent, l.evidenceViewport.getMaximumVisibleWidth() + 1,
                                                l.evidenceContent.getHeight());
                                    }},
                       BrokenLayout{": split panes overlap",
                                    [] (lab::MobileLab& l)
                                    {
                                        // Starting one point before the right edge of the main
                                        // viewport makes the panes overlap by exactly one point.
                                        l.evidenceViewport.setTopLeftPosition (l.mainViewport.getRight() - 1,
                                                                               l.evidenceViewport.getY());
                                        // After the move the width is set to reach the window's
                                        // right edge again. With its old width the pane could
                                        // stick out and be reported as outside the safe area
                                        // instead.
                                        resize (l.evidenceViewport, l.getWidth() - l.evidenceViewport.getX(),
                                                l.evidenceViewport.getHeight());
                                    }},
                       BrokenLayout{
                           ": analysisPlots must appear last after play/stop/share", [] (lab::MobileLab& l)
                           { l.analysisPlots.setTopLeftPosition (l.analysisPlots.getX(), l.exportZipButton.getY()); }},
                       BrokenLayout{": bottom About footer control hidden or too small",
                                    [] (lab::MobileLab& l) { resize (l.aboutButton, l.aboutButton.getWidth(), 43); }},
                       BrokenLayout{": bottom About footer outside scroll container",
                                    [] (lab::MobileLab& l)
                                    {
                                        // The row's bottom is measured in its parent's
                                        // coordinates, so a parent one point shorter than that
                                        // cuts off the last line of the row.
                                        auto& content = *l.aboutRow.getParentComponent();
                                        resize (content, content.getWidth(), l.aboutRow.getBottom() - 1);
                                    }}),
    [] (const auto& info) { return "Rule" + std::to_string (info.index + 1); });

TEST (LayoutChecks, SearchInstancesAndTempoSectionsPassAndLeaveTheirState)
{
    // The folder is created outside the lambda because the previews are looked up after the
    // message thread work has finished.
    lab::test::TempFolder temp;
    lab::test::onMessageThread (
        [&]
        {
            auto lab = std::make_unique<lab::MobileLab>();
            lab->setSize (1440, 900);
            lab->layoutWithin (lab->getLocalBounds());
            EXPECT_NO_THROW (lab::checkSearchInstancesAndTempo (*lab, temp.folder));
            // The section changes the component it is given and does not restore it; these values
            // are what a caller finds afterwards.
            EXPECT_EQ (lab->slotTarget (0), "builtin:synth");
            EXPECT_EQ (lab->slotTarget (1), "builtin:gain");
            EXPECT_EQ (lab->slotTarget (2), "builtin:click");
            EXPECT_EQ (lab->tempoModeBox.getSelectedId(), 1);
            EXPECT_EQ (lab->tempoMapEditor.getText(), "0:90>\n8:150");
            // The map text left in the editor must not count as edited, although the editor is not
            // empty.
            EXPECT_FALSE (lab->tempoMapEdited);
        });
    EXPECT_TRUE (temp.folder.getChildFile ("small-phone-var.png").existsAsFile());
    EXPECT_TRUE (temp.folder.getChildFile ("desktop-var.png").existsAsFile());
}
} // namespace
