// The saved-tests check run in this process: it passes on the real saved-test switch, and a switch
// planted to drop the chosen recording fails it with its message, leaving nothing behind.
#include <gtest/gtest.h>

#include "ScopedStorage.h"
#include "selfcheck/SavedSmokeRunner.h"
#include "tests/app/AppTestSupport.h"

#include <sstream>

namespace
{
using lab::MobileLab;

using lab::test::ScopedStorage;

struct RunnerOutcome
{
    juce::String lastErrorLine; // the last line the check wrote on standard error
    juce::String outputLine;    // the last line it wrote on standard output
    bool ended = false;         // the check reached its end (passed or failed) in time
};

juce::String lastLine (const std::stringstream& stream)
{
    auto lines = juce::StringArray::fromLines (juce::String (stream.str()));
    lines.removeEmptyStrings();
    return lines[lines.size() - 1];
}

// Runs the check on a component whose saved-tests selection handler is wrapped by `plant` (which
// receives the component and the real handler).
RunnerOutcome runSavedCheck (const std::function<void (MobileLab&, const std::function<void()>&)>& plant)
{
    std::stringstream errors, output;
    auto* oldErrors = std::cerr.rdbuf (errors.rdbuf());
    auto* oldOutput = std::cout.rdbuf (output.rdbuf());
    RunnerOutcome outcome;
    {
        lab::test::HeldMainComponent held;
        held.run (
            [&plant] (MobileLab& lab)
            {
                if (plant)
                {
                    auto real = lab.savedTestsBox.onChange;
                    lab.savedTestsBox.onChange = [&lab, real, plant] { plant (lab, real); };
                }
                lab.savedSmokeRunner = std::make_shared<MobileLab::SavedSmokeRunner> (lab);
                lab.savedSmokeRunner->runStep();
            });
        for (int waited = 0; waited < 60000 && !outcome.ended; waited += 20)
        {
            lab::test::pumpMessages (20);
            held.run ([&outcome] (MobileLab& lab) { outcome.ended = lab.savedSmokeRunner->step < 0; });
        }
    }
    std::cout.rdbuf (oldOutput);
    std::cerr.rdbuf (oldErrors);
    outcome.lastErrorLine = lastLine (errors);
    outcome.outputLine = lastLine (output);
    return outcome;
}

// Nothing of the check is left in the storage root.
void expectNothingLeft (const juce::File& root)
{
    for (const auto* folder : {"runs", "recycled"})
    {
        const auto inside = root.getChildFile (folder);
        if (inside.isDirectory())
        {
            EXPECT_EQ (inside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << folder;
        }
    }
}

TEST (SavedSmokeRunner, PassesOnTheRealSwitch)
{
    ScopedStorage storage;
    const auto outcome = runSavedCheck ({});
    EXPECT_TRUE (outcome.ended);
    EXPECT_EQ (outcome.lastErrorLine, "");
    EXPECT_EQ (outcome.outputLine, "{\"status\":\"passed\",\"plugin_name_in_tests\":true,\"recycle_restore_purge\":"
                                   "true,\"compare_saved_tests\":true}");
    expectNothingLeft (storage.root());
}

TEST (SavedSmokeRunner, ASwitchThatDropsTheChosenRecordingFailsTheCheck)
{
    ScopedStorage storage;
    // After the switch the first recording is chosen again, whatever was chosen before.
    const auto outcome = runSavedCheck (
        [] (MobileLab& lab, const std::function<void()>& real)
        {
            real();
            lab.auditionBox.setSelectedId (1, juce::dontSendNotification);
        });
    EXPECT_TRUE (outcome.ended);
    EXPECT_EQ (outcome.lastErrorLine, "Switching saved test must preserve matching audition signal selection");
    EXPECT_EQ (outcome.outputLine, "");
    expectNothingLeft (storage.root());
}
} // namespace
