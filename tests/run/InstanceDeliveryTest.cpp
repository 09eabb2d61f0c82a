// Plug-in instances reach their requester by a posted message, with their telemetry tasks, and
// hosted descriptions are completed once.
#include "RunTestSupport.h"
#include "telemetry/TestTrace.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

// Exercises two steps on the way to a plug-in instance. The first test requests built-in, unknown,
// missing and unsupported targets from a held component, pumps messages, then reads what the
// callback left in this record and which telemetry events the load wrote. The second calls the
// description lookup directly, with a scanner that counts its runs, to show that a completed entry
// is not scanned again.
struct Delivered
{
    int calls = 0;
    bool instance = false;
    juce::String error;
};

TEST (InstanceDelivery, BuiltInAndMissingTargetsArriveLater)
{
    const struct
    {
        const char* target;
        bool instance;
        const char* error;
    } cases[]{{"builtin:synth", true, ""},
              {"builtin:nope", false, "Unknown built-in target"},
              {"/nowhere/missing.vst3", false,
               "This plug-in is not installed or unavailable. Refresh plug-ins and try again."},
              // refreshing cannot help: the platform has no AudioUnit hosting
              {"AudioUnit:Synths/aumu,Dls ,appl", false, "AudioUnit plug-ins are not available on this platform"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        HeldMainComponent held;
        // Shared with the callback, which holds its own reference, so a delivery arriving after
        // this iteration has ended would still write into live memory.
        auto delivered = std::make_shared<Delivered>();
        std::shared_ptr<lab::telemetry::TestTrace> trace;
        held.run (
            [&] (MobileLab& lab)
            {
                trace = std::make_shared<lab::telemetry::TestTrace> (1024, 16);
                lab.trace = trace;
                lab.loadProcessor (c.target, 48000.0, 256,
                                   [delivered] (std::unique_ptr<juce::AudioProcessor> processor, juce::String error)
                                   {
                                       ++delivered->calls;
                                       delivered->instance = processor != nullptr;
                                       delivered->error = error;
                                   });
                EXPECT_EQ (delivered->calls, 0); // posted, never returned
                // The component gives up its trace before messages are pumped, so later events
                // reach it only through a reference the load keeps; the test's own pointer keeps
                // them readable.
                lab.trace.reset();
            });
        pumpMessages (100);
        // Failures must call back exactly once too: 0 would leave a requester waiting, 2 would
        // deliver twice.
        EXPECT_EQ (delivered->calls, 1);
        EXPECT_EQ (delivered->instance, c.instance);
        EXPECT_EQ (delivered->error, c.error);

        std::map<juce::String, std::vector<int>> kinds;
        std::map<juce::String, uint64_t> ids;
        // Clamped so the loop stays inside the event array even if more events were counted than
        // it can hold.
        const auto count = std::min<uint64_t> (trace->eventCount.load(), trace->eventCapacity);
        for (uint64_t i = 0; i < count; ++i)
        {
            const auto& e = trace->events[static_cast<size_t> (i)];
            kinds[e.name].push_back (e.kind);
            ids[e.name] = e.taskId;
        }
        // Whole vectors are compared, so order and number both matter: a task queued twice gives
        // four entries and fails. Failed loads must also end in Completed.
        const std::vector<int> lifecycle{lab::telemetry::Queued, lab::telemetry::Started, lab::telemetry::Completed};
        EXPECT_EQ (kinds["plugin_instantiation"], lifecycle);
        EXPECT_EQ (kinds["plugin_load_delivery"], lifecycle);
        EXPECT_NE (ids["plugin_instantiation"], ids["plugin_load_delivery"]);
    }
}

TEST (InstanceDelivery, DescriptionsAreCompletedOnce)
{
    withMainComponent (
        [] (MobileLab& lab)
        {
            MobileLab::TargetDescription entry;
            entry.id = "/nowhere/empty.so";
            entry.description.pluginFormatName = "VST";
            entry.description.fileOrIdentifier = entry.id;
            lab.targetDescriptions.push_back (entry);

            juce::PluginDescription found;
            // With no finder passed the lookup returns an error text and the entry stays
            // unresolved, so the later calls can still scan it.
            EXPECT_EQ (lab.resolveDescriptionForLoad (entry.id, found, nullptr),
                       "No supported VST2 plug-in found at /nowhere/empty.so");
            EXPECT_FALSE (lab.targetDescriptions.back().resolved);

            int scans = 0;
            auto finder =
                [&scans] (const juce::PluginDescription& known, juce::OwnedArray<juce::PluginDescription>& results)
            {
                ++scans;
                auto* type = results.add (new juce::PluginDescription (known));
                type->name = "Scanned";
                type->uniqueId = 42;
            };
            // The first of these calls runs the finder and marks the entry resolved; the second is
            // answered without it, which keeps scans at 1.
            EXPECT_EQ (lab.resolveDescriptionForLoad (entry.id, found, finder), "");
            EXPECT_EQ (lab.resolveDescriptionForLoad (entry.id, found, finder), "");
            EXPECT_EQ (scans, 1);
            EXPECT_EQ (found.name, "Scanned");
            EXPECT_TRUE (lab.targetDescriptions.back().resolved);
        });
}
} // namespace
