// Shared pieces of the fuzz targets: the JUCE set-up they need, the bytes as text, and a
// structure-aware mutator for JSON documents that edits a parsed tree (values, keys, types) so
// that most mutants stay parseable and reach the rules behind the parser. One fuzz process, one
// thread.
#pragma once

#include "engine/Json.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

// libFuzzer itself provides this function. It mutates the buffer in place without going past
// maxSize and returns the new length, and mutateJson falls back on it whenever a tree edit is not
// possible or not wanted.
extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace lab::fuzz
{
inline juce::String textOf (const uint8_t* data, size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));
}

// Some JUCE classes (plug-in formats, processors) want a message manager; the fuzz thread is it.
inline void initialiseJuce()
{
    // Function-local static, so JUCE is set up on the first call and stays up until the process
    // exits; later calls only name the calling thread as the message thread again.
    static juce::ScopedJuceInitialiser_GUI juce;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

// Keys and words a target's documents use; the mutator draws on them.
struct JsonVocabulary
{
    // Both lists hold plain pointers that this struct does not own, so the strings must outlive
    // it, as literals do. Either list may be empty: the mutator then uses "k" as the key or "x" as
    // the word.
    std::vector<const char*> keys;
    std::vector<const char*> words;
};

namespace detail
{
inline juce::var interestingNumber (std::mt19937& random)
{
    // Many values sit on both sides of a limit, such as 10 and 9.99 or 600 and 600.01 around the
    // tempo range that Timeline accepts. 9007199254740993 is 2^53 + 1, which a double cannot hold,
    // so it is stored as 9007199254740992.
    static const double numbers[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     0.5,
                                     1e-300,
                                     1e300,
                                     -1e300,
                                     1.7e308,
                                     2.0,
                                     15.0,
                                     16.0,
                                     17.0,
                                     63.0,
                                     64.0,
                                     127.0,
                                     128.0,
                                     255.0,
                                     8000.0,
                                     7999.0,
                                     44100.0,
                                     48000.0,
                                     768000.0,
                                     768001.0,
                                     8192.0,
                                     8193.0,
                                     300.0,
                                     300.5,
                                     30.0,
                                     30.0001,
                                     10.0,
                                     9.99,
                                     600.0,
                                     600.01,
                                     100000.0,
                                     100001.0,
                                     1e6,
                                     3.2e7,
                                     32000001.,
                                     2147483647.,
                                     2147483648.,
                                     -2147483649.,
                                     9007199254740991.,
                                     9007199254740993.,
                                     1e18,
                                     1e19,
                                     4.2,
                                     0.999999};
    // Kept apart from the doubles so that the var holds an integer type, which readers may treat
    // differently. The lowest 32-bit value is written as a subtraction because 2147483648 does not
    // fit an int.
    static const juce::int64 integers[] = {0, 1, -1, 2147483647, -2147483647 - 1, 4294967296LL, 9223372036854775807LL};
    if (random() % 4 == 0)
        return integers[random() % std::size (integers)];
    return numbers[random() % std::size (numbers)];
}

// Draws one of eight equally likely cases: two give a number, two a word, and one each a boolean,
// null, an empty array and an empty object. The empty containers can grow, because a later edit
// that lands on one adds to it.
inline juce::var randomLeaf (std::mt19937& random, const JsonVocabulary& vocabulary)
{
    switch (random() % 8)
    {
    case 0:
    case 1:
        return interestingNumber (random);
    case 2:
    case 3:
        if (!vocabulary.words.empty())
            return juce::String (vocabulary.words[random() % vocabulary.words.size()]);
        return juce::String ("x");
    case 4:
        return random() % 2 == 0;
    case 5:
        return {};
    case 6:
        return juce::var (juce::Array<juce::var>{});
    default:
        return makeObject();
    }
}

// Every container of the tree (objects and arrays), parents before children.
inline void collectContainers (juce::var& value, std::vector<juce::var*>& out, int depth)
{
    // Bounds the recursion, since pasted donors can deepen a document from one mutation to the
    // next. Containers at depths 0 to 64 are collected; deeper ones stay in the document but are
    // not picked for edits.
    if (depth > 64)
        return;
    if (auto* object = value.getDynamicObject())
    {
        // The list points into the live tree, so an edit that removes or moves a value can leave
        // its pointers dangling. Collect again after each edit.
        out.push_back (&value);
        auto& properties = object->getProperties();
        for (int i = 0; i < properties.size(); ++i)
            collectContainers (*properties.getVarPointerAt (i), out, depth + 1);
    }
    else if (auto* array = value.getArray())
    {
        out.push_back (&value);
        for (auto& item : *array)
            collectContainers (item, out, depth + 1);
    }
}

// Makes one random edit directly inside the container: add, remove, paste the donor (objects
// only), repeat or swap (arrays only), or replace. A value that is neither object nor array is
// left alone.
inline void mutateContainer (juce::var& container, std::mt19937& random, const JsonVocabulary& vocabulary,
                             const juce::var& donor)
{
    const auto pickKey = [&]
    {
        return vocabulary.keys.empty() ? juce::String ("k")
                                       : juce::String (vocabulary.keys[random() % vocabulary.keys.size()]);
    };
    if (auto* object = container.getDynamicObject())
    {
        auto& properties = object->getProperties();
        const int action = static_cast<int> (random() % 6);
        // An empty object can only grow; this test also keeps the modulo below from dividing by
        // zero.
        if (properties.size() == 0 || action == 0)
        {
            object->setProperty (pickKey(), randomLeaf (random, vocabulary));
            return;
        }
        const int index = static_cast<int> (random() % static_cast<unsigned> (properties.size()));
        const auto name = properties.getName (index);
        switch (action)
        {
        case 1:
            object->removeProperty (name);
            break;
        case 2:
            // Vars share nested objects by reference, so a deep copy is pasted. Otherwise two
            // pastes of the donor would be one object, and an edit in one would show in the other.
            object->setProperty (name, donor.clone());
            break;
        case 3: // same value under another key
            // The picked key may already exist, in which case its value is overwritten. A nested
            // object is shared by both keys until the document is written out as text.
            object->setProperty (pickKey(), properties.getValueAt (index));
            break;
        default:
            object->setProperty (name, randomLeaf (random, vocabulary));
            break;
        }
    }
    else if (auto* array = container.getArray())
    {
        const int size = array->size();
        const int action = static_cast<int> (random() % 6);
        if (size == 0 || action == 0)
        {
            // The size test comes first so that element 0 is not read from an empty array.
            array->add (size > 0 && random() % 2 == 0 ? array->getReference (0).clone()
                                                      : randomLeaf (random, vocabulary));
            return;
        }
        const int index = static_cast<int> (random() % static_cast<unsigned> (size));
        switch (action)
        {
        case 1:
            array->remove (index);
            break;
        case 2: // many copies of one element
        {
            // Asks for 1 to 64 copies but stops at 4096 elements: with 4090 present and 10
            // requested, 6 are inserted. Each copy goes in at the same index, so the next round
            // clones the copy just made.
            const auto copies = 1 + static_cast<int> (random() % 64);
            for (int i = 0; i < copies && array->size() < 4096; ++i)
                array->insert (index, array->getReference (index).clone());
            break;
        }
        case 3:
            // The second index may equal the first, which leaves the array as it was.
            array->swap (index, static_cast<int> (random() % static_cast<unsigned> (size)));
            break;
        default:
            array->set (index, randomLeaf (random, vocabulary));
            break;
        }
    }
}
} // namespace detail

// Mutates a JSON document in place: mostly by editing its parsed tree, sometimes (or when the
// bytes do not parse) with libFuzzer's byte mutations.
inline size_t mutateJson (uint8_t* data, size_t size, size_t maxSize, unsigned int seed,
                          const JsonVocabulary& vocabulary)
{
    // The random choices here all come from the seed, so the same input and seed give the same
    // tree edits.
    std::mt19937 random (seed);
    // One time in five the bytes are mutated directly, which keeps malformed text reaching the
    // parser too.
    if (random() % 5 == 0)
        return LLVMFuzzerMutate (data, size, maxSize);

    juce::var document;
    try
    {
        document = parseJsonObject (textOf (data, size));
    }
    catch (const std::runtime_error&)
    {
        return LLVMFuzzerMutate (data, size, maxSize);
    }

    std::vector<juce::var*> containers;
    detail::collectContainers (document, containers, 0);
    // Cloned before the edits begin, so it survives the removal of its source. It may be a copy of
    // the whole document, and pasting that copy cannot make the tree contain itself.
    const auto donor = containers[random() % containers.size()]->clone();
    const int edits = 1 + static_cast<int> (random() % 3);
    for (int i = 0; i < edits; ++i)
    {
        // The previous edit may have freed or moved what the old pointers refer to, so the list is
        // rebuilt for each of the one to three edits.
        containers.clear();
        detail::collectContainers (document, containers, 0);
        detail::mutateContainer (*containers[random() % containers.size()], random, vocabulary, donor);
    }

    const auto text = juce::JSON::toString (document, true, 15).toStdString();
    // The edits were made on the parsed tree and data still holds the original input, so text that
    // is too long can be dropped and the bytes mutated instead.
    if (text.size() > maxSize)
        return LLVMFuzzerMutate (data, size, maxSize);
    // No terminating zero is copied; the returned length alone marks the end of the document.
    std::memcpy (data, text.data(), text.size());
    return text.size();
}
} // namespace lab::fuzz
