/*
 * Takes the common result head with a frame count of zero and marks it stopped.
 */
#include "run/ResultStub.h"

#include "engine/Engine.h"
#include "engine/Json.h"

namespace lab
{
juce::var stoppedResultStub (bool live, double sampleRate, int blockSize)
{
    auto stub = makeResultHead (live, sampleRate, blockSize, 0);
    put (stub, "stopped", true);
    return stub;
}
} // namespace lab
