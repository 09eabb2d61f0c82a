// MobileLab: what the real-run self-checks do when a run closes: check it, start the next run of a
// sequence, or print the report and quit.
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"

#include <iostream>

namespace lab
{
namespace
{
void printAndQuit (const juce::var& report, int returnValue)
{
    std::cout << lab::jsonText (report) << std::endl;
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->setApplicationReturnValue (returnValue);
    juce::JUCEApplicationBase::quit();
}

bool sameIds (const juce::var& a, const juce::var& b)
{
    const int n = a.isArray() ? a.size() : 0;
    if (n != (b.isArray() ? b.size() : 0))
        return false;
    for (int i = 0; i < n; ++i)
        if (static_cast<juce::int64> (a[i]) != static_cast<juce::int64> (b[i]))
            return false;
    return true;
}
} // namespace

void MobileLab::continueSelfCheck (juce::var report)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto status = string (report, "status", {});
    const auto result = get (report, "result");
    try
    {
        if (smokeLifecycleStep >= 0)
        {
            const int n = smokeLifecycleStep;
            require (status == "measured" && number (result, "frames", 0) > 0,
                     "Lifecycle test produced no measured render");
            const auto lifecycle = get (result, "instance_lifecycle");
            const auto ids = get (lifecycle, "instance_ids");
            const bool reused = static_cast<bool> (get (lifecycle, "reused", false));
            const bool expected = n == 3 || n == 4 || n == 9;
            require (reused == expected, "Unexpected instance reuse in lifecycle step " + juce::String (n));
            require (sameIds (ids, juce::var (smokeLifecycleInstanceIds)) == expected,
                     "Instance identity did not follow cold/warm choice");
            require (liveProcessor == nullptr, "An extra controls-only instance survived a run");
            if (n == 7)
            {
                const auto state = juce::JSON::parse (runFolder.getChildFile ("initial-state-0.bin"));
                require (std::abs (number (state, "gain", 0.0) - 0.42) <= 1e-4,
                         "Switching to cold lost retained control edits");
            }
            if (string (report, "mode", {}) == "compare")
            {
                const auto online = get (onlineResult, "instance_lifecycle");
                require (sameIds (get (online, "instance_ids"), ids), "Warm paired passes recreated instances");
                // The online pass adopts the previous run's instances as they are; it is the offline
                // pass that must start again from the saved initial state, or the null test compares
                // two different starting points.
                require (static_cast<bool> (get (lifecycle, "state_restored", false)),
                         "Warm paired pass lost initial-state restoration");
            }
            smokeLifecycleInstanceIds = ids.isArray() ? *ids.getArray() : juce::Array<juce::var>();
            smokeLifecycleStep = n + 1;
            if (n < 9)
            {
                const int next = n + 1;
                startModeBox.setSelectedId (next == 1 || next == 7 ? 1 : 2, juce::dontSendNotification);
                executionBox.setSelectedId (next == 1 || next == 3 ? 2 : (next == 4 ? 3 : 1),
                                            juce::dontSendNotification);
                if (next == 5)
                    instanceCountBox.setSelectedId (2, juce::dontSendNotification);
                if (next == 6)
                    targetBox.setSelectedItemIndex (1, juce::dontSendNotification);
                if (next == 2)
                {
                    liveSlot = juce::jlimit (0, slotCount - 1, activeSlot);
                    liveTarget = slotTarget (liveSlot);
                    liveProcessor = load (liveTarget, pluginFormats, 48000.0, 256);
                }
                if (next == 7 && !retainedProcessors.empty() && retainedProcessors[0] != nullptr)
                {
                    const auto& parameters = retainedProcessors[0]->getParameters();
                    if (!parameters.isEmpty())
                        parameters[0]->setValue (0.42f);
                }
                requestRun (makeManifest(), false);
                return;
            }
            put (report, "lifecycle_checks",
                 "ten single-press runs: cold/warm, live/offline/paired, count/target changes, delayed setup "
                 "notifications");
            writeJson (runFolder.getChildFile ("mobile-report.json"), report);
        }
        if (smokeSessionChange)
        {
            require (status == "inconclusive" && number (result, "frames", -1.0) == 0.0,
                     "A real startup session change did not stop capture");
            printAndQuit (report, 0);
            return;
        }
        if (smokeRestartStep >= 0)
        {
            const int n = smokeRestartStep;
            require (status == (n == 0 ? "stopped" : "measured"),
                     "Repeated run failed after cancellation or device reopening");
            juce::MemoryBlock frozen;
            const auto& slot = slots[0];
            require (liveProcessor == nullptr && slot.state.getSize() > 0 &&
                         runFolder.getChildFile ("inputs").getChildFile ("state-0.bin").loadFileAsData (frozen) &&
                         frozen == slot.state,
                     "Repeated run lost edited state or retained an extra editor instance");
            smokeRestartStep = n + 1;
            if (n < 3)
            {
                executionBox.setSelectedId (n + 1 == 2 ? 1 : 2, juce::dontSendNotification);
                requestRun (makeManifest(), false);
                return;
            }
            put (report, "restart_checks",
                 "loading cancellation, live/offline/live reopening, edited state retained, editor instance "
                 "released");
        }
        if (smokeAnalysisPending && status == "measured")
            return; // the analysis self-check takes over once the graphs have loaded
        if (smokeExit)
            printAndQuit (report, status == "measured" ? 0 : 1);
    }
    catch (const std::exception& e)
    {
        fail (juce::String::fromUTF8 (e.what()));
    }
}
} // namespace lab
