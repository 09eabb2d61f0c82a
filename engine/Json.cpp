#include "engine/Json.h"

#include <cmath>
#include <cstdio>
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

double number (const juce::var& object, const juce::String& key, double fallback)
{
    return static_cast<double> (get (object, key, fallback));
}

juce::String string (const juce::var& object, const juce::String& key, const juce::String& fallback)
{
    return get (object, key, fallback).toString();
}

void put (juce::var& object, const juce::String& key, const juce::var& value)
{
    auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr || key.isEmpty())
        return;
    const juce::Identifier id (key);
    if (value.isArray() || value.getDynamicObject() != nullptr)
        dynamic->removeProperty (id);
    dynamic->setProperty (id, value);
}

void require (bool condition, const juce::String& message)
{
    if (! condition)
        throw std::runtime_error (message.toStdString());
}

namespace
{
// What the text holds outside strings, found before JUCE's parser sees it: the nesting depth of
// arrays and objects (the parser recurses per level) and whether an integer part overflows the
// parser's 64-bit accumulator (undefined behaviour there, and a wrapped value for integers).
// Strings are quoted with " or ', as the parser accepts both.
struct TextShape
{
    int deepest = 0;
    bool numberOverflows = false;
};

TextShape shapeOf (const juce::String& text)
{
    TextShape shape;
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false, inNumber = false, inIntegerPart = false;
    juce::int64 integerPart = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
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
        if (c >= '0' && c <= '9')
        {
            if (! inNumber)
            {
                inNumber = inIntegerPart = true;
                integerPart = 0;
            }
            if (inIntegerPart)
            {
                const auto digit = static_cast<juce::int64> (c - '0');
                if (integerPart > (std::numeric_limits<juce::int64>::max() - digit) / 10)
                    shape.numberOverflows = true;
                else
                    integerPart = integerPart * 10 + digit;
            }
            continue;
        }
        if (inNumber && (c == '.' || c == 'e' || c == 'E' || ((c == '+' || c == '-') && ! inIntegerPart)))
        {
            inIntegerPart = false;
            continue;
        }
        inNumber = false;
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
            shape.deepest = juce::jmax (shape.deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }
    return shape;
}
} // namespace

juce::var parseJsonObject (const juce::String& text)
{
    const auto shape = shapeOf (text);
    if (shape.deepest > maxJsonNesting)
        throw std::runtime_error ("Invalid JSON: nesting deeper than " + std::to_string (maxJsonNesting) + " levels");
    if (shape.numberOverflows)
        throw std::runtime_error ("Invalid JSON: number out of range");

    juce::var parsed;
    const auto result = juce::JSON::parse (text, parsed);
    if (result.failed())
        throw std::runtime_error (("Invalid JSON: " + result.getErrorMessage()).toStdString());
    if (! isObject (parsed))
        throw std::runtime_error ("Invalid JSON: ");
    return parsed;
}

juce::var readJson (const juce::File& file)
{
    require (file.existsAsFile(), "File not found: " + file.getFullPathName());
    require (file.getSize() <= maxJsonFileBytes, "Manifest exceeds 8 MiB limit");

    // Read from one open stream: the file may be replaced between the checks and the read.
    juce::FileInputStream in (file);
    require (in.openedOk(), "File not found: " + file.getFullPathName());
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, static_cast<::ssize_t> (maxJsonFileBytes + 1));
    require (bytes.getSize() <= static_cast<size_t> (maxJsonFileBytes), "Manifest exceeds 8 MiB limit");
    return parseJsonObject (bytes.toString());
}

juce::var element (const juce::var& array, int index)
{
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

void writeJson (const juce::File& target, const juce::var& value)
{
    const auto text = juce::JSON::toString (value, true, 15);
    const auto temp = target.getSiblingFile (target.getFileName() + ".tmp");
    const auto utf8 = text.toStdString();

    bool written = false;
    if (auto* handle = std::fopen (temp.getFullPathName().toRawUTF8(), "wb"))
    {
        written = std::fwrite (utf8.data(), 1, utf8.size(), handle) == utf8.size();
        written = (std::fflush (handle) == 0) && written;
        written = (std::fclose (handle) == 0) && written;
    }
    if (! written)
        throw std::runtime_error (("Cannot write " + target.getFullPathName()).toStdString());

    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        throw std::runtime_error (("Cannot finalize " + target.getFullPathName()).toStdString());
}

juce::var makeObject() { return juce::var (new juce::DynamicObject()); }

bool isObject (const juce::var& value) { return value.getDynamicObject() != nullptr; }

juce::String formatNumber (double value, int maxDecimals)
{
    if (std::isnan (value))
        return "nan";
    if (std::isinf (value))
        return value > 0 ? "inf" : "-inf";
    auto text = juce::String (value, juce::jmax (0, maxDecimals));
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    if (text == "-0")
        text = "0";
    return text;
}
} // namespace lab
