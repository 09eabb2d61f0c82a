// Our own walker of the storage tree and its file checks, on crafted folders: links (to folders and
// files outside), FIFOs, names that are not valid UTF-8, and a deletion that must stay inside.
#include "engine/StorageTree.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace lab::test
{
namespace
{
namespace fs = std::filesystem;

// A temporary folder removed by bytes (the framework's own removal lists names as text).
struct RawFolder
{
    // A fresh UUID keeps folders of parallel or aborted runs apart.
    RawFolder() : path (fs::temp_directory_path() / ("kelp-tree-" + juce::Uuid().toString().toStdString()))
    {
        fs::create_directories (path);
    }
    // The error_code overload reports failure without throwing from a destructor. remove_all
    // deletes a symbolic link itself and does not enter its target, so clearing one folder leaves
    // what its links point at in the other.
    ~RawFolder()
    {
        std::error_code ignored;
        fs::remove_all (path, ignored);
    }
    // The path in the form StorageTree takes; with no argument, the folder itself. Names that are
    // not valid UTF-8 must be made through path or write, since a juce::String cannot carry their
    // bytes unchanged.
    juce::File file (const std::string& relative = {}) const
    {
        return juce::File (juce::String::fromUTF8 ((path / relative).c_str()));
    }
    // Makes missing parent folders first. The stream is a temporary that closes at the end of the
    // statement, so the bytes are on file before the test goes on.
    void write (const std::string& relative, const std::string& bytes) const
    {
        fs::create_directories ((path / relative).parent_path());
        std::ofstream (path / relative, std::ios::binary) << bytes;
    }
    fs::path path;
};

// Sorted because a directory is listed in no fixed order; a trailing slash marks folders, so a
// file taken for a folder shows up in the comparison.
std::vector<std::string> namesOf (const std::vector<StorageTree::Entry>& entries)
{
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back (e.name.toStdString() + (e.folder ? "/" : ""));
    std::sort (names.begin(), names.end());
    return names;
}
} // namespace

TEST (StorageTree, NamesMustBeValidUtf8)
{
    // The length is passed along with the bytes, so the check does not depend on a terminator.
    // "..x" is usable because just the exact names "." and ".." are special, while a slash
    // anywhere would turn one name into a path.
    const struct
    {
        std::string bytes;
        bool usable;
    } cases[] = {
        {"20260101-000001-Synth", true},
        {"caf\xc3\xa9", true},       // two-byte form
        {"\xe2\x82\xac-euro", true}, // three-byte form
        {"\xf0\x9f\x8e\xb9", true},  // four-byte form
        {"..x", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"run-\x80", false},         // a lone continuation byte
        {"run-\xc3", false},         // a lead byte cut short
        {"\xc0\xaf", false},         // overlong '/'
        {"\xe0\x80\xaf", false},     // overlong three-byte form
        {"\xed\xa0\x80", false},     // a surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xff", false},
        {"\xc3\xa9\x80", false}, // a stray continuation after a whole character
    };
    for (const auto& c : cases)
        EXPECT_EQ (StorageTree::isUsableName (c.bytes.data(), c.bytes.size()), c.usable) << c.bytes;
}

// Of the seven entries made in the tree, two are expected back: a real folder and a regular file
// whose names are valid UTF-8. The others are left out silently, without failing the listing.
TEST (StorageTree, ChildrenLeaveOutLinksFifosAndUnreadableNames)
{
    RawFolder outside, tree;
    outside.write ("private/key", "secret");
    tree.write ("20260101-a/mobile-report.json", "{}");
    tree.write ("note.recycle.json", "{}");
    fs::create_directories (tree.path / "20260101-\x80");
    tree.write ("bad-\xff.recycle.json", "{}");
    fs::create_directory_symlink (outside.path / "private", tree.path / "20260101-link");
    fs::create_symlink (outside.path / "private/key", tree.path / "key.recycle.json");
    ASSERT_EQ (::mkfifo ((tree.path / "pipe").c_str(), 0600), 0);

    const auto entries = StorageTree::children (tree.file());
    EXPECT_EQ (namesOf (entries), (std::vector<std::string>{"20260101-a/", "note.recycle.json"}));
    // The files are given below the folder as it was passed in, not below some resolved form of
    // it.
    for (const auto& e : entries)
        EXPECT_EQ (e.file.getParentDirectory(), tree.file());

    // A folder that is itself a link lists nothing, whatever it points at.
    fs::create_directory_symlink (tree.path, outside.path / "linked-tree");
    // The target holds two entries that could be listed, so an empty result comes from refusing
    // the link.
    EXPECT_TRUE (StorageTree::children (outside.file ("linked-tree")).empty());
    // A missing folder also lists as empty, so children alone cannot tell the two apart.
    EXPECT_TRUE (StorageTree::children (tree.file ("missing")).empty());
}

// Unlike children, this walk goes down into subfolders and returns files without the folders that
// hold them. Links, the FIFO and the badly named file are skipped and the walk still succeeds.
TEST (StorageTree, FilesBelowWalkRealFoldersOnly)
{
    RawFolder outside, run;
    outside.write ("private/key", "secret");
    run.write ("mobile-report.json", "{}");
    run.write ("online/output.wav", "RIFF");
    run.write ("online/deeper/trace.json", "[]");
    run.write ("online/\x80-bad", "x");
    fs::create_directory_symlink (outside.path / "private", run.path / "linked-folder");
    fs::create_symlink (outside.path / "private/key", run.path / "online/midi-timeline.json");
    ASSERT_EQ (::mkfifo ((run.path / "analysis.svg").c_str(), 0600), 0);

    std::vector<StorageTree::Entry> files;
    ASSERT_TRUE (StorageTree::filesBelow (run.file(), 100, files));
    EXPECT_EQ (namesOf (files),
               (std::vector<std::string>{"mobile-report.json", "online/deeper/trace.json", "online/output.wav"}));
    // The name of an entry is its path relative to the folder walked, such as
    // "online/deeper/trace.json", and leads back to the same file.
    for (const auto& e : files)
        EXPECT_EQ (e.file, run.file (e.name.toStdString()));

    // The bound: one more than the limit tells the caller it was over.
    ASSERT_TRUE (StorageTree::filesBelow (run.file(), 1, files));
    // Three files qualify and the limit is 1, so the walk stops at 2. The vector held three
    // entries from the call before, which shows that its contents are replaced and not added to.
    EXPECT_EQ (files.size(), 2u);
    // False means the folder could not be walked; going over the limit still returns true, so
    // callers must check the size too.
    EXPECT_FALSE (StorageTree::filesBelow (outside.file ("nothing"), 100, files));
}

// The root has one link in place of a whole folder and one link among real children, so both the
// folder and its parent have to be checked.
TEST (StorageTree, InsideDecidedOnRealPaths)
{
    RawFolder outside, root;
    outside.write ("photos/cat.jpg", "jpeg");
    outside.write ("old-test/mobile-report.json", "{}");
    root.write ("runs/a/mobile-report.json", "{}");
    fs::create_directory_symlink (outside.path, root.path / "recycled");
    fs::create_directory_symlink (outside.path / "photos", root.path / "runs/b");

    EXPECT_TRUE (StorageTree::isRealFolder (root.file ("runs")));
    EXPECT_FALSE (StorageTree::isRealFolder (root.file ("recycled")));
    EXPECT_TRUE (StorageTree::isRealChildFolder (root.file ("runs/a"), root.file ("runs")));
    EXPECT_FALSE (StorageTree::isRealChildFolder (root.file ("runs/b"), root.file ("runs")));              // a link
    EXPECT_FALSE (StorageTree::isRealChildFolder (root.file ("recycled/photos"), root.file ("recycled"))); // via a link
    // This is the real folder that "recycled/photos" leads to, yet naming it directly does not
    // make it a child of the link.
    EXPECT_FALSE (StorageTree::isRealChildFolder (outside.file ("photos"), root.file ("recycled")));
    // A folder does not count as its own child, so an operation on children cannot be turned on
    // the parent.
    EXPECT_FALSE (StorageTree::isRealChildFolder (root.file ("runs/a"), root.file ("runs/a")));
    // holdsEntry asks whether the name is taken, by a link or anything else. A check that follows
    // links would call the dangling one free, and a move to that name would then collide with it.
    EXPECT_TRUE (StorageTree::holdsEntry (root.file ("recycled")));
    fs::create_symlink (root.path / "nowhere", root.path / "dangling");
    EXPECT_TRUE (StorageTree::holdsEntry (root.file ("dangling")));
    EXPECT_FALSE (StorageTree::holdsEntry (root.file ("nowhere")));
}

// Every folder between the file and the root counts, not just the file itself: "online/output.wav"
// is a regular file, but it is reached through a link.
TEST (StorageTree, RegularFileInsideRefusesLinksFifosAndSize)
{
    RawFolder outside, run;
    outside.write ("key", "secret");
    outside.write ("online/output.wav", "RIFF");
    run.write ("mobile-report.json", "{}");
    run.write ("inputs/state-0.bin", std::string (100, 's'));
    fs::create_symlink (outside.path / "key", run.path / "replay.json");
    fs::create_directory_symlink (outside.path / "online", run.path / "online");
    ASSERT_EQ (::mkfifo ((run.path / "analysis.svg").c_str(), 0600), 0);

    // The limit is inclusive: the state of 100 bytes passes with 100 and fails with 99.
    const struct
    {
        std::string relative;
        std::int64_t limit;
        bool accepted;
    } cases[] = {
        {"mobile-report.json", 100, true},
        {"inputs/state-0.bin", 100, true},
        {"inputs/state-0.bin", 99, false}, // over the bound
        {"replay.json", 100, false},       // a link to a file elsewhere
        {"online/output.wav", 100, false}, // a file below a linked folder
        {"analysis.svg", 100, false},      // a FIFO
        {"inputs", 100, false},            // a folder
        {"missing.json", 100, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (StorageTree::isRegularFileInside (run.file (c.relative), run.file(), c.limit), c.accepted)
            << c.relative;
    // Regular and small enough at 6 bytes, so its place outside the run is what refuses it.
    EXPECT_FALSE (StorageTree::isRegularFileInside (outside.file ("key"), run.file(), 100)); // not below it
}

// The doomed folder holds a link to a folder, a link to a file, a FIFO and a name that is not
// valid UTF-8. Each has to go as an entry of its own, because a folder can be removed only once it
// is empty.
TEST (StorageTree, RemoveTreeStaysInside)
{
    RawFolder outside, bin;
    outside.write ("photos/cat.jpg", "jpeg");
    outside.write ("key", "secret");
    bin.write ("old/mobile-report.json", "{}");
    bin.write ("old/online/output.wav", "RIFF");
    bin.write ("old/\x80-unnamed/inside", "x");
    fs::create_directory_symlink (outside.path / "photos", bin.path / "old/online/photos");
    fs::create_symlink (outside.path / "key", bin.path / "old/key");
    ASSERT_EQ (::mkfifo ((bin.path / "old/pipe").c_str(), 0600), 0);
    fs::create_directory_symlink (outside.path, bin.path / "linked");

    EXPECT_FALSE (StorageTree::removeTree (bin.file ("linked"))); // never through a link
    EXPECT_TRUE (StorageTree::removeTree (bin.file ("old")));
    // symlink_status looks at the entry itself, so a link left behind under this name would be
    // noticed too.
    EXPECT_FALSE (fs::exists (fs::symlink_status (bin.path / "old")));
    EXPECT_TRUE (fs::exists (outside.path / "photos/cat.jpg"));
    EXPECT_TRUE (fs::exists (outside.path / "key"));
    // The refused call must leave the link in place as well as its target.
    EXPECT_TRUE (fs::is_symlink (bin.path / "linked"));
}

// A POSIX rename silently replaces an empty destination folder, so the empty "taken" is the case
// that a bare rename would get wrong.
TEST (StorageTree, MoveFolderNeverReplaces)
{
    RawFolder tree;
    tree.write ("runs/a/mobile-report.json", "{}");
    fs::create_directories (tree.path / "recycled/b");
    fs::create_directories (tree.path / "recycled/taken");
    EXPECT_FALSE (StorageTree::moveFolder (tree.file ("runs/a"), tree.file ("recycled/taken"))); // empty, still kept
    // The same source moves now, so the refusal before it left the source where it was.
    EXPECT_TRUE (StorageTree::moveFolder (tree.file ("runs/a"), tree.file ("recycled/a")));
    EXPECT_TRUE (fs::exists (tree.path / "recycled/a/mobile-report.json"));
    fs::create_directory_symlink (tree.path / "recycled/b", tree.path / "runs/link");
    // The destination is free here; the move is refused because the source is a link.
    EXPECT_FALSE (StorageTree::moveFolder (tree.file ("runs/link"), tree.file ("recycled/link")));
}
} // namespace lab::test
