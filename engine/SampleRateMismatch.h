// Recognises a live pass whose audio device ran at another rate than requested, and words it for the
// status label and for reports. Free functions without state: any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace lab
{

struct SampleRateMismatch
{
    bool mismatch = false;  // the device ran 1 Hz or more away from the requested rate
    double requested = 0.0; // Hz; 0 without a mismatch
    double actual = 0.0;    // Hz; 0 without a mismatch
};

// From a run report as mobile-report.json holds it (the online pass of a "compare" run).
SampleRateMismatch liveSampleRateMismatch (const juce::var& report);

// Empty without a mismatch; else "<prefix> <actual> Hz (requested <requested> Hz unavailable)[ / <suffix>]".
juce::String sampleRateMismatchStatusText (const SampleRateMismatch& mismatch, const juce::String& prefix,
                                           const juce::String& suffix);

// Empty without a mismatch; else the report's warning line, ending with a line feed.
juce::String sampleRateMismatchReportLine (const SampleRateMismatch& mismatch);

} // namespace lab
