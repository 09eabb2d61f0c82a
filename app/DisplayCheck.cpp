/*
 * Tests on Linux and BSD whether an X display can be opened, and returns the first obstacle as
 * text. An empty result means none was found, which is also the answer on other platforms.
 */
#include "app/DisplayCheck.h"

namespace lab
{
juce::String missingDisplayReason()
{
#if JUCE_LINUX || JUCE_BSD
    const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    if (name.isEmpty())
        return "no X display: the DISPLAY environment variable is not set";
    // Opened the way the framework opens it: libX11 is loaded at run time.
    juce::DynamicLibrary x11;
    if (!x11.open ("libX11.so.6") && !x11.open ("libX11.so"))
        return "no X display: libX11 cannot be loaded";
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*) (void*);
    auto open = reinterpret_cast<OpenFn> (x11.getFunction ("XOpenDisplay"));
    auto close = reinterpret_cast<CloseFn> (x11.getFunction ("XCloseDisplay"));
    if (open == nullptr || close == nullptr)
        return "no X display: libX11 lacks XOpenDisplay";
    auto* display = open (name.toRawUTF8());
    if (display == nullptr)
        return "cannot open X display " + name;
    // Closed while x11 is still in scope, since its destructor unloads the library this function
    // lives in.
    close (display);
#endif
    return {};
}
} // namespace lab
