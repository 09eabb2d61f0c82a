// The KELP program without a usable display: a clear message on standard error and return value 1,
// never a crash on its first window.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
juce::File kelpProgram()
{
    // tests/tests_app and app/KELP sit side by side in the build folder.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("app/KELP");
}

TEST (EntryPoint, WithoutDisplayExplainsAndReturnsOne)
{
    const auto program = kelpProgram();
    if (!program.existsAsFile())
        GTEST_SKIP() << "the KELP program is not built: " << program.getFullPathName();

    struct Case
    {
        const char* display; // nullptr: DISPLAY unset
        const char* reason;
    };
    const Case cases[] = {
        {nullptr, "the DISPLAY environment variable is not set"},
        {":4093", "cannot open X display :4093"},
    };
    for (const auto& c : cases)
    {
        juce::StringArray command{"env"};
        if (c.display == nullptr)
            command.addArray ({"-u", "DISPLAY"});
        else
            command.add (juce::String ("DISPLAY=") + c.display);
        command.add (program.getFullPathName());
        // A self-check command line must not get past the display check either.
        command.add ("--smoke-layout");

        juce::ChildProcess child;
        ASSERT_TRUE (child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (20000)) << output;
        EXPECT_EQ (child.getExitCode(), 1u) << output;
        EXPECT_TRUE (output.contains ("KELP needs a graphical display (")) << output;
        EXPECT_TRUE (output.contains (c.reason)) << output;
    }
}
} // namespace
