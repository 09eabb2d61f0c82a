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
        const auto runs = r.store.getChildFile ("runs").findChildFiles (juce::File::findDirectories, false);
        ASSERT_EQ (runs.size(), 1);
        EXPECT_TRUE (runs[0].getChildFile ("mobile-report.json").existsAsFile());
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
                       Case{"compare", 0, "measured", nullptr},
                       // an unknown word is not an error: it runs the plain offline test
                       Case{"Layout", 0, "measured", nullptr}, Case{"stop-loading", 1, "stopped", nullptr},
                       Case{"failure", 1, nullptr, "Import a source file under 64 MiB first"},
                       Case{"saved", 1, nullptr, "Self-check mode not available in this build: saved"}));
} // namespace
