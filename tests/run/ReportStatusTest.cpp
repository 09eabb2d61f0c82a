// The report's status rule over the pure report builder: which of the pass's analysis, the online pass,
// the comparison, an interruption and a stop decides the run's status.
#include "RunTestSupport.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

juce::var withStatus (const char* status)
{
    auto object = lab::makeObject();
    if (juce::String (status).isNotEmpty())
        lab::put (object, "status", status);
    return object;
}

TEST (ReportStatus, RuleTable)
{
    struct Case
    {
        const char* mode;
        const char* passAnalysis;   // the closing pass's analysis status ("" when absent)
        const char* onlineAnalysis; // the online pass's analysis status ("" when absent)
        const char* comparison;     // the comparison's status ("" for no comparison)
        bool interrupted, stopped;
        const char* expected;
    };
    const Case cases[] = {
        {"offline", "measured", "", "", false, false, "measured"},
        {"offline", "", "", "", false, false, "measured"},
        {"offline", "silent_output", "", "", false, false, "silent_output"},
        {"offline", "measured", "", "", false, true, "stopped"},
        {"offline", "measured", "", "", true, false, "inconclusive"},
        {"offline", "measured", "", "", true, true, "inconclusive"},
        {"offline", "numerical_failure", "", "", true, true, "numerical_failure"},
        // The online pass counts only in a null test.
        {"live", "measured", "numerical_failure", "", false, false, "measured"},
        {"compare", "measured", "numerical_failure", "", false, false, "numerical_failure"},
        {"compare", "measured", "numerical_failure", "invalid", true, true, "numerical_failure"},
        {"compare", "numerical_failure", "measured", "invalid", false, false, "numerical_failure"},
        {"compare", "measured", "measured", "invalid", false, true, "inconclusive"},
        {"compare", "measured", "measured", "different", false, false, "measured"},
        {"compare", "measured", "measured", "identical", false, true, "stopped"},
        {"compare", "measured", "measured", "", true, false, "inconclusive"},
    };
    withMainComponent (
        [&] (MobileLab& lab)
        {
            for (const auto& c : cases)
            {
                lab.runMode = c.mode;
                lab.onlineAnalysis =
                    juce::String (c.onlineAnalysis).isEmpty() ? juce::var() : withStatus (c.onlineAnalysis);
                lab.onlineResult = lab::makeObject();
                lab.interrupted = c.interrupted;
                lab.stopRequested = c.stopped;
                const auto comparison = juce::String (c.comparison).isEmpty() ? juce::var() : withStatus (c.comparison);
                const auto report = lab.buildReport (lab::makeObject(), withStatus (c.passAnalysis), comparison);
                EXPECT_EQ (lab::string (report, "status", {}), c.expected)
                    << c.mode << " / " << c.passAnalysis << " / " << c.onlineAnalysis << " / " << c.comparison
                    << " / interrupted " << c.interrupted << " / stopped " << c.stopped;
            }
        });
}
} // namespace
