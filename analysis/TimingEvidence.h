#pragma once

// Timing evidence of a pass: which references MIDI and audio are timed against, the block sizes
// requested and used, the block period and, for a live pass, the device buffer, the observed
// callback sizes and the latencies the backend reported. Stored in result.json as
// "timing_reference". Pure: any thread; values that are missing or malformed become null.

#include <juce_core/juce_core.h>

namespace lab
{
/** The timing evidence object of a pass result and its (optional) device context. */
juce::var captureTimingEvidence (const juce::var& result, const juce::var& deviceContext);

namespace timingEvidenceDetail
{
/** The property when the value is an object holding the key (even a null one), else the default. */
juce::var property (const juce::var& value, const juce::String& key, const juce::var& fallback);

/** value x factor as a double when the factor is finite, the value a number and the product
    finite and not negative; else void. */
juce::var scaled (const juce::var& value, double factor);
} // namespace timingEvidenceDetail
} // namespace lab
