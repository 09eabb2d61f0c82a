// The folder-name slug of a plug-in display name.
#include "saved/PathSlug.h"

#include <gtest/gtest.h>

namespace
{
// Each row goes through sanitizePathSlug with its own limit, and the row's text is printed on
// failure.
TEST (PathSlug, Table)
{
    struct Case
    {
        const char* text;
        int limit;
        const char* slug;
    };
    // With limit 11 the cut leaves "ABCDEFGHIJ-", and the dash left at the end goes too; a limit
    // of 0 or below cuts nothing. Device names get "t-" on a whole match, so "COM10" stays.
    const Case cases[]{
        {"My Synth (Mk II)", 26, "My-Synth-Mk-II"},
        {"a--b", 26, "a-b"},
        {"a-.b", 26, "a-.b"},
        {"", 26, "plugin"},
        {"   ", 26, "plugin"},
        {"...", 26, "plugin"},
        {"-._", 26, "plugin"},
        {"con", 26, "t-con"},
        {"Lpt7", 26, "t-Lpt7"},
        {"COM0", 26, "COM0"},
        {"COM10", 26, "COM10"},
        {"CON.x", 26, "CON.x"},
        {"ABCDEFGHIJ-KLM", 11, "ABCDEFGHIJ"},
        {"ABCDEFGHIJ-KLM", 0, "ABCDEFGHIJ-KLM"},
        {"ABCDEFGHIJ-KLM", -4, "ABCDEFGHIJ-KLM"},
        {"Diagnostic Synth + Diagnostic Gain", 26, "Diagnostic-Synth-Diagnosti"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (lab::sanitizePathSlug (juce::String::fromUTF8 (c.text), c.limit), c.slug) << c.text;
    // The literal is split because "b" and "e" would otherwise be read as part of the hex escape.
    EXPECT_EQ (lab::sanitizePathSlug (juce::String::fromUTF8 ("\xc3\x9c"
                                                              "ber Synth"),
                                      26),
               "ber-Synth");
}
} // namespace
