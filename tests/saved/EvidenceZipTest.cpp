// The evidence ZIP: its name and its entries, written from a synthetic null-test run folder.
#include "app/MobileLab.h"
#include "engine/Json.h"

#include <gtest/gtest.h>

namespace lab::test
{
TEST (EvidenceZip, NameAddsTheSlugOnlyWhenTheFolderLacksIt)
{
    struct Case
    {
        const char* folder;
        const char* plugin;
        const char* expected;
    };
    const Case cases[] = {
        {"20260101-000001-My-Synth-offline", "My Synth", "20260101-000001-My-Synth-offline.zip"},
        {"20260101-000001-Compare-A-vs-B", "A vs B", "20260101-000001-Compare-A-vs-B.zip"},
        {"20260101-000001-other", "My Synth", "My-Synth-20260101-000001-other.zip"},
        {"20260101-000001-other", "", "20260101-000001-other.zip"},
    };
    for (const auto& c : cases)
    {
        auto report = makeObject();
        if (juce::String (c.plugin).isNotEmpty())
            put (report, "plugin_name", c.plugin);
        EXPECT_EQ (MobileLab::exportZipName (juce::File ("/tmp").getChildFile (c.folder), report), c.expected)
            << c.folder;
    }
}

TEST (EvidenceZip, StoresEveryFileUnderItsRelativePathAndReplacesTheOldZip)
{
    const auto root = juce::File::createTempFile ("kelp-zip");
    const auto run = root.getChildFile ("runs/20260101-000001-x");
    run.getChildFile ("online").createDirectory();
    run.getChildFile ("offline").createDirectory();
    run.getChildFile ("mobile-report.json").replaceWithText ("{}");
    run.getChildFile ("online/result.json").replaceWithText ("{\"a\":1}");
    run.getChildFile ("offline/result.json").replaceWithText ("{\"b\":2}");
    const auto zip = root.getChildFile ("exports/x.zip");
    zip.getParentDirectory().createDirectory();
    zip.replaceWithText ("old");

    ASSERT_EQ (MobileLab::writeEvidenceZip (run, zip), "");
    juce::ZipFile archive (zip);
    juce::StringArray names;
    for (int i = 0; i < archive.getNumEntries(); ++i)
        names.add (archive.getEntry (i)->filename);
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "mobile-report.json,offline/result.json,online/result.json");

    // An empty folder still gives a valid, empty ZIP.
    const auto empty = root.getChildFile ("runs/empty");
    empty.createDirectory();
    ASSERT_EQ (MobileLab::writeEvidenceZip (empty, zip), "");
    EXPECT_EQ (juce::ZipFile (zip).getNumEntries(), 0);
    root.deleteRecursively();
}
} // namespace lab::test
