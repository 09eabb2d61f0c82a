// Test entry point: the JUCE message loop runs on the main thread, as in the application,
// while GoogleTest runs on a second thread that hands message-thread work over with
// lab::test::onMessageThread. Before anything else the program moves into its own sandbox
// (TestSandbox.h): a test that forgets to set a storage root still cannot touch the user's.
#include "tests/support/TestSandbox.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lab::test
{
namespace
{
TestSandbox makeSandbox()
{
    TestSandbox s;
    const char* home = std::getenv ("HOME");
    s.callersHome = home != nullptr ? juce::String::fromUTF8 (home) : juce::String();
    s.folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("kelp-tests-" + juce::Uuid().toString().substring (0, 12));
    s.home = s.folder.getChildFile ("home");
    s.storage = s.folder.getChildFile ("storage");
    if (!s.home.createDirectory() || !s.storage.createDirectory())
    {
        std::fprintf (stderr, "Cannot create the test sandbox %s\n", s.folder.getFullPathName().toRawUTF8());
        std::exit (1);
    }
    return s;
}

void setIfDifferent (const char* name, const juce::File& value)
{
    const auto path = value.getFullPathName();
    const char* now = std::getenv (name);
    if (now == nullptr || path != juce::String::fromUTF8 (now))
        ::setenv (name, path.toRawUTF8(), 1);
}

// Also run between tests: a fixture that unsets or moves either variable affects its own test only.
void enterSandbox()
{
    const auto& s = testSandbox();
    setIfDifferent ("KELP_MOBILE_STORAGE", s.storage);
    setIfDifferent ("HOME", s.home);
    setIfDifferent ("XDG_CONFIG_HOME", s.home.getChildFile (".config"));
    setIfDifferent ("XDG_DATA_HOME", s.home.getChildFile (".local/share"));
    setIfDifferent ("XDG_CACHE_HOME", s.home.getChildFile (".cache"));
    setIfDifferent ("XDG_STATE_HOME", s.home.getChildFile (".local/state"));
}

// A test program is not a standalone application, so the framework installs no X error handler, and
// Xlib's default one ends the process: a window of another test process that is destroyed while this
// one queries the window tree (BadWindow) would then fail an unrelated test. Errors are ignored, as
// the framework ignores them in the application.
void ignoreXErrors()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
        set ([] (void*, void*) { return 0; });
}

struct SandboxKeeper final : testing::EmptyTestEventListener
{
    void OnTestStart (const testing::TestInfo&) override { enterSandbox(); }
    void OnTestEnd (const testing::TestInfo&) override { enterSandbox(); }
};
} // namespace

const TestSandbox& testSandbox()
{
    static const TestSandbox sandbox = makeSandbox();
    return sandbox;
}
} // namespace lab::test

int main (int argc, char** argv)
{
    lab::test::enterSandbox();
    lab::test::ignoreXErrors();
    struct RemoveAtExit
    {
        ~RemoveAtExit() { lab::test::testSandbox().folder.deleteRecursively(); }
    } removeAtExit;

    testing::InitGoogleTest (&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append (new lab::test::SandboxKeeper);
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto* mm = juce::MessageManager::getInstance();

    int result = 1;
    std::thread runner (
        [&]
        {
            result = RUN_ALL_TESTS();
            mm->stopDispatchLoop();
        });
    mm->runDispatchLoop();
    runner.join();
    return result;
}
