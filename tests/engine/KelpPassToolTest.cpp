// Runs the headless pass tool as a user would, without a display. Skipped when the tool has not
// been built in this build tree.
#include "engine/Json.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/CraftedHeaders.h"

#include <gtest/gtest.h>

namespace
{

using namespace lab::test;

// Joins both output streams in one text. exitCode stays at -1 when the tool could not be started,
// so a check for 0 or 1 fails then instead of passing by chance.
struct Run
{
    int exitCode = -1;
    juce::String output;
};

juce::File toolFile()
{
    // KELP_BINARY_DIR comes from the build configuration. The file may be absent, so each test
    // checks for it before its first run.
    return juce::File (KELP_BINARY_DIR).getChildFile ("tools/kelp-pass");
}

// `environment` holds NAME=value entries set for the tool only.
Run runTool (const juce::StringArray& args, const juce::StringArray& environment = {})
{
    // env removes DISPLAY for the child alone and leaves the test's own environment as it is. The
    // NAME=value entries must stand before the tool's path, because env takes the first argument
    // without an equals sign as the command to run.
    juce::StringArray command{"env", "-u", "DISPLAY"};
    command.addArray (environment);
    command.add (toolFile().getFullPathName());
    command.addArray (args);
    juce::ChildProcess process;
    Run run;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    // Reading comes before waiting: it drains the pipe until the child closes it, whereas a child
    // with much to print could block on a full pipe while the test waits. The exit code is asked
    // for last, once the process has ended.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int)process.getExitCode();
    return run;
}

TEST (KelpPassTool, RendersAPassHeadlessAndReportsFailures)
{
    if (!toolFile().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";

    TempFolder temp;
    const auto manifest = temp.folder.getChildFile ("manifest.json");
    ASSERT_TRUE (manifest.replaceWithText (
        R"({"target": "builtin:click", "duration": 1.5, "tail": 0.25, "sample_rate": 44100, "block_size": 128,
            "source": {"kind": "none"}, "telemetry": {"enabled": false}})"));
    const auto folder = temp.folder.getChildFile ("pass");

    const auto ok = runTool ({manifest.getFullPathName(), folder.getFullPathName()});
    EXPECT_EQ (ok.exitCode, 0) << ok.output;
    // Splitting into lines makes this a whole-line match, so the folder must be printed on a line
    // of its own and not merely inside a longer message.
    EXPECT_TRUE (juce::StringArray::fromLines (ok.output).contains (folder.getFullPathName())) << ok.output;

    for (const char* name :
         {"output.wav", "dry.wav", "result.json", "replay.json", "timing.json", "events.json", "midi-timeline.json",
          "analysis.json", "analysis.svg", "analysis-frequencies.json", "state-0.bin", "initial-state-0.bin"})
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;

    const auto result = lab::readJson (folder.getChildFile ("result.json"));
    // (1.5 s + 0.25 s tail) x 44100 = 77175 frames. That is not a multiple of the block size 128:
    // 602 full blocks give 77056 and 119 frames remain, so a length rounded to whole blocks would
    // fail here.
    EXPECT_EQ ((juce::int64)result["frames"], 77175);
    EXPECT_EQ (result["timing_reference"]["device_latency_status"].toString(), "not_applicable_offline");
    const auto analysis = lab::readJson (folder.getChildFile ("analysis.json"));
    EXPECT_EQ ((int)analysis["frames"], 77175);
    // The click of the built-in plug-in is the loudest sample: 0.85 x the default gain 0.25.
    EXPECT_NEAR ((double)analysis["peak"][0], 0.2125, 1.0e-6);

    // 8 lies below the lower bound of 16. The other settings are left out, so the refusal must
    // come from this value.
    const auto bad = temp.folder.getChildFile ("bad.json");
    ASSERT_TRUE (bad.replaceWithText (R"({"block_size": 8})"));
    const auto refused = runTool ({bad.getFullPathName(), temp.folder.getChildFile ("bad").getFullPathName()});
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("Block size must be 16-8192")) << refused.output;

    // The text ends after the colon, so parsing itself fails and no setting is ever looked at.
    const auto broken = temp.folder.getChildFile ("broken.json");
    ASSERT_TRUE (broken.replaceWithText ("{\"duration\": "));
    const auto invalid = runTool ({broken.getFullPathName(), temp.folder.getChildFile ("broken").getFullPathName()});
    EXPECT_EQ (invalid.exitCode, 1);
    EXPECT_TRUE (invalid.output.contains ("Invalid JSON: ")) << invalid.output;

    // The manifest is the one that rendered above, so only the missing folder argument can cause
    // this refusal.
    const auto usage = runTool ({manifest.getFullPathName()});
    EXPECT_EQ (usage.exitCode, 1);
    EXPECT_TRUE (usage.output.contains ("Usage: kelp-pass")) << usage.output;
}

// Refusals name what this build hosts and say what to do: a file no format takes, an AudioUnit
// identifier, and a live pass with no audio device (no JACK server answers, no sound card).
TEST (KelpPassTool, RefusalsSayWhatThisBuildCanDo)
{
    if (!toolFile().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";

    TempFolder temp;
    const auto text = temp.folder.getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not a plug-in"));
    // Twelve characters of a fresh UUID make a server name that no running server answers to.
    // JACK_NO_START_SERVER, set beside it below, keeps the JACK library from launching a server
    // itself.
    const juce::String noJack = "JACK_DEFAULT_SERVER=kelp-absent-" + juce::Uuid().toString().substring (0, 12);
    const struct
    {
        juce::String manifest;
        juce::StringArray environment;
        juce::String refusal;
    } cases[] = {
        {R"({"target": ")" + text.getFullPathName() + R"(", "duration": 1, "source": {"kind": "none"}})",
         {},
         "No supported VST3, VST2 or LV2 plug-in found at " + text.getFullPathName()},
        {R"({"target": "AudioUnit:Synths/aumu,Dls ,appl", "duration": 1, "source": {"kind": "none"}})",
         {},
         "AudioUnit plug-ins are not available on this platform"},
        {R"({"mode": "live", "target": "builtin:synth", "duration": 0.5, "tail": 0, "source": {"kind": "none"}})",
         {noJack, "JACK_NO_START_SERVER=1"},
         "No audio device is available for a live pass; start a JACK server or connect a sound card"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.refusal);
        // n is raised here and reused for the pass folder below, so manifest-1.json belongs to
        // pass-1.
        const auto manifest = temp.folder.getChildFile ("manifest-" + juce::String (++n) + ".json");
        ASSERT_TRUE (manifest.replaceWithText (c.manifest));
        const auto run = runTool (
            {manifest.getFullPathName(), temp.folder.getChildFile ("pass-" + juce::String (n)).getFullPathName()},
            c.environment);
        // With a sound card the live pass can succeed, and then there is no refusal to check.
        // GTEST_SKIP leaves the whole test, so the live case must stay last in the table, after
        // the cases that hold on every machine.
        if (c.environment.contains ("JACK_NO_START_SERVER=1") && run.exitCode == 0)
            GTEST_SKIP() << "an audio device is available on this machine";
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.refusal)) << run.output;
    }
}

// A header that would trap the framework's reader, given as the pass's audio-file source: the tool
// ends promptly with the engine's message and exit code 1, not a signal or a hang.
TEST (KelpPassTool, ASourceWhoseHeaderWouldTrapTheReaderIsRefused)
{
    if (!toolFile().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    TempFolder temp;
    int n = 0;
    for (const auto& trap : crafted::traps())
    {
        const auto name = "source-" + juce::String (n++);
        const auto source = crafted::write (temp.folder.getChildFile (name + trap.extension), trap.bytes);
        // The path is put into a parsed object rather than pasted into the text, so that the
        // writer does any escaping it needs. juce::var holds objects by reference, so the change
        // to sourceObject shows up in manifest without putting it back.
        auto manifest = lab::parseJsonObject (R"({"duration": 0.2, "tail": 0, "source": {"kind": "audio_file"},
                                            "telemetry": {"enabled": false}})");
        auto sourceObject = lab::get (manifest, "source");
        lab::put (sourceObject, "path", source.getFullPathName());
        const auto manifestFile = temp.folder.getChildFile (name + ".json");
        ASSERT_TRUE (manifestFile.replaceWithText (lab::jsonText (manifest)));
        // runTool is not used here because it reads the output to its end first. A hanging tool
        // would never close the pipe, so this test waits with a limit before it reads.
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (juce::StringArray{"env", "-u", "DISPLAY", toolFile().getFullPathName(),
                                                      manifestFile.getFullPathName(),
                                                      temp.folder.getChildFile (name).getFullPathName()},
                                    juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        if (!process.waitForProcessToFinish (20000))
        {
            // The child is killed so that it does not outlive the test, and the loop goes on, so
            // one hanging header does not hide the results of the others.
            process.kill();
            ADD_FAILURE() << trap.name << ": still running";
            continue;
        }
        EXPECT_EQ (process.getExitCode(), 1u) << trap.name; // a process ended by a signal gives 0 here
        EXPECT_TRUE (process.readAllProcessOutput().contains ("Cannot decode audio file")) << trap.name;
    }
}

} // namespace
