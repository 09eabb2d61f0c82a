// One pass per built-in plug-in and per routing through the headless pass tool, judged only by the
// files it leaves: the exact set of files, each readable, lengths and rates as the manifest asks,
// the output each plug-in must produce, and a replay that renders the same output again.
#include "engine/Json.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/LiveTestSupport.h"
#include "tests/support/ThrowingVst2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>

#include <unistd.h>

namespace lab::test
{
namespace
{

struct ToolRun
{
    int exitCode = -1;
    juce::String out, err;
};

juce::File passTool()
{
    return juce::File (KELP_BINARY_DIR).getChildFile ("tools/kelp-pass");
}

// The same tool built with the stop-reason seam (KELP_PASS_STOP_REASON).
juce::File stopSeamTool()
{
    return juce::File (KELP_BINARY_DIR).getChildFile ("tools/kelp-pass-stop-seam");
}

// Standard output and error apart: the tool prints its folder on one, refusals on the other.
// environment: "NAME=value" settings for the tool's process, or empty; shell: a shell command run
// before the tool in the same shell (a limit), or empty.
ToolRun runPassTool (const juce::File& manifest, const juce::File& folder, const juce::String& environment = {},
                     const juce::String& shell = {}, const juce::File& tool = passTool())
{
    TempFolder streams ("kelp-pass-streams-");
    const auto outFile = streams.folder.getChildFile ("out.txt");
    const auto errFile = streams.folder.getChildFile ("err.txt");
    const auto command = shell + " env -u DISPLAY " + environment + " '" + tool.getFullPathName() + "' '" +
                         manifest.getFullPathName() + "' '" + folder.getFullPathName() + "' >'" +
                         outFile.getFullPathName() + "' 2>'" + errFile.getFullPathName() + "'";
    ToolRun run;
    juce::ChildProcess process;
    if (!process.start (juce::StringArray{"/bin/sh", "-c", command}))
        return run;
    process.waitForProcessToFinish (120000);
    run.exitCode = (int)process.getExitCode();
    run.out = outFile.loadFileAsString().trim();
    // A debug build of JUCE announces its version on standard error as it loads.
    auto errLines = juce::StringArray::fromLines (errFile.loadFileAsString().trim());
    if (!errLines.isEmpty() && errLines[0].startsWith ("JUCE v"))
        errLines.remove (0);
    run.err = errLines.joinIntoString ("\n").trim();
    return run;
}

// Writes into the folder the manifest of a live pass of the built-in click plug-in (1.5 s with a
// 0.1 s tail at 48 kHz, no source, no telemetry) that asks for blocks of blockSize frames; a
// file that does not exist when it cannot be written.
juce::File liveClickManifest (const juce::File& folder, int blockSize)
{
    const auto manifest = folder.getChildFile ("live.json");
    const auto text = R"({"mode": "live", "target": "builtin:click", "duration": 1.5, "tail": 0.1, "sample_rate": 48000,
        "block_size": )" +
                      juce::String (blockSize) + R"(, "source": {"kind": "none"}, "telemetry": {"enabled": false}})";
    if (!manifest.replaceWithText (text))
        manifest.deleteFile();
    return manifest;
}

juce::AudioBuffer<float> readWavFile (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio;
    rate = 0.0;
    if (reader == nullptr)
        return audio;
    rate = reader->sampleRate;
    audio.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&audio, 0, (int)reader->lengthInSamples, 0, true, true);
    return audio;
}

std::set<juce::String> filesIn (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.insert (entry.getFile().getFileName());
    return names;
}

std::set<juce::String> expectedFiles (int instances)
{
    std::set<juce::String> names{"manifest.json",
                                 "output.wav",
                                 "dry.wav",
                                 "result.json",
                                 "replay.json",
                                 "timing.json",
                                 "events.json",
                                 "midi-timeline.json",
                                 "analysis.json",
                                 "analysis.svg",
                                 "analysis-frequencies.json"};
    for (int k = 0; k < instances; ++k)
    {
        names.insert ("state-" + juce::String (k) + ".bin");
        names.insert ("initial-state-" + juce::String (k) + ".bin");
    }
    return names;
}

bool hasWarningText (const juce::var& result, const juce::String& text)
{
    if (auto* warnings = get (result, "warnings").getArray())
        for (const auto& warning : *warnings)
            if (warning.toString() == text)
                return true;
    return false;
}

constexpr double rate = 44100.0;
constexpr double duration = 1.5, tail = 0.25;
constexpr int frames = 77175; // (duration + tail) x rate

// A 220 Hz sine at 0.5 into both inputs, at the processing rate, for the gain passes.
juce::File writeSource (const juce::File& folder)
{
    juce::AudioBuffer<float> source (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto value = 0.5f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate);
        source.setSample (0, i, value);
        source.setSample (1, i, -value);
    }
    return writeTestWav (folder.getChildFile ("source.wav"), source, rate);
}

struct PassCase
{
    const char* name;
    const char* target;
    int instances;
    const char* topology;
    const char* source; // the manifest's "source" object; SOURCE stands for the sine file's path
    // Checks output.wav against dry.wav and what the plug-in must produce.
    std::function<void (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& dry)> check;
};

const char* const notes = R"({"kind": "notes", "notes": [
    {"start_beat": 0.5, "duration_beats": 3, "note": 60, "velocity": 0.8}]})";

void expectScaledCopy (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& dry, float factor)
{
    ASSERT_EQ (out.getNumSamples(), dry.getNumSamples());
    EXPECT_GT (dry.getMagnitude (0, 0, dry.getNumSamples()), 0.4f) << "the sine reached the plug-in";
    int mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            mismatches += out.getSample (c, i) != dry.getSample (c, i) * factor ? 1 : 0;
    EXPECT_EQ (mismatches, 0) << "output is dry x " << factor << " sample for sample";
}

void expectClickOnly (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>&)
{
    const int clickAt = (int)(rate * 1.25);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_FLOAT_EQ (out.getSample (c, clickAt), 0.85f * 0.25f) << "channel " << c;
        EXPECT_EQ (out.getMagnitude (c, 0, clickAt), 0.0f) << "silent before the click";
        EXPECT_EQ (out.getMagnitude (c, clickAt + 1, frames - clickAt - 1), 0.0f) << "silent after the click";
    }
}

void expectSounding (const juce::AudioBuffer<float>& out, int from, int length)
{
    EXPECT_GT (out.getMagnitude (0, from, length), 0.01f) << "sound at " << from;
    EXPECT_GT (out.getMagnitude (1, from, length), 0.01f) << "sound at " << from;
}

const int noteSample = (int)(rate * 0.25); // beat 0.5 at the default 120 BPM

const PassCase passCases[] = {
    {"synth", "builtin:synth", 1, "parallel", notes,
     [] (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>&)
     {
         EXPECT_EQ (out.getMagnitude (0, 0, noteSample), 0.0f) << "silent before the note";
         expectSounding (out, noteSample, 4410);
     }},
    {"gain", "builtin:gain", 1, "parallel", R"({"kind": "audio_file", "path": "SOURCE"})",
     [] (const auto& out, const auto& dry) { expectScaledCopy (out, dry, 0.25f); }},
    {"click", "builtin:click", 1, "parallel", R"({"kind": "none"})", expectClickOnly},
    {"dropout", "builtin:dropout", 1, "parallel", notes,
     [] (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>&)
     {
         const int from = (int)(rate * 1.25), to = (int)(rate * 1.27);
         expectSounding (out, from - 441, 441);
         for (int c = 0; c < 2; ++c)
             EXPECT_EQ (out.getMagnitude (c, from, to - from), 0.0f) << "the dropout is silent";
         expectSounding (out, to, 441);
     }},
    // Routing: two gain stages summed, or one after the other.
    {"parallel", "builtin:gain", 2, "parallel", R"({"kind": "audio_file", "path": "SOURCE"})",
     [] (const auto& out, const auto& dry) { expectScaledCopy (out, dry, 0.5f); }},
    {"serial", "builtin:gain", 2, "serial", R"({"kind": "audio_file", "path": "SOURCE"})",
     [] (const auto& out, const auto& dry) { expectScaledCopy (out, dry, 0.0625f); }},
    {"serial clicks", "builtin:click", 2, "serial", R"({"kind": "none"})", expectClickOnly},
};

juce::String manifestText (const PassCase& test, const juce::File& source, const char* mode = "offline")
{
    return juce::String (R"({"mode": ")") + mode + R"(", "target": ")" + test.target +
           R"(", "duration": 1.5, "tail": 0.25, "sample_rate": 44100, "block_size": 128, "instances": )" +
           juce::String (test.instances) + R"(, "topology": ")" + test.topology + R"(", "source": )" +
           juce::String (test.source).replace ("SOURCE", source.getFullPathName()) +
           R"(, "telemetry": {"enabled": false}})";
}

TEST (KelpPassEvidence, EachBuiltInAndRoutingLeavesCompleteEvidenceThatReplays)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    TempFolder temp;
    const auto source = writeSource (temp.folder);

    for (const auto& test : passCases)
    {
        SCOPED_TRACE (test.name);
        const auto manifest = temp.folder.getChildFile (juce::String (test.name).replace (" ", "-") + ".json");
        ASSERT_TRUE (manifest.replaceWithText (manifestText (test, source)));
        const auto folder = temp.folder.getChildFile (juce::String (test.name).replace (" ", "-"));

        const auto run = runPassTool (manifest, folder);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, folder.getFullPathName());
        EXPECT_EQ (run.err, "");
        EXPECT_EQ (filesIn (folder), expectedFiles (test.instances));

        // every file reads back; JSON through the same reader the application uses
        for (const char* name : {"manifest.json", "result.json", "replay.json", "timing.json", "events.json",
                                 "midi-timeline.json", "analysis.json", "analysis-frequencies.json"})
        {
            juce::var parsed;
            EXPECT_TRUE (juce::JSON::parse (folder.getChildFile (name).loadFileAsString(), parsed).wasOk()) << name;
            EXPECT_TRUE (parsed.isObject() || parsed.isArray()) << name;
        }
        EXPECT_NE (juce::XmlDocument::parse (folder.getChildFile ("analysis.svg")), nullptr);

        const auto result = readJson (folder.getChildFile ("result.json"));
        EXPECT_EQ ((int)number (result, "frames", 0), frames);
        EXPECT_EQ (number (result, "sample_rate", 0), rate);
        EXPECT_EQ ((int)number (result, "block_size", 0), 128);
        EXPECT_EQ (string (result, "mode", {}), "offline");
        EXPECT_EQ ((int)number (readJson (folder.getChildFile ("analysis.json")), "frames", 0), frames);
        ASSERT_NE (get (result, "plugins").getArray(), nullptr);
        EXPECT_EQ (get (result, "plugins").getArray()->size(), test.instances);

        double outRate = 0, dryRate = 0;
        const auto out = readWavFile (folder.getChildFile ("output.wav"), outRate);
        const auto dry = readWavFile (folder.getChildFile ("dry.wav"), dryRate);
        ASSERT_EQ (out.getNumSamples(), frames);
        ASSERT_EQ (dry.getNumSamples(), frames);
        ASSERT_EQ (out.getNumChannels(), 2);
        EXPECT_EQ (outRate, rate);
        EXPECT_EQ (dryRate, rate);
        test.check (out, dry);

        // the replay manifest renders the same output again
        const auto again = temp.folder.getChildFile (folder.getFileName() + "-replay");
        const auto replay = runPassTool (folder.getChildFile ("replay.json"), again);
        ASSERT_EQ (replay.exitCode, 0) << replay.err;
        double replayRate = 0;
        const auto replayed = readWavFile (again.getChildFile ("output.wav"), replayRate);
        ASSERT_EQ (replayed.getNumSamples(), frames);
        int differences = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                differences += replayed.getSample (c, i) != out.getSample (c, i) ? 1 : 0;
        EXPECT_EQ (differences, 0) << "replay output differs";
    }
}

TEST (KelpPassEvidence, AnUnwritableStateFileIsAWarningAndTheRestIsWritten)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    TempFolder temp;
    const auto folder = temp.folder.getChildFile ("pass");
    // A non-empty folder where the first state file belongs cannot be replaced by a file.
    ASSERT_TRUE (folder.getChildFile ("state-0.bin").getChildFile ("keep").create().wasOk());
    const auto manifest = temp.folder.getChildFile ("manifest.json");
    ASSERT_TRUE (manifest.replaceWithText (manifestText (passCases[2], {})));

    const auto run = runPassTool (manifest, folder);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto result = readJson (folder.getChildFile ("result.json"));
    EXPECT_TRUE (hasWarningText (result, "Cannot write plug-in state file: " +
                                             folder.getChildFile ("state-0.bin").getFullPathName()))
        << juce::JSON::toString (get (result, "warnings"));
    EXPECT_TRUE (folder.getChildFile ("state-0.bin").isDirectory());
    for (const char* name : {"output.wav", "dry.wav", "replay.json", "timing.json", "events.json", "midi-timeline.json",
                             "analysis.json", "initial-state-0.bin"})
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
    double outRate = 0;
    expectClickOnly (readWavFile (folder.getChildFile ("output.wav"), outRate), {});
}

// A folder that already holds a pass: the earlier pass's files go before the first new file is
// written, whether the new pass completes or stops at its first refusal; what is not a pass's stays.
TEST (KelpPassEvidence, AFolderUsedTwiceHoldsOnlyTheLatestPass)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    TempFolder temp;
    const auto source = writeSource (temp.folder);
    const auto earlierManifest = temp.folder.getChildFile ("earlier.json");
    ASSERT_TRUE (earlierManifest.replaceWithText (manifestText (passCases[4], source))); // two instances
    const auto completeManifest = temp.folder.getChildFile ("complete.json");
    ASSERT_TRUE (completeManifest.replaceWithText (manifestText (passCases[2], {}))); // one instance
    const auto refusedManifest = temp.folder.getChildFile ("refused.json");
    ASSERT_TRUE (refusedManifest.replaceWithText (
        R"({"target": "builtin:gain", "duration": 1, "source": {"kind": "audio_file", "path": ")" +
        temp.folder.getChildFile ("missing.wav").getFullPathName() + R"("}, "telemetry": {"enabled": false}})"));

    struct Case
    {
        const char* name;
        juce::File manifest;
        int exitCode;
        std::set<juce::String> passFiles; // what the second pass leaves
    };
    const Case cases[] = {
        {"complete", completeManifest, 0, expectedFiles (1)},
        {"refused", refusedManifest, 1, {"manifest.json", "initial-state-0.bin"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = temp.folder.getChildFile (c.name);
        ASSERT_EQ (runPassTool (earlierManifest, folder).exitCode, 0);
        ASSERT_EQ (filesIn (folder), expectedFiles (2));
        // Not a pass's: a file of the user's, a folder under a pass's name, a look-alike name.
        ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("mine"));
        ASSERT_TRUE (folder.getChildFile ("state-7.bin").getChildFile ("keep").create().wasOk());
        ASSERT_TRUE (folder.getChildFile ("state-x.bin").replaceWithText ("mine"));

        const auto run = runPassTool (c.manifest, folder);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        auto expected = c.passFiles;
        expected.insert ({"notes.txt", "state-7.bin", "state-x.bin"});
        EXPECT_EQ (filesIn (folder), expected);
        EXPECT_EQ (readJson (folder.getChildFile ("manifest.json")).getProperty ("instances", 1), juce::var (1));
        EXPECT_TRUE (folder.getChildFile ("state-7.bin").getChildFile ("keep").existsAsFile());
    }
}

// Under a file-size limit the recording cannot be written: the tool says so and exits 1 instead of
// being ended by the signal, and the temporary of the failed write is gone.
TEST (KelpPassEvidence, AFileSizeLimitFailsTheWriteWithAMessage)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    TempFolder temp;
    const auto manifest = temp.folder.getChildFile ("manifest.json");
    ASSERT_TRUE (manifest.replaceWithText (manifestText (passCases[2], {})));
    const auto folder = temp.folder.getChildFile ("pass");
    // 200 blocks: room for the JSON documents, not for 1.75 s of stereo float audio (617 kB).
    const auto run = runPassTool (manifest, folder, {}, "ulimit -f 200;");
    EXPECT_EQ (run.exitCode, 1) << run.err;
    const auto lines = juce::StringArray::fromLines (run.err);
    EXPECT_EQ (lines[lines.size() - 1], "WAV write failed");
    EXPECT_FALSE (folder.getChildFile ("output.wav").exists());
    for (const auto& name : filesIn (folder))
        EXPECT_FALSE (name.endsWith (".tmp")) << name;
}

// The temporaries a killed pass left in its folder go when the next pass starts there; those of a
// process that still runs stay.
TEST (KelpPassEvidence, APassRemovesTheTemporariesOfKilledPasses)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    TempFolder temp;
    const auto manifest = temp.folder.getChildFile ("manifest.json");
    ASSERT_TRUE (manifest.replaceWithText (manifestText (passCases[2], {})));
    const auto folder = temp.folder.getChildFile ("pass");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // A pass killed part way: no process has its pid (above any pid the kernel gives).
    const auto stale = folder.getChildFile ("output.wav.999999999-4.tmp");
    const auto running = folder.getChildFile ("output.wav." + juce::String (static_cast<int> (::getpid())) + "-1.tmp");
    ASSERT_TRUE (stale.replaceWithText ("partial"));
    ASSERT_TRUE (running.replaceWithText ("partial"));

    const auto run = runPassTool (manifest, folder);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (running.exists());
}

TEST (KelpPassEvidence, RefusalsGoToStandardErrorAndKeepWhatWasWritten)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    TempFolder temp;
    const auto folder = temp.folder.getChildFile ("pass");
    const auto manifest = temp.folder.getChildFile ("manifest.json");
    // Valid up to the source, which cannot be decoded: manifest.json is already in the folder.
    ASSERT_TRUE (manifest.replaceWithText (
        R"({"target": "builtin:gain", "duration": 1, "source": {"kind": "audio_file", "path": ")" +
        temp.folder.getChildFile ("missing.wav").getFullPathName() + R"("}, "telemetry": {"enabled": false}})"));
    const auto run = runPassTool (manifest, folder);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (run.err, "Cannot decode audio file");
    EXPECT_TRUE (folder.getChildFile ("manifest.json").existsAsFile());
}

// A VST2 plug-in that sets its initialDelay on its first processing call and tells the host, as
// delaying plug-ins do, then delays its input by that much: its reported latency can be checked
// against its output. It sends the number plug-ins send (13), not the project's name for it.
const char* const latencyPluginSource = R"(
#include <pluginterfaces/vst2.x/aeffect.h>
#include <cstring>
namespace
{
constexpr int delay = 173;
struct State
{
    audioMasterCallback host = nullptr;
    bool announced = false;
    int position = 0;
    float line[2][delay] = {};
};
VstIntPtr dispatch (AEffect* effect, int opcode, int, VstIntPtr, void* ptr, float)
{
    if (opcode == effGetEffectName || opcode == effGetProductString || opcode == effGetVendorString)
    {
        std::strcpy (static_cast<char*> (ptr), "KelpLatency");
        return 1;
    }
    if (opcode == effClose)
    {
        delete static_cast<State*> (effect->object);
        delete effect;
    }
    return opcode == effGetVstVersion ? 2400 : opcode == effGetPlugCategory ? 1 : 0;
}
void processReplacing (AEffect* effect, float** in, float** out, int frames)
{
    auto& state = *static_cast<State*> (effect->object);
    if (!state.announced)
    {
        state.announced = true;
        effect->initialDelay = delay;
        state.host (effect, 13, 0, 0, nullptr, 0.0f);
    }
    for (int i = 0; i < frames; ++i)
    {
        for (int c = 0; c < 2; ++c)
        {
            const float x = in[c][i];
            out[c][i] = state.line[c][state.position];
            state.line[c][state.position] = x;
        }
        state.position = (state.position + 1) % delay;
    }
}
void setParameter (AEffect*, int, float) {}
float getParameter (AEffect*, int) { return 0.0f; }
} // namespace
extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback host)
{
    auto* effect = new AEffect();
    effect->magic = 0x56737450;
    effect->dispatcher = dispatch;
    effect->process = processReplacing;
    effect->processReplacing = processReplacing;
    effect->setParameter = setParameter;
    effect->getParameter = getParameter;
    effect->numInputs = 2;
    effect->numOutputs = 2;
    effect->flags = effFlagsCanReplacing;
    effect->uniqueID = 0x4b6c6174;
    effect->version = 1;
    auto* state = new State();
    state->host = host;
    effect->object = state;
    return effect;
}
)";

// An LV2 plug-in that delays its input by 211 samples and reports that on its latency port, the
// LV2 way of stating a delay.
const char* const lv2LatencyPluginSource = R"(
#include <lv2/core/lv2.h>
#include <cstdint>
namespace
{
constexpr int delay = 211;
struct Plugin
{
    const float* in[2] = {};
    float* out[2] = {};
    float* latency = nullptr;
    int position = 0;
    float line[2][delay] = {};
};
LV2_Handle instantiate (const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) { return new Plugin(); }
void connect (LV2_Handle handle, uint32_t port, void* data)
{
    auto& p = *static_cast<Plugin*> (handle);
    if (port < 2)
        p.in[port] = static_cast<const float*> (data);
    else if (port < 4)
        p.out[port - 2] = static_cast<float*> (data);
    else
        p.latency = static_cast<float*> (data);
}
void run (LV2_Handle handle, uint32_t frames)
{
    auto& p = *static_cast<Plugin*> (handle);
    if (p.latency != nullptr)
        *p.latency = delay;
    for (uint32_t i = 0; i < frames; ++i)
    {
        for (int c = 0; c < 2; ++c)
        {
            const float x = p.in[c][i];
            p.out[c][i] = p.line[c][p.position];
            p.line[c][p.position] = x;
        }
        p.position = (p.position + 1) % delay;
    }
}
void cleanup (LV2_Handle handle) { delete static_cast<Plugin*> (handle); }
const void* extensionData (const char*) { return nullptr; }
const LV2_Descriptor descriptor = {"urn:kelp:test:latency", instantiate, connect, nullptr, run, nullptr, cleanup, extensionData};
} // namespace
extern "C" __attribute__ ((visibility ("default"))) const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
)";

const char* const lv2LatencyManifest = R"(@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:kelp:test:latency> a lv2:Plugin ; lv2:binary <KelpLatency.so> ; rdfs:seeAlso <KelpLatency.ttl> .
)";

const char* const lv2LatencyDescription = R"(@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix doap: <http://usefulinc.com/ns/doap#> .
<urn:kelp:test:latency> a lv2:Plugin, lv2:DelayPlugin ;
    doap:name "KelpLatencyLv2" ;
    lv2:optionalFeature lv2:hardRTCapable ;
    lv2:port [ a lv2:AudioPort, lv2:InputPort ; lv2:index 0 ; lv2:symbol "in_l" ; lv2:name "In L" ] ,
        [ a lv2:AudioPort, lv2:InputPort ; lv2:index 1 ; lv2:symbol "in_r" ; lv2:name "In R" ] ,
        [ a lv2:AudioPort, lv2:OutputPort ; lv2:index 2 ; lv2:symbol "out_l" ; lv2:name "Out L" ] ,
        [ a lv2:AudioPort, lv2:OutputPort ; lv2:index 3 ; lv2:symbol "out_r" ; lv2:name "Out R" ] ,
        [ a lv2:ControlPort, lv2:OutputPort ; lv2:index 4 ; lv2:symbol "latency" ; lv2:name "Latency" ;
          lv2:designation lv2:latency ; lv2:portProperty lv2:reportsLatency, lv2:integer ;
          lv2:minimum 0 ; lv2:maximum 8192 ] .
)";

// The LV2 latency plug-in's bundle folder, built against the framework's copy of the LV2 headers. It
// sits in a folder of bundles only, as in an LV2 folder: the host searches the bundle's parent.
juce::File buildLv2LatencyBundle (const juce::File& folder)
{
    const juce::File lv2Include ("/usr/share/juce/modules/juce_audio_processors/format_types/LV2_SDK/lv2");
    const auto bundle = folder.getChildFile ("lv2").getChildFile ("KelpLatency.lv2");
    if (!lv2Include.isDirectory() || !bundle.createDirectory().wasOk() ||
        !bundle.getChildFile ("manifest.ttl").replaceWithText (lv2LatencyManifest) ||
        !bundle.getChildFile ("KelpLatency.ttl").replaceWithText (lv2LatencyDescription))
        return {};
    return buildTestLibrary (bundle.getChildFile ("KelpLatency.so"), lv2LatencyPluginSource, lv2Include) == juce::File()
               ? juce::File()
               : bundle;
}

// A VST2 effect that passes its input through and throws from its 21st processing call on: the
// plug-in fault a pass must not survive in silence.
juce::File buildThrowingPlugin (const juce::File& folder)
{
    return buildThrowingVst2 (folder, "KelpThrowing", {"KELP_THROW_PROCESS_FROM=21"});
}

TEST (KelpPassEvidence, APluginThatThrowsFailsThePassAndKeepsItsEvidence)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    TempFolder temp;
    const auto plugin = buildThrowingPlugin (temp.folder);
    if (plugin == juce::File())
        GTEST_SKIP() << "no C++ compiler to build the throwing test plug-in";
    const auto source = writeSource (temp.folder);
    const auto manifest = temp.folder.getChildFile ("manifest.json");
    ASSERT_TRUE (manifest.replaceWithText (
        R"({"target": ")" + plugin.getFullPathName() +
        R"(", "duration": 1.5, "tail": 0.25, "sample_rate": 44100, "block_size": 128, "source": {"kind": "audio_file", "path": ")" +
        source.getFullPathName() + R"("}, "telemetry": {"enabled": false}})"));
    const auto folder = temp.folder.getChildFile ("pass");

    const auto run = runPassTool (manifest, folder);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.out, "");
    // The tool's line alone: the framework does not log the VST2 load there.
    EXPECT_EQ (run.err, "The pass did not end normally (stop reason 1: a plug-in threw an exception while "
                        "processing); its evidence so far is in " +
                            folder.getFullPathName());

    // The evidence of what was rendered before the fault, complete and marked.
    EXPECT_EQ (filesIn (folder), expectedFiles (1));
    const auto result = readJson (folder.getChildFile ("result.json"));
    const int rendered = (int)number (result, "frames", 0);
    EXPECT_GT (rendered, 0);
    EXPECT_LT (rendered, frames);
    EXPECT_EQ (rendered % 128, 0) << "whole blocks up to the one that threw";
    EXPECT_TRUE (hasWarningText (result, "Capture/telemetry error code: 1"))
        << juce::JSON::toString (get (result, "warnings"));
    double outRate = 0, dryRate = 0;
    const auto out = readWavFile (folder.getChildFile ("output.wav"), outRate);
    const auto dry = readWavFile (folder.getChildFile ("dry.wav"), dryRate);
    ASSERT_EQ (out.getNumSamples(), rendered);
    ASSERT_EQ (dry.getNumSamples(), rendered);
    expectScaledCopy (out, dry, 1.0f);
    EXPECT_EQ ((int)number (readJson (folder.getChildFile ("analysis.json")), "frames", 0), rendered);
}

// A plug-in that throws while it is scanned or created, whatever it throws, ends the pass with exit
// code 1 and a last line on standard error that names the step and the plug-in. (The framework guards
// its later VST2 calls itself; preparing and releasing are tested with the VST3 plug-in below.)
TEST (KelpPassEvidence, APluginThatThrowsWhileCreatedIsNamed)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    struct Case
    {
        const char* name;
        const char* condition;
        const char* thrown;
        const char* expected; // the last line, before the plug-in's path in brackets
    };
    const Case cases[] = {
        {"ScanRate", "opcode == effSetSampleRate", "throw 42",
         "Cannot instantiate plug-in: the plug-in failed while it was created"},
        {"OpenEmpty", "opcode == effOpen && opens >= 1", "throw std::runtime_error (\"\")",
         "Cannot instantiate plug-in: the plug-in failed while it was created"},
        {"OpenText", "opcode == effOpen && opens >= 1", "throw std::runtime_error (\"open refused\")",
         "Cannot instantiate plug-in: open refused"},
        {"OpenBlank", "opcode == effOpen && opens >= 1", "throw std::runtime_error (\"  \")",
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
        const auto manifest = temp.folder.getChildFile (juce::String (c.name) + ".json");
        ASSERT_TRUE (manifest.replaceWithText (R"({"target": ")" + plugin.getFullPathName() +
                                               R"(", "duration": 0.5, "tail": 0, "sample_rate": 48000,
                                               "source": {"kind": "none"}, "telemetry": {"enabled": false}})"));
        const auto run = runPassTool (manifest, temp.folder.getChildFile (c.name));
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.out, "");
        const auto lines = juce::StringArray::fromLines (run.err);
        EXPECT_EQ (lines[lines.size() - 1], juce::String (c.expected) + " (" + plugin.getFullPathName() + ")")
            << run.err;
    }
}

#ifdef KELP_TEST_VST3
// The VST3 test plug-in throws 42 while it is prepared, or an empty std::runtime_error while it is
// released: exit code 1 and the step and the plug-in named on the last line.
TEST (KelpPassEvidence, APluginThatThrowsWhilePreparedOrReleasedIsNamed)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    const juce::String plugin (KELP_TEST_VST3);
    TempFolder temp;
    const auto manifest = temp.folder.getChildFile ("manifest.json");
    ASSERT_TRUE (manifest.replaceWithText (R"({"target": ")" + plugin + R"(", "duration": 0.5, "tail": 0,
        "source": {"kind": "none"}, "telemetry": {"enabled": false}})"));
    const std::pair<const char*, const char*> cases[] = {
        {"prepare", "Cannot prepare plug-in: the plug-in failed while it was prepared"},
        {"release", "Cannot release plug-in: the plug-in failed while it was released"},
    };
    for (const auto& [step, expected] : cases)
    {
        SCOPED_TRACE (step);
        const auto run =
            runPassTool (manifest, temp.folder.getChildFile (step), juce::String ("KELP_TEST_GAIN_THROW=") + step);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.out, "");
        const auto lines = juce::StringArray::fromLines (run.err);
        EXPECT_EQ (lines[lines.size() - 1], juce::String (expected) + " (" + plugin + ")") << run.err;
    }
}
#endif

// Every stop reason the engine has, and one it does not know, through the tool: the exit code, the
// exact last line on standard error, and the evidence written with the reason in it. The causes of
// reasons 2 and 3 cannot be made in a test, so the seam build stops the pass with the reason.
TEST (KelpPassEvidence, EachStopReasonHasItsExitCodeAndText)
{
    if (!stopSeamTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass-stop-seam is not built";
    struct Case
    {
        int reason;
        int exitCode;
        const char* text; // "" for a pass that ended normally
    };
    const Case cases[] = {
        {0, 0, ""},
        {1, 1, "a plug-in threw an exception while processing"},
        {2, 1, "the timing records are full"},
        {3, 1, "the audio device stopped, changed its sample rate or reported an error"},
        {7, 1, "an unknown stop reason"},
    };
    TempFolder temp;
    const auto manifest = temp.folder.getChildFile ("manifest.json");
    ASSERT_TRUE (manifest.replaceWithText (manifestText (passCases[2], {})));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reason);
        const auto folder = temp.folder.getChildFile ("reason-" + juce::String (c.reason));
        const auto run =
            runPassTool (manifest, folder, "KELP_PASS_STOP_REASON=" + juce::String (c.reason), {}, stopSeamTool());
        EXPECT_EQ (run.exitCode, c.exitCode);
        const auto result = readJson (folder.getChildFile ("result.json"));
        EXPECT_EQ ((int)number (result, "frames", 0), 128) << "one block, then the stop";
        EXPECT_EQ (filesIn (folder), expectedFiles (1));
        if (c.reason == 0)
        {
            EXPECT_EQ (run.out, folder.getFullPathName());
            EXPECT_EQ (run.err, "");
            EXPECT_FALSE (hasWarningText (result, "Capture/telemetry error code: 0"));
            continue;
        }
        EXPECT_EQ (run.out, "");
        const auto lines = juce::StringArray::fromLines (run.err);
        EXPECT_EQ (lines[lines.size() - 1], "The pass did not end normally (stop reason " + juce::String (c.reason) +
                                                ": " + c.text + "); its evidence so far is in " +
                                                folder.getFullPathName());
        EXPECT_TRUE (hasWarningText (result, "Capture/telemetry error code: " + juce::String (c.reason)));
    }
}

// Delaying plug-ins of both open formats report their delay as latency_samples, and that figure is
// their real delay. Loading them leaves nothing of the framework's on standard error.
TEST (KelpPassEvidence, APluginsReportedDelayIsItsLatencyAndItsLoadLeavesStandardErrorEmpty)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    struct Case
    {
        const char* format;
        const char* name;
        int delay;
        std::function<juce::File (const juce::File&)> build;
    };
    const Case cases[] = {
        {"VST2", "KelpLatency", 173,
         [] (const juce::File& folder) { return buildTestVst2 (folder, "KelpLatency", latencyPluginSource); }},
        {"LV2", "KelpLatencyLv2", 211, buildLv2LatencyBundle},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        TempFolder temp;
        const auto plugin = c.build (temp.folder);
        if (plugin == juce::File())
        {
            ADD_FAILURE() << "the " << c.format << " latency test plug-in could not be built";
            continue;
        }
        const auto source = writeSource (temp.folder);
        const auto manifest = temp.folder.getChildFile ("manifest.json");
        ASSERT_TRUE (manifest.replaceWithText (
            R"({"target": ")" + plugin.getFullPathName() +
            R"(", "duration": 1.5, "tail": 0.25, "sample_rate": 44100, "block_size": 128, "source": {"kind": "audio_file", "path": ")" +
            source.getFullPathName() + R"("}, "telemetry": {"enabled": false}})"));
        const auto folder = temp.folder.getChildFile ("pass");

        const auto run = runPassTool (manifest, folder);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, folder.getFullPathName());
        EXPECT_EQ (run.err, "") << "nothing but the tool's own lines";
        EXPECT_EQ (filesIn (folder), expectedFiles (1));

        const auto result = readJson (folder.getChildFile ("result.json"));
        const auto described = element (get (result, "plugins"), 0);
        EXPECT_EQ (string (described, "name", {}), c.name);
        EXPECT_EQ (string (described, "format", {}), c.format);
        EXPECT_EQ ((int)number (described, "latency_samples", -1), c.delay);

        // The figure is the plug-in's real delay: output is dry, later by exactly that much.
        double outRate = 0, dryRate = 0;
        const auto out = readWavFile (folder.getChildFile ("output.wav"), outRate);
        const auto dry = readWavFile (folder.getChildFile ("dry.wav"), dryRate);
        ASSERT_EQ (out.getNumSamples(), frames);
        ASSERT_EQ (dry.getNumSamples(), frames);
        EXPECT_GT (dry.getMagnitude (0, 0, frames), 0.4f) << "the sine reached the plug-in";
        int mismatches = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                mismatches += out.getSample (ch, i) != (i < c.delay ? 0.0f : dry.getSample (ch, i - c.delay)) ? 1 : 0;
        EXPECT_EQ (mismatches, 0) << "output is dry delayed by " << c.delay << " samples";
    }
}

TEST (KelpPassEvidence, ALivePassRunsAtTheDeviceBufferAndKeepsTheRequestedBlock)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    KELP_REQUIRE_JACK();
    TempFolder temp;
    // The manifest asks for 8192-frame blocks; the server calls with 256.
    const auto manifest = liveClickManifest (temp.folder, 8192);
    ASSERT_TRUE (manifest.existsAsFile());
    const auto folder = temp.folder.getChildFile ("live");
    const auto run = runPassTool (manifest, folder);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, folder.getFullPathName());
    EXPECT_EQ (run.err, "");
    EXPECT_EQ (filesIn (folder), expectedFiles (1));

    const auto result = readJson (folder.getChildFile ("result.json"));
    const int total = (int)(1.6 * 48000.0);
    EXPECT_EQ ((int)number (result, "block_size", 0), 256);
    EXPECT_EQ ((int)number (result, "requested_block_size", 0), 8192);
    EXPECT_EQ ((int)number (result, "frames", 0), total);
    EXPECT_FALSE (result["stopped"]);
    EXPECT_FALSE (hasWarningText (result, "Capture/telemetry error code: 2"));
    EXPECT_EQ ((int)number (get (result, "timing"), "callback_frames_max", 0), 256);
    const auto replay = readJson (folder.getChildFile ("replay.json"));
    EXPECT_EQ ((int)number (replay, "block_size", 0), 256);
    const auto timing = juce::JSON::parse (folder.getChildFile ("timing.json"));
    ASSERT_NE (timing.getArray(), nullptr);
    EXPECT_EQ (timing.getArray()->size(), total / 256) << "one record per device callback";
    double outRate = 0;
    EXPECT_EQ (readWavFile (folder.getChildFile ("output.wav"), outRate).getNumSamples(), total);
}

TEST (KelpPassEvidence, LiveClickPassOnTheJackServer)
{
    if (!passTool().existsAsFile())
        GTEST_SKIP() << "kelp-pass is not built";
    KELP_REQUIRE_JACK();
    TempFolder temp;
    const auto manifest = liveClickManifest (temp.folder, 256);
    ASSERT_TRUE (manifest.existsAsFile());
    const auto folder = temp.folder.getChildFile ("live");
    const auto run = runPassTool (manifest, folder);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, folder.getFullPathName());

    const auto result = readJson (folder.getChildFile ("result.json"));
    const int total = (int)(1.6 * 48000.0);
    EXPECT_EQ (string (result, "mode", {}), "live");
    EXPECT_EQ (string (result, "device", {}), "system") << "the JACK server's ports";
    EXPECT_EQ ((int)number (result, "frames", 0), total);
    EXPECT_EQ (number (result, "sample_rate", 0), 48000.0);
    EXPECT_FALSE (result["stopped"]);
    const auto timing = juce::JSON::parse (folder.getChildFile ("timing.json"));
    ASSERT_NE (timing.getArray(), nullptr);
    EXPECT_EQ (timing.getArray()->size(), total / 256) << "one record per device callback";

    double outRate = 0;
    const auto out = readWavFile (folder.getChildFile ("output.wav"), outRate);
    ASSERT_EQ (out.getNumSamples(), total);
    EXPECT_EQ (outRate, 48000.0);
    const int clickAt = (int)(48000.0 * 1.25);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_FLOAT_EQ (out.getSample (c, clickAt), 0.85f * 0.25f) << "channel " << c;
        EXPECT_EQ (out.getMagnitude (c, 0, clickAt), 0.0f);
        EXPECT_EQ (out.getMagnitude (c, clickAt + 1, total - clickAt - 1), 0.0f);
    }
}

} // namespace
} // namespace lab::test
