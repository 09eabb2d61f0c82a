#include "app/ExternalLauncher.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace lab::ui
{
namespace
{
// Started programs are kept until they have ended, so that each one is reaped and none is left behind
// as a zombie; xdg-open hands over to the file manager or browser and exits at once.
struct StartedProcesses final : juce::DeletedAtShutdown
{
    ~StartedProcesses() override { clearSingletonInstance(); }
    std::vector<std::unique_ptr<juce::ChildProcess>> processes;
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (StartedProcesses)
};
JUCE_IMPLEMENT_SINGLETON (StartedProcesses)

bool launch (const juce::String& target)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // An empty argument would be dropped from the list, and one that starts with "-" would be an option.
    if (target.isEmpty() || target.startsWithChar ('-'))
        return false;
    auto& start = ExternalLauncher::starter();
    return start ? start (juce::StringArray{"xdg-open", target}) : false;
}
} // namespace

ExternalLauncher::Starter& ExternalLauncher::starter()
{
    static Starter current = &ExternalLauncher::startProcess;
    return current;
}

bool ExternalLauncher::startProcess (const juce::StringArray& programAndArguments)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& started = StartedProcesses::getInstance()->processes;
    started.erase (std::remove_if (started.begin(), started.end(), [] (const auto& p) { return !p->isRunning(); }),
                   started.end());
    auto process = std::make_unique<juce::ChildProcess>();
    if (!process->start (programAndArguments, 0))
        return false;
    started.push_back (std::move (process));
    return true;
}

bool ExternalLauncher::revealInFileManager (const juce::File& fileOrFolder)
{
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    if (fileOrFolder == juce::File() || !folder.isDirectory())
        return false;
    return launch (folder.getFullPathName());
}

bool ExternalLauncher::openLink (const juce::String& target)
{
    return launch (target);
}
} // namespace lab::ui
