/*
 * Writes the MIDI events a pass has handed on so far to midi-timeline.json in the pass folder. One
 * walk over the start of midiEvents drops events that fall outside the rendered frames or reach no
 * instance, then a chain of tests picks the type and values for each one left. The events must be
 * walked in their stored order, because an MPE zone message is spread over several controllers and
 * the detector carries the partial state from one to the next.
 */
#include "engine/Engine.h"

#include "engine/Json.h"

#include <algorithm>

namespace lab
{

void Engine::writeMidiTimeline (int frames) const
{
    juce::MidiRPNDetector detector; // one for the whole file: it keeps a state per channel
    juce::Array<juce::var> listed;

    // Entries from nextMidi onwards are left out of the list, although scheduled_event_count below
    // still includes them.
    for (size_t i = 0; i < std::min (nextMidi, midiEvents.size()); ++i)
    {
        const auto& event = midiEvents[i];
        const auto& message = event.message;
        const int channel = message.getChannel();
        // getChannel gives 0 for messages without a channel, such as SysEx. The sample range is
        // half open: with 48000 frames, sample 47999 is listed and 48000 is not.
        if (event.sample < 0 || event.sample >= frames || channel < 1 || channel > 16)
            continue;

        juce::Array<juce::var> receivers;
        // A midiChannel of 0 receives every channel. With instances set to 0, 2 and 3, an event on
        // channel 2 gives [0, 1] and one on channel 5 gives [0].
        for (size_t k = 0; k < instances.size(); ++k)
            if (instances[k].midiChannel == 0 || instances[k].midiChannel == channel)
                receivers.add (static_cast<int> (k));
        if (receivers.isEmpty())
            continue;

        auto object = makeObject();
        put (object, "sample", static_cast<juce::int64> (event.sample));
        const auto setType = [&] (const char* type)
        {
            put (object, "type", type);
            put (object, "channel", channel);
            put (object, "instances", receivers);
        };

        // A note-on with velocity 0 counts as a note-off: passing false rejects it here and
        // passing true accepts it in the next test, so it is listed as note_off with velocity 0.
        if (message.isNoteOn (false))
        {
            setType ("note_on");
            put (object, "note", message.getNoteNumber());
            put (object, "velocity", static_cast<double> (message.getFloatVelocity()));
        }
        else if (message.isNoteOff (true))
        {
            setType ("note_off");
            put (object, "note", message.getNoteNumber());
            put (object, "velocity", static_cast<double> (message.getFloatVelocity()));
        }
        else if (message.isControllerOfType (123))
            setType ("all_notes_off");
        else if (message.isControllerOfType (120))
            setType ("all_sound_off");
        else if (message.isPitchWheel())
        {
            const int raw = message.getPitchWheelValue();
            setType ("pitch_bend");
            // The centre is 8192, with 8192 steps below it and 8191 above. The two divisors make
            // both ends exact: 0 gives -1.0, 8192 gives 0.0 and 16383 gives 1.0.
            put (object, "value", raw < 8192 ? (raw - 8192) / 8192.0 : (raw - 8192) / 8191.0);
            put (object, "raw_value", raw);
        }
        else if (message.isChannelPressure())
        {
            setType ("pressure");
            put (object, "value", message.getChannelPressureValue() / 127.0);
        }
        else if (message.isAftertouch())
        {
            setType ("poly_pressure");
            put (object, "note", message.getNoteNumber());
            put (object, "value", message.getAfterTouchValue() / 127.0);
        }
        else if (message.isControllerOfType (74))
        {
            setType ("slide");
            put (object, "value", message.getControllerValue() / 127.0);
            put (object, "controller", 74);
        }
        else if (message.isControllerOfType (64))
            setType (message.getControllerValue() > 63 ? "sustain_on" : "sustain_off");
        else if (message.isController())
        {
            // This general controller branch must stay after the tests for 120, 123, 74 and 64,
            // which it would otherwise swallow. The detector reports a parameter only when its
            // data entry arrives: on channel 1, controllers 101=0 and 100=6 list nothing, then
            // 6=15 lists a lower zone with 15 member channels.
            juce::MidiRPNMessage rpn{};
            if (!detector.parseControllerMessage (channel, message.getControllerNumber(), message.getControllerValue(),
                                                  rpn) ||
                rpn.isNRPN || rpn.is14BitValue || rpn.parameterNumber != 6 || (channel != 1 && channel != 16) ||
                rpn.value < 0 || rpn.value > 15)
                continue;
            setType ("mpe_zone");
            put (object, "zone", channel == 1 ? "lower" : "upper");
            put (object, "member_channels", rpn.value);
        }
        else
            continue;

        // Only messages given a type get here; the others leave through continue and their
        // half-filled object is dropped.
        listed.add (object);
    }

    auto document = makeObject();
    put (document, "schema_version", 1);
    put (document, "sample_rate", sampleRate);
    put (document, "frames", frames);
    put (document, "reference", "host_input_samples");
    put (document, "scheduled_event_count", static_cast<juce::int64> (midiEvents.size()));
    put (document, "delivered_event_count", listed.size());
    put (document, "events", listed);
    writeJson (passFolder.getChildFile ("midi-timeline.json"), document);
}

} // namespace lab
