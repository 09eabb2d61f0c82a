/*
 * Loads a timeline of MIDI markers from a JSON file and turns single markers into short display
 * labels. Loading is all or nothing: the file, the header fields and then each event are checked
 * in turn, and the first failure gives back an empty Timeline. The frame count must be read before
 * the events, because it bounds their sample positions, and those positions may not go backwards.
 * Exceptions from parsing end in loadTimeline, so callers check the valid flag, which is set as
 * the last step.
 */
#include "engine/MidiTimeline.h"

#include "engine/Json.h"
#include "engine/StorageTree.h"

#include <cmath>
#include <exception>

namespace lab::midi
{
namespace
{
// Both bounds are inclusive. Like integerIn and intIn, which build on it, this leaves out
// untouched on failure, so a marker field keeps its default.
bool numberIn (const juce::var& value, double low, double high, double& out)
{
    if (!isJsonNumber (value))
        return false;
    const auto number = static_cast<double> (value);
    if (!std::isfinite (number) || number < low || number > high)
        return false;
    out = number;
    return true;
}

bool integerIn (const juce::var& value, double low, double high, double& out)
{
    double number = 0.0;
    // JSON numbers are compared as doubles, so 3.0 counts as an integer and 3.5 does not.
    if (!numberIn (value, low, high, number) || std::floor (number) != number)
        return false;
    out = number;
    return true;
}

bool intIn (const juce::var& value, int low, int high, int& out)
{
    double number = 0.0;
    if (!integerIn (value, low, high, number))
        return false;
    out = static_cast<int> (number);
    return true;
}

bool has (const juce::var& object, const char* key)
{
    const auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty (juce::Identifier (key));
}

// Needs a value already known to be an object, since the pointer is used unchecked; readEvent
// tests that first. A missing key gives a void value.
const juce::var& property (const juce::var& object, const char* key)
{
    return object.getDynamicObject()->getProperty (juce::Identifier (key));
}

// Exact match, including letter case. A type added here without a branch in readEvent is accepted
// on its common fields alone.
bool knownType (const juce::String& type)
{
    static const char* const types[] = {"note_on",    "note_off",    "all_notes_off", "all_sound_off",
                                        "pitch_bend", "pressure",    "poly_pressure", "slide",
                                        "sustain_on", "sustain_off", "mpe_zone"};
    for (const auto* known : types)
        if (type == known)
            return true;
    return false;
}

// Rule 8 for one element; fills the marker and the running sample on success.
bool readEvent (const juce::var& element, std::int64_t frames, std::int64_t& previousSample, Marker& marker)
{
    if (!isObject (element))
        return false;

    marker.type = string (element, "type", {});
    if (!knownType (marker.type))
        return false;

    double sample = 0.0;
    // With 48000 frames the valid positions are 0 to 47999. Equal positions are allowed, so
    // several events can share a sample; only a step back is refused.
    if (!integerIn (property (element, "sample"), 0.0, static_cast<double> (frames - 1), sample) ||
        static_cast<std::int64_t> (sample) < previousSample)
        return false;
    marker.sample = static_cast<std::int64_t> (sample);

    if (!intIn (property (element, "channel"), 1, 16, marker.channel))
        return false;

    // getArray gives null for a missing or non-array value. The entries are checked but not stored
    // in the marker.
    const auto* instances = property (element, "instances").getArray();
    if (instances == nullptr || instances->size() < 1 || instances->size() > 16)
        return false;
    for (const auto& instance : *instances)
    {
        int index = 0;
        if (!intIn (instance, 0, 15, index))
            return false;
    }

    const auto& type = marker.type;
    if (type == "note_on" || type == "note_off")
    {
        if (!intIn (property (element, "note"), 0, 127, marker.note) ||
            !numberIn (property (element, "velocity"), 0.0, 1.0, marker.velocity))
            return false;
    }
    else if (type == "mpe_zone")
    {
        const auto& zone = property (element, "zone");
        if (!zone.isString())
            return false;
        marker.zone = zone.toString();
        // A lower zone is accepted only on channel 1 and an upper zone only on channel 16, the MPE
        // master channels.
        const auto fits =
            (marker.zone == "lower" && marker.channel == 1) || (marker.zone == "upper" && marker.channel == 16);
        if (!fits || !intIn (property (element, "member_channels"), 0, 15, marker.memberChannels))
            return false;
    }
    else if (type == "pitch_bend")
    {
        if (!numberIn (property (element, "value"), -1.0, 1.0, marker.value))
            return false;
        // A given raw_value is used directly; otherwise it is derived from value.
        if (has (element, "raw_value"))
        {
            if (!intIn (property (element, "raw_value"), 0, 16383, marker.rawValue))
                return false;
        }
        else
        {
            // The 14-bit centre is 8192, with 8192 steps below it and only 8191 above, so each
            // side has its own scale. -1.0 gives 0, -0.5 gives 4096, 0.0 gives 8192 and 1.0 gives
            // 16383. One scale of 8192 would reach 16384, outside the range.
            marker.rawValue = static_cast<int> (marker.value >= 0.0 ? std::llround (8192.0 + marker.value * 8191.0)
                                                                    : std::llround (8192.0 + marker.value * 8192.0));
        }
    }
    else if (type == "pressure")
    {
        if (!numberIn (property (element, "value"), 0.0, 1.0, marker.value))
            return false;
    }
    else if (type == "poly_pressure")
    {
        if (!intIn (property (element, "note"), 0, 127, marker.note) ||
            !numberIn (property (element, "value"), 0.0, 1.0, marker.value))
            return false;
    }
    else if (type == "slide")
    {
        if (!numberIn (property (element, "value"), 0.0, 1.0, marker.value))
            return false;
        double controller = 0.0;
        // The controller may be left out, but if present it must be 74, the number that label()
        // prints.
        if (has (element, "controller") && !integerIn (property (element, "controller"), 74.0, 74.0, controller))
            return false;
    }

    // Moved on only after every check has passed; the next event is compared with it.
    previousSample = marker.sample;
    return true;
}

Timeline read (const juce::File& file)
{
    const Timeline invalid;
    // A regular file only, not a link: a FIFO would block the reader, a link could name any file.
    if (!StorageTree::isRegularFileInside (file, file.getParentDirectory(), maxTimelineFileBytes) || file.getSize() < 1)
        return invalid;

    // One open stream, read with a bound: the file may change between the checks and the read.
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return invalid;
    juce::MemoryBlock bytes;
    // Asks for one byte more than the limit, so a file that has grown too large shows up in the
    // size test below instead of being silently cut.
    in.readIntoMemoryBlock (bytes, static_cast<::ssize_t> (maxTimelineFileBytes + 1));
    if (bytes.getSize() < 1 || bytes.getSize() > static_cast<size_t> (maxTimelineFileBytes))
        return invalid;

    const auto document = parseJsonObject (bytes.toString()); // bounded nesting; throws when invalid

    double schema = 0.0;
    if (!integerIn (get (document, "schema_version"), 1.0, 1.0, schema))
        return invalid;
    if (string (document, "reference", {}) != "host_input_samples")
        return invalid;

    Timeline timeline;
    if (!numberIn (get (document, "sample_rate"), 8000.0, 768000.0, timeline.sampleRate))
        return invalid;
    double frames = 0.0;
    if (!integerIn (get (document, "frames"), 1.0, static_cast<double> (maxTimelineFrames), frames))
        return invalid;
    timeline.frames = static_cast<std::int64_t> (frames);

    // Held in a local because list points into it and must stay valid through the loop.
    const auto events = get (document, "events");
    const auto* list = events.getArray();
    if (list == nullptr || list->size() > maxTimelineEvents)
        return invalid;

    // The count was limited just above, so the file cannot request an unbounded allocation.
    timeline.markers.reserve (static_cast<size_t> (list->size()));
    std::int64_t previousSample = 0;
    for (const auto& element : *list)
    {
        Marker marker;
        if (!readEvent (element, timeline.frames, previousSample, marker))
            return invalid;
        timeline.markers.push_back (std::move (marker));
    }

    timeline.valid = true;
    return timeline;
}

// Needs a note from 0 to 127, as a negative one would index outside the table. Note 60 gives C4
// (60 % 12 = 0, 60 / 12 - 1 = 4), 0 gives C-1 and 127 gives G9.
juce::String noteName (int note)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return juce::String (names[note % 12]) + juce::String (note / 12 - 1);
}
} // namespace

Timeline loadTimeline (const juce::File& file)
{
    try
    {
        return read (file);
    }
    catch (const std::exception&)
    {
        // Any partly filled timeline is discarded with the exception.
        return {};
    }
}

// Takes any marker, not just loaded ones: a note outside 0 to 127 is left out of the text and an
// unlisted type falls to the last branch. Note 60 on channel 2 gives "ON C4 (60) / ch 2".
juce::String label (const Marker& marker)
{
    const auto& type = marker.type;
    // Guards the table lookup in noteName.
    const auto hasNote = marker.note >= 0 && marker.note <= 127;
    const auto twoDecimals = [] (double value) { return juce::String (value, 2); };

    juce::String text;
    if (type == "note_on" || type == "note_off")
        text = hasNote ? juce::String (type == "note_on" ? "ON " : "OFF ") + noteName (marker.note) + " (" +
                             juce::String (marker.note) + ")"
                       : type;
    else if (type == "mpe_zone")
        text =
            "MPE " + juce::String (marker.zone == "upper" ? "U " : "L ") + juce::String (marker.memberChannels) + "ch";
    else if (type == "pitch_bend")
        text = "PB " + juce::String (marker.value >= 0.0 ? "+" : "") + twoDecimals (marker.value);
    else if (type == "pressure")
        text = "PRESS " + twoDecimals (marker.value);
    else if (type == "poly_pressure")
        text = hasNote ? "POLY " + noteName (marker.note) + " " + twoDecimals (marker.value)
                       : "POLY " + twoDecimals (marker.value);
    else if (type == "slide")
        text = "CC74 " + twoDecimals (marker.value);
    else if (type == "sustain_on")
        text = "Sustain ON";
    else if (type == "sustain_off")
        text = "Sustain OFF";
    else if (type == "all_sound_off")
        text = "All sound OFF";
    else
        text = "All notes OFF";

    return text + " / ch " + juce::String (marker.channel);
}

} // namespace lab::midi
