// midi-timeline.json read back from a run folder: lab::midi::loadTimeline accepts the whole file
// or gives the invalid timeline, never a crash or a throw. Inputs are the file's bytes; the
// custom mutator edits the parsed document.
#include "engine/MidiTimeline.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace
{
const lab::fuzz::JsonVocabulary vocabulary{
    {"schema_version", "reference", "sample_rate", "frames", "events", "sample", "type", "channel", "instances", "note",
     "velocity", "value", "raw_value", "zone", "member_channels", "controller"},
    {"host_input_samples", "note_on", "note_off", "all_notes_off", "all_sound_off", "pitch_bend", "pressure",
     "poly_pressure", "slide", "sustain_on", "sustain_off", "mpe_zone", "lower", "upper", "48000"}};

const juce::File& scratchFile()
{
    static const juce::File file =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("kelp-fuzz-timeline-" + juce::String (static_cast<int> (::getpid())) + ".json");
    return file;
}
} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return lab::fuzz::mutateJson (data, size, maxSize, seed, vocabulary);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& file = scratchFile();
    if (auto* handle = std::fopen (file.getFullPathName().toRawUTF8(), "wb"))
    {
        const bool written = std::fwrite (data, 1, size, handle) == size;
        std::fclose (handle);
        if (!written)
            return 0;
    }
    else
        return 0;

    const auto timeline = lab::midi::loadTimeline (file);
    if (!timeline.valid)
    {
        if (timeline.sampleRate != 0.0 || timeline.frames != 0 || !timeline.markers.empty())
            __builtin_trap(); // the invalid timeline carries nothing
        return 0;
    }
    std::int64_t previous = 0;
    for (const auto& marker : timeline.markers)
    {
        if (marker.sample < previous || marker.sample >= timeline.frames || marker.channel < 1 || marker.channel > 16)
            __builtin_trap();
        previous = marker.sample;
        (void)lab::midi::label (marker);
    }
    return 0;
}
