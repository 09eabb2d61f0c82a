// Closing the window while the save-and-analysis worker runs: the closing joins the worker and drops
// its posted completion, but the run is still finished: a saved pass becomes a saved test
// (mobile-report.json), a failed save a failed run (failure.json).
#include "RunTestSupport.h"

#include "run/WorkerSlot.h"

#include <atomic>
#include <stdexcept>

namespace
{
using lab::MobileLab;
using lab::WorkerSlot;
using namespace lab::test;

TEST (CloseWhileSaving, TheClosingWindowFinishesTheRun)
{
    struct Case
    {
        const char* name;
        bool saveFails;
    };
    for (const auto& c : {Case{"saved", false}, Case{"failed", true}})
    {
        SCOPED_TRACE (c.name);
        TemporaryStorage storage;
        juce::File folder;
        {
            HeldMainComponent held;
            // The save job waits until the window has begun to close, so its completion can only
            // arrive after the component is gone.
            std::atomic<bool> closing{false};
            const bool fails = c.saveFails;
            WorkerSlot::faultForTests = [&closing, fails] (const juce::String& job)
            {
                if (job != "Saving the run failed")
                    return;
                while (!closing.load())
                    juce::Thread::sleep (1);
                if (fails)
                    throw std::runtime_error ("Cannot write the test's evidence");
            };
            held.run (
                [] (MobileLab& lab)
                {
                    lab.durationSlider.setValue (0.5, juce::sendNotificationSync);
                    lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
                    lab.onRunClicked();
                });
            ASSERT_TRUE (waitForState (held, MobileLab::RunState::Saving));
            held.run (
                [&] (MobileLab& lab)
                {
                    folder = lab.runFolder;
                    closing = true;
                    held.lab.reset();
                });
            WorkerSlot::faultForTests = nullptr;
        }
        ASSERT_TRUE (folder.isDirectory());
        if (c.saveFails)
        {
            EXPECT_FALSE (folder.getChildFile ("mobile-report.json").exists());
            EXPECT_EQ (lab::string (lab::readJson (folder.getChildFile ("failure.json")), "error", {}),
                       "Cannot write the test's evidence");
        }
        else
        {
            EXPECT_FALSE (folder.getChildFile ("failure.json").exists());
            const auto report = lab::readJson (folder.getChildFile ("mobile-report.json"));
            EXPECT_EQ (lab::string (report, "status", {}), "measured");
            EXPECT_EQ ((int)lab::number (lab::get (report, "result"), "frames", 0), 48000);
            EXPECT_EQ (lab::string (report, "plugin_name", {}), "Diagnostic Synth");
        }
    }
}
} // namespace
