// The result of a pass that ended before it captured any frame: what result.json holds for a pass
// stopped while loading and for a save with nothing captured. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{
// {"schema_version": 1, "mode": "live" or "offline", "sample_rate", "block_size", "frames": 0, "stopped": true}.
juce::var stoppedResultStub (bool live, double sampleRate, int blockSize);
} // namespace lab
