#include "engine/Json.h"

#include <cmath>
#include <cstdio>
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
// Depth of nested arrays and objects, outside strings. Refusing deep input before parsing keeps
// the recursive parser off the end of the stack.
int nestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = juce::jmax (deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }
    return deepest;
}
} // namespace

juce::var parseJsonObject (const juce::String& text)
{
    if (nestingDepth (text) > maxJsonNesting)
        throw std::runtime_error ("Invalid JSON: nesting deeper than " + std::to_string (maxJsonNesting) + " levels");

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
