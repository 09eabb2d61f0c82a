// The test program never sees the storage root or home it was started with: a user's saved and
// recycled tests stay out of reach of every test, even one that sets no storage root of its own.
#include "tests/support/TestSandbox.h"
#include "AppTestSupport.h"
#include "tests/support/TestFiles.h"

namespace lab::test
{
namespace
{
bool isInside (const juce::File& file, const juce::File& folder)
{
    return file == folder || file.isAChildOf (folder);
}

// Run by itself in a child program below, and as part of the suite.
TEST (TestSandbox, StorageAndHomeAreAFreshTemporaryFolder)
{
    const auto& sandbox = testSandbox();
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    EXPECT_TRUE (sandbox.folder.isAChildOf (temp));
    EXPECT_TRUE (sandbox.folder.getFileName().startsWith ("kelp-tests-"));
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(),
               sandbox.home.getFullPathName());
    EXPECT_TRUE (isInside (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory), sandbox.home));
    withMainComponent (
        [&] (MobileLab& lab)
        {
            EXPECT_EQ (lab.storage().getFullPathName(), sandbox.storage.getFullPathName());
            lab.refreshHistory();
            lab.refreshRecycled();
            EXPECT_TRUE (lab.savedTestFolders.empty());
            EXPECT_TRUE (lab.recycledFolders.empty());
        });
    // Without the variable the root falls back under HOME, which is the sandbox's too.
    ::unsetenv ("KELP_MOBILE_STORAGE");
    withMainComponent ([&] (MobileLab& lab) { EXPECT_TRUE (isInside (lab.storage(), sandbox.home)); });
    ::setenv ("KELP_MOBILE_STORAGE", sandbox.storage.getFullPathName().toRawUTF8(), 1);
    if (sandbox.callersHome.isNotEmpty())
    {
        EXPECT_FALSE (isInside (sandbox.home, juce::File (sandbox.callersHome)));
    }
}

juce::File makeSavedTest (const juce::File& folder)
{
    folder.createDirectory();
    auto report = makeObject();
    put (report, "mode", "offline");
    put (report, "plugin_name", "Users synth");
    writeJson (folder.getChildFile ("mobile-report.json"), report);
    return folder;
}

// A user whose home and storage root hold saved and recycled tests starts the test program: the
// test above, run in it, finds none of them, and they are all still there afterwards.
TEST (TestSandbox, ACallersSavedTestsAreNotReachable)
{
    TempFolder user;
    const auto home = user.folder.getChildFile ("home"), store = user.folder.getChildFile ("store");
    const juce::Array<juce::File> saved{makeSavedTest (home.getChildFile (".config/KELP/runs/20260101-000001-a")),
                                        makeSavedTest (home.getChildFile (".config/KELP/recycled/20260101-000002-b")),
                                        makeSavedTest (store.getChildFile ("runs/20260101-000003-c")),
                                        makeSavedTest (store.getChildFile ("recycled/20260101-000004-d"))};
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (
        juce::StringArray{"env", "HOME=" + home.getFullPathName(), "KELP_MOBILE_STORAGE=" + store.getFullPathName(),
                          "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(), self.getFullPathName(),
                          "--gtest_filter=TestSandbox.StorageAndHomeAreAFreshTemporaryFolder"}));
    const auto output = child.readAllProcessOutput();
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    for (const auto& folder : saved)
        EXPECT_TRUE (folder.getChildFile ("mobile-report.json").existsAsFile()) << folder.getFullPathName();
}
} // namespace
} // namespace lab::test
