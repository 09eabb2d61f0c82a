// The replay configuration of a saved test: inputs resolve to the frozen copies, outside paths never do.
#include "tests/app/AppTestSupport.h"
#include "tests/support/TestJson.h"

namespace lab::test
{
// The tests write a saved run folder by hand, point a MobileLab at it and examine what
// savedReplayConfig (true) returns or throws. Both runFolder and activeReport have to be set
// before the call, because the manifest supplies the content while the mode comes from the active
// report. One test runs a table of recorded source paths through it, the other checks the order
// and content of a configuration built from a live recording.
TEST (SavedReplayConfig, ResolvesFrozenInputsAndRejectsEscapes)
{
    const auto root = juce::File::createTempFile ("kelp-replay");
    // createTempFile only picks an unused name, so the folders first exist once createDirectory
    // makes inputs/ with its parents.
    const auto run = root.getChildFile ("runs/20260101-000001-x");
    run.getChildFile ("inputs").createDirectory();
    run.getChildFile ("inputs/tone.wav").replaceWithText ("x");
    struct Case
    {
        const char* path;
        const char* expectedEnd; // empty: expect the error below
        const char* error;
    };
    // The last part of the recorded path decides. Both slash styles end in tone.wav, which is in
    // inputs/; /etc/passwd ends in passwd, which is not; "inputs/.." ends in "..", which is
    // refused as a name instead of being reported as missing.
    const Case cases[] = {
        {"/elsewhere/inputs/tone.wav", "inputs/tone.wav", ""},   {"C:\\old\\inputs\\tone.wav", "inputs/tone.wav", ""},
        {"../../etc/passwd", "", "Missing saved input: passwd"}, {"/etc/passwd", "", "Missing saved input: passwd"},
        {"inputs/..", "", "Invalid saved input filename"},
    };
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.runFolder = run;
            lab.activeReport = makeObject();
            put (lab.activeReport, "mode", "offline");
            for (const auto& c : cases)
            {
                auto replay = makeObject();
                auto source = makeObject();
                put (source, "kind", "audio_file");
                put (source, "path", c.path);
                put (replay, "source", source);
                writeJson (run.getChildFile ("replay.json"), replay);
                // A replay.json lets any folder part stand for the pass folder; keep it out for this table.
                run.getChildFile ("replay.json").deleteFile();
                // Copying a juce::var that holds an object copies the reference, so the target set
                // below also appears in replay. Both are built anew for each case.
                auto manifest = replay;
                put (manifest, "target", "builtin:synth");
                writeJson (run.getChildFile ("manifest.json"), manifest);
                try
                {
                    const auto config = lab.savedReplayConfig (true);
                    // Without this check a path that should be refused could pass, because
                    // endsWith is true for an empty expectedEnd.
                    EXPECT_TRUE (juce::String (c.expectedEnd).isNotEmpty()) << c.path;
                    EXPECT_TRUE (string (get (config, "source"), "path", {}).endsWith (c.expectedEnd)) << c.path;
                    EXPECT_EQ (string (config, "mode", {}), "offline");
                }
                catch (const std::exception& e)
                {
                    // A path that should resolve has no error text, so an unexpected exception
                    // fails here with its message.
                    EXPECT_EQ (juce::String (e.what()), c.error) << c.path;
                }
            }
            put (lab.activeReport, "mode", "compare_runs");
            EXPECT_THROW (lab.savedReplayConfig (true), std::runtime_error);
        });
    root.deleteRecursively();
}

// A live-input test saved without replay.json replays from its dry recording; "source" and then
// "routing" are stored back at the end of the configuration, "routing" extended with input channels.
TEST (SavedReplayConfig, LiveInputWithoutReplayFileFeedsTheDryRecordingWithRoutingLast)
{
    const auto root = juce::File::createTempFile ("kelp-replay");
    const auto run = root.getChildFile ("runs/20260101-000002-live");
    run.createDirectory();
    // Routing and source stand before duration here, so finding them after it in the result shows
    // that they were taken out and added again, not overwritten in place.
    run.getChildFile ("manifest.json")
        .replaceWithText (R"({"target": "builtin:synth", "routing": {"output_channels": [0, 1]},
            "source": {"kind": "live_audio"}, "duration": 1})");
    run.getChildFile ("dry.wav").replaceWithText ("x");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.runFolder = run;
            lab.activeReport = makeObject();
            put (lab.activeReport, "mode", "live");
            const auto config = lab.savedReplayConfig (true);
            // StringArray equality depends on order. instance_settings is not in the manifest, so
            // it has to be added by the call, ahead of source.
            EXPECT_EQ (keysOf (config),
                       juce::StringArray ({"target", "duration", "instance_settings", "source", "routing", "mode"}));
            EXPECT_EQ (string (get (config, "source"), "kind", {}), "audio_file");
            EXPECT_EQ (string (get (config, "source"), "path", {}), run.getChildFile ("dry.wav").getFullPathName());
            EXPECT_EQ (keysOf (get (config, "routing")), juce::StringArray ({"output_channels", "input_channels"}));
            // The manifest names no input channels, so this pair is filled in by the call. Passing
            // true prints the array on one line.
            EXPECT_EQ (juce::JSON::toString (get (get (config, "routing"), "input_channels"), true), "[0, 1]");
        });
    root.deleteRecursively();
}
} // namespace lab::test
