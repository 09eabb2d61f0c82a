// Standard MIDI File scheduling of lab::Engine (embedded factory files and "midi_file" sources).
// Runs on the thread that configures the engine. The file's own tempo map is ignored: every
// event is placed through the pass's Timeline.
#include "engine/Engine.h"

#include "engine/FileLimits.h"
#include "engine/Json.h"
#include "engine/SchedulingNumbers.h"

namespace lab
{
namespace
{
using scheduling::roundToSample;

constexpr int maxMessageBytes = 256;

} // namespace

void Engine::scheduleMidiStream (juce::InputStream& stream)
{
    jassert (timeline != nullptr);

    const auto length = stream.getTotalLength();
    require (length < 0 || length - stream.getPosition() <= maxSourceFileBytes, "MIDI file exceeds 64 MiB limit");

    juce::MidiFile file;
    require (file.readFrom (stream, true), "Cannot decode MIDI file");

    const int ticksPerQuarter = file.getTimeFormat();
    require (ticksPerQuarter > 0, "SMPTE MIDI timing is not supported in this version");

    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto* track = file.getTrack (t);
        for (int i = 0; i < track->getNumEvents(); ++i)
        {
            const auto& message = track->getEventPointer (i)->message;
            if (message.isMetaEvent())
                continue;

            require (message.getRawDataSize() <= maxMessageBytes, "MIDI SysEx message exceeds supported size");

            const double beat = message.getTimeStamp() / ticksPerQuarter;
            const double seconds = beat > 0.0 ? timeline->secondsAtBeat (beat) : 0.0;
            addMidi (roundToSample (seconds * sampleRate), message);

            require (midiEvents.size() <= maxScheduledEvents, "MIDI sequence too large");
        }
    }
}

} // namespace lab
