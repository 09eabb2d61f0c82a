// A retained run whose recording was damaged on disk, opened in the window by the graph check: a
// header of 4,000 channels of 16 bits ends the check promptly with its own message (no reader
// spins and no thread is killed), and a data chunk that claims more than the file holds shows the
// frames that are there.
#include "SmokeRun.h"
#include "tests/support/CraftedHeaders.h"
#include "tests/support/HandMadeWav.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using lab::test::haveDisplay;
using lab::test::runSmoke;

TEST (DamagedRunSmokeTest, TheGraphCheckEndsPromptlyOnADamagedRecording)
{
    if (!haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    auto analysed = runSmoke ("analysis");
    ASSERT_EQ (analysed.exitCode, 0) << analysed.err;
    const auto runs = analysed.runFolders();
    ASSERT_EQ (runs.size(), 1);
    const auto output = runs.getFirst().getChildFile ("output.wav");

    struct Case
    {
        const char* what;
        lab::test::HandMadeWav wav;
        int exitCode;
        const char* message; // on standard error, when the check fails
    };
    const Case cases[] = {
        {"4,000 channels",
         {4000, 16, 48000, 8000 * 100, 8000 * 100},
         1,
         "Completed test has no in-app analysis graphs"},
        {"data past the file", {2, 16, 48000, 0xfffffff0u, 4 * 48000}, 0, ""},
    };
    for (const auto& c : cases)
    {
        lab::test::writeHandMadeWav (output, c.wav);
        // No current sheet beside it: the graph loader writes it again when it cannot summarise.
        output.getSiblingFile ("analysis.svg").deleteFile();
        juce::StringPairArray environment;
        environment.set ("KELP_ANALYSIS_SMOKE_RUN", runs.getFirst().getFullPathName());
        const auto started = std::chrono::steady_clock::now();
        auto r = runSmoke ("analysis-saved", {}, environment);
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (60)) << c.what;
        EXPECT_EQ (r.exitCode, c.exitCode) << c.what << "\n" << r.err;
        EXPECT_TRUE (r.err.contains (c.message)) << c.what << "\n" << r.err;
        EXPECT_FALSE (r.err.contains ("killing thread by force")) << c.what;
        r.remove();
    }

    // Headers that would trap the framework's WAV reader (a division trap, an endless chunk walk,
    // a depth decoded as nothing) end the check with its message, never a signal, hang or graph.
    for (const auto& trap : lab::test::crafted::traps())
    {
        if (juce::String (trap.extension) != ".wav")
            continue;
        lab::test::crafted::write (output, trap.bytes);
        output.getSiblingFile ("analysis.svg").deleteFile();
        juce::StringPairArray environment;
        environment.set ("KELP_ANALYSIS_SMOKE_RUN", runs.getFirst().getFullPathName());
        auto r = runSmoke ("analysis-saved", {}, environment);
        EXPECT_EQ (r.exitCode, 1) << trap.name << "\n" << r.err;
        EXPECT_TRUE (r.err.contains ("Completed test has no in-app analysis graphs")) << trap.name << "\n" << r.err;
        r.remove();
    }
    analysed.remove();
}

} // namespace
