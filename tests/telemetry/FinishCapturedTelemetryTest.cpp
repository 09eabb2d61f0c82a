// finishCapturedTelemetry with a real engine: the rewritten result.json and
// the error text it hands back.
#include "telemetry/FinishCapturedTelemetry.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "telemetry/TestTrace.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

namespace
{
using lab::test::keysOf;

// Fixes the folder name prefix so a test can write `TempFolder temp;` without arguments. The base
// has to be named with its full path because this struct hides the same short name.
struct TempFolder final : lab::test::TempFolder
{
    TempFolder() : lab::test::TempFolder ("kelp-captured-") {}
};

// Builds the engine on the message thread from a manifest that holds nothing but
// telemetry.enabled. The lambda fills a local through a reference, so this relies on
// onMessageThread returning only after the work has run. A trace passed in goes straight to the
// engine; the default is none.
std::shared_ptr<lab::Engine> makeEngine (const juce::File& folder, bool telemetry,
                                         std::shared_ptr<lab::telemetry::TestTrace> trace = {})
{
    auto manifest = lab::makeObject();
    auto settings = lab::makeObject();
    lab::put (settings, "enabled", telemetry);
    lab::put (manifest, "telemetry", settings);
    std::shared_ptr<lab::Engine> engine;
    lab::test::onMessageThread ([&] { engine = std::make_shared<lab::Engine> (manifest, folder, trace); });
    return engine;
}

// Takes the pointer by reference so that the caller's own variable is emptied on the message
// thread. A copy would leave the caller holding a reference, and the engine could then be
// destroyed on the test thread.
void release (std::shared_ptr<lab::Engine>& engine)
{
    lab::test::onMessageThread ([&] { engine.reset(); });
}
} // namespace

TEST (FinishCapturedTelemetry, ResultThatIsNotAnObject)
{
    TempFolder temp;
    const auto pass = temp.folder.getChildFile ("pass");
    auto engine = makeEngine (pass, true);
    // Text has no keys to carry over, so the expected file holds just the two keys that finishing
    // adds.
    juce::var result ("not an object");
    juce::String error;
    lab::finishCapturedTelemetry (engine, result, error);
    release (engine);

    EXPECT_TRUE (error.isEmpty()) << error;
    const auto written = lab::readJson (pass.getChildFile ("result.json"));
    EXPECT_EQ (keysOf (written), juce::StringArray ({"performance", "artifacts"}));
    EXPECT_EQ (keysOf (written["artifacts"]), juce::StringArray ({"performance", "test_trace"}));
    EXPECT_EQ (written["artifacts"]["performance"].toString(),
               pass.getChildFile ("performance.json").getFullPathName());
    EXPECT_EQ (written["artifacts"]["test_trace"].toString(), pass.getChildFile ("test-trace.json").getFullPathName());
    EXPECT_TRUE (pass.getChildFile ("performance.json").existsAsFile());
    EXPECT_TRUE (pass.getChildFile ("test-trace.json").existsAsFile());
    EXPECT_EQ (static_cast<int> (written["performance"]["schema_version"]), 1);
    // The caller's variable is changed too: the text is expected to have become an object with the
    // same keys as the file.
    EXPECT_EQ (keysOf (result), keysOf (written));
}

TEST (FinishCapturedTelemetry, ExistingResultKeepsItsKeysAndArtifacts)
{
    TempFolder temp;
    auto trace = std::make_shared<lab::telemetry::TestTrace>();
    auto engine = makeEngine (temp.folder, false, trace); // a supplied trace is used whatever the manifest says
    auto result = lab::makeObject();
    lab::put (result, "schema_version", 1);
    auto artifacts = lab::makeObject();
    lab::put (artifacts, "output", "output.wav");
    lab::put (result, "artifacts", artifacts);
    lab::put (result, "status", "measured");
    juce::String error;
    lab::finishCapturedTelemetry (engine, result, error);
    release (engine);

    EXPECT_TRUE (error.isEmpty()) << error;
    const auto written = lab::readJson (temp.folder.getChildFile ("result.json"));
    // Key order is part of the check. artifacts was put before status, yet it is expected last,
    // behind the added performance key, while output keeps its place ahead of the two added
    // artifacts.
    EXPECT_EQ (keysOf (written), juce::StringArray ({"schema_version", "status", "performance", "artifacts"}));
    EXPECT_EQ (keysOf (written["artifacts"]), juce::StringArray ({"output", "performance", "test_trace"}));
    EXPECT_TRUE (trace->finished);
}

TEST (FinishCapturedTelemetry, EngineWithoutTraceWritesTheResultAsItIs)
{
    TempFolder temp;
    auto engine = makeEngine (temp.folder, false);
    // The rest of the test means something only without a trace, so it stops here if there is one.
    ASSERT_EQ (engine->trace, nullptr);
    juce::var result;
    juce::String error;
    lab::finishCapturedTelemetry (engine, result, error);
    release (engine);

    EXPECT_TRUE (error.isEmpty()) << error;
    EXPECT_TRUE (keysOf (lab::readJson (temp.folder.getChildFile ("result.json"))).isEmpty());
    EXPECT_FALSE (temp.folder.getChildFile ("test-trace.json").exists());
}

TEST (FinishCapturedTelemetry, FailureBecomesThePassErrorUnlessOneIsSet)
{
    struct Case
    {
        juce::String before, after;
    };

    // The first case starts with an empty error and receives the failure text. The second already
    // has a reason, which the later failure must not replace.
    for (const auto& c :
         {Case{"", "Cannot create telemetry directory"}, Case{"Stopped by the user", "Stopped by the user"}})
    {
        SCOPED_TRACE (c.before);
        TempFolder temp;
        // A plain file stands where the parent folder of "pass" would have to be, so creating the
        // folder fails whatever permissions the user running the test has.
        const auto blocker = temp.folder.getChildFile ("file");
        ASSERT_TRUE (blocker.replaceWithText ("x"));
        auto engine = makeEngine (blocker.getChildFile ("pass"), true);
        auto result = lab::makeObject();
        auto error = c.before;
        EXPECT_NO_THROW (lab::finishCapturedTelemetry (engine, result, error));
        release (engine);
        EXPECT_EQ (error, c.after);
    }

    // No engine at all: nothing to finish, nothing thrown.
    juce::var result;
    juce::String error;
    lab::finishCapturedTelemetry (nullptr, result, error);
    // Even without an engine the void result is expected to come back as an object.
    EXPECT_TRUE (lab::isObject (result));
    EXPECT_TRUE (error.isEmpty());
}

TEST (FinishCapturedTelemetry, TelemetryWriteFailureKeepsTheAudioEvidenceAndItsResult)
{
    TempFolder temp;
    const auto wav = temp.folder.getChildFile ("output.wav");
    ASSERT_TRUE (wav.replaceWithText ("RIFF audio"));
    ASSERT_TRUE (temp.folder.getChildFile ("test-trace.json").createDirectory()); // cannot be written as a file
    auto engine = makeEngine (temp.folder, true);
    auto result = lab::makeObject();
    lab::put (result, "status", "measured");
    auto artifacts = lab::makeObject();
    lab::put (artifacts, "output", wav.getFullPathName());
    lab::put (result, "artifacts", artifacts);
    juce::String error;
    EXPECT_NO_THROW (lab::finishCapturedTelemetry (engine, result, error));
    release (engine);

    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (wav.loadFileAsString(), "RIFF audio");
    // The failed trace write must not cost the measurement: result.json is still expected, with
    // the status and the output path that were put in before finishing.
    const auto written = lab::readJson (temp.folder.getChildFile ("result.json"));
    EXPECT_EQ (written["status"].toString(), "measured");
    EXPECT_EQ (written["artifacts"]["output"].toString(), wav.getFullPathName());
}
