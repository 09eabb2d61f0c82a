#pragma once

#include <juce_core/juce_core.h>

// JSON document helpers. Every document of the system is a juce::var holding a DynamicObject
// whose properties keep insertion order, which is the key order of the written file.
// Stateless: any thread may call these on values it owns.
namespace lab
{
// Largest JSON file readJson accepts.
constexpr juce::int64 maxJsonFileBytes = 8 * 1024 * 1024;
// Deepest nesting of arrays and objects readJson accepts; JUCE's parser recurses per level.
constexpr int maxJsonNesting = 256;

// The property when the value is an object holding the key (even when it holds null),
// else a copy of the fallback.
juce::var get (const juce::var& object, const juce::String& key, const juce::var& fallback = {});
// A value as a number: its own when the parser made it one (isJsonNumber), else NaN, which every
// range check refuses: text such as "16abc" or "48000", booleans and null are no numbers.
double numberValue (const juce::var& value);
// numberValue of the property under key, or the fallback when the object does not hold the key.
double number (const juce::var& object, const juce::String& key, double fallback);
juce::String string (const juce::var& object, const juce::String& key, const juce::String& fallback);

// Sets a property; does nothing when the target is not an object. An object or array value
// re-adds the key at the end of the key order; other values keep the key's place.
void put (juce::var& object, const juce::String& key, const juce::var& value);

// Throws std::runtime_error carrying the message when the condition fails.
void require (bool condition, const juce::String& message);

// Reads a file holding one JSON object of at most 8 MiB.
// Throws "File not found: <path>", "Manifest exceeds 8 MiB limit" or "Invalid JSON: <reason>".
juce::var readJson (const juce::File& file);

// Parses text that must hold one JSON object; throws "Invalid JSON: <reason>".
juce::var parseJsonObject (const juce::String& text);

// JSON text of a value as juce::JSON::toString writes it, except that a BEL character is written
// as \u0007: JUCE writes "\a", which no other JSON reader accepts.
juce::String jsonText (const juce::var& value, bool allOnOneLine = true, int maximumDecimalPlaces = 15);

// Text of foreign bytes (a thread name, say) that is safe to put in JSON: kept as it is when it is
// well-formed UTF-8, otherwise every byte outside ASCII becomes U+FFFD; control characters become '?'.
juce::String textFromForeignBytes (const char* bytes, size_t size);

// Writes the value as one line through lab::AtomicFile, so a reader sees the old or the new
// document, never a partial one, and concurrent writers of one file never spoil each other's.
// Throws "Cannot write <path>" or "Cannot finalize <path>"; the target is unchanged then.
void writeJson (const juce::File& target, const juce::var& value);

// The element at an index of an array, or void when the value is not an array or the index is
// outside it. juce::var::operator[] (int) asserts and reads out of bounds instead: documents from
// files go through this.
juce::var element (const juce::var& array, int index);
// Number of elements, 0 when the value is not an array.
int arraySize (const juce::var& array);

// A var holding a new, empty DynamicObject.
juce::var makeObject();

// True only for a value the parser produced as a number (an integer or a double): text such as
// "48000" and booleans are not numbers, whatever they would convert to.
bool isJsonNumber (const juce::var& value);

// A JSON number (isJsonNumber) whose value is finite.
bool isFiniteJsonNumber (const juce::var& value);

// True only for a DynamicObject; juce::var::isObject() is also true for arrays.
bool isObject (const juce::var& value);

// Locale-independent decimal text with at most maxDecimals decimals and no trailing zeros;
// non-finite values give "nan", "inf" or "-inf".
juce::String formatNumber (double value, int maxDecimals);
} // namespace lab
