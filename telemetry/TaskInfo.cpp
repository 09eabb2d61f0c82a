/*
 * Gathers process and thread figures from system calls and from /proc text read into stack
 * buffers; a false return means the figure could not be read. The per-thread stat line is cut
 * after the name by afterName, then indexed by statField. CPU time and policy of a thread come
 * from a system call first, with the stat line as fallback.
 */
#include "telemetry/TaskInfo.h"

#include "engine/Json.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lab::performance::detail
{

namespace
{
// Reads a small /proc file into buffer (NUL-terminated); false on failure.
bool readSmallFile (const char* path, char* buffer, size_t capacity) noexcept
{
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    size_t used = 0;

    // One byte stays free for the terminator; a longer file is cut at capacity - 1 bytes without
    // an error.
    while (used + 1 < capacity)
    {
        const auto n = ::read (fd, buffer + used, capacity - 1 - used);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        used += static_cast<size_t> (n);
    }

    ::close (fd);
    buffer[used] = '\0';
    // An empty file counts as a failure, so callers have at least one byte to parse.
    return used > 0;
}

// Fields of /proc/<pid>/task/<tid>/stat after the parenthesised name.
// Field 3 is the state; the returned pointer addresses it.
const char* afterName (const char* stat) noexcept
{
    // The last parenthesis ends the name, since a thread name may itself contain one: in "12 (a)
    // b) S 1" the first would stop inside the name.
    const char* close = std::strrchr (stat, ')');
    return close != nullptr && close[1] == ' ' ? close + 2 : nullptr;
}

// The n-th field (1-based, /proc numbering) of a stat line, counting from
// field 3 at `fields`.
bool statField (const char* fields, int n, long long& value) noexcept
{
    const char* p = fields;

    // Single spaces separate the fields, so field 14 lies 11 spaces past the state.
    for (int field = 3; field < n; ++field)
    {
        p = std::strchr (p, ' ');

        if (p == nullptr)
            return false;

        ++p;
    }

    char* end = nullptr;
    errno = 0;
    value = std::strtoll (p, &end, 10);
    // Rejects a field without digits and one that overflows long long.
    return end != p && errno == 0;
}

bool threadCpuClock (int tid, double& seconds) noexcept
{
    // The kernel's per-thread scheduler clock of another thread of this
    // process: ~tid << 3 | CPUCLOCK_PERTHREAD | CPUCLOCK_SCHED, as glibc builds it.
    const auto clock = static_cast<clockid_t> ((~static_cast<unsigned> (tid) << 3) | 6u);
    timespec ts{};

    if (::clock_gettime (clock, &ts) != 0)
        return false;

    seconds = static_cast<double> (ts.tv_sec) + static_cast<double> (ts.tv_nsec) * 1.0e-9;
    return std::isfinite (seconds) && seconds >= 0.0;
}
} // namespace

// Letters outside the list give 0, so a state this table does not know reads as unknown instead of
// failing the query.
int runStateFromLetter (char letter) noexcept
{
    switch (letter)
    {
    case 'R':
        return 1;
    case 'T':
    case 't':
        return 2;
    case 'S':
    case 'I':
    case 'W':
    case 'P':
        return 3;
    case 'D':
        return 4;
    case 'Z':
    case 'X':
    case 'x':
        return 5;
    default:
        return 0;
    }
}

bool processCpuSeconds (double& seconds) noexcept
{
    rusage usage{};

    if (::getrusage (RUSAGE_SELF, &usage) != 0)
        return false;

    seconds = (static_cast<double> (usage.ru_utime.tv_sec) + static_cast<double> (usage.ru_utime.tv_usec) * 0.000001) +
              (static_cast<double> (usage.ru_stime.tv_sec) + static_cast<double> (usage.ru_stime.tv_usec) * 0.000001);
    return true;
}

bool residentBytes (int64_t& bytes) noexcept
{
    char buffer[4096];

    if (!readSmallFile ("/proc/self/status", buffer, sizeof (buffer)))
        return false;

    // The leading newline ties the match to the start of a line. The matched text is 7 characters
    // long, which is the offset used below to reach the number.
    const char* line = std::strstr (buffer, "\nVmRSS:");

    if (line == nullptr)
        return false;

    char* end = nullptr;
    errno = 0;
    const long long kb = std::strtoll (line + 7, &end, 10);

    if (end == line + 7 || errno != 0 || kb < 0)
        return false;

    // The kernel's kB here means 1024 bytes: 2048 becomes 2097152.
    bytes = static_cast<int64_t> (kb) * 1024;
    return true;
}

// Pass a freshly constructed info: cpuValid is left as it was when neither CPU source can be read,
// and the result is still true because the run state was found.
bool threadBasicInfo (int tid, ThreadBasicInfo& info) noexcept
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/self/task/%d/stat", tid);
    char buffer[1024];

    if (!readSmallFile (path, buffer, sizeof (buffer)))
        return false;

    const char* fields = afterName (buffer);

    if (fields == nullptr)
        return false;

    info.runState = runStateFromLetter (fields[0]);

    double seconds = 0.0;

    if (threadCpuClock (tid, seconds))
    {
        info.cpuSeconds = seconds;
        info.cpuValid = true;
    }
    else
    {
        long long utime = 0, stime = 0;
        const long ticks = ::sysconf (_SC_CLK_TCK);

        // utime and stime count clock ticks: 250 plus 50 at 100 ticks per second is 3.0 seconds.
        if (ticks > 0 && statField (fields, 14, utime) && statField (fields, 15, stime))
        {
            info.cpuSeconds = static_cast<double> (utime + stime) / static_cast<double> (ticks);
            info.cpuValid = info.cpuSeconds >= 0.0;
        }
    }

    const int policy = ::sched_getscheduler (tid);

    if (policy >= 0)
    {
        // The kernel ORs this flag into the policy it returns; without the mask a flagged thread
        // would show a number that matches no policy.
        info.policy = policy & ~SCHED_RESET_ON_FORK;
    }
    else
    {
        long long statPolicy = 0;
        info.policy = statField (fields, 41, statPolicy) ? static_cast<int> (statPolicy) : 0;
    }

    return true;
}

bool threadIdentifier (int tid, uint64_t& id) noexcept
{
    if (tid <= 0)
        return false;

    id = static_cast<uint64_t> (tid);
    return true;
}

bool threadExtendedInfo (int tid, ThreadExtendedInfo& info)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/self/task/%d/comm", tid);
    char name[128];

    if (!readSmallFile (path, name, sizeof (name)))
        return false;

    // comm ends in a newline that is not part of the name.
    if (auto* newline = std::strchr (name, '\n'))
        *newline = '\0';

    // -1 is also a valid nice value, so errno is cleared first and is what tells an error apart.
    errno = 0;
    const int nice = ::getpriority (PRIO_PROCESS, static_cast<id_t> (tid));

    if (nice == -1 && errno != 0)
        return false;

    std::snprintf (path, sizeof (path), "/proc/self/task/%d/stat", tid);
    char stat[1024];
    long long current = 0;
    const char* fields = readSmallFile (path, stat, sizeof (stat)) ? afterName (stat) : nullptr;

    // info is written only after all the reads have succeeded, so a false return leaves it
    // untouched.
    if (fields == nullptr || !statField (fields, 18, current))
        return false;

    // Any code in the process may name its threads: keep the rows valid JSON whatever the bytes.
    info.name = lab::textFromForeignBytes (name, std::strlen (name));
    info.priority = nice;
    info.currentPriority = static_cast<int> (current);
    return true;
}

} // namespace lab::performance::detail
