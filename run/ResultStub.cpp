#include "run/ResultStub.h"

#include "engine/Json.h"

namespace lab
{
juce::var stoppedResultStub (bool live, double sampleRate, int blockSize)
{
    auto stub = makeObject();
    put (stub, "schema_version", 1);
    put (stub, "mode", live ? "live" : "offline");
    put (stub, "sample_rate", sampleRate);
    put (stub, "block_size", blockSize);
    put (stub, "frames", 0);
    put (stub, "stopped", true);
    return stub;
}
} // namespace lab
