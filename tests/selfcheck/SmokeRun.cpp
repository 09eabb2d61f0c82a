#include "SmokeRun.h"

#include "tests/engine/LiveTestSupport.h"

#include <cstdlib>
#include <optional>
#include <sys/wait.h>

namespace lab::test
{
juce::StringArray SmokeResult::jsonLines() const
{
    juce::StringArray json;
    for (const auto& line : outLines)
        if (line.startsWith ("{"))
            json.add (line);
    return json;
}

juce::Array<juce::File> SmokeResult::runFolders() const
{
    return store.getChildFile ("runs").findChildFiles (juce::File::findDirectories, false);
}

namespace
{
// Modes whose run opens the audio device (a live or null-test pass, live playing).
bool opensAudioDevice (const juce::String& mode)
{
    return juce::StringArray{"live", "compare", "interruption", "route-change", "restart", "lifecycle", "play-plugin"}
        .contains (mode.trim());
}
} // namespace

SmokeResult runSmoke (const juce::String& mode, const std::function<void (const juce::File&)>& prepare,
                      const juce::StringPairArray& environment)
{
    // Such a run takes the JACK tests' turn as every JACK test does: many clients opening and closing
    // at once on the one dummy server can leave libjack's client close waiting for ever.
    std::optional<JackTestTurn> jackTurn;
    if (opensAudioDevice (mode) && !jackSkipped())
        jackTurn.emplace();
    SmokeResult result;
    result.root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("kelp-smoke-" + juce::Uuid().toString().substring (0, 8));
    result.root.createDirectory();
    result.store = result.root.getChildFile ("store");
    result.store.createDirectory();
    if (prepare)
        prepare (result.store);
    const auto out = result.root.getChildFile ("stdout.txt"), err = result.root.getChildFile ("stderr.txt");
    // A variable of the caller's own environment must not choose the retained run of a check.
    juce::String variables =
        "env -u KELP_ANALYSIS_SMOKE_RUN KELP_MOBILE_STORAGE=" + result.store.getFullPathName().quoted ('\'') + " ";
    for (const auto& key : environment.getAllKeys())
        variables << key << "=" << environment[key].quoted ('\'') << " ";
    const auto command = variables + "timeout 240 " + juce::String (KELP_BINARY_DIR "/app/KELP").quoted ('\'') + " " +
                         ("--smoke-" + mode).quoted ('\'') + " >" + out.getFullPathName().quoted ('\'') + " 2>" +
                         err.getFullPathName().quoted ('\'');
    const int status = std::system (command.toRawUTF8());
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.outLines.addLines (out.loadFileAsString());
    result.outLines.removeEmptyStrings();
    // Library chatter (LV2 bundles loaded twice by the scan, X atoms the display lacks, no MIDI
    // sequencer) would bury the program's own message when a test prints standard error.
    juce::StringArray errLines;
    errLines.addLines (err.loadFileAsString());
    for (const auto& line : errLines)
        if (!line.startsWith ("lilv_world_add_plugin(): warning: Reloading plugin") &&
            !line.startsWith ("ERROR: X returned BadAtom") && !line.startsWith ("ALSA lib "))
            result.err << line << "\n";
    return result;
}

void blockInFolder (const juce::File& folder, const juce::String& name)
{
    if (name.isEmpty())
        folder.replaceWithText ("not a folder");
    else
        folder.getChildFile (name).createDirectory();
}

SmokeResult runBlocked (const juce::String& mode, const juce::String& folder, const BlockedFolderCase& c)
{
    return runSmoke (mode, [&] (const juce::File& store) { blockInFolder (store.getChildFile (folder), c.blocked); });
}

::testing::AssertionResult failedWith (const SmokeResult& r, const juce::String& errorText)
{
    if (r.exitCode != 1)
        return ::testing::AssertionFailure() << "return value " << r.exitCode << ", not 1\n" << r.err;
    if (!r.jsonLines().isEmpty())
        return ::testing::AssertionFailure() << "a JSON line was printed:\n" << r.outLines.joinIntoString ("\n");
    if (!r.err.contains (errorText + "\n"))
        return ::testing::AssertionFailure() << "no line ending in \"" << errorText << "\" in:\n" << r.err;
    return ::testing::AssertionSuccess();
}

bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

juce::Image loadPng (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return {};
    juce::PNGImageFormat png;
    return png.decodeImage (in);
}
} // namespace lab::test
