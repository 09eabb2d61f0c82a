/*
 * Checks a manifest's settings and copies them into the engine's members for the pass. Settings
 * left out take defaults, such as 48000 Hz, blocks of 256, offline mode and the envelope sequence.
 * The order matters: the sample rate comes first because the duration check and the closing
 * Timeline check are worked out at that rate, and the mode comes before the source because live
 * input is accepted only in live mode.
 */
#include "engine/Engine.h"

#include "engine/EngineDetail.h"
#include "engine/FactoryMidi.h"
#include "engine/Json.h"
#include "engine/Timeline.h"

#include <cmath>

namespace lab
{

namespace
{

// The element of a routing array used for one side: the first, or for the right side the second
// (the first again when the array has one element). False when the array is absent or empty.
bool routingElement (const juce::var& list, bool rightSide, double& value)
{
    const auto* array = list.getArray();
    if (array == nullptr || array->isEmpty())
        return false;
    // With [4, 7] the left side uses 4 and the right side 7; with [4] both sides use 4.
    const int index = rightSide && array->size() > 1 ? 1 : 0;
    value = numberValue (array->getReference (index));
    return true;
}

bool isFactoryId (const juce::String& id)
{
    // The match is exact and case-sensitive, and it covers generated and embedded sequences alike.
    for (const auto& entry : factory_midi::allEntries())
        if (entry.id == id)
            return true;
    return false;
}

} // namespace

// Works from the manifest passed in and hands the count back without storing it; validate calls it
// just for the range check.
int Engine::instanceCount (const juce::var& manifest)
{
    int count = 0;
    require (engine_detail::truncatedInRange (number (manifest, "instances", 1.0), 1, maxInstances, count),
             "Instance count must be 1-16");
    return count;
}

void Engine::validate()
{
    JUCE_ASSERT_MESSAGE_THREAD
    using engine_detail::truncatedInRange;

    const double rate = number (manifest, "sample_rate", 48000.0);
    // A NaN rate fails both comparisons, so no separate finite test is needed.
    require (rate >= 8000.0 && rate <= 768000.0, "Sample rate must be 8000-768000");
    sampleRate = rate;

    int block = 0;
    require (truncatedInRange (number (manifest, "block_size", 256.0), minBlockSize, maxBlockSize, block),
             "Block size must be 16-8192");
    blockSize = block;

    // At 48000 Hz a duration of 0.00001 s is 0.48 samples, rounds to 0 and is refused, while
    // 0.00002 s is 0.96 samples, rounds to 1 and passes. The finite and upper-bound tests stand
    // before the rounding, so llround sees at most 300 s times 768000, which fits easily.
    const double duration = number (manifest, "duration", 8.0);
    const double tail = number (manifest, "tail", 1.0);
    // A duration too short for one sample at the rate counts as none.
    require (std::isfinite (duration) && duration > 0.0 && duration <= 300.0 && std::llround (duration * rate) >= 1 &&
                 std::isfinite (tail) && tail >= 0.0 && tail <= 30.0,
             "Duration must be 0-300 s and tail 0-30 s");

    (void)instanceCount (manifest);

    const auto mode = string (manifest, "mode", "offline");
    // Any other text also leaves live false, so the next check is what tells offline from an
    // unknown mode.
    live = mode == "live";
    require (live || mode == "offline", "Unknown execution mode");

    const auto source = get (manifest, "source");
    sourceKind = string (source, "kind", "factory");
    liveInput = sourceKind == "live_audio";
    require (!(liveInput && !live), "Live input requires real-time recording; record a dry take before offline replay");
    require (sourceKind == "factory" || sourceKind == "notes" || sourceKind == "midi_file" ||
                 sourceKind == "audio_file" || sourceKind == "live_audio" || sourceKind == "none",
             "Unknown source kind");

    if (sourceKind == "factory")
    {
        // The id is looked up only for the factory kind; for other kinds a stale factory value in
        // the source is ignored.
        const auto id = string (source, "factory", "envelope");
        require (isFactoryId (id), "Unknown factory MIDI sequence: " + id);
    }

    require (string (manifest, "capture", "master") == "master", "Only master output capture is currently supported");

    const auto routing = get (manifest, "routing");
    const auto inputs = get (routing, "input_channels");
    const auto outputs = get (routing, "output_channels");
    // These defaults, left 0 and right 1, hold for a side whose routing array is absent or empty.
    // The loop fills locals, so the four members are assigned together after both sides have been
    // checked.
    int newInputLeft = 0, newInputRight = 1, newOutputLeft = 0, newOutputRight = 1;

    for (const bool rightSide : {false, true})
    {
        double value = 0.0;
        bool ok = true;
        int& inputIndex = rightSide ? newInputRight : newInputLeft;
        int& outputIndex = rightSide ? newOutputRight : newOutputLeft;
        if (routingElement (inputs, rightSide, value))
            ok = truncatedInRange (value, 0, 63, inputIndex);
        // Testing ok first keeps a bad input channel from being hidden by a good output channel,
        // since both share the one flag.
        if (ok && routingElement (outputs, rightSide, value))
            ok = truncatedInRange (value, 0, 63, outputIndex);
        require (ok, "Channel routing must be 0-63");
    }
    inputLeft = newInputLeft;
    inputRight = newInputRight;
    outputLeft = newOutputLeft;
    outputRight = newOutputRight;

    monitor = static_cast<bool> (get (manifest, "monitor", true));

    const auto topology = string (manifest, "topology", "parallel");
    serial = topology == "serial";
    require (serial || topology == "parallel", "Topology must be parallel or serial");

    // Built only for its own checks, at the processing rate.
    Timeline check (manifest, sampleRate);
}

} // namespace lab
