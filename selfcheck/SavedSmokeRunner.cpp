// The saved-tests self-check: synthetic saved runs, switches between them, then recycle, restore and purge.
#include "selfcheck/SavedSmokeRunner.h"

#include "analysis/CaptureAnalysis.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "engine/StorageTree.h"
#include "saved/PathSlug.h"
#include "saved/StorageRoot.h"
#include "selfcheck/SmokeOutput.h"

#include <cmath>

namespace lab
{
namespace
{
// A running counter rather than the time of day, so a clock change cannot move a deadline.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Looks at direct children only and takes the first viewport. The result is null when there is
// none, so callers check it.
juce::Viewport* innerViewport (juce::Component& component)
{
    for (auto* child : component.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            return viewport;
    return nullptr;
}

// The last entry equal to the folder wins; -1 when it is not listed.
int lastIndexOf (const std::vector<juce::String>& paths, const juce::File& folder)
{
    int found = -1;
    for (size_t i = 0; i < paths.size(); ++i)
        if (juce::File (paths[i]) == folder)
            found = static_cast<int> (i);
    return found;
}

// Single-column layouts show one page at a time; the check scrolls the one that is showing.
juce::Viewport& shownPage (MobileLab& mobile)
{
    return mobile.mainViewport.isVisible() ? mobile.mainViewport : mobile.evidenceViewport;
}
} // namespace

MobileLab::SavedSmokeRunner::SavedSmokeRunner (MobileLab& component) : owner (&component) {}

// Stops the polling first, so no callback arrives while the members are being destroyed.
MobileLab::SavedSmokeRunner::~SavedSmokeRunner()
{
    stopTimer();
}

// The inline graphs load nothing in the background in this build, so only the oscillogram is waited on.
bool MobileLab::SavedSmokeRunner::viewersBusy() const
{
    return owner->oscillogram.isReadPending() || owner->analysisPlots.loading;
}

// Runs steps one after another while the viewers are idle, without going back to the message loop.
// When they are busy it starts the poll timer and returns; timerCallback enters again once they
// are done. The loop ends when step turns negative, which both the pass and a failure do.
void MobileLab::SavedSmokeRunner::runStep()
{
    JUCE_ASSERT_MESSAGE_THREAD
    while (step >= 0)
    {
        // Step 0 is exempt: no deadline has been set yet, and the set-up does not depend on what
        // the viewers show.
        if (step > 0 && viewersBusy())
        {
            if (nowMs() >= deadlineMs)
                fail ("Timed out waiting for evidence viewers to finish loading");
            else if (!isTimerRunning())
                startTimer (pollMs);
            return;
        }
        // The wait is over; a timer left running would enter runStep again later.
        stopTimer();
        try
        {
            runCurrentStep();
        }
        catch (const std::exception& e)
        {
            // The temporary string lives until the end of this statement, so the pointer stays
            // valid throughout fail.
            fail (failureText (e, "The saved-test check failed").toRawUTF8());
        }
    }
}

void MobileLab::SavedSmokeRunner::timerCallback()
{
    // Idle is tested before the deadline, so a load that finishes late but before this tick still
    // counts. The timer is stopped before runStep, which may start it again for the next wait.
    if (!viewersBusy())
    {
        stopTimer();
        runStep();
    }
    else if (nowMs() >= deadlineMs)
    {
        stopTimer();
        fail ("Timed out waiting for evidence viewers to finish loading");
    }
}

// Does not block: it stores the next step and gives it a fresh deadline. The waiting happens in
// runStep, after the current step has returned.
void MobileLab::SavedSmokeRunner::waitForViewers (int nextStep)
{
    step = nextStep;
    deadlineMs = nowMs() + waitLimitMs;
}

void MobileLab::SavedSmokeRunner::runCurrentStep()
{
    switch (step)
    {
    case 0:
        setUp();
        break;
    case 1:
        pickAuditionSignal();
        break;
    case 2:
        zoomBeforeSwitch();
        break;
    case 3:
        scrollEvidenceAndSwitch();
        break;
    case 4:
        checkSplitSwitch();
        break;
    case 5:
        switchToLongRun();
        break;
    case 6:
        checkLongRunAndNarrow();
        break;
    case 7:
        checkNarrowSwitch();
        break;
    case 8:
        checkSavedTabAndRecycle();
        break;
    // Any step without a case ends the loop quietly, with neither a pass nor a failure reported.
    default:
        step = -1;
        break;
    }
}

juce::File MobileLab::SavedSmokeRunner::writeSyntheticRun (const juce::File& runs, const juce::String& target,
                                                           const juce::String& pluginName, float level, int frames)
{
    // Time, name and 8 characters of a random id: runs created within the same second still get
    // different folders.
    const auto folder =
        runs.getChildFile (juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + "-" +
                           sanitizePathSlug (pluginName, 26) + "-" + juce::Uuid().toString().substring (0, 8));
    require (folder.createDirectory().wasOk() && folder.isDirectory(), "Cannot create synthetic saved run");
    // Listed as soon as it exists, so fail can remove it even if a later write throws.
    createdFolders.push_back (folder);

    juce::AudioBuffer<float> buffer (2, frames);
    buffer.clear();
    // A single nonzero frame per channel. The left value tells the runs apart: levels 0, 0.25 and
    // 0.1 give 0.5, 0.75 and 0.6, while the right one is the same in all.
    buffer.setSample (0, 8, level + 0.5f);
    buffer.setSample (1, 8, -0.25f);
    Engine::writeFloatWav (folder.getChildFile ("output.wav"), buffer, frames, 48000.0);
    // Same samples as the output; the second file gives the audition list another signal to offer.
    Engine::writeFloatWav (folder.getChildFile ("dry.wav"), buffer, frames, 48000.0);

    auto manifest = makeObject();
    put (manifest, "mode", "offline");
    put (manifest, "target", target);
    auto plugin = makeObject();
    put (plugin, "name", pluginName);
    auto result = makeObject();
    put (result, "mode", "offline");
    put (result, "sample_rate", 48000.0);
    put (result, "block_size", 256);
    put (result, "plugins", juce::Array<juce::var>{plugin});

    auto report = makeObject();
    put (report, "schema_version", 1);
    put (report, "mode", "offline");
    put (report, "status", "measured");
    put (report, "manifest", manifest);
    put (report, "result", result);
    // Real measurements of the buffer, so the comparison has metrics to subtract.
    put (report, "analysis", analyseCapture (buffer, 48000.0));
    put (report, "plugin_name", pluginName);
    writeJson (folder.getChildFile ("mobile-report.json"), report);
    return folder;
}

void MobileLab::SavedSmokeRunner::setUp()
{
    auto& mobile = *owner;
    const auto runs = storageFolder (mobile.storage(), "runs");
    require (runs.createDirectory().wasOk() && runs.isDirectory(), "Cannot access runs directory");

    // The first two runs have the same length, so a zoomed window fits both. The third is twice as
    // long, to show whether a full view grows with the recording.
    synthRun = writeSyntheticRun (runs, "builtin:synth", "Diagnostic Synth", 0.0f, 4096);
    clickRun = writeSyntheticRun (runs, "builtin:click", "Injected Click Synth", 0.25f, 4096);
    longRun = writeSyntheticRun (runs, "builtin:long", "Extended Length Synth", 0.1f, 8192);
    mobile.refreshHistory();

    require (synthRun.getFileName().contains ("Diagnostic-Synth") &&
                 clickRun.getFileName().contains ("Injected-Click-Synth"),
             "Saved test folders must include the used plugin name");
    bool listed = false;
    for (int i = 0; i < mobile.savedTestsBox.getNumItems() && !listed; ++i)
        listed = mobile.savedTestsBox.getItemText (i).contains ("Diagnostic Synth");
    require (listed, "Saved tests list must include the used plugin name");

    juce::var report;
    // The left channels differ by 0.25 at frame 8, so the residual is not silent and the status
    // must be "different".
    comparisonRun = MobileLab::buildSavedComparisonBundle (synthRun, clickRun, runs, report);
    // The comparison is a folder on disk too and needs the same cleanup as the three runs.
    createdFolders.push_back (comparisonRun);
    require (comparisonRun.getFileName().contains ("Compare") && comparisonRun.getChildFile ("null.wav").existsAsFile(),
             "Saved test comparison must create null residual WAV");
    const auto metrics = get (get (report, "runs_comparison"), "metrics_delta");
    require (string (get (report, "comparison"), "status", {}) == "different" && metrics.isArray() &&
                 arraySize (metrics) >= 1,
             "Saved test comparison must measure residual and metric deltas");

    // Makes the comparison the active run, so choosing the first synthetic run below is a real
    // switch.
    mobile.runFolder = comparisonRun;
    mobile.activeReport = report;
    mobile.showReport (report, true);
    mobile.refreshHistory();

    // Looked up after the last refresh, because later steps select rows by these indices. A
    // refresh that reorders the list would make them stale.
    synthIndex = lastIndexOf (mobile.savedTestFolders, synthRun);
    clickIndex = lastIndexOf (mobile.savedTestFolders, clickRun);
    longIndex = lastIndexOf (mobile.savedTestFolders, longRun);
    require (synthIndex >= 0 && clickIndex >= 0 && longIndex >= 0,
             "Saved tests list must include synthetic runs for switch test");

    // Kept for the last step, which puts the window's size and tab back.
    savedBounds = mobile.getBounds();
    savedTab = static_cast<int> (mobile.viewTab);
    mobile.viewTab = ViewTab::Split;
    mobile.setBounds (0, 0, 1280, 800);
    // Called directly, since setBounds does not report a resize when the size is unchanged, and
    // the tab has just changed as well.
    mobile.layoutWithin (mobile.getLocalBounds());
    // Row ids are the list index + 1, as a combo box reserves 0 for no selection.
    mobile.savedTestsBox.setSelectedId (synthIndex + 1, juce::sendNotificationSync);
    waitForViewers (1);
}

void MobileLab::SavedSmokeRunner::pickAuditionSignal()
{
    require (owner->auditionBox.getNumItems() > 1, "Synthetic runs must offer multiple audition signals");
    // Id 2 stands for the dry signal; the next step confirms this by its text before relying on
    // it.
    owner->auditionBox.setSelectedId (2, juce::sendNotificationSync);
    waitForViewers (2);
}

void MobileLab::SavedSmokeRunner::zoomBeforeSwitch()
{
    auto& mobile = *owner;
    require (mobile.auditionBox.getText() == "Dry input", "Precondition: Dry input audition selected");
    auto* reportView = innerViewport (mobile.reportEditor);
    require (reportView != nullptr, "Evidence TextEditor must contain an internal Viewport");
    reportView->setViewPosition (0, 120);
    // Read back because a viewport limits the position to its content. If it stayed at 0, the
    // later comparison would pass without proving anything.
    reportScroll = reportView->getViewPosition();
    require (reportScroll.y > 0, "Evidence TextEditor must scroll before switching saved test");
    // Frames 600 to 1111, inside the 4096 frames of both short runs, so the switch gives no reason
    // to change the window.
    mobile.oscillogram.setView (600, 512);
    waitForViewers (3);
}

void MobileLab::SavedSmokeRunner::scrollEvidenceAndSwitch()
{
    auto& mobile = *owner;
    require (mobile.oscillogram.getViewStart() == 600 && mobile.oscillogram.getViewLength() == 512,
             "Oscillogram must zoom before switching saved test");
    auto& view = mobile.analysisPlots.view;
    AnalysisPlotView::ViewState state;
    state.kind = 3;
    state.zoomId = 0;
    // Starting from the current range keeps the fields that this check does not set.
    state.range = view.range;
    state.legacyPosition = view.legacyViewport.getViewPosition();
    state.range.specLinearHz = true;
    state.range.specLock = 1;
    state.range.freqLoHz = 120.0;
    state.range.freqHiHz = 3600.0;
    state.range.freqLinearHz = true;
    state.range.showMidi = false;
    view.applyViewState (state);
    mobile.evidenceViewport.setViewPosition (0, 120);
    // Read back after the limit is applied, like the report's position. The main page is merely
    // recorded; it may be at 0 and must just stay where it is.
    evidenceScroll = mobile.evidenceViewport.getViewPosition();
    mainScroll = mobile.mainViewport.getViewPosition();
    require (evidenceScroll.y > 0, "Split view evidence pane must scroll before switching saved test");
    mobile.savedTestsBox.setSelectedId (clickIndex + 1, juce::sendNotificationSync);
    waitForViewers (4);
}

void MobileLab::SavedSmokeRunner::checkSplitSwitch()
{
    auto& mobile = *owner;
    require (mobile.runFolder == clickRun, "Switching saved test in split view must load target run");
    require (mobile.viewTab == ViewTab::Split && mobile.evidenceViewport.getViewPosition() == evidenceScroll &&
                 mobile.mainViewport.getViewPosition() == mainScroll,
             "Switching saved test in split view must preserve active tab and scroll positions");
    // Looked up again rather than kept from the earlier step, so no pointer has to survive the
    // reload of the report.
    auto* reportView = innerViewport (mobile.reportEditor);
    require (reportView != nullptr && reportView->getViewPosition() == reportScroll,
             "Switching saved test must preserve Evidence report TextEditor scroll position");
    require (mobile.auditionBox.getText() == "Dry input",
             "Switching saved test must preserve matching audition signal selection");
    require (mobile.oscillogram.getViewStart() == 600 && mobile.oscillogram.getViewLength() == 512,
             "Switching saved test must preserve zoomed Oscillogram start and span");
    const auto& view = mobile.analysisPlots.view;
    const auto& r = view.range;
    // The frequencies are compared with a small tolerance, as they are floating-point values; the
    // flags must match exactly.
    require (view.graphCombo.getSelectedId() > 3 && std::abs (r.freqLoHz - 120.0) <= 0.001 &&
                 std::abs (r.freqHiHz - 3600.0) <= 0.001 && r.freqLinearHz && r.specLinearHz && r.specLock == 1 &&
                 !r.showMidi,
             "Switching saved test must preserve AnalysisPlots active graph, zoom range, and axis options");
    // Back to the full length, 4096 frames here. The next switch can then show that a full view
    // follows the new run instead of keeping its old span.
    mobile.oscillogram.setView (0, mobile.oscillogram.getTotalFrames());
    waitForViewers (5);
}

void MobileLab::SavedSmokeRunner::switchToLongRun()
{
    auto& view = owner->analysisPlots.view;
    AnalysisPlotView::ViewState state;
    state.kind = 0;
    state.zoomId = 1;
    // Takes over the current range, so the linear frequency axis set before the first switch is
    // still on and can be checked after the second.
    state.range = view.range;
    state.legacyPosition = view.legacyViewport.getViewPosition();
    state.range.specStart = 0.0;
    state.range.specLength = 4096.0; // the full length of the short synthetic runs
    view.applyViewState (state);
    owner->savedTestsBox.setSelectedId (longIndex + 1, juce::sendNotificationSync);
    waitForViewers (6);
}

void MobileLab::SavedSmokeRunner::checkLongRunAndNarrow()
{
    auto& mobile = *owner;
    // The view was 0 to 4096 before the switch; a span still at 4096 would mean that the full view
    // was treated as a zoom.
    require (mobile.oscillogram.getViewStart() == 0 && mobile.oscillogram.getViewLength() == 8192,
             "Unzoomed Oscillogram must adapt to full capture length across different saved runs");
    // One sample of tolerance for the converted time span. The axis mode must have outlived two
    // switches by now.
    require (std::abs (mobile.analysisPlots.view.range.specLength - 8192.0) <= 1.0 &&
                 mobile.analysisPlots.view.range.specLinearHz,
             "Unzoomed AnalysisPlots must adapt time span to full capture while preserving axis mode");
    // 600 wide gives a single column. The position reached is stored in narrowScroll for the next
    // step to compare.
    scrollAndSwitch (ViewTab::Evidence, {0, 0, 600, 800}, 120, narrowScroll,
                     "Single-column evidence view must scroll before switching saved test", synthIndex, 7);
}

// Prepares a page and starts the next switch in a fixed order: tab and size, layout, scroll,
// selection. Layout comes before the scroll because it sets how far the page can move, and the
// position is recorded before the selection so that it is the one to be preserved.
void MobileLab::SavedSmokeRunner::scrollAndSwitch (ViewTab tab, juce::Rectangle<int> bounds, int y,
                                                   juce::Point<int>& scrolled, const char* unscrolled, int index,
                                                   int nextStep)
{
    auto& mobile = *owner;
    mobile.viewTab = tab;
    mobile.setBounds (bounds);
    mobile.layoutWithin (mobile.getLocalBounds());
    shownPage (mobile).setViewPosition (0, y);
    scrolled = shownPage (mobile).getViewPosition();
    // A page that fits its window cannot scroll, and the comparison after the switch would then be
    // empty.
    require (scrolled.y > 0, unscrolled);
    mobile.savedTestsBox.setSelectedId (index + 1, juce::sendNotificationSync);
    waitForViewers (nextStep);
}

void MobileLab::SavedSmokeRunner::checkNarrowSwitch()
{
    auto& mobile = *owner;
    require (mobile.runFolder == synthRun, "Switching saved test in narrow view must load target run");
    require (mobile.viewTab == ViewTab::Evidence && shownPage (mobile).getViewPosition() == narrowScroll,
             "Switching saved test in narrow view must preserve active tab and scroll position");
    // The low height of 480 is there to make this page longer than its window; 40 points of scroll
    // are enough to notice a reset.
    scrollAndSwitch (ViewTab::Saved, {0, 0, 393, 480}, 40, savedTabScroll,
                     "Saved tab must scroll at compact height before switching saved test", clickIndex, 8);
}

void MobileLab::SavedSmokeRunner::checkSavedTabAndRecycle()
{
    auto& mobile = *owner;
    require (mobile.runFolder == clickRun, "Switching saved test on Saved tab must load target run");
    require (mobile.viewTab == ViewTab::Saved && shownPage (mobile).getViewPosition() == savedTabScroll,
             "Switching saved test on Saved tab must stay on Saved tab and preserve scroll position");
    // The user's tab and size come back before the recycle checks, which do not depend on the
    // layout.
    mobile.viewTab = static_cast<ViewTab> (savedTab);
    mobile.setBounds (savedBounds);
    mobile.layoutWithin (mobile.getLocalBounds());

    require (MobileLab::recycleRunFolder (synthRun), "Must recycle saved test folder cleanly");
    // Both lists are rebuilt, as the folder has left one and entered the other.
    mobile.refreshHistory();
    mobile.refreshRecycled();
    const auto bin = mobile.storage().getChildFile ("recycled");
    const auto recycled = bin.getChildFile (synthRun.getFileName());
    require (!synthRun.exists() && recycled.isDirectory(), "Recycled run must move into recycled bin folder");
    const int recycledIndex = lastIndexOf (mobile.recycledFolders, recycled);
    require (recycledIndex >= 0, "Recycled list must display recycled test");
    // restoreRecycled takes no folder, so the row has to be selected first.
    mobile.recycledBox.setSelectedId (recycledIndex + 1, juce::dontSendNotification);
    mobile.restoreRecycled();
    require (synthRun.isDirectory(), "Restored test must return to active runs");

    // The click run is still the active one; it is cleared before its folder is moved away.
    mobile.clearActiveReport ("Cleaning up synthetic smoke runs");
    // The restore put this run back among the active ones, so it has to be recycled a second time
    // to be purged.
    require (MobileLab::recycleRunFolder (synthRun), "Re-recycle restored test before permanent purge");
    require (MobileLab::recycleRunFolder (clickRun) && MobileLab::recycleRunFolder (longRun) &&
                 MobileLab::recycleRunFolder (comparisonRun),
             "Cleanup synthetic comparison runs via recycle bin");
    // Covers the three synthetic runs and the comparison. All four are in the bin by now under
    // their old names, so the name is enough to find each copy.
    for (const auto& folder : createdFolders)
    {
        const auto copy = bin.getChildFile (folder.getFileName());
        require (MobileLab::purgeRecycledFolder (bin, copy), "Purged recycled test must delete permanently");
        require (!copy.exists(), "Purged folder must no longer exist");
    }
    finishPassed();
}

void MobileLab::SavedSmokeRunner::finishPassed()
{
    // Rebuilds both lists, so the purged runs no longer appear in them.
    owner->refreshHistory();
    owner->refreshRecycled();
    owner->updateEnabled();
    stopTimer();
    // Ends the loop in runStep after this step returns.
    step = -1;
    // The return value is set explicitly for this mode.
    smokeReport (R"({"status":"passed","plugin_name_in_tests":true,"recycle_restore_purge":true,)"
                 R"("compare_saved_tests":true})",
                 0);
}

// Can be reached from any step or from a timeout, so the cleanup assumes nothing about how far the
// check got. The failure is reported last, after the folders have been dealt with.
void MobileLab::SavedSmokeRunner::fail (const char* message)
{
    stopTimer();
    step = -1;
    // An error here is swallowed, as it would otherwise skip the removal of the folders and hide
    // the failure being reported.
    try
    {
        owner->clearActiveReport ("Cleaning up synthetic smoke runs");
    }
    catch (...)
    {
    }
    const auto bin = owner->storage().getChildFile ("recycled");
    // A folder may still be among the runs or already in the bin, depending on the step that
    // failed, so both places are tried.
    for (const auto& folder : createdFolders)
    {
        // A nameless entry would stand for the whole bin.
        if (folder.getFileName().isEmpty())
            continue;
        // Never through a link: a linked bin's namesakes lie outside the root.
        StorageTree::removeTree (folder);
        if (StorageTree::isRealFolder (bin))
            StorageTree::removeTree (bin.getChildFile (folder.getFileName()));
        // Removes the record that belongs to the recycled copy, which would otherwise stay behind
        // without its folder.
        MobileLab::findRecycledSidecar (bin, folder).deleteFile();
    }
    smokeFail (message);
}
} // namespace lab
