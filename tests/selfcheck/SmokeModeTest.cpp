// Runs the built KELP program with --smoke-<mode> under the test display and checks what it prints,
// its return value and the run folder it leaves in a private storage root.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "SmokeRun.h"

namespace
{
using lab::test::runSmoke;

struct Case
{
    const char* mode;
    int exitCode;
    const char* status;    // "status" of the one JSON line on standard output, or nullptr for none
    const char* errorText; // expected on standard error, or nullptr
    int runCount = 1;      // run folders a passing mode leaves behind
};

class SmokeModeTest : public ::testing::TestWithParam<Case>
{
};

TEST_P (SmokeModeTest, EndsWithReportAndReturnValue)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    const auto& c = GetParam();
    auto r = runSmoke (c.mode);
    EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
    if (c.status != nullptr)
    {
        const auto json = r.jsonLines();
        ASSERT_EQ (json.size(), 1) << r.outLines.joinIntoString ("\n");
        const auto report = juce::JSON::parse (json[0]);
        EXPECT_EQ (report.getProperty ("status", {}).toString(), juce::String (c.status)) << json[0];
        const auto runs = r.runFolders();
        ASSERT_EQ (runs.size(), c.runCount);
        for (const auto& run : runs)
            EXPECT_TRUE (run.getChildFile ("mobile-report.json").existsAsFile()) << run.getFullPathName();
        // No mode leaves anything in the recycle bin, sidecars included.
        EXPECT_EQ (r.store.getChildFile ("recycled").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
    if (c.errorText != nullptr)
    {
        EXPECT_TRUE (r.err.contains (c.errorText)) << r.err;
    }
    r.remove();
}

INSTANTIATE_TEST_SUITE_P (
    Modes, SmokeModeTest,
    ::testing::Values (Case{"", 0, "measured", nullptr}, Case{"variable-tempo", 0, "measured", nullptr},
                       Case{"compare", 0, "measured", nullptr}, Case{"live", 0, "measured", nullptr},
                       // a session change during set-up stops capture before any audio
                       Case{"interruption", 0, "inconclusive", nullptr},
                       Case{"route-change", 0, "inconclusive", nullptr}, Case{"restart", 0, "measured", nullptr, 4},
                       Case{"lifecycle", 0, "measured", nullptr, 10},
                       // a saved two-slot test is prepared, edited and run again as a second test
                       Case{"prepare-saved", 0, "passed", nullptr, 2},
                       // a measured run whose graphs are then gone through in phone layouts
                       Case{"analysis", 0, "passed", nullptr},
                       // an unknown word is not an error: it runs the plain offline test
                       Case{"Layout", 0, "measured", nullptr}, Case{"stop-loading", 1, "stopped", nullptr},
                       Case{"failure", 1, nullptr, "Import a source file under 64 MiB first"},
                       // synthetic saved runs are switched between, compared, recycled and purged
                       Case{"saved", 0, "passed", nullptr, 0}),
    [] (const ::testing::TestParamInfo<Case>& info)
    {
        const auto mode = juce::String (info.param.mode);
        return (mode.isEmpty() ? juce::String ("plain") : mode.replaceCharacter ('-', '_')).toStdString();
    });

// A file standing where the saved-tests check needs a folder makes it fail with its exact message,
// and whatever it created before failing is gone afterwards.
struct SavedFailure
{
    const char* blockedFolder; // a file of this name is put into the storage root first
    const char* message;       // the last line of standard error
};

class SavedSmokeFailureTest : public ::testing::TestWithParam<SavedFailure>
{
};

TEST_P (SavedSmokeFailureTest, FailsWithMessageAndLeavesNothingBehind)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    const auto& c = GetParam();
    auto r = runSmoke ("saved",
                       [&c] (const juce::File& store) { ASSERT_TRUE (store.getChildFile (c.blockedFolder).create()); });
    EXPECT_EQ (r.exitCode, 1) << r.err;
    // The libraries print their own lines first; the check's message is the last one.
    auto errLines = juce::StringArray::fromLines (r.err);
    errLines.removeEmptyStrings();
    EXPECT_EQ (errLines[errLines.size() - 1], juce::String (c.message)) << r.err;
    for (const auto& line : r.outLines)
        EXPECT_FALSE (line.startsWith ("{")) << line;
    for (const auto* folder : {"runs", "recycled"})
    {
        const auto inside = r.store.getChildFile (folder);
        if (inside.isDirectory())
        {
            EXPECT_EQ (inside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << folder;
        }
    }
    r.remove();
}

INSTANTIATE_TEST_SUITE_P (
    Fixtures, SavedSmokeFailureTest,
    ::testing::Values (
        // before anything is written
        SavedFailure{"runs", "Cannot access runs directory"},
        // after the runs, the comparison bundle and every layout switch: the cleanup removes them all
        SavedFailure{"recycled", "Cannot create recycle bin folder"}),
    [] (const ::testing::TestParamInfo<SavedFailure>& info) { return std::string (info.param.blockedFolder); });
} // namespace
