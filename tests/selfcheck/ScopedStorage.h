#pragma once

#include "tests/support/TestFiles.h"

#include <cstdlib>

// A private storage root (KELP_MOBILE_STORAGE) for checks run in this process; the value it had
// before comes back when the object goes. Test thread, while no component reads the variable.
namespace lab::test
{
struct ScopedStorage
{
    ScopedStorage()
    {
        if (const char* value = std::getenv ("KELP_MOBILE_STORAGE"))
        {
            previous = value;
            hadPrevious = true;
        }
        ::setenv ("KELP_MOBILE_STORAGE", temp.folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedStorage()
    {
        if (hadPrevious)
            ::setenv ("KELP_MOBILE_STORAGE", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("KELP_MOBILE_STORAGE");
    }
    juce::File root() const { return temp.folder; }

    TempFolder temp;
    juce::String previous;
    bool hadPrevious = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedStorage)
};
} // namespace lab::test
