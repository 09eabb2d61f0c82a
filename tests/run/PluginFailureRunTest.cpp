// Runs of plug-ins that throw while they are scanned, created, prepared or released: whatever they
// throw, and for whichever instance, the run ends as a named failure with failure.json, the window
// goes on, and the status line carries the same text.
#include "RunTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrowingVst2.h"

#include <cstdlib>

namespace
{
using lab::MobileLab;
using namespace lab::test;

// Sets an environment variable for the life of the object (the test plug-in reads it).
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const juce::String& value) : name (n)
    {
        if (value.isNotEmpty())
            ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment() { ::unsetenv (name); }
    const char* name;
};

// Runs the plug-in at path (format "VST" or "VST3") in `instances` instances, offline; returns the
// failure.json error, or a note when there is none.
juce::String failedRunError (const juce::String& path, const juce::String& format, int instances, juce::String& status)
{
    TemporaryStorage storage;
    HeldMainComponent held;
    held.run (
        [&] (MobileLab& lab)
        {
            MobileLab::TargetDescription entry;
            entry.id = path;
            entry.description.pluginFormatName = format;
            entry.description.fileOrIdentifier = path;
            lab.targetDescriptions.push_back (entry);
            lab.durationSlider.setValue (0.5, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
            auto manifest = lab.makeManifest();
            lab::put (manifest, "target", path);
            lab::put (manifest, "instances", instances);
            juce::Array<juce::var> settings;
            for (int k = 0; k < instances; ++k)
            {
                auto entrySettings = lab::makeObject();
                lab::put (entrySettings, "target", path);
                settings.add (entrySettings);
            }
            lab::put (manifest, "instance_settings", settings);
            lab.requestRun (manifest, false);
        });
    if (!waitForIdle (held))
        return "the run did not end";
    juce::String error = "no failure.json";
    held.run (
        [&] (MobileLab& lab)
        {
            status = lab.statusLabel.getText();
            const auto file = lab.runFolder.getChildFile ("failure.json");
            if (file.existsAsFile())
                error = lab::string (lab::readJson (file), "error", "(no error key)");
            EXPECT_FALSE (lab.runFolder.getChildFile ("mobile-report.json").exists());
        });
    return error;
}

TEST (PluginFailureRun, AVst2ThatThrowsWhileScannedOrCreatedFailsTheRun)
{
    struct Case
    {
        const char* name;
        const char* condition;
        const char* thrown;
        int instances;
        const char* expected;
    };
    const Case cases[] = {
        // Scanned from the run request itself.
        {"ScanNumber", "opcode == effSetSampleRate", "throw 42", 1,
         "Cannot instantiate plug-in: the plug-in failed while it was created"},
        // Created from a posted message.
        {"FirstText", "opcode == effOpen && opens >= 1", "throw std::runtime_error (\"open refused\")", 1,
         "Cannot instantiate plug-in: open refused"},
        // The second instance is loaded from the first one's delivery.
        {"SecondEmpty", "opcode == effOpen && opens >= 3", "throw std::runtime_error (\"\")", 2,
         "Cannot instantiate plug-in: the plug-in failed while it was created"},
        {"SecondNumber", "opcode == effOpen && opens >= 3", "throw 42", 2,
         "Cannot instantiate plug-in: the plug-in failed while it was created"},
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = buildThrowingVst2 (
            temp.folder, juce::String ("Kelp") + c.name,
            {juce::String ("KELP_THROW_IF=") + c.condition, juce::String ("KELP_THROW=") + c.thrown});
        if (plugin == juce::File())
            GTEST_SKIP() << "no C++ compiler to build the throwing test plug-in";
        juce::String status;
        EXPECT_EQ (failedRunError (plugin.getFullPathName(), "VST", c.instances, status), c.expected);
        EXPECT_EQ (status, c.expected);
    }
}

#ifdef KELP_TEST_VST3
TEST (PluginFailureRun, AVst3ThatThrowsWhilePreparedOrReleasedFailsTheRun)
{
    const juce::String plugin (KELP_TEST_VST3);
    const std::pair<const char*, const char*> cases[] = {
        {"prepare", "Cannot prepare plug-in: the plug-in failed while it was prepared"},
        {"release", "Cannot release plug-in: the plug-in failed while it was released"},
    };
    for (const auto& [step, expected] : cases)
    {
        SCOPED_TRACE (step);
        const ScopedEnvironment fault ("KELP_TEST_GAIN_THROW", step);
        juce::String status;
        const auto text = juce::String (expected) + " (" + plugin + ")";
        EXPECT_EQ (failedRunError (plugin, "VST3", 2, status), text);
        EXPECT_EQ (status, text);
    }
}
#endif
} // namespace
