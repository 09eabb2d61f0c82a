/*
 * Reads, checks, edits and writes JSON documents held as juce::var trees. On the way in, readJson
 * passes the file's text to parseJsonObject, which checks the encoding and scans the text with
 * shapeOf before JUCE's parser sees it, then mends surrogate pairs in the resulting tree. On the
 * way out, writeJson takes its text from jsonText and hands the bytes to AtomicFile. Reading and
 * writing report failure by throwing, whereas the accessors answer a missing key or wrong
 * container with a fallback, void or 0.
 */
#include "engine/Json.h"

#include "engine/AtomicFile.h"
#include "engine/FileLimits.h"
#include "engine/Utf8Check.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace lab
{
juce::var get (const juce::var& object, const juce::String& key, const juce::var& fallback)
{
    if (auto* dynamic = object.getDynamicObject())
    {
        const juce::Identifier id (key.isEmpty() ? juce::String (" ") : key);
        if (key.isNotEmpty() && dynamic->hasProperty (id))
            return dynamic->getProperty (id);
    }
    return fallback;
}

double numberValue (const juce::var& value)
{
    return isJsonNumber (value) ? static_cast<double> (value) : std::numeric_limits<double>::quiet_NaN();
}

// The fallback covers a missing key only. A key holding null or text gives NaN, because get
// returns that value and numberValue refuses it.
double number (const juce::var& object, const juce::String& key, double fallback)
{
    return numberValue (get (object, key, fallback));
}

// A value of another type is converted and not refused: the number 5 gives the text 5.
juce::String string (const juce::var& object, const juce::String& key, const juce::String& fallback)
{
    return get (object, key, fallback).toString();
}

void put (juce::var& object, const juce::String& key, const juce::var& value)
{
    auto* dynamic = object.getDynamicObject();
    // An empty key is ignored, as juce::Identifier asserts on one.
    if (dynamic == nullptr || key.isEmpty())
        return;
    const juce::Identifier id (key);
    // Removing an existing key first turns the set below into an append; without it the key would
    // stay in its old place.
    if (value.isArray() || value.getDynamicObject() != nullptr)
        dynamic->removeProperty (id);
    dynamic->setProperty (id, value);
}

void require (bool condition, const juce::String& message)
{
    if (!condition)
        throw std::runtime_error (message.toStdString());
}

namespace
{
// What the text holds outside strings, found before JUCE's parser sees it: the nesting depth of
// arrays and objects (the parser recurses per level) and numbers the parser would mangle. Its
// integer part and exponent accumulate in fixed-width integers (undefined behaviour on overflow,
// a wrapped value for integers), and a '-' takes whatever character follows as a digit.
// Strings are quoted with " or ', as the parser accepts both.
struct TextShape
{
    // Counts arrays and objects together: [{"a": []}] gives 3.
    int deepest = 0;
    bool numberOutOfRange = false;
    bool malformedNumber = false;
};

// Walks the text once, tracking the open quote, a minus still waiting for its digit, and the part
// of a number being read. It does not check JSON grammar: it flags only what must not reach the
// parser, which reports other syntax errors itself.
TextShape shapeOf (const juce::String& text)
{
    enum class Number
    {
        none,
        integer,
        fraction,
        exponentSign,
        exponent
    };

    TextShape shape;
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false, afterMinus = false;
    auto number = Number::none;
    juce::int64 integerPart = 0;
    int exponent = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Inside a string, brackets, digits and signs mean nothing. An escaped quote does not end
        // the string, so a backslash makes the next character pass unexamined.
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (afterMinus)
        {
            // The wait for a digit continues across whitespace, so "- 5" is accepted here while
            // "-x" is malformed.
            if (juce::CharacterFunctions::isWhitespace (c))
                continue;
            afterMinus = false;
            if (c < '0' || c > '9')
                shape.malformedNumber = true;
        }

        const bool digit = c >= '0' && c <= '9';
        if (digit && (number == Number::none || number == Number::integer))
        {
            if (number == Number::none)
                integerPart = 0;
            number = Number::integer;
            const auto value = static_cast<juce::int64> (c - '0');
            // Tests before multiplying, so the sum itself cannot overflow. After
            // 922337203685477580 a 7 still fits and gives the int64 maximum, while an 8 is out of
            // range. The sign plays no part, so the limit is the same for negative numbers.
            if (integerPart > (std::numeric_limits<juce::int64>::max() - value) / 10)
                shape.numberOutOfRange = true;
            else
                integerPart = integerPart * 10 + value;
            continue;
        }
        if (digit && number == Number::fraction)
            continue;
        if (digit && (number == Number::exponentSign || number == Number::exponent))
        {
            number = Number::exponent;
            // The parser's int exponent, kept far from overflow; no double needs 9 digits.
            if (exponent > 99999999)
                shape.numberOutOfRange = true;
            else
                exponent = exponent * 10 + (c - '0');
            continue;
        }
        if (c == '.' && number == Number::integer)
        {
            number = Number::fraction;
            continue;
        }
        if ((c == 'e' || c == 'E') && (number == Number::integer || number == Number::fraction))
        {
            number = Number::exponentSign;
            exponent = 0;
            continue;
        }
        if ((c == '+' || c == '-') && number == Number::exponentSign)
        {
            number = Number::exponent;
            continue;
        }

        // Any character not consumed above ends the number, so the next digit starts a new integer
        // part.
        number = Number::none;
        if (c == '-')
            afterMinus = true;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
            shape.deepest = juce::jmax (shape.deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }
    if (afterMinus) // the parser would take the terminator as a digit and read on past it
        shape.malformedNumber = true;
    return shape;
}

// JUCE's writer escapes a character past U+FFFF as a \u surrogate pair, but its parser reads
// each half as a character of its own: join the pairs, so that such text reads back unchanged.
bool hasSurrogate (const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (*p >= 0xd800 && *p <= 0xdfff)
            return true;
    return false;
}

juce::String joinSurrogatePairs (const juce::String& text)
{
    // Most text holds no surrogates and is returned without being rebuilt.
    if (!hasSurrogate (text))
        return text;
    juce::MemoryOutputStream out;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        const auto next = *p;
        // At the last character, next is the terminator, which is no low surrogate. A half without
        // its partner is therefore written out unchanged.
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff)
        {
            // Each half carries 10 bits: d83d and de00 give 10000 + f400 + 200 = 1f600, all in
            // hexadecimal. The low half is then skipped, as it is already used.
            c = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
            ++p;
        }
        out.appendUTF8Char (c);
    }
    return out.toUTF8();
}

// Edits the tree in place and recurses once per level; parseJsonObject has already limited the
// depth to maxJsonNesting.
void joinSurrogatePairsIn (juce::var& value)
{
    if (value.isString())
    {
        if (hasSurrogate (value.toString()))
            value = joinSurrogatePairs (value.toString());
    }
    else if (auto* array = value.getArray())
    {
        for (auto& item : *array)
            joinSurrogatePairsIn (item);
    }
    else if (auto* object = value.getDynamicObject())
    {
        auto& properties = object->getProperties();
        bool renamed = false;
        for (int i = 0; i < properties.size(); ++i)
        {
            // Values are mended for every property, whether or not a key needs renaming.
            joinSurrogatePairsIn (*properties.getVarPointerAt (i));
            renamed = renamed || hasSurrogate (properties.getName (i).toString());
        }
        if (renamed) // keys keep their order
        {
            // Keys are changed by building a new set. If two keys become equal once joined, the
            // later value replaces the earlier one in the earlier one's place.
            juce::NamedValueSet joined;
            for (int i = 0; i < properties.size(); ++i)
                joined.set (joinSurrogatePairs (properties.getName (i).toString()), properties.getValueAt (i));
            properties = std::move (joined);
        }
    }
}
} // namespace

juce::var parseJsonObject (const juce::String& text)
{
    const char* raw = text.toRawUTF8();
    if (!Utf8Check::isValid (raw, std::strlen (raw)))
        throw std::runtime_error ("Invalid JSON: text is not valid UTF-8");

    // Has to come before JSON::parse, since these checks protect the parser from deep recursion
    // and numeric overflow. When several apply, nesting is reported first, then malformed numbers,
    // then range.
    const auto shape = shapeOf (text);
    if (shape.deepest > maxJsonNesting)
        throw std::runtime_error ("Invalid JSON: nesting deeper than " + std::to_string (maxJsonNesting) + " levels");
    if (shape.malformedNumber)
        throw std::runtime_error ("Invalid JSON: Syntax error in number");
    if (shape.numberOutOfRange)
        throw std::runtime_error ("Invalid JSON: number out of range");

    juce::var parsed;
    const auto result = juce::JSON::parse (text, parsed);
    if (result.failed())
        throw std::runtime_error (("Invalid JSON: " + result.getErrorMessage()).toStdString());
    // A top-level array parses without error but is refused here, because a document must be an
    // object.
    if (!isObject (parsed))
        throw std::runtime_error ("Invalid JSON: ");
    joinSurrogatePairsIn (parsed);
    return parsed;
}

juce::var readJson (const juce::File& file)
{
    require (isRegularFile (file), "File not found: " + file.getFullPathName());
    // Refuses an oversized file before opening it. The loop below repeats the check on the bytes
    // actually read, as this size may be out of date by then.
    require (file.getSize() <= maxJsonFileBytes, "Manifest exceeds 8 MiB limit");

    // Read from one open stream to its end: the file may be replaced between the checks and the
    // read. Not readIntoMemoryBlock, which stops at the size of whatever file holds the name by then.
    juce::FileInputStream in (file);
    require (in.openedOk(), "File not found: " + file.getFullPathName());
    juce::MemoryOutputStream bytes;
    char chunk[65536];
    for (int count = 0; (count = in.read (chunk, static_cast<int> (sizeof (chunk)))) > 0;)
    {
        bytes.write (chunk, static_cast<size_t> (count));
        // Checked after every chunk, so at most 65536 bytes beyond the limit are read however
        // large the file has become. Exactly 8388608 bytes still pass.
        require (bytes.getDataSize() <= static_cast<size_t> (maxJsonFileBytes), "Manifest exceeds 8 MiB limit");
    }
    return parseJsonObject (bytes.toString());
}

juce::var element (const juce::var& array, int index)
{
    // The index test also refuses negative values, and the element is returned as a var of its
    // own, not as a reference into the array.
    if (auto* items = array.getArray())
        if (juce::isPositiveAndBelow (index, items->size()))
            return items->getReference (index);
    return {};
}

int arraySize (const juce::var& array)
{
    if (auto* items = array.getArray())
        return items->size();
    return 0;
}

juce::String jsonText (const juce::var& value, bool allOnOneLine, int maximumDecimalPlaces)
{
    const auto text = juce::JSON::toString (value, allOnOneLine, maximumDecimalPlaces);
    // A cheap first test that can also match by accident: the path C:\abc is written as C:\\abc,
    // whose second backslash is followed by an a. The loop below tells the two apart by reading
    // each escape as a pair.
    if (!text.contains ("\\a"))
        return text;
    // Backslashes appear only inside strings, each starting an escape of two characters at least.
    juce::MemoryOutputStream out;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != '\\' || p.isEmpty())
        {
            out.appendUTF8Char (c);
            continue;
        }
        // Taking both characters together keeps the second half of an escaped backslash from being
        // read as the start of another escape.
        const auto next = p.getAndAdvance();
        if (next == 'a')
            out << "\\u0007";
        else
        {
            out.appendUTF8Char (c);
            out.appendUTF8Char (next);
        }
    }
    return out.toUTF8();
}

juce::String textFromForeignBytes (const char* bytes, size_t size)
{
    const auto* raw = reinterpret_cast<const unsigned char*> (bytes);
    const bool wellFormed = Utf8Check::isValid (bytes, size);
    juce::String text;
    if (wellFormed)
        text = juce::String::fromUTF8 (bytes, static_cast<int> (size));
    else
        for (size_t i = 0; i < size; ++i)
            text += raw[i] < 0x80 ? static_cast<juce::juce_wchar> (raw[i]) : static_cast<juce::juce_wchar> (0xfffd);
    juce::String safe;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Replaces codes 0 to 31 and 127, so a tab or line break becomes a question mark;
        // characters from 128 up are kept.
        safe += (c < 32 || c == 127) ? static_cast<juce::juce_wchar> ('?') : c;
    }
    return safe;
}

void writeJson (const juce::File& target, const juce::var& value)
{
    // The local string keeps the bytes alive during the call, and its size counts UTF-8 bytes, not
    // characters.
    const auto utf8 = jsonText (value).toStdString();
    const auto outcome = AtomicFile::replace (target, utf8.data(), utf8.size());
    require (outcome != AtomicFile::Outcome::notWritten, "Cannot write " + target.getFullPathName());
    require (outcome != AtomicFile::Outcome::notRenamed, "Cannot finalize " + target.getFullPathName());
}

juce::var makeObject()
{
    // The var takes a counted reference to the new object, so nothing else has to delete it.
    return juce::var (new juce::DynamicObject());
}

bool isJsonNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

bool isFiniteJsonNumber (const juce::var& value)
{
    // The finite test is needed even for parsed text: shapeOf limits only the digits of an
    // exponent, so 1e999 passes it although no finite double holds that value.
    return isJsonNumber (value) && std::isfinite (static_cast<double> (value));
}

bool isObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

juce::String formatNumber (double value, int maxDecimals)
{
    if (std::isnan (value))
        return "nan";
    if (std::isinf (value))
        return value > 0 ? "inf" : "-inf";
    auto text = juce::String (value, juce::jmax (0, maxDecimals));
    // Zeros are trimmed only after a decimal point, otherwise 100 would become 1. The point stops
    // the first trim and is removed by the second: 2.500 gives 2.5 and 100.000 gives 100.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A small negative value can round to zero and keep its sign: -0.001 with 2 decimals becomes
    // -0.00, is trimmed to -0 and ends as 0.
    if (text == "-0")
        text = "0";
    return text;
}
} // namespace lab
