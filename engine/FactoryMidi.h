// Catalogue of the factory MIDI sources: eight generated sequences, then the three Standard MIDI
// Files embedded in the program (FactoryMidiData). An entry's list position (from 1) is its item
// number in the source list; its id is the manifest's source "factory" value.
//
// Any thread: both lists are built once on first use (thread-safe static initialisation) and are
// read-only afterwards.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace lab::factory_midi
{

// One factory MIDI source.
struct Entry
{
    juce::String id;            // the manifest's source "factory" value
    juce::String description;   // descriptive text of the sequence
    juce::String displayName;   // text of the entry in the source list
    bool procedural = false;    // true for a generated sequence
    const char* data = nullptr; // the embedded file; null for a generated sequence
    int size = 0;               // byte count of data; 0 for a generated sequence
};

// The eight generated sequences, in list order.
const std::vector<Entry>& proceduralEntries();

// The whole catalogue: the generated sequences, then the embedded files sorted by id.
const std::vector<Entry>& allEntries();

} // namespace lab::factory_midi
