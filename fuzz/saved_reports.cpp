// Saved reports read back from run folders (mobile-report.json, result.json, analysis.json):
// the saved-run metric comparison, the timing evidence and the click markers beside a
// recording accept documents of any shape and never crash. The input is one JSON document;
// its "candidate" and "device" members (or the document itself) are the second inputs.
#include "analysis/SavedRunComparison.h"
#include "analysis/SourceSummary.h"
#include "analysis/TimingEvidence.h"

#include "FuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace
{
const lab::fuzz::JsonVocabulary vocabulary{
    {"candidate",
     "device",
     "analysis",
     "manifest",
     "result",
     "performance",
     "timing",
     "plugin_name",
     "mode",
     "sample_rate",
     "block_size",
     "actual_buffer_size",
     "requested_block_size",
     "peak_dbfs",
     "rms_dbfs",
     "dc",
     "dc_max_abs",
     "click_candidate_count",
     "stereo",
     "correlation",
     "stereo_correlation",
     "duration_seconds",
     "frames",
     "cpu_average_one_core_percent",
     "cpu_peak_one_core_percent",
     "main_thread_stall_count",
     "callback_frames_min",
     "callback_frames_max",
     "p99_ms",
     "max_ms",
     "over_budget_count",
     "device_xruns",
     "input_latency_samples",
     "output_latency_samples",
     "live",
     "count",
     "findings",
     "kind",
     "sample",
     "channel",
     "time_seconds"},
    {"live", "offline", "null_test", "click_candidate", "dropout_candidate", "unavailable", "measured"}};

juce::File scratchFolder()
{
    static const juce::File folder = []
    {
        auto made = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("kelp-fuzz-reports-" + juce::String (static_cast<int> (::getpid())));
        made.createDirectory();
        return made;
    }();
    return folder;
}
} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return lab::fuzz::mutateJson (data, size, maxSize, seed, vocabulary);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (lab::maxJsonFileBytes))
        return 0;
    juce::var report;
    try
    {
        report = lab::parseJsonObject (lab::fuzz::textOf (data, size));
    }
    catch (const std::runtime_error&)
    {
        report = lab::fuzz::textOf (data, size); // not an object: still a document some reader may meet
    }

    const auto candidate = lab::get (report, "candidate", report);
    const auto comparison = lab::compareSavedReportMetrics (report, candidate);
    if (!lab::isObject (comparison))
        __builtin_trap();
    (void)juce::JSON::toString (comparison, true, 15);

    const auto evidence = lab::captureTimingEvidence (report, lab::get (report, "device", report));
    (void)juce::JSON::toString (evidence, true, 15);

    // analysis.json beside a recording, as the waveform viewer finds it.
    const auto analysis = scratchFolder().getChildFile ("analysis.json");
    if (auto* handle = std::fopen (analysis.getFullPathName().toRawUTF8(), "wb"))
    {
        const bool written = std::fwrite (data, 1, size, handle) == size;
        std::fclose (handle);
        if (written)
            (void)lab::evidence::detail::loadMarkersNear (scratchFolder().getChildFile ("output.wav"));
    }
    return 0;
}
