#include "app/ExternalLauncher.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lab::ui
{
namespace
{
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
    if (programAndArguments.isEmpty())
        return false;
    std::vector<std::string> words;
    for (const auto& word : programAndArguments)
        words.push_back (word.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);
    // posix_spawnp reports a program it could not exec (one missing from PATH) as its own failure,
    // where a fork followed by exec would report success and leave a child that fails on its own.
    pid_t pid = 0;
    if (::posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    // xdg-open hands over to the file manager or browser and ends at once; its waiter reaps it then.
    std::thread (
        [pid]
        {
            int status = 0;
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
    return true;
}

juce::String ExternalLauncher::cannotOpen (const juce::String& target)
{
    return "Cannot open " + target + ": xdg-open is not available";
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
