// Inputs the fuzz targets found in the analysis readers of outside documents: each is refused
// or skipped instead of reaching undefined behaviour.
#include "analysis/SourceSummary.h"

#include <gtest/gtest.h>

TEST (FuzzRegression, DamagedFindingsBesideARecordingAreSkipped)
{
    // A huge or non-finite "sample" or "channel" was cast straight to an integer.
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelp-fuzz-regression-markers");
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    const auto analysis = folder.getChildFile ("analysis.json");
    ASSERT_TRUE (analysis.replaceWithText (R"({"findings": [
        {"kind": "click_candidate", "sample": 1e300, "channel": 1},
        {"kind": "click_candidate", "sample": 10, "channel": 1e18},
        {"kind": "dropout_candidate", "sample": -1e19, "channel": -3e9},
        {"kind": "click_candidate", "sample": 4800, "time_seconds": 0.1, "channel": 2},
        {"kind": "dropout_candidate", "sample": 9000000000000000000, "channel": 1}]})"));

    const auto markers = lab::evidence::detail::loadMarkersNear (folder.getChildFile ("output.wav"));
    ASSERT_EQ (markers.size(), 2u);
    EXPECT_EQ (markers[0].sample, 4800);
    EXPECT_EQ (markers[0].channel, 2);
    EXPECT_DOUBLE_EQ (markers[0].timeSeconds, 0.1);
    EXPECT_EQ (markers[1].sample, 9000000000000000000LL);
    EXPECT_EQ (markers[1].kind, "dropout_candidate");
    folder.deleteRecursively();
}
