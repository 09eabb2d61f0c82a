/*
 * Fills the thread list from the numeric names under /proc/self/task; if the directory cannot be
 * opened, the list stays empty and ok() is false.
 */
#include "telemetry/ThreadPorts.h"

#include <cstdlib>
#include <dirent.h>

namespace lab::performance::detail
{

ThreadPorts::ThreadPorts()
{
    DIR* dir = ::opendir ("/proc/self/task");

    if (dir == nullptr)
        return;

    while (auto* entry = ::readdir (dir))
    {
        char* end = nullptr;
        const long tid = std::strtol (entry->d_name, &end, 10);

        // Skips "." and "..", which are not numbers.
        if (end != entry->d_name && *end == '\0' && tid > 0)
            threads.push_back (static_cast<int> (tid));
    }

    ::closedir (dir);
    listed = true;
}

} // namespace lab::performance::detail
