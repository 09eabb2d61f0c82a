/*
 * Checks text and size rules that need no window: the version mark and title, the size of the
 * first window for a given user area, and the self-check mode read from the command line. The
 * functions are called directly with tables of inputs.
 */
#include "app/AppTitle.h"
#include "app/LabApplication.h"

#include <gtest/gtest.h>

namespace
{
TEST (AppTitle, VersionMarkAndTitle)
{
    // Blanks around the text are dropped, nothing left means v1.0, and a leading v or V is kept as
    // written, so "  V7  " gives "V7" while "2.3" gains a v.
    const std::pair<const char*, const char*> cases[] = {{"", "v1.0"},     {"   ", "v1.0"}, {"1.0", "v1.0"},
                                                         {"V1.0", "V1.0"}, {"2.3", "v2.3"}, {"  V7  ", "V7"},
                                                         {"v9", "v9"}};
    for (const auto& [input, expected] : cases)
        EXPECT_EQ (lab::formatVersionMark (input), juce::String (expected)) << "input '" << input << "'";
    EXPECT_EQ (lab::appTitle ("1.0"), "KELP Tool v1.0");
    EXPECT_EQ (lab::appTitle (""), "KELP Tool v1.0");
}

TEST (LabApplication, FirstWindowSizeFromUserArea)
{
    struct Case
    {
        int w, h, expectedW, expectedH;
    };
    // Each side is the area less 80, held within 440 to 1360 for the width and 560 to 940 for the
    // height. So 1280 x 775 gives 1200 x 695, and 519 x 639 would give 439 x 559 but is raised to
    // 440 x 560.
    const Case cases[] = {{2560, 1415, 1360, 940}, {1280, 775, 1200, 695},  {519, 639, 440, 560},
                          {520, 640, 440, 560},    {1440, 1020, 1360, 940}, {3000, 2000, 1360, 940}};
    for (const auto& c : cases)
    {
        const auto size = lab::LabApplication::firstWindowSize (juce::Rectangle<int> (0, 0, c.w, c.h));
        EXPECT_EQ (size, juce::Point<int> (c.expectedW, c.expectedH)) << c.w << " x " << c.h;
    }
    // Without a known user area a fixed size is used.
    EXPECT_EQ (lab::LabApplication::firstWindowSize (std::nullopt), juce::Point<int> (1200, 880));
}

TEST (LabApplication, SelfCheckModeOnlyFromLeadingPrefix)
{
    EXPECT_EQ (lab::LabApplication::smokeMode ("--smoke-  layout  "), juce::String ("layout"));
    EXPECT_EQ (lab::LabApplication::smokeMode ("--smoke-layout"), juce::String ("layout"));
    // The bare prefix gives an empty mode, which differs from no mode at all.
    EXPECT_EQ (lab::LabApplication::smokeMode ("--smoke-"), juce::String());
    // One argument with blanks reaches the application quoted by the framework.
    EXPECT_EQ (lab::LabApplication::smokeMode ("\"--smoke-  layout  \""), juce::String ("layout"));
    // The quotes go and the text after them stays part of the mode.
    EXPECT_EQ (lab::LabApplication::smokeMode ("\"--smoke- a b\" c"), juce::String ("a b c"));
    EXPECT_FALSE (lab::LabApplication::smokeMode ("\"x --smoke-layout\"").has_value());
    EXPECT_FALSE (lab::LabApplication::smokeMode ("x --smoke-layout").has_value());
    // Even one blank before the prefix means it is not leading.
    EXPECT_FALSE (lab::LabApplication::smokeMode (" --smoke-layout").has_value());
    EXPECT_FALSE (lab::LabApplication::smokeMode ("--SMOKE-layout").has_value());
    EXPECT_FALSE (lab::LabApplication::smokeMode ("").has_value());
}
} // namespace
