// The plug-in description resolution check on an off-screen main component: it passes on a fresh
// component and leaves its fake targets resolved; a component whose lists already hold a resolved
// target under a checked id fails with the message of that case.
#include <gtest/gtest.h>

#include "app/MobileLab.h"
#include "selfcheck/PluginResolutionCheck.h"
#include "tests/support/MessageThread.h"

#include <memory>

namespace
{
juce::String runCheck (lab::MobileLab& component)
{
    try
    {
        lab::PluginResolutionCheck::run (component);
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }
    return {};
}

TEST (PluginResolutionCheck, PassesAndLeavesTargetsResolvedUnderTheirDiscoveryIds)
{
    lab::test::onMessageThread (
        [&]
        {
            auto component = std::make_unique<lab::MobileLab>();
            EXPECT_EQ (runCheck (*component), juce::String());
            const auto find = [&] (const juce::String& id) -> const lab::MobileLab::TargetDescription*
            {
                for (const auto& entry : component->targetDescriptions)
                    if (entry.id == id)
                        return &entry;
                return nullptr;
            };
            const auto* bundle = find ("C:\\Program Files\\Common Files\\VST3\\NoManifest.vst3");
            ASSERT_NE (bundle, nullptr);
            EXPECT_TRUE (bundle->resolved);
            EXPECT_TRUE (bundle->description.fileOrIdentifier.endsWith ("\\Contents\\x86_64-win\\NoManifest.vst3"));
            const auto* zero = find ("C:\\Program Files\\Common Files\\LV2\\ZeroUid.lv2");
            ASSERT_NE (zero, nullptr);
            EXPECT_TRUE (zero->resolved);
            EXPECT_EQ (zero->description.uniqueId, 0);
            EXPECT_EQ (find ("C:\\Missing.vst3"), nullptr);
            const auto* vst2 = find ("C:\\Program Files\\VstPlugins\\ClassicSynth.dll");
            ASSERT_NE (vst2, nullptr);
            EXPECT_EQ (vst2->description.uniqueId, 0x56535432);
        });
}

struct PlantedCase
{
    const char* id;      // already discovered and resolved before the check runs
    const char* message; // the check's failure
};

class PluginResolutionCheckPlanted : public ::testing::TestWithParam<PlantedCase>
{
};

TEST_P (PluginResolutionCheckPlanted, FailsWithTheCaseMessage)
{
    const auto& c = GetParam();
    lab::test::onMessageThread (
        [&]
        {
            auto component = std::make_unique<lab::MobileLab>();
            juce::PluginDescription planted;
            planted.name = "Planted";
            planted.pluginFormatName = "VST3";
            planted.fileOrIdentifier = c.id;
            component->targetDescriptions.push_back ({c.id, planted, true});
            EXPECT_EQ (runCheck (*component), juce::String (c.message));
        });
}

INSTANTIATE_TEST_SUITE_P (Cases, PluginResolutionCheckPlanted,
                          ::testing::Values (
                              // the finder is never asked, so the module path does not reach the filled descriptions
                              PlantedCase{"C:\\Program Files\\Common Files\\VST3\\NoManifest.vst3",
                                          "Repeated plug-in lookup failed to preserve discovery ID across resolution"},
                              PlantedCase{"C:\\Missing.vst3", "Unknown plug-in ID unexpectedly resolved"}),
                          [] (const auto& info)
                          { return info.index == 0 ? std::string ("ResolvedBundle") : std::string ("KnownMissing"); });
} // namespace
