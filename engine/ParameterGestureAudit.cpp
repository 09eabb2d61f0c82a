/*
 * Counts one processor's parameter notifications and reports how well its gestures pair up. The
 * constructor fixes the parameter counts and the flag array, then registers as a listener. From
 * then on the callbacks add to relaxed atomic counters, and a gesture callback also swaps a
 * per-parameter flag whose old value reveals a missing partner. Parameter indices pass through
 * isTracked(), which both classifies and counts them. summary() only reads, so it can be taken
 * repeatedly while notifications still arrive.
 */
#include "engine/ParameterGestureAudit.h"

#include "engine/Json.h"

#include <algorithm>

namespace lab
{

ParameterGestureAudit::ParameterGestureAudit (juce::AudioProcessor& processor) : observedProcessor (&processor)
{
    // Indices are frozen here; parameters added later count as invalid.
    initialParameterCount = processor.getParameters().size();
    // Bounds the flag array. With 70000 parameters, the first 65536 get a flag and events for
    // indices 65536 to 69999 are only counted as untracked.
    trackedParameterCount = std::min (initialParameterCount, maximumTrackedParameters);

    // Without parameters the array stays null. No index passes isTracked() then, so the null
    // pointer is never indexed.
    if (trackedParameterCount > 0)
    {
        openGestures = std::make_unique<std::atomic<std::uint8_t>[]> ((size_t)trackedParameterCount);
        for (int i = 0; i < trackedParameterCount; ++i)
            openGestures[(size_t)i].store (0, std::memory_order_relaxed);
    }

    // Registration comes last because a notification may arrive as soon as the listener is added,
    // and the callbacks need the counts and flags in place.
    processor.addListener (this);
}

ParameterGestureAudit::~ParameterGestureAudit()
{
    observedProcessor->removeListener (this);
}

bool ParameterGestureAudit::isTracked (int parameterIndex) noexcept
{
    // Tested before the tracked range, so an index raises at most one of the two counters.
    if (parameterIndex < 0 || parameterIndex >= initialParameterCount)
    {
        invalidParameterIndexCount.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    if (parameterIndex >= trackedParameterCount)
    {
        untrackedParameterEventCount.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    return true;
}

void ParameterGestureAudit::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    valueChangeCount.fetch_add (1, std::memory_order_relaxed);
    // Called for its counting alone: a value change touches no gesture flag, so the result is
    // dropped.
    isTracked (parameterIndex);
}

void ParameterGestureAudit::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.parameterInfoChanged)
        parameterInfoChangeCount.fetch_add (1, std::memory_order_relaxed);
}

void ParameterGestureAudit::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    beginCount.fetch_add (1, std::memory_order_relaxed);

    // isTracked() must run first, as it guards the array access. The exchange sets the flag and
    // returns its old value in one step, so two simultaneous begins cannot both see 0. The
    // sequence begin, begin, end counts one duplicate and leaves the gesture closed.
    if (isTracked (parameterIndex) && openGestures[(size_t)parameterIndex].exchange (1, std::memory_order_relaxed) == 1)
        duplicateBeginCount.fetch_add (1, std::memory_order_relaxed);
}

void ParameterGestureAudit::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    endCount.fetch_add (1, std::memory_order_relaxed);

    // The mirror case: begin, end, end counts one unmatched end, and the flag stays 0.
    if (isTracked (parameterIndex) && openGestures[(size_t)parameterIndex].exchange (0, std::memory_order_relaxed) == 0)
        unmatchedEndCount.fetch_add (1, std::memory_order_relaxed);
}

juce::var ParameterGestureAudit::summary() const
{
    const auto load = [] (const std::atomic<std::uint64_t>& counter)
    { return counter.load (std::memory_order_relaxed); };

    const auto begins = load (beginCount);
    const auto ends = load (endCount);
    const auto values = load (valueChangeCount);
    const auto unmatched = load (unmatchedEndCount);
    const auto duplicates = load (duplicateBeginCount);
    const auto invalid = load (invalidParameterIndexCount);
    const auto untracked = load (untrackedParameterEventCount);
    const auto infoChanges = load (parameterInfoChangeCount);

    juce::int64 open = 0;
    for (int i = 0; i < trackedParameterCount; ++i)
        if (openGestures[(size_t)i].load (std::memory_order_relaxed) == 1)
            ++open;

    // juce::var holds no unsigned 64-bit integer, hence the signed cast.
    const auto asVar = [] (std::uint64_t count) { return juce::var ((juce::int64)count); };
    // Open gestures and untracked events are no anomaly; untracked events only reduce coverage,
    // while an invalid index does both.
    const bool anomalies = unmatched > 0 || duplicates > 0 || invalid > 0;
    const bool complete =
        initialParameterCount == trackedParameterCount && infoChanges == 0 && invalid == 0 && untracked == 0;

    auto result = makeObject();
    put (result, "status", anomalies ? "observed_anomalies" : "measured");
    put (result, "initial_parameter_count", initialParameterCount);
    put (result, "tracked_parameter_count", trackedParameterCount);
    put (result, "maximum_tracked_parameters", maximumTrackedParameters);
    put (result, "begin_count", asVar (begins));
    put (result, "end_count", asVar (ends));
    put (result, "value_change_count", asVar (values));
    put (result, "unmatched_end_count", asVar (unmatched));
    put (result, "duplicate_begin_count", asVar (duplicates));
    put (result, "open_gesture_count", open);
    put (result, "invalid_parameter_index_count", asVar (invalid));
    put (result, "untracked_parameter_event_count", asVar (untracked));
    put (result, "parameter_info_change_count", asVar (infoChanges));
    put (result, "coverage_complete", complete);
    put (result, "scope",
         "Notifications delivered to this listener during its attached lifetime; fixed parameter indices captured at "
         "attachment.");
    put (
        result, "interpretation",
        "An unmatched end may belong to a gesture begun before observation. An open gesture at a snapshot may still be "
        "in progress. Parameter-info changes can invalidate index identity and reduce coverage. Counts describe host "
        "notifications, not audio quality or plug-in internal behavior.");
    return result;
}

} // namespace lab
