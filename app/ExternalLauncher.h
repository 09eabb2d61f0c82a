// Hands a folder to the file manager or a link to its default program by starting xdg-open with the
// target as its one argument, without a shell: a folder or link name is never read as a command,
// whatever characters it holds. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace lab::ui
{
class ExternalLauncher final
{
public:
    // Shows the folder, or the folder that holds the file, in the file manager. False when there is
    // no such folder or the program could not be started.
    static bool revealInFileManager (const juce::File& fileOrFolder);

    // Opens a web page or a "mailto:" target in its default program. False for an empty target or
    // when the program could not be started.
    static bool openLink (const juce::String& target);

    // Starts program and arguments (the first entry is the program) as one process with no shell; every
    // launch goes through it. Tests replace it to see the argument list instead of starting anything.
    using Starter = std::function<bool (const juce::StringArray& programAndArguments)>;
    static Starter& starter();

    // The real starter: spawns the list (the program looked up on PATH) and reaps the process as soon as
    // it ends, so none is left behind as a zombie. False when it could not start, the program missing
    // from PATH included.
    static bool startProcess (const juce::StringArray& programAndArguments);

    // What the user is told when a launch for target could not start.
    static juce::String cannotOpen (const juce::String& target);
};
} // namespace lab::ui
