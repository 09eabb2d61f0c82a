// A storage root copied from another machine: top-level folders and run folders that are links to
// folders elsewhere (whose files must survive every action), and names that are not valid UTF-8 beside
// good tests. Each root is made in a temporary folder and removed by bytes.
#include "tests/app/AppTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lab::test
{
namespace
{
namespace fs = std::filesystem;

// A storage root and a decoy folder outside it that no action may touch.
struct HostileRoot
{
    HostileRoot()
        : base (fs::temp_directory_path() / ("kelp-hostile-" + juce::Uuid().toString().toStdString())),
          root (base / "root"), decoy (base / "elsewhere")
    {
        fs::create_directories (root);
        fs::create_directories (decoy / "photos");
        std::ofstream (decoy / "photos/cat.jpg") << "jpeg";
        fs::create_directories (decoy / "20250101-000000-old");
        std::ofstream (decoy / "20250101-000000-old/mobile-report.json") << R"({"mode":"offline","plugin_name":"Old"})";
        std::ofstream (decoy / "id_ed25519") << "private key";
        ::setenv ("KELP_MOBILE_STORAGE", root.c_str(), 1);
    }
    ~HostileRoot()
    {
        ::unsetenv ("KELP_MOBILE_STORAGE");
        std::error_code ignored;
        fs::remove_all (base, ignored);
    }
    juce::File file (const std::string& relative) const
    {
        return juce::File (juce::String::fromUTF8 ((root / relative).c_str()));
    }
    juce::File makeRun (const std::string& relative, const juce::String& plugin) const
    {
        fs::create_directories (root / relative);
        auto report = makeObject();
        put (report, "mode", "offline");
        put (report, "plugin_name", plugin);
        writeJson (file (relative).getChildFile ("mobile-report.json"), report);
        return file (relative);
    }
    bool decoyWhole() const
    {
        return fs::exists (decoy / "photos/cat.jpg") && fs::exists (decoy / "20250101-000000-old/mobile-report.json") &&
               fs::exists (decoy / "id_ed25519") && std::distance (fs::directory_iterator (decoy), {}) == 3;
    }
    fs::path base, root, decoy;
};
} // namespace

TEST (HostileStorage, LinkedBinIsNeverEmptiedListedOrFilled)
{
    HostileRoot storage;
    const auto run = storage.makeRun ("runs/20260101-000001-a", "Synth A");
    fs::create_directory_symlink (storage.decoy, storage.root / "recycled");
    const juce::String refused = "Storage folder 'recycled' is a link and is not used";
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.refreshRecycled();
            EXPECT_TRUE (lab.recycledFolders.empty());
            EXPECT_EQ (lab.recycledBox.getTextWhenNothingSelected(), "Recycle bin is empty");

            lab.emptyRecycleBin();
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot empty recycle bin: " + refused);
            EXPECT_TRUE (storage.decoyWhole());
            EXPECT_FALSE (MobileLab::purgeRecycledFolder (storage.file ("recycled"), storage.file ("recycled/photos")));
            EXPECT_FALSE (MobileLab::purgeRecycledFolder (storage.file ("recycled"),
                                                          storage.file ("recycled/20250101-000000-old")));
            EXPECT_TRUE (storage.decoyWhole());

            lab.refreshHistory();
            lab.savedTestsBox.setSelectedId (1, juce::sendNotificationSync);
            ASSERT_EQ (lab.runFolder, run);
            lab.recycleSaved();
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot recycle: " + refused);
            EXPECT_TRUE (run.getChildFile ("mobile-report.json").existsAsFile()); // nothing moved into the link
            EXPECT_TRUE (storage.decoyWhole());
        });
}

TEST (HostileStorage, LinkedTopLevelFoldersAreRefused)
{
    HostileRoot storage;
    fs::create_directory_symlink (storage.decoy, storage.root / "runs");
    fs::create_directories (storage.root / "recycled");
    storage.makeRun ("recycled/20260101-000002-b", "Synth B");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.refreshHistory();
            EXPECT_TRUE (lab.savedTestFolders.empty()); // the decoy's old test is not listed through the link
            lab.refreshRecycled();
            ASSERT_EQ (lab.recycledFolders.size(), 1u);
            lab.restoreRecycled();
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot restore: Storage folder 'runs' is a link and is not used");
            EXPECT_TRUE (storage.file ("recycled/20260101-000002-b").isDirectory());
            // Recycling a folder reached through the linked "runs" moves nothing either.
            EXPECT_THROW (MobileLab::recycleRunFolder (storage.file ("runs/20250101-000000-old")), std::runtime_error);
            EXPECT_TRUE (storage.decoyWhole());
        });
}

TEST (HostileStorage, LinkedRunFoldersAreNotSavedTests)
{
    HostileRoot storage;
    storage.makeRun ("runs/20260101-000001-a", "Synth A");
    fs::create_directory_symlink (storage.decoy / "20250101-000000-old", storage.root / "runs/20260101-000009-link");
    fs::create_directories (storage.root / "recycled");
    storage.makeRun ("recycled/20260101-000002-b", "Synth B");
    fs::create_directory_symlink (storage.decoy / "20250101-000000-old",
                                  storage.root / "recycled/20260101-000008-link");
    std::ofstream (storage.root / "recycled/20260101-000008-link.recycle.json") << R"({"id":"x"})";
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.refreshHistory();
            ASSERT_EQ (lab.savedTestFolders.size(), 1u);
            EXPECT_TRUE (lab.savedTestFolders[0].endsWith ("000001-a"));
            lab.refreshRecycled();
            ASSERT_EQ (lab.recycledFolders.size(), 1u);
            EXPECT_TRUE (lab.recycledFolders[0].endsWith ("000002-b"));

            // A linked folder in the bin is neither counted nor followed when the bin is emptied.
            lab.emptyRecycleBin();
            EXPECT_EQ (lab.statusLabel.getText(), "Recycle bin emptied (1 removed)");
            EXPECT_TRUE (storage.decoyWhole());

            // Nor is a linked run folder ever recycled.
            EXPECT_FALSE (MobileLab::recycleRunFolder (storage.file ("runs/20260101-000009-link")));
            EXPECT_TRUE (storage.decoyWhole());
        });
}

TEST (HostileStorage, NamesThatAreNotUtf8AreLeftOutAndTheGoodTestOpens)
{
    HostileRoot storage;
    storage.makeRun ("runs/20260101-000001-a", "Synth A");
    storage.makeRun ("runs/20260101-000002-\x80", "Unnamed");
    fs::create_directories (storage.root / "recycled");
    storage.makeRun ("recycled/20260101-000003-\xc3(", "Unnamed");
    storage.makeRun ("recycled/20260101-000004-b", "Synth B");
    std::ofstream (storage.root / "runs/20260101-000001-a/\xff-note.txt") << "x";
    // Start-up itself lists both folders: the component is made with the bad names in place.
    withMainComponent (
        [&] (MobileLab& lab)
        {
            ASSERT_EQ (lab.savedTestFolders.size(), 1u);
            EXPECT_EQ (lab.savedTestsBox.getItemText (0), "Synth A / offline / 20260101-000001-a");
            ASSERT_EQ (lab.recycledFolders.size(), 1u);
            lab.savedTestsBox.setSelectedId (1, juce::sendNotificationSync);
            EXPECT_EQ (lab.statusLabel.getText(), "Saved test / Synth A");

            // Recycled, restored and purged whole, the unnamed file included.
            lab.recycleSaved();
            EXPECT_EQ (lab.statusLabel.getText(), "Moved 'Synth A' to recycle bin");
            EXPECT_TRUE (fs::exists (storage.root / "recycled/20260101-000001-a/\xff-note.txt"));
            lab.emptyRecycleBin();
            EXPECT_EQ (lab.statusLabel.getText(), "Recycle bin emptied (2 removed)");
            EXPECT_TRUE (fs::exists (storage.root / "recycled/20260101-000003-\xc3("));
            EXPECT_FALSE (fs::exists (storage.root / "recycled/20260101-000001-a"));
        });
}
// A name of 255 bytes (the most a name holds) leaves no room for its sidecar: the test is not half
// recycled, it stays whole in "runs" and listed.
TEST (HostileStorage, ANameWithNoRoomForItsSidecarStaysInRuns)
{
    HostileRoot storage;
    const std::string name (255, 'a');
    const auto run = storage.makeRun ("runs/" + name, "Synth A");
    withMainComponent (
        [&] (MobileLab& lab)
        {
            lab.refreshHistory();
            lab.savedTestsBox.setSelectedId (1, juce::sendNotificationSync);
            ASSERT_EQ (lab.runFolder, run);
            lab.recycleSaved();
            EXPECT_TRUE (lab.statusLabel.getText().startsWith ("Cannot recycle: Cannot write "))
                << lab.statusLabel.getText();
            EXPECT_TRUE (run.getChildFile ("mobile-report.json").existsAsFile());
            EXPECT_EQ (std::distance (fs::directory_iterator (storage.root / "recycled"), {}), 0);
            lab.refreshHistory();
            lab.refreshRecycled();
            EXPECT_EQ (lab.savedTestFolders.size(), 1u);
            EXPECT_TRUE (lab.recycledFolders.empty());
        });
}
} // namespace lab::test
