// Inputs the fuzz targets found (or would find) in the readers of outside documents: each gets a
// clear refusal, or reads back what was written, instead of crashing or mangling data.
#include "EngineTestSupport.h"

#include "engine/Engine.h"
#include "engine/Json.h"
#include "engine/MidiTimeline.h"
#include "tests/support/TestErrors.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
juce::File scratch (const juce::String& name)
{
    return lab::test::scratchFile ("kelp-fuzz-regression", name);
}

std::string errorOf (const std::string& bytes)
{
    return lab::test::errorOf (
        [&] { lab::parseJsonObject (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()))); },
        "(accepted)");
}

std::string deep (int levels)
{
    return std::string (static_cast<size_t> (levels), '[') + std::string (static_cast<size_t> (levels), ']');
}

const juce::String sparkles = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 take \xf0\x9d\x84\x9e"); // U+1F3B5, U+1D11E
} // namespace

TEST (FuzzRegression, BadJsonTextIsRefusedWithItsReason)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        // A single-quoted string holding a double quote hid the brackets after it from the depth check,
        // and the parser's recursion then overflowed the stack.
        {"depth behind a quote", "{\"a\":'\"',\"b\":" + deep (100000) + "}",
         "Invalid JSON: nesting deeper than 256 levels"},
        {"depth in single quotes is text", "{\"a\":'" + deep (1000) + "'}", "(accepted)"},
        // The parser accumulates integer parts in 64 bits and exponents in an int.
        {"integer past int64", "{\"a\":123456789012345678901234567890}", "Invalid JSON: number out of range"},
        {"decimal with a long integer part", "{\"a\":12345678901234567890.5}", "Invalid JSON: number out of range"},
        {"exponent past int", "{\"a\":1e5555555555}", "Invalid JSON: number out of range"},
        {"largest int64", "{\"a\":9223372036854775807}", "(accepted)"},
        {"long fraction and exponent", "{\"a\":-0.12345678901234567890123e-300,\"b\":1E+308}", "(accepted)"},
        // "-x" was read as the number -72.
        {"minus without digit", "{\"a\":-x}", "Invalid JSON: Syntax error in number"},
        {"minus at the end", "{\"a\":- \r\n", "Invalid JSON: Syntax error in number"},
        {"minus before a terminator",
         std::string ("[1,-\r\n\0"
                      "88888888888888888888]",
                      28),
         "Invalid JSON: Syntax error in number"},
        {"minus, blank, digit", "{\"a\":- 5}", "(accepted)"},
        // Cut-off and overlong sequences made JUCE read and write past the end of its buffers.
        {"cut-off sequence at the end", "{\"a\":1}\xf0\x9f", "Invalid JSON: text is not valid UTF-8"},
        {"cut-off sequence in a key", "{\"a\xe2\x82\":1}", "Invalid JSON: text is not valid UTF-8"},
        {"overlong sequence", "{\"a\":\"\xf0\x82\xa4\xa4\"}", "Invalid JSON: text is not valid UTF-8"},
        {"past U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}", "Invalid JSON: text is not valid UTF-8"},
        {"encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}", "Invalid JSON: text is not valid UTF-8"},
        {"valid multi-byte text", "{\"caf\xc3\xa9\":\"\xe2\x86\x92\xf0\x9f\x8e\xb5\"}", "(accepted)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (errorOf (c.text), c.error) << c.what;
}

TEST (FuzzRegression, NumbersAroundTheLimitsKeepTheirValues)
{
    const auto doc =
        lab::parseJsonObject ("{\"max\":9223372036854775807,\"neg\":- 5,\"big\":1e308,\"tiny\":-1.5e-300}");
    EXPECT_EQ (static_cast<juce::int64> (lab::get (doc, "max")), 9223372036854775807LL);
    EXPECT_EQ (lab::number (doc, "neg", 0.0), -5.0);
    EXPECT_EQ (lab::number (doc, "big", 0.0), 1e308);
    EXPECT_DOUBLE_EQ (lab::number (doc, "tiny", 0.0), -1.5e-300);
}

TEST (FuzzRegression, TextBeyondTheBasicPlaneSurvivesWriteAndRead)
{
    // JUCE writes such characters as \u surrogate pairs and read each half back as a character of
    // its own, so a path or name with an emoji came back changed.
    auto doc = lab::makeObject();
    lab::put (doc, "path", "/tmp/" + sparkles + ".mid");
    auto nested = lab::makeObject();
    lab::put (nested, sparkles, juce::Array<juce::var>{sparkles, "plain", 3});
    lab::put (doc, "nested", nested);

    const auto file = scratch ("astral.json");
    lab::writeJson (file, doc);
    EXPECT_TRUE (file.loadFileAsString().contains ("\\u"));
    const auto back = lab::readJson (file);

    EXPECT_EQ (lab::string (back, "path", {}), "/tmp/" + sparkles + ".mid");
    const auto list = lab::get (lab::get (back, "nested"), sparkles);
    ASSERT_EQ (lab::arraySize (list), 3);
    EXPECT_EQ (lab::element (list, 0).toString(), sparkles);
    EXPECT_EQ (lab::element (list, 1).toString(), "plain");

    // Escaped pairs in text from outside join too; a lone half stays as it is.
    const auto escaped = lab::parseJsonObject (R"({"a":"\ud83c\udfb5","b":"\ud800x"})");
    EXPECT_EQ (lab::string (escaped, "a", {}), juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"));
    EXPECT_EQ (lab::string (escaped, "b", {}).length(), 2);
    file.deleteFile();
}

TEST (FuzzRegression, TimelineFileWithBrokenUtf8IsInvalidNotACrash)
{
    const std::string good = R"({"schema_version":1,"reference":"host_input_samples","sample_rate":48000,)"
                             R"("frames":10,"events":[]})";
    const std::string bad[] = {good + "\xf0", good.substr (0, 20) + "\xc3" + good.substr (20),
                               "{\"a\":'\"'," + deep (50000) + "}"};
    const auto file = scratch ("midi-timeline.json");
    for (const auto& bytes : bad)
    {
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        const auto timeline = lab::midi::loadTimeline (file);
        EXPECT_FALSE (timeline.valid);
        EXPECT_TRUE (timeline.markers.empty());
    }
    ASSERT_TRUE (file.replaceWithData (good.data(), good.size()));
    EXPECT_TRUE (lab::midi::loadTimeline (file).valid);
    file.deleteFile();
}

TEST (FuzzRegression, ReplayManifestKeepsTextBeyondTheBasicPlane)
{
    // replay.json is a copy made through JSON text; such characters come back whole from the file.
    lab::test::TempFolder temp;
    auto manifest = lab::test::engineManifest (R"({"duration": 0.05, "tail": 0, "sample_rate": 8000,
        "block_size": 64, "source": {"kind": "none"}, "instance_settings": [{"target": "builtin:gain"}]})");
    lab::put (manifest, "note", sparkles);
    auto engine = lab::test::makeEngine (manifest, temp.folder);
    ASSERT_EQ (lab::test::configureEngine (*engine), "");
    lab::test::renderOffline (*engine);
    lab::test::onMessageThread ([&] { engine->prepareFinish (false); });
    engine->finish (nullptr, false, false);

    const auto replay = lab::readJson (temp.folder.getChildFile ("replay.json"));
    EXPECT_EQ (lab::string (replay, "note", {}), sparkles);
    EXPECT_EQ (lab::string (manifest, "note", {}), sparkles);
    // Still a deep copy: the pass manifest's own instance settings gained no state path.
    EXPECT_TRUE (lab::string (lab::element (lab::get (manifest, "instance_settings"), 0), "preset_path", {}).isEmpty());
    EXPECT_FALSE (lab::string (lab::element (lab::get (replay, "instance_settings"), 0), "preset_path", {}).isEmpty());
}
