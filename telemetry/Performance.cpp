/*
 * Samples this process's CPU time, memory and threads into a JSON-ready object, and gives the
 * calling thread an id and a lower priority. captureSample first writes its keys with null, zero
 * or fixed values, then overwrites those it can read, so a failed process reading stays visible as
 * null and does not stop the sample. Threads are read one by one through ThreadPorts: basic info
 * and id are required for a row, while name and priorities are optional. Nothing is kept between
 * samples; only the calling thread's id is cached.
 */
#include "telemetry/Performance.h"

#include "telemetry/TaskInfo.h"
#include "telemetry/ThreadPorts.h"

#include <cmath>
#include <sys/resource.h>
#include <unistd.h>

namespace lab::performance
{

namespace
{
constexpr int maxSampledThreads = 256;
constexpr int utilityNice = 10;

const char* const limitationsText =
    "Samples cover this host process only. Out-of-process AUv3 workers and OS/kernel tasks are excluded. "
    "Thread states and priorities are sampled snapshots, not complete scheduler history. Threads that start "
    "and finish between samples may be absent; their CPU time remains in the process total.";

const char* stateName (int runState)
{
    switch (runState)
    {
    case 1:
        return "running";
    case 2:
        return "stopped";
    case 3:
        return "waiting";
    case 4:
        return "uninterruptible";
    case 5:
        return "halted";
    // Codes outside 1 to 5 share this name; the row's state_code still holds the raw number.
    default:
        return "unknown";
    }
}

juce::var threadRow (uint64_t id, const detail::ThreadBasicInfo& basic)
{
    auto* row = new juce::DynamicObject();
    // The var takes shared ownership of the new object, so the raw pointer needs no delete and
    // stays valid while result lives.
    juce::var result (row);
    row->setProperty ("id", juce::String (id));
    row->setProperty ("cpu_seconds", basic.cpuValid && std::isfinite (basic.cpuSeconds) && basic.cpuSeconds >= 0.0
                                         ? juce::var (basic.cpuSeconds)
                                         : juce::var());
    row->setProperty ("state", stateName (basic.runState));
    row->setProperty ("state_code", basic.runState);
    row->setProperty ("policy", basic.policy);
    // Null placeholders fix the key order; captureSample fills them when the extended read
    // succeeds.
    row->setProperty ("name", juce::var());
    row->setProperty ("priority", juce::var());
    row->setProperty ("current_priority", juce::var());
    return result;
}
} // namespace

uint64_t currentThreadId() noexcept
{
    thread_local uint64_t cached = 0;
    // A flag of its own, because a cached 0 is also a valid outcome and must not cause a new
    // system call each time.
    thread_local bool known = false;

    if (!known)
    {
        const auto tid = ::gettid();
        cached = tid > 0 ? static_cast<uint64_t> (tid) : 0;
        known = true;
    }

    return cached;
}

bool setUtilityQualityOfService() noexcept
{
    // Linux has no QoS classes: a per-thread nice value stands in for "utility".
    return ::setpriority (PRIO_PROCESS, static_cast<id_t> (::gettid()), utilityNice) == 0;
}

juce::var captureSample()
{
    auto* object = new juce::DynamicObject();
    juce::var sample (object);
    object->setProperty ("scope", "current_process");
    object->setProperty ("cpu_counter", "cumulative_user_plus_system_seconds");
    object->setProperty ("logical_cpu_count", juce::jmax (1, juce::SystemStats::getNumCpus()));
    object->setProperty ("process_cpu_seconds", juce::var());
    object->setProperty ("memory_bytes", juce::var());
    object->setProperty ("memory_metric", "resident_size");
    object->setProperty ("thread_count", juce::var());
    object->setProperty ("thread_sampling_available", false);
    object->setProperty ("truncated_thread_count", 0);
    object->setProperty ("failed_thread_reads", 0);
    object->setProperty ("limitations", limitationsText);
    object->setProperty ("sampled_thread_count", 0);
    object->setProperty ("threads", juce::Array<juce::var>());

    double cpu = 0.0;

    if (detail::processCpuSeconds (cpu) && std::isfinite (cpu) && cpu >= 0.0)
        object->setProperty ("process_cpu_seconds", cpu);

    int64_t resident = 0;

    if (detail::residentBytes (resident) && resident >= 0)
        object->setProperty ("memory_bytes", static_cast<juce::int64> (resident));

    juce::Array<juce::var> rows;
    const detail::ThreadPorts ports;

    if (ports.ok())
    {
        const int listed = ports.size();
        // With 300 listed threads, 256 are read and 44 are reported as truncated.
        const int sampled = juce::jmin (listed, maxSampledThreads);
        object->setProperty ("thread_count", listed);
        object->setProperty ("thread_sampling_available", true);
        object->setProperty ("truncated_thread_count", listed - sampled);

        int failed = 0;

        for (int i = 0; i < sampled; ++i)
        {
            detail::ThreadBasicInfo basic;
            uint64_t id = 0;

            if (!detail::threadBasicInfo (ports[i], basic) || !detail::threadIdentifier (ports[i], id))
            {
                // A thread can end between the listing and the read; it is counted here, so rows
                // plus failures equal the threads tried.
                ++failed;
                continue;
            }

            auto row = threadRow (id, basic);
            detail::ThreadExtendedInfo extended;

            if (detail::threadExtendedInfo (ports[i], extended))
            {
                // The var refers to a shared object, so changes through this pointer reach the row
                // added below.
                auto* r = row.getDynamicObject();
                r->setProperty ("name", extended.name);
                r->setProperty ("priority", extended.priority);
                r->setProperty ("current_priority", extended.currentPriority);
            }

            rows.add (row);
        }

        object->setProperty ("failed_thread_reads", failed);
    }

    object->setProperty ("sampled_thread_count", rows.size());
    // Replaces the empty array set above and keeps the key's place, since a DynamicObject retains
    // insertion order.
    object->setProperty ("threads", rows);
    return sample;
}

} // namespace lab::performance
