/*
 * Finds out from a run report whether a live pass ran at another rate than requested, and turns
 * the answer into text. liveSampleRateMismatch picks the pass, looks up both rates and fills a
 * SampleRateMismatch; the two text functions take that value and return an empty string when its
 * flag is unset.
 */
#include "engine/SampleRateMismatch.h"

#include "engine/Json.h"

#include <cmath>

namespace lab
{

namespace
{

// result is written for any JSON number, even one that is then rejected, so callers must test the
// return value first.
bool positiveFinite (const juce::var& value, double& result)
{
    if (!isJsonNumber (value))
        return false;
    result = static_cast<double> (value);
    return std::isfinite (result) && result > 0.0;
}

juce::String rounded (double hz)
{
    return juce::String (static_cast<juce::int64> (std::llround (hz)));
}

} // namespace

SampleRateMismatch liveSampleRateMismatch (const juce::var& report)
{
    const bool compare = get (report, "mode", {}).toString() == "compare";
    const auto pass = get (report, compare ? "online" : "result", {});
    if (get (pass, "mode", {}).toString() != "live")
        return {};

    const auto context = get (pass, "device_context", {});
    const auto* contextObject = context.getDynamicObject();
    // The device context wins, then the pass itself, then the manifest. A property that is present
    // but not a number is not replaced by a fallback: it ends in no mismatch below.
    const auto requested =
        contextObject != nullptr && contextObject->hasProperty ("requested_sample_rate")
            ? contextObject->getProperty ("requested_sample_rate")
            : get (pass, "requested_sample_rate", get (get (report, "manifest", {}), "sample_rate", {}));
    const auto actual = contextObject != nullptr && contextObject->hasProperty ("actual_sample_rate")
                            ? contextObject->getProperty ("actual_sample_rate")
                            : get (pass, "sample_rate", {});

    double requestedHz = 0.0, actualHz = 0.0;
    // Differences under 1 Hz are tolerated: 44100 against 44100.5 is no mismatch, 48000 against
    // 44100 is one.
    if (!positiveFinite (requested, requestedHz) || !positiveFinite (actual, actualHz) ||
        std::abs (requestedHz - actualHz) < 1.0)
        return {};
    return {true, requestedHz, actualHz};
}

juce::String sampleRateMismatchStatusText (const SampleRateMismatch& mismatch, const juce::String& prefix,
                                           const juce::String& suffix)
{
    if (!mismatch.mismatch)
        return {};
    // Prefix "Live" with 44100 for 48000 gives "Live 44100 Hz (requested 48000 Hz unavailable)".
    auto text = prefix + " " + rounded (mismatch.actual) + " Hz (requested " + rounded (mismatch.requested) +
                " Hz unavailable)";
    if (suffix.isNotEmpty())
        text << " / " << suffix;
    return text;
}

juce::String sampleRateMismatchReportLine (const SampleRateMismatch& mismatch)
{
    if (!mismatch.mismatch)
        return {};
    return "Warning: Live audio device ran at " + rounded (mismatch.actual) + " Hz instead of requested " +
           rounded (mismatch.requested) + " Hz (hardware rate applied; use Offline render or a " +
           rounded (mismatch.requested) + " Hz audio interface).\n";
}

} // namespace lab
