/*
 * Builds the catalogue of factory MIDI sources that the source list and the manifest check draw
 * on. The first call to allEntries runs buildAll, which copies the generated entries and appends
 * the embedded files after sorting them. Callers get references to function-local statics, so
 * these stay valid while the program runs.
 */
#include "engine/FactoryMidi.h"

#include <FactoryMidiData.h>

#include <algorithm>

namespace lab::factory_midi
{
namespace
{
// The texts contain raw UTF-8 bytes, which the plain const char* constructor of juce::String does
// not decode; only the id is pure ASCII and can use it.
Entry procedural (const char* id, const char* description, const char* displayName)
{
    return {juce::String (id),
            juce::String (juce::CharPointer_UTF8 (description)),
            juce::String (juce::CharPointer_UTF8 (displayName)),
            true,
            nullptr,
            0};
}

std::vector<Entry> buildAll()
{
    auto entries = proceduralEntries();

    std::vector<Entry> embedded;
    // The space after \xb7 is needed: a hex escape takes in every hex digit that follows, so an
    // "e" directly after it would become part of the escape.
    const auto middleDot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 embedded MIDI"));
    for (int i = 0; i < FactoryMidiData::namedResourceListSize; ++i)
    {
        const auto* name = FactoryMidiData::namedResourceList[i];
        const auto* fileName = FactoryMidiData::originalFilenames[i];
        int size = 0;
        const auto* data = name != nullptr ? FactoryMidiData::getNamedResource (name, size) : nullptr;

        // An incomplete resource is left out rather than listed with a null pointer. A size of 0
        // is still accepted.
        if (name == nullptr || fileName == nullptr || data == nullptr || size < 0)
            continue;

        const auto id = juce::String (juce::CharPointer_UTF8 (fileName));
        // The entry points at the bytes built into the program and does not copy or own them.
        embedded.push_back ({id, id + middleDot, "Factory MIDI / " + id, false, data, size});
    }

    // Natural order compares runs of digits by value, so "take2" comes before "take10", and false
    // ignores case. The stable sort keeps resource order for ids that compare equal.
    std::stable_sort (embedded.begin(), embedded.end(),
                      [] (const Entry& a, const Entry& b) { return a.id.compareNatural (b.id, false) < 0; });

    // Only the embedded part was sorted, so the generated entries keep their fixed positions at
    // the front.
    entries.insert (entries.end(), embedded.begin(), embedded.end());
    return entries;
}
} // namespace

const std::vector<Entry>& proceduralEntries()
{
    // The middle dot is U+00B7.
    static const std::vector<Entry> entries{
        procedural ("envelope", "Envelope \xc2\xb7 held notes & release", "Factory MIDI / envelope"),
        procedural ("repeated", "Repeated notes \xc2\xb7 retrigger", "Factory MIDI / repeated notes"),
        procedural ("polyphony", "Polyphony \xc2\xb7 overlapping chords", "Factory MIDI / polyphony"),
        procedural ("sustain", "Sustain \xc2\xb7 pedal & release", "Factory MIDI / sustain"),
        procedural ("performance", "Performance \xc2\xb7 melodic sequence", "Factory MIDI / chords"),
        procedural ("mpe_glide", "MPE \xc2\xb7 per-note pitch glide", "Factory MIDI / MPE pitch glide"),
        procedural ("mpe_expression", "MPE \xc2\xb7 pressure & slide sweep", "Factory MIDI / MPE pressure & slide"),
        procedural ("mpe_polyphony", "MPE \xc2\xb7 overlapping polyphony", "Factory MIDI / MPE polyphony"),
    };
    return entries;
}

const std::vector<Entry>& allEntries()
{
    static const std::vector<Entry> entries = buildAll();
    return entries;
}

} // namespace lab::factory_midi
