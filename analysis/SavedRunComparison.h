#pragma once

// Metric comparison of two saved runs: fifteen headline metrics of each run's report
// (mobile-report.json) side by side with their differences, stored by a comparison bundle as
// "runs_comparison". Pure: never throws and accepts reports of any shape; any thread.

#include <juce_core/juce_core.h>

namespace lab
{
/** {"reference", "candidate", "metrics_delta"} of two parsed mobile-report.json documents. */
juce::var compareSavedReportMetrics (const juce::var& reference, const juce::var& candidate);

namespace saved_metrics
{
/** The metrics object of one report ("plugin_name", "mode", then the fifteen metrics). */
juce::var metricsOf (const juce::var& report);
} // namespace saved_metrics
} // namespace lab
