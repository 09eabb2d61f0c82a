/*
 * Checks the engine's JSON layer: typed reads with fallbacks, ordered writes, file reading with
 * its refusals, atomic file replacement, number formatting and cleaning of foreign bytes.
 * Documents are either parsed straight from literals by JUCE or built up with makeObject and put;
 * the file tests send them through writeJson and readJson and compare what comes back. Refusals
 * are compared as text, because errorOf turns a thrown exception into its message. The tests share
 * one scratch folder, so a test puts its own file into the needed state before it reads it.
 */
#include "engine/Json.h"
#include "tests/support/TestErrors.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <thread>

namespace
{
juce::var parse (const char* text)
{
    // Goes to JUCE's parser directly rather than through the engine's reader, so arrays are
    // accepted at the top level and none of the engine's own limits apply.
    return juce::JSON::parse (juce::String (text));
}

juce::File scratch (const juce::String& name)
{
    return lab::test::scratchFile ("kelp-json-tests", name);
}

using lab::test::errorOf;

using lab::test::keysOf;
} // namespace

TEST (Json, GetReturnsPropertyNullOrFallback)
{
    auto doc = parse (R"({"a": 3, "n": null, "t": "12abc", "s": "x"})");
    EXPECT_EQ (static_cast<int> (lab::get (doc, "a", 7)), 3);
    EXPECT_EQ (static_cast<int> (lab::get (doc, "missing", 7)), 7);
    // A key that is present with null yields void, not the fallback 7: null counts as a value, and
    // callers can tell it from a missing key.
    EXPECT_TRUE (lab::get (doc, "n", 7).isVoid());
    EXPECT_EQ (lab::number (doc, "a", 9.0), 3.0);
    EXPECT_EQ (lab::number (doc, "missing", 9.0), 9.0);
    EXPECT_EQ (lab::string (doc, "s", "d"), "x");
    EXPECT_EQ (lab::string (doc, "missing", "d"), "d");

    // Asking anything but an object for a property acts like a missing key, so callers need no
    // type check first.
    for (auto notObject : {parse ("[1, 2]"), juce::var (4), juce::var ("text"), juce::var()})
        EXPECT_EQ (static_cast<int> (lab::get (notObject, "a", 5)), 5);

    juce::var array = parse ("[1]");
    EXPECT_EQ (static_cast<int> (lab::element (array, 0)), 1);
    // An index past the end, a negative index and a value that is no array all give void instead
    // of failing.
    EXPECT_TRUE (lab::element (array, 5).isVoid());
    EXPECT_TRUE (lab::element (array, -1).isVoid());
    EXPECT_TRUE (lab::element (doc, 0).isVoid());
    EXPECT_EQ (lab::arraySize (array), 1);
    EXPECT_EQ (lab::arraySize (doc), 0);
}

// A present value the parser did not make a number is no number (NaN), whatever text or truth it
// would convert to; only a missing key takes the fallback.
TEST (Json, NumberIsOnlyWhatTheParserMadeANumber)
{
    // 5000000000 is above the 32-bit range (4294967296 is 2^32), so "big" also covers the parser's
    // 64-bit integers.
    const auto doc = parse (R"({"i": 16, "big": 5000000000, "d": -0.5, "e": 1e-300, "text": "16abc", "digits": "48000",
                               "yes": true, "no": false, "n": null, "list": [1], "object": {"a": 1}})");
    EXPECT_EQ (lab::number (doc, "i", 9.0), 16.0);
    EXPECT_EQ (lab::number (doc, "big", 9.0), 5000000000.0);
    EXPECT_EQ (lab::number (doc, "d", 9.0), -0.5);
    EXPECT_EQ (lab::number (doc, "e", 9.0), 1e-300);
    for (const char* key : {"text", "digits", "yes", "no", "n", "list", "object"})
    {
        // NaN compares unequal to everything, itself included, so it needs isnan; the fallback 9.0
        // must not appear here, since the key exists.
        EXPECT_TRUE (std::isnan (lab::number (doc, key, 9.0))) << key;
        EXPECT_FALSE (lab::isJsonNumber (lab::get (doc, key))) << key;
    }
    EXPECT_EQ (lab::numberValue (lab::element (lab::get (doc, "list"), 0)), 1.0);
    EXPECT_TRUE (std::isnan (lab::numberValue (juce::var ("1"))));
}

TEST (Json, PutMovesObjectsAndArraysToTheEndAndKeepsPlainValuesInPlace)
{
    auto doc = lab::makeObject();
    lab::put (doc, "first", 1);
    lab::put (doc, "nested", lab::makeObject());
    lab::put (doc, "last", 2);
    // Replacing a plain value keeps its position, so "first" stays in front although it is written
    // last.
    lab::put (doc, "first", 10);
    EXPECT_EQ (keysOf (doc).joinIntoString (","), "first,nested,last");
    // Replacing "nested" with an array drops the old entry and appends the new one, which moves it
    // behind "last".
    lab::put (doc, "nested", juce::Array<juce::var>{1, 2});
    EXPECT_EQ (keysOf (doc).joinIntoString (","), "first,last,nested");
    EXPECT_EQ (static_cast<int> (doc["first"]), 10);

    juce::var array = parse ("[1]");
    lab::put (array, "x", 1); // not an object: ignored
    EXPECT_EQ (array.size(), 1);
}

TEST (Json, RequireThrowsTheExactMessage)
{
    EXPECT_NO_THROW (lab::require (true, "never"));
    EXPECT_EQ (errorOf ([] { lab::require (false, "BPM must be 10-600"); }), "BPM must be 10-600");
}

TEST (Json, ReadJsonRefusesWithItsMessages)
{
    auto missing = scratch ("missing.json");
    // A file left by an earlier run would turn the expected "File not found" into a successful
    // read.
    missing.deleteFile();
    EXPECT_EQ (errorOf ([&] { lab::readJson (missing); }),
               "File not found: " + missing.getFullPathName().toStdString());

    struct Case
    {
        const char* text;
        const char* message;
    };
    // An array is valid JSON but not an object. The parser has no complaint to add, so the message
    // ends right after the prefix.
    const Case cases[] = {
        {"[1, 2, 3]", "Invalid JSON: "},
    };
    for (auto& c : cases)
    {
        auto f = scratch ("case.json");
        f.replaceWithText (c.text);
        EXPECT_EQ (errorOf ([&] { lab::readJson (f); }), c.message) << c.text;
    }

    // text that does not parse carries the parser's message after the prefix
    for (auto* text : {"{\"a\": ", "42", "", "{\"a\" 1}", "\xff\xfe{"})
    {
        auto broken = scratch ("broken.json");
        broken.replaceWithText (text);
        // rfind with start position 0 can match only at the very beginning, which makes this a
        // starts-with check.
        EXPECT_EQ (errorOf ([&] { lab::readJson (broken); }).rfind ("Invalid JSON: ", 0), 0u) << text;
    }
    auto number = scratch ("number.json");
    number.replaceWithText ("42");
    // A bare 42 is refused by the parser itself, so its reason must follow the prefix, unlike the
    // array case above.
    EXPECT_GT (errorOf ([&] { lab::readJson (number); }).size(), std::string ("Invalid JSON: ").size());

    auto deep = scratch ("deep.json");
    // Nesting this deep has to be refused before a recursive parser exhausts the stack, which no
    // exception handler could turn into a message.
    deep.replaceWithText ("{\"a\":" + juce::String::repeatedString ("[", 100000) +
                          juce::String::repeatedString ("]", 100000) + "}");
    EXPECT_EQ (errorOf ([&] { lab::readJson (deep); }).rfind ("Invalid JSON: ", 0), 0u);

    // brackets inside strings do not count as nesting
    auto quoted = scratch ("quoted.json");
    quoted.replaceWithText ("{\"a\": \"" + juce::String::repeatedString ("[", 1000) + "\"}");
    EXPECT_EQ (lab::string (lab::readJson (quoted), "a", "").length(), 1000);
}

TEST (Json, ReadJsonSizeLimitIsExactlyEightMebibytes)
{
    auto f = scratch ("size.json");
    const auto body = std::string ("{\"pad\": \"");
    const auto tail = std::string ("\"}");
    // Pads the document to exactly the limit: 9 bytes of opening text and 2 of closing leave
    // 8388608 - 11 = 8388597 bytes of x.
    std::string text =
        body + std::string (static_cast<size_t> (lab::maxJsonFileBytes) - body.size() - tail.size(), 'x') + tail;
    ASSERT_EQ (text.size(), static_cast<size_t> (8388608));
    f.replaceWithData (text.data(), text.size());
    EXPECT_EQ (lab::string (lab::readJson (f), "pad", "").length(),
               static_cast<int> (text.size() - body.size() - tail.size()));

    // One more byte makes 8388609, the smallest size refused; the limit itself is still accepted.
    text.insert (body.size(), "x");
    f.replaceWithData (text.data(), text.size());
    EXPECT_EQ (errorOf ([&] { lab::readJson (f); }), "Manifest exceeds 8 MiB limit");
}

TEST (Json, WriteJsonWritesOneLineAndReadsBack)
{
    auto f = scratch ("write.json");
    auto doc = lab::makeObject();
    lab::put (doc, "value", 0.1);
    lab::put (doc, "rate", 48000);
    lab::put (doc, "list", juce::Array<juce::var>{1, "two"});
    lab::writeJson (f, doc);

    const auto text = f.loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\n'));
    // The document goes through a temporary file beside the target, and a successful write must
    // leave none behind.
    EXPECT_TRUE (f.getParentDirectory().findChildFiles (juce::File::findFiles, false, "write.json*.tmp").isEmpty());
    auto back = lab::readJson (f);
    EXPECT_DOUBLE_EQ (lab::number (back, "value", 0), 0.1);
    EXPECT_EQ (keysOf (back).joinIntoString (","), "value,rate,list");
    // "value" is the first key, so its number is the text between the colon and the next comma.
    const auto valueText =
        text.fromFirstOccurrenceOf ("\"value\":", false, false).upToFirstOccurrenceOf (",", false, false).trim();
    // At most 15 decimals: 0.1 must not be written out with the digits of its binary
    // approximation, yet it has to read back as 0.1 above.
    EXPECT_LE (valueText.fromFirstOccurrenceOf (".", false, false).length(), 15);

    // a shorter second document replaces the first completely
    auto small = lab::makeObject();
    lab::put (small, "a", 1);
    lab::writeJson (f, small);
    EXPECT_EQ (keysOf (lab::readJson (f)).joinIntoString (","), "a");
}

TEST (Json, WriteJsonFailureLeavesTheTargetAndNamesIt)
{
    // The parent folder is never created, so the write fails at its first stage, before there is
    // anything to move into place.
    auto dir = scratch ("no-such-dir").getChildFile ("deeper");
    auto target = dir.getChildFile ("x.json");
    EXPECT_EQ (errorOf ([&] { lab::writeJson (target, lab::makeObject()); }),
               "Cannot write " + target.getFullPathName().toStdString());

    // the target is a directory: the temporary is written but cannot replace it
    auto asDir = scratch ("is-a-dir.json");
    asDir.createDirectory();
    EXPECT_EQ (errorOf ([&] { lab::writeJson (asDir, lab::makeObject()); }),
               "Cannot finalize " + asDir.getFullPathName().toStdString());
    EXPECT_TRUE (asDir.isDirectory());
    // A write that fails at the last stage must clean up its temporary as well as leave the target
    // alone.
    EXPECT_TRUE (
        asDir.getParentDirectory().findChildFiles (juce::File::findFiles, false, "is-a-dir.json*.tmp").isEmpty());
    asDir.deleteRecursively();
}

// One thread rewrites a file while another reads it. Each document carries its own check: "pad"
// must be n * 37 % 5000 characters long, so mixed or truncated contents show up as a mismatch. The
// length also shrinks at times, from 4995 at n = 135 to 32 at n = 136, which would expose
// leftovers of a longer text.
TEST (Json, ReaderNeverSeesAMissingOrPartialFile)
{
    auto f = scratch ("atomic.json");
    auto seed = lab::makeObject();
    lab::put (seed, "n", 0);
    lab::put (seed, "pad", "");
    // The file must exist before the reader starts, or its first read would count as a failure.
    // The seed satisfies the rule too: n = 0 gives an empty pad.
    lab::writeJson (f, seed);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader (
        [&]
        {
            while (!stop)
            {
                try
                {
                    auto doc = lab::readJson (f);
                    // A missing "pad" reads as the one-character "x", a length that no n up to 400
                    // produces, so it counts as bad.
                    if (lab::string (doc, "pad", "x").length() !=
                        static_cast<int> (lab::number (doc, "n", 0)) * 37 % 5000)
                        ++bad;
                }
                catch (...)
                {
                    // A missing or unparsable file arrives here as an exception. It has to be
                    // caught inside the thread, because one that escaped would terminate the whole
                    // process.
                    ++bad;
                }
                ++reads;
            }
        });

    for (int i = 1; i <= 400; ++i)
    {
        auto doc = lab::makeObject();
        lab::put (doc, "n", i);
        lab::put (doc, "pad", juce::String::repeatedString ("y", i * 37 % 5000));
        lab::writeJson (f, doc);
    }
    stop = true;
    // The thread uses this function's locals by reference, so it must end before they go away and
    // before the counters are judged.
    reader.join();
    EXPECT_EQ (bad.load(), 0);
    // Without at least one read, zero bad reads would prove nothing.
    EXPECT_GT (reads.load(), 0);
}

TEST (Json, NumbersAreWhatTheParserMadeNumbersAndFiniteOnesAreFinite)
{
    struct Case
    {
        const char* name;
        juce::var value;
        bool number, finite;
    };
    // NaN and infinity are held as doubles, so they are numbers but not finite. The 64-bit case
    // widens 1 before shifting, since a shift by 40 does not fit an int.
    const Case cases[] = {
        {"integer", juce::var (48000), true, true},
        {"64-bit integer", juce::var (static_cast<juce::int64> (1) << 40), true, true},
        {"double", juce::var (-0.5), true, true},
        {"not a number", juce::var (std::nan ("")), true, false},
        {"infinity", juce::var (HUGE_VAL), true, false},
        {"text", juce::var ("48000"), false, false},
        {"boolean", juce::var (true), false, false},
        {"void", juce::var(), false, false},
        {"array", parse ("[1]"), false, false},
        {"object", parse (R"({"a":1})"), false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (lab::isJsonNumber (c.value), c.number) << c.name;
        EXPECT_EQ (lab::isFiniteJsonNumber (c.value), c.finite) << c.name;
    }
}

TEST (Json, FormatNumberIgnoresTheProcessLocale)
{
    const char* old = std::setlocale (LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the text the returned pointer
    // refers to.
    const std::string saved = old != nullptr ? old : "C";
    // Takes the first locale that is installed. The German and French ones use a decimal comma,
    // which would turn 1.25 into "1,25" in locale-dependent formatting.
    for (auto* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale (LC_ALL, name) != nullptr)
            break;
    EXPECT_EQ (lab::formatNumber (1.25, 3), "1.25");
    EXPECT_EQ (lab::formatNumber (2.0, 3), "2");
    // Rounds to zero at three decimals, and the minus sign must go with it: "0", not "-0".
    EXPECT_EQ (lab::formatNumber (-0.0001, 3), "0");
    EXPECT_EQ (lab::formatNumber (1.0 / 0.0, 3), "inf");
    auto doc = lab::makeObject();
    lab::put (doc, "v", 0.5);
    EXPECT_TRUE (juce::JSON::toString (doc, true).contains ("0.5"));
    // The locale belongs to the whole process, so later tests would otherwise run under the
    // changed one.
    std::setlocale (LC_ALL, saved.c_str());
}

TEST (Json, JsonTextWritesBellAsAStandardEscape)
{
    auto doc = lab::makeObject();
    lab::put (doc, "bell", juce::String ("a") + juce::String::charToString (7) + "b");
    // The counter-case: a real backslash followed by the letter a. Replacing every \a in the
    // finished text would damage it, so escaped backslashes have to be recognised as pairs.
    lab::put (doc, "backslash_a", "c:\\a\\\\a");
    const auto text = lab::jsonText (doc);
    EXPECT_EQ (text, "{\"bell\": \"a\\u0007b\", \"backslash_a\": \"c:\\\\a\\\\\\\\a\"}");
    const auto back = juce::JSON::parse (text);
    EXPECT_EQ (back["bell"].toString(), doc["bell"].toString());
    EXPECT_EQ (back["backslash_a"].toString(), "c:\\a\\\\a");

    auto f = scratch ("bell.json");
    lab::writeJson (f, doc);
    // The file holds the same text as jsonText returns, with nothing added around it.
    EXPECT_EQ (f.loadFileAsString(), text);
}

TEST (Json, ForeignBytesBecomeSafeText)
{
    struct Case
    {
        const char* bytes;
        juce::String expected;
    };
    const juce::String replacement = juce::String::charToString (0xfffd);
    // Each invalid byte becomes one U+FFFD, so the two-byte overlong slash gives two; tab and DEL
    // become question marks. The split literals keep the letter e from being read as another digit
    // of the hex escape before it.
    const Case cases[] = {
        {"plain", "plain"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                 "e")},
        {"\xe0", replacement},                            // cut-off sequence
        {"ab\xc0\xaf", "ab" + replacement + replacement}, // overlong slash
        {"tab\there\x7f", "tab?here?"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        EXPECT_EQ (lab::textFromForeignBytes (c.bytes, std::strlen (c.bytes)), c.expected);
    }
}
