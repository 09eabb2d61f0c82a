/*
 * Checks that a plug-in parameter goes by the same key in lab::parameterKey, in the manifest's
 * initial values and automation, and in result.json. A small processor with three kinds of
 * parameter is handed to the engine ready made and writes parameter values out as audio, so a test
 * can read from the capture what reached them. The last test takes the refusal path, where
 * configuration stops with an error.
 */
#include "engine/Engine.h"

#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/MessageThread.h"

#include <gtest/gtest.h>

namespace
{
using namespace lab::test;

// Parameters: 0 hosted without identifier, 1 hosted "cutoff", 2 plain. Its output carries the values of
// parameters 0 (left) and 2 (right) on every frame, so what reached them is measured in the capture.
class KeyedProcessor final : public TestProcessor
{
public:
    KeyedProcessor() : TestProcessor (channelBuses (0, 2))
    {
        // addParameter owns the object, and the member keeps a plain pointer so that processBlock
        // can read the value. The order of the three calls fixes the indices 0, 1 and 2.
        addParameter (nameless = new NamelessHostedParameter());
        addParameter (new juce::AudioParameterFloat (juce::ParameterID ("cutoff", 1), "Cutoff", 0.0f, 1.0f, 0.5f));
        addParameter (plain = new PlainParameter());
    }

    const juce::String getName() const override { return "Keyed"; }
    using TestProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, nameless->getValue());
            buffer.setSample (1, i, plain->getValue());
        }
    }

    NamelessHostedParameter* nameless = nullptr;
    PlainParameter* plain = nullptr;
};

TEST (ParameterKey, HostedIdentifierElseIndex)
{
    KeyedProcessor processor;
    const auto& parameters = processor.getParameters();
    const juce::StringArray expected{"0", "cutoff", "2"};
    for (int index = 0; index < parameters.size(); ++index)
        EXPECT_EQ (lab::parameterKey (*parameters[index], index), expected[index]) << index;
    // The fallback key comes from the index passed in, not from a position looked up in the
    // processor.
    EXPECT_EQ (lab::parameterKey (*parameters[0], 7), "7");
}

// Values and automation keyed by the index of a hosted parameter without identifier reach it, and
// result.json names it by the same key.
TEST (ParameterKey, ValuesAutomationAndResultAgreeOnAHostedParameterWithoutIdentifier)
{
    TempFolder temp;
    auto manifest = engineManifest (R"({"duration": 1, "tail": 0, "sample_rate": 48000, "block_size": 256,
        "instance_settings": [{"parameters": {"0": 0.25, "2": 0.5}}],
        "parameters": [{"instance": 0, "id": "0", "value": 0.75, "time": 0.5}]})");
    auto engine = makeEngine (manifest, temp.folder);
    std::vector<std::unique_ptr<juce::AudioProcessor>> preloaded;
    preloaded.push_back (std::make_unique<KeyedProcessor>());
    ASSERT_EQ (configureEngine (*engine, std::move (preloaded)), "");
    renderOffline (*engine);

    ASSERT_EQ (engine->capture.getNumSamples(), 48000);
    EXPECT_EQ (engine->capture.getSample (0, 0), 0.25f);
    // The change at 0.5 s falls on frame 0.5 x 48000 = 24000. That is inside a 256-frame block,
    // the one starting at 93 x 256 = 23808, so automation has to land on the exact frame and not
    // on a block boundary.
    EXPECT_EQ (engine->capture.getSample (0, 23999), 0.25f);
    EXPECT_EQ (engine->capture.getSample (0, 24000), 0.75f);
    EXPECT_EQ (engine->capture.getSample (1, 0), 0.5f);

    // prepareFinish runs on the message thread and comes before finish; result.json is read after
    // both.
    onMessageThread ([&] { engine->prepareFinish (false); });
    engine->finish (nullptr, false, false);
    const auto result = lab::readJson (temp.folder.getChildFile ("result.json"));
    const auto* plugins = result["plugins"].getArray();
    ASSERT_TRUE (plugins != nullptr && plugins->size() == 1);
    const auto* described = (*plugins)[0]["parameters"].getArray();
    ASSERT_TRUE (described != nullptr && described->size() == 3);
    const juce::StringArray expected{"0", "cutoff", "2"};
    for (int index = 0; index < described->size(); ++index)
        EXPECT_EQ ((*described)[index]["id"].toString(), expected[index]) << index;
    // The result holds the value after automation, not the initial 0.25.
    EXPECT_DOUBLE_EQ (static_cast<double> ((*described)[0]["value"]), 0.75);
}

// An automation lane with an empty id never names a hosted parameter without identifier.
TEST (ParameterKey, AnEmptyIdNamesNoParameter)
{
    TempFolder temp;
    auto engine = makeEngine (
        engineManifest (R"({"duration": 1, "parameters": [{"instance": 0, "id": "", "value": 1}]})"), temp.folder);
    std::vector<std::unique_ptr<juce::AudioProcessor>> preloaded;
    preloaded.push_back (std::make_unique<KeyedProcessor>());
    // The refusal comes at configuration, before any rendering, and the message ends with the
    // lane's id.
    EXPECT_EQ (configureEngine (*engine, std::move (preloaded)), "Unknown automation parameter: ");
}
} // namespace
