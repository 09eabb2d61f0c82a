// Proves how a main component resolves discovered plug-in targets before instantiating them: a
// target goes to its finder at most once, keeps its discovery id, and later calls return the stored
// description. Fake finders with fixed answers stand for the format scanners, so no plug-in file is
// read. Message thread only.
#pragma once

namespace lab
{
class MobileLab;

class PluginResolutionCheck final
{
public:
    // Appends fake targets (and target-list rows) to the component's discovery lists, where they
    // stay. Throws std::runtime_error with the first failure.
    static void run (MobileLab& lab);

private:
    PluginResolutionCheck() = delete;
};
} // namespace lab
