// Builds a test plug-in's library from its source with the system compiler at test time, so the
// tests load real plug-in binaries by file path. Any thread (it runs the compiler as a child process).
#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace lab::test
{
// The project's forwarding folder for the VST2 declarations.
inline juce::File vst2IncludeFolder()
{
    return juce::File (KELP_TEST_DATA_DIR)
        .getParentDirectory()
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("cmake/fst-include");
}

// Writes the source beside `library` and compiles it there with the include folder first and the given
// defines ("NAME=value", no shell involved). Returns the library, or an empty path when no compiler is
// there to build it.
inline juce::File buildTestLibrary (const juce::File& library, const char* pluginSource, const juce::File& includes,
                                    const juce::StringArray& defines = {})
{
    const juce::File compiler ("/usr/bin/c++");
    if (!compiler.existsAsFile())
        return {};
    const auto source = library.withFileExtension (".cpp");
    if (!source.replaceWithText (pluginSource))
        return {};
    juce::StringArray command{compiler.getFullPathName(), "-std=c++17", "-shared", "-fPIC", "-w",
                              "-I" + includes.getFullPathName()};
    for (const auto& define : defines)
        command.add ("-D" + define);
    command.addArray (juce::StringArray{"-o", library.getFullPathName(), source.getFullPathName()});
    juce::ChildProcess build;
    if (!build.start (command))
        return {};
    const auto output = build.readAllProcessOutput();
    build.waitForProcessToFinish (60000);
    if (build.getExitCode() != 0 || !library.existsAsFile())
        ADD_FAILURE() << "the test plug-in did not build: " << output;
    return library.existsAsFile() ? library : juce::File();
}

// A VST2 test plug-in built against the project's VST2 declarations, as folder/<name>.so.
inline juce::File buildTestVst2 (const juce::File& folder, const juce::String& name, const char* pluginSource,
                                 const juce::StringArray& defines = {})
{
    return buildTestLibrary (folder.getChildFile (name + ".so"), pluginSource, vst2IncludeFolder(), defines);
}
} // namespace lab::test
