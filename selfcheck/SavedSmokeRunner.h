// The saved-tests self-check: writes three synthetic saved runs and a comparison bundle, switches
// between them in a split, a single-column and a compact Saved layout checking what a switch must
// keep, then recycles, restores and purges everything it made. A small state machine: each step runs
// only once the evidence viewers are idle, polled every 10 ms, never blocking the message thread.
// Message thread only.
#pragma once

#include "app/MobileLab.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace lab
{
struct MobileLab::SavedSmokeRunner final : public juce::Timer
{
    static constexpr int pollMs = 10;
    static constexpr double waitLimitMs = 5000.0;

    explicit SavedSmokeRunner (MobileLab& component);
    ~SavedSmokeRunner() override;

    // Runs steps until one must wait for the viewers; the dispatcher calls it once, the timer after that.
    void runStep();
    void timerCallback() override;
    // Removes everything the check created, writes the message on standard error and quits with 1.
    void fail (const char* message);

    MobileLab* owner;                       // the component under check
    std::vector<juce::File> createdFolders; // the synthetic runs and the comparison bundle, in creation order
    juce::File synthRun, clickRun, longRun, comparisonRun;
    int synthIndex = -1, clickIndex = -1, longIndex = -1; // positions in the saved-tests list
    juce::Rectangle<int> savedBounds;                     // the component's bounds before the check
    int savedTab = 0;                                     // the view tab before the check
    juce::Point<int> reportScroll, evidenceScroll, mainScroll, narrowScroll, savedTabScroll;
    int step = 0;            // next step, 0 to 8; -1 once the check has ended
    double deadlineMs = 0.0; // limit of the current wait (juce::Time::getMillisecondCounterHiRes)

private:
    bool viewersBusy() const;
    void runCurrentStep();
    void waitForViewers (int nextStep);
    juce::File writeSyntheticRun (const juce::File& runs, const juce::String& target, const juce::String& pluginName,
                                  float level, int frames);
    void setUp();
    void pickAuditionSignal();
    void zoomBeforeSwitch();
    void scrollEvidenceAndSwitch();
    void checkSplitSwitch();
    void switchToLongRun();
    void checkLongRunAndNarrow();
    void checkNarrowSwitch();
    // Lays the window out on a tab at a size, scrolls the shown page to y (kept in scrolled, which
    // must then be below the top, else unscrolled fails) and switches to saved test index.
    void scrollAndSwitch (ViewTab tab, juce::Rectangle<int> bounds, int y, juce::Point<int>& scrolled,
                          const char* unscrolled, int index, int nextStep);
    void checkSavedTabAndRecycle();
    void finishPassed();

    JUCE_DECLARE_NON_COPYABLE (SavedSmokeRunner)
};
} // namespace lab
