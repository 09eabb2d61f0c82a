// Arbitrary bytes as the text of a JSON document (manifests, reports, timelines): a clear
// refusal or an object, never a crash; and whatever is accepted, written back, reads back as the
// same document.
#include "engine/Json.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace
{
bool isNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

// Equal documents; numbers within rounding (JUCE's reader flushes subnormals to zero), and a
// number that overflowed to infinity is written as null.
bool same (const juce::var& a, const juce::var& b)
{
    if (isNumber (a) && !std::isfinite (static_cast<double> (a)) && b.isVoid())
        return true;
    if (isNumber (a) || isNumber (b))
    {
        if (!isNumber (a) || !isNumber (b))
            return false;
        const double x = a, y = b;
        return x == y || std::abs (x - y) <= 1e-12 * std::max (std::abs (x), std::abs (y)) ||
               (std::abs (x) < 1e-300 && std::abs (y) < 1e-300);
    }
    if (auto* first = a.getDynamicObject())
    {
        auto* second = b.getDynamicObject();
        if (second == nullptr || first->getProperties().size() != second->getProperties().size())
            return false;
        for (int i = 0; i < first->getProperties().size(); ++i)
            if (first->getProperties().getName (i) != second->getProperties().getName (i) ||
                !same (first->getProperties().getValueAt (i), second->getProperties().getValueAt (i)))
                return false;
        return true;
    }
    if (auto* first = a.getArray())
    {
        auto* second = b.getArray();
        if (second == nullptr || first->size() != second->size())
            return false;
        for (int i = 0; i < first->size(); ++i)
            if (!same (first->getReference (i), second->getReference (i)))
                return false;
        return true;
    }
    return a.isVoid() == b.isVoid() && a.isBool() == b.isBool() && a.isString() == b.isString() &&
           a.toString() == b.toString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (lab::maxJsonFileBytes))
        return 0;
    juce::var doc;
    try
    {
        doc = lab::parseJsonObject (juce::MemoryBlock (data, size).toString());
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }
    (void)lab::number (doc, "duration", 8.0);
    (void)lab::string (lab::element (lab::get (doc, "instances"), 0), "target", {});
    (void)lab::arraySize (lab::get (doc, "events"));

    const auto text = juce::JSON::toString (doc, true, 15);
    juce::var again;
    try
    {
        again = lab::parseJsonObject (text);
    }
    catch (const std::runtime_error&)
    {
        __builtin_trap(); // the system's own writer produced text its reader refuses
    }
    if (!same (doc, again))
        __builtin_trap(); // a written document must read back as itself
    return 0;
}
