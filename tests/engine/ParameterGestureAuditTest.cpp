/*
 * Feeds begin, end and value-change notifications to lab::ParameterGestureAudit and checks the
 * counts in the summary it returns. Most tests call the listener methods directly, which allows
 * indices a real parameter would not send; one goes through the processor's own notifications. An
 * audit attaches to the processor passed to its constructor, so the processor is declared first
 * and outlives it. The later tests cover the tracking cap, heap use and calls from several threads
 * at once.
 */
#include "engine/ParameterGestureAudit.h"

#include "tests/engine/MallocCounter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestJson.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

// A processor that only carries parameters, enough for a listener to attach to.
class ParameterHolder final : public lab::test::TestProcessor
{
public:
    // addParameter takes ownership of the pointer, and the number in the ID keeps the identifiers
    // unique.
    explicit ParameterHolder (int count)
    {
        for (int i = 0; i < count; ++i)
            addParameter (
                new juce::AudioParameterFloat (juce::ParameterID ("p" + juce::String (i), 1), "P", 0.0f, 1.0f, 0.5f));
    }

    const juce::String getName() const override { return "holder"; }
    bool acceptsMidi() const override { return false; }
};

// A missing key reads as -1, so a renamed or dropped count cannot pass as a genuine zero.
int count (const juce::var& summary, const char* key)
{
    return (int)summary.getProperty (key, -1);
}

enum class Kind
{
    begin,
    end,
    value
};

struct Notification
{
    Kind kind;
    int index;
};

// Rows of the table are filled in by position, so the order of these fields decides which number
// means what.
struct AuditCase
{
    const char* name;
    int parameters;
    std::vector<Notification> notifications;
    const char* status;
    int begins, ends, unmatched, duplicates, open, invalid, untracked;
    bool complete;
};

void send (lab::ParameterGestureAudit& audit, juce::AudioProcessor& processor, const Notification& n)
{
    switch (n.kind)
    {
    case Kind::begin:
        audit.audioProcessorParameterChangeGestureBegin (&processor, n.index);
        break;
    case Kind::end:
        audit.audioProcessorParameterChangeGestureEnd (&processor, n.index);
        break;
    case Kind::value:
        audit.audioProcessorParameterChanged (&processor, n.index, 0.25f);
        break;
    }
}

} // namespace

TEST (ParameterGestureAudit, CountsGesturesAndAnomaliesPerCase)
{
    // The first row shows that open is not begins minus ends: the second begin on index 3 counts
    // as a duplicate and the single end closes the gesture, leaving 2 begins, 1 end and 0 open. A
    // gesture still open at the end is no anomaly, so that row stays measured. A bad index still
    // adds to the begin or end total but opens nothing, and it makes coverage incomplete. With no
    // parameters even index 0 is bad, which gives 3 invalid notifications.
    const std::vector<AuditCase> cases{
        {"begin begin end",
         8,
         {{Kind::begin, 3}, {Kind::begin, 3}, {Kind::end, 3}},
         "observed_anomalies",
         2,
         1,
         0,
         1,
         0,
         0,
         0,
         true},
        {"end without begin", 8, {{Kind::end, 2}}, "observed_anomalies", 0, 1, 1, 0, 0, 0, 0, true},
        {"begin without end", 8, {{Kind::begin, 5}}, "measured", 1, 0, 0, 0, 1, 0, 0, true},
        {"paired gestures on two parameters",
         8,
         {{Kind::begin, 0}, {Kind::begin, 7}, {Kind::value, 0}, {Kind::end, 7}, {Kind::end, 0}},
         "measured",
         2,
         2,
         0,
         0,
         0,
         0,
         0,
         true},
        {"index -1", 8, {{Kind::value, -1}}, "observed_anomalies", 0, 0, 0, 0, 0, 1, 0, false},
        {"index equal to the count", 8, {{Kind::begin, 8}}, "observed_anomalies", 1, 0, 0, 0, 0, 1, 0, false},
        {"no parameters",
         0,
         {{Kind::begin, 0}, {Kind::end, 0}, {Kind::value, 0}},
         "observed_anomalies",
         1,
         1,
         0,
         0,
         0,
         3,
         0,
         false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ParameterHolder processor (c.parameters);
        // A new audit per case starts its counts at zero. Declared after the processor, it is
        // destroyed first and can still detach from it.
        lab::ParameterGestureAudit audit (processor);
        for (const auto& n : c.notifications)
            send (audit, processor, n);

        const auto s = audit.summary();
        EXPECT_EQ (s.getProperty ("status", {}).toString(), juce::String (c.status));
        EXPECT_EQ (count (s, "initial_parameter_count"), c.parameters);
        EXPECT_EQ (count (s, "tracked_parameter_count"), c.parameters);
        EXPECT_EQ (count (s, "begin_count"), c.begins);
        EXPECT_EQ (count (s, "end_count"), c.ends);
        EXPECT_EQ (count (s, "unmatched_end_count"), c.unmatched);
        EXPECT_EQ (count (s, "duplicate_begin_count"), c.duplicates);
        EXPECT_EQ (count (s, "open_gesture_count"), c.open);
        EXPECT_EQ (count (s, "invalid_parameter_index_count"), c.invalid);
        EXPECT_EQ (count (s, "untracked_parameter_event_count"), c.untracked);
        EXPECT_EQ ((bool)s.getProperty ("coverage_complete", {}), c.complete);
    }
}

TEST (ParameterGestureAudit, SummaryKeysComeInDocumentOrder)
{
    ParameterHolder processor (0);
    lab::ParameterGestureAudit audit (processor);
    const auto s = audit.summary();
    // The comparison is sensitive to order as well as names, so moving a key fails too. Without
    // any parameters all sixteen keys must still be there.
    const juce::StringArray expected{"status",
                                     "initial_parameter_count",
                                     "tracked_parameter_count",
                                     "maximum_tracked_parameters",
                                     "begin_count",
                                     "end_count",
                                     "value_change_count",
                                     "unmatched_end_count",
                                     "duplicate_begin_count",
                                     "open_gesture_count",
                                     "invalid_parameter_index_count",
                                     "untracked_parameter_event_count",
                                     "parameter_info_change_count",
                                     "coverage_complete",
                                     "scope",
                                     "interpretation"};
    EXPECT_EQ (lab::test::keysOf (s), expected);
    EXPECT_EQ (count (s, "maximum_tracked_parameters"), 65536);
    EXPECT_TRUE (s.getProperty ("scope", {}).toString().startsWith ("Notifications delivered to this listener"));
    EXPECT_TRUE (
        s.getProperty ("interpretation", {}).toString().endsWith ("not audio quality or plug-in internal behavior."));
}

TEST (ParameterGestureAudit, HearsTheProcessorsOwnNotificationsUntilDestroyed)
{
    ParameterHolder processor (4);
    auto* parameter = processor.getParameters()[2];
    {
        // The inner block destroys the audit while the processor lives on. If it stayed registered
        // as a listener, the gesture after the block would call into a dead object.
        lab::ParameterGestureAudit audit (processor);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (0.75f);
        parameter->endChangeGesture();
        audit.audioProcessorParameterChangeGestureEnd (&processor, 2); // JUCE itself asserts on a second end
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
        // A latency change arrives through the same callback but must not count as a change of
        // parameter info, so that count stays at 1.
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true));

        const auto s = audit.summary();
        EXPECT_EQ (count (s, "begin_count"), 1);
        EXPECT_EQ (count (s, "end_count"), 2);
        EXPECT_EQ (count (s, "value_change_count"), 1);
        EXPECT_EQ (count (s, "unmatched_end_count"), 1);
        EXPECT_EQ (count (s, "parameter_info_change_count"), 1);
        // An unmatched end by itself leaves coverage complete, as its row in the table above
        // shows, so the false here comes from the processor changes.
        EXPECT_FALSE ((bool)s.getProperty ("coverage_complete", {}));
    }
    // The audit has detached: the processor can keep notifying without it.
    parameter->beginChangeGesture();
    parameter->endChangeGesture();
}

TEST (ParameterGestureAudit, CapsTrackingAt65536Parameters)
{
    ParameterHolder processor (70000);
    lab::ParameterGestureAudit audit (processor);
    // 65535 is the last tracked index, so this begin is the one gesture left open at the end.
    audit.audioProcessorParameterChangeGestureBegin (&processor, 65535);
    for (int index = 65536; index < 70000; ++index)
        audit.audioProcessorParameterChanged (&processor, index, 0.5f);
    audit.audioProcessorParameterChangeGestureBegin (&processor, 69999);
    audit.audioProcessorParameterChangeGestureEnd (&processor, 69999);

    const auto s = audit.summary();
    EXPECT_EQ (count (s, "initial_parameter_count"), 70000);
    EXPECT_EQ (count (s, "tracked_parameter_count"), 65536);
    // The 4464 value changes on indices 65536 to 69999, plus the begin and end on 69999, make
    // 4466. These indices exist in the processor, so they count as untracked and not as invalid,
    // and the status remains measured.
    EXPECT_EQ (count (s, "untracked_parameter_event_count"), 70000 - 65536 + 2);
    EXPECT_EQ (count (s, "open_gesture_count"), 1);
    EXPECT_EQ (count (s, "invalid_parameter_index_count"), 0);
    EXPECT_EQ (s.getProperty ("status", {}).toString(), "measured");
    EXPECT_FALSE ((bool)s.getProperty ("coverage_complete", {}));
}

// JUCE may deliver parameter changes on the audio thread, where a heap allocation can stall the
// callback.
TEST (ParameterGestureAudit, NotificationsNeverAllocate)
{
    ParameterHolder processor (16);
    lab::ParameterGestureAudit audit (processor);
    // Opened after the processor and the audit are built, so that allocations made by their
    // constructors stay out of the counts.
    lab::test::AllocationScope allocations;
    lab::test::MallocScope heap;
    // Runs one step past each end of the 16 parameters, so the paths for the bad indices -1 and 16
    // are held to the same rule.
    for (int i = -1; i <= 16; ++i)
    {
        audit.audioProcessorParameterChangeGestureBegin (&processor, i);
        audit.audioProcessorParameterChanged (&processor, i, 0.1f);
        audit.audioProcessorParameterChangeGestureEnd (&processor, i);
    }
    audit.audioProcessorChanged (&processor,
                                 juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_EQ (heap.count(), 0u);
}

TEST (ParameterGestureAudit, CountsConcurrentNotificationsExactly)
{
    constexpr int threads = 4;
    constexpr int pairsPerThread = 20000;
    ParameterHolder processor (threads);
    lab::ParameterGestureAudit audit (processor);

    std::vector<std::thread> workers;
    // A thread keeps to its own parameter index, so begin and end alternate there and no duplicate
    // can arise, whatever the interleaving. The totals are shared, and a lost update would leave
    // them short of 4 x 20000 = 80000. The index t is captured by value because the loop goes on
    // changing it.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back (
            [&, t]
            {
                for (int i = 0; i < pairsPerThread; ++i)
                {
                    audit.audioProcessorParameterChangeGestureBegin (&processor, t);
                    audit.audioProcessorParameterChanged (&processor, t, 0.5f);
                    audit.audioProcessorParameterChangeGestureEnd (&processor, t);
                }
            });
    // These results depend on timing, so they are not checked.
    for (int i = 0; i < 100; ++i)
        audit.summary(); // a snapshot while notifications arrive
    // The threads have to finish before the exact counts are read and before the audit goes out of
    // scope.
    for (auto& worker : workers)
        worker.join();

    const auto s = audit.summary();
    EXPECT_EQ (count (s, "begin_count"), threads * pairsPerThread);
    EXPECT_EQ (count (s, "end_count"), threads * pairsPerThread);
    EXPECT_EQ (count (s, "value_change_count"), threads * pairsPerThread);
    EXPECT_EQ (count (s, "open_gesture_count"), 0);
    EXPECT_EQ (s.getProperty ("status", {}).toString(), "measured");
}
