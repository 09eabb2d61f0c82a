// The evidence ZIP: its name and its entries, written from a synthetic null-test run folder; links,
// pipes and the ZIP format's limits; failures that leave the earlier ZIP as it was; the button's states.
#include "SavedRunFixture.h"

#include "app/MobileLab.h"
#include "engine/Json.h"
#include "run/WorkerSlot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab::test
{
// The folders are never made: only their names matter here, so a path built under /tmp is enough.
TEST (EvidenceZip, NameAddsTheSlugOnlyWhenTheFolderLacksIt)
{
    struct Case
    {
        const char* folder;
        const char* plugin;
        const char* expected;
    };
    // The slug of "My Synth" is "My-Synth". The first folder already contains it and only gains
    // ".zip"; the third lacks it and gets "My-Synth-" in front. "A vs B" shows the same match for
    // a comparison bundle.
    const Case cases[] = {
        {"20260101-000001-My-Synth-offline", "My Synth", "20260101-000001-My-Synth-offline.zip"},
        {"20260101-000001-Compare-A-vs-B", "A vs B", "20260101-000001-Compare-A-vs-B.zip"},
        {"20260101-000001-other", "My Synth", "My-Synth-20260101-000001-other.zip"},
        {"20260101-000001-other", "", "20260101-000001-other.zip"},
    };
    for (const auto& c : cases)
    {
        // The row with no plug-in leaves the property out altogether, while the long-name loop
        // below stores an empty string. Both must give a name without a prefix.
        auto report = makeObject();
        if (juce::String (c.plugin).isNotEmpty())
            put (report, "plugin_name", c.plugin);
        EXPECT_EQ (MobileLab::exportZipName (juce::File ("/tmp").getChildFile (c.folder), report), c.expected)
            << c.folder;
    }

    // A folder name of 255 bytes (the most a name holds) gives a ZIP name its temporary still fits beside.
    std::string bytes = "20260101-000001-";
    // The prefix is 16 bytes and each of the 119 characters takes two, so 16 + 238 + the final "x"
    // makes 255. The two-byte characters let a cut at a fixed byte count fall inside one.
    for (int i = 0; i < 119; ++i)
        bytes += "\xc3\xa9";
    const auto longest = juce::String::fromUTF8 ((bytes + "x").c_str());
    ASSERT_EQ (longest.getNumBytesAsUTF8(), 255u);
    for (const auto* plugin : {"", "My Synth"})
    {
        auto report = makeObject();
        put (report, "plugin_name", plugin);
        const auto name = MobileLab::exportZipName (juce::File ("/tmp").getChildFile (longest), report);
        // ".zip" takes 4 bytes, leaving 200. Without a plug-in, 16 + 92 characters of two bytes
        // fill them exactly, giving 204. "My-Synth-" adds 9, so 25 + 87 characters make 199; one
        // more would pass 200, giving 203.
        EXPECT_LE (name.getNumBytesAsUTF8(), 204u) << plugin; // cut on a character boundary
        EXPECT_GE (name.getNumBytesAsUTF8(), 203u) << plugin;
        EXPECT_TRUE (name.endsWith (".zip"));
        // The start of the name must survive, so the cut has to come off the end, where no date or
        // plug-in stands.
        EXPECT_TRUE (juce::String (plugin).isEmpty()
                         ? name.startsWith (juce::String::fromUTF8 ("20260101-000001-\xc3\xa9"))
                         : name.startsWith ("My-Synth-20260101-000001-"));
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
    // Entries come in the order the folder was walked, which the file system decides. Sorting by
    // case-sensitive name makes the comparison independent of it.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "mobile-report.json,offline/result.json,online/result.json");

    // An empty folder still gives a valid, empty ZIP.
    const auto empty = root.getChildFile ("runs/empty");
    empty.createDirectory();
    // The target still holds the three entries from above, so a count of 0 also shows that they
    // were replaced and not added to.
    ASSERT_EQ (MobileLab::writeEvidenceZip (empty, zip), "");
    EXPECT_EQ (juce::ZipFile (zip).getNumEntries(), 0);
    root.deleteRecursively();
}
namespace
{
juce::StringArray entryNames (const juce::File& zip)
{
    juce::ZipFile archive (zip);
    juce::StringArray names;
    for (int i = 0; i < archive.getNumEntries(); ++i)
        names.add (archive.getEntry (i)->filename);
    names.sort (false);
    return names;
}

// The target is stored as given, so a relative one is resolved from the folder that holds the
// link, not from the working directory. A failed ASSERT here returns from this helper only; the
// calling test goes on with a failure recorded.
void link (const juce::String& target, const juce::File& at)
{
    ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
}

// The files of a folder other than the given one (a temporary archive left behind shows here).
juce::StringArray othersIn (const juce::File& folder, const juce::File& except)
{
    // Looks at one level only, but at folders and hidden files too, so a temporary with a leading
    // dot is also found.
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (file != except)
            names.add (file.getFileName());
    return names;
}
} // namespace

TEST (EvidenceZip, PacksOnlyTheRunFolderOwnFiles)
{
    const auto root = juce::File::createTempFile ("kelp-zip-links");
    const auto run = root.getChildFile ("run");
    const auto outside = root.getChildFile ("private");
    run.getChildFile ("sub").createDirectory();
    outside.createDirectory();
    outside.getChildFile ("key.pem").replaceWithText ("secret");
    run.getChildFile ("result.json").replaceWithText ("{}");
    run.getChildFile ("sub/analysis.json").replaceWithText ("{}");
    link (outside.getFullPathName(), run.getChildFile ("keys"));                       // a folder outside
    link (outside.getChildFile ("key.pem").getFullPathName(), run.getChildFile ("k")); // a file outside
    link ("../private/key.pem", run.getChildFile ("sub/relative"));                    // outside, relative
    // Both links lead back to the run folder, so a walk that followed them would find two ways
    // down at each level: 2 paths, then 4, then 8, with result.json met again on each.
    link (".", run.getChildFile ("self"));                                             // two cycles
    link (".", run.getChildFile ("again"));
    link ("..", run.getChildFile ("sub/up"));
    link ("result.json", run.getChildFile ("inside")); // already packed under its own name
    link ("nowhere", run.getChildFile ("dangling"));   // leads nowhere
    ASSERT_EQ (::mkfifo (run.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0); // would block a read

    const auto zip = root.getChildFile ("exports/run.zip");
    // The time limit catches a walk that wanders through the cycles and still ends. A read of the
    // pipe would not end at all, since nothing ever opens it for writing, and would hang the test
    // here.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (MobileLab::writeEvidenceZip (run, zip), "");
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 10000.0);
    EXPECT_EQ (entryNames (zip).joinIntoString (","), "result.json,sub/analysis.json");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (zip.loadFileAsData (bytes));
    EXPECT_FALSE (bytes.toString().contains ("private")); // not even a link's target path
    root.deleteRecursively();
}

TEST (EvidenceZip, FailuresLeaveTheEarlierZipAsItWas)
{
    struct Case
    {
        const char* what;
        juce::String message;
        // Runs after the run folder and its result.json exist, so a case may add to the run as
        // well as set up the place where the ZIP goes.
        std::function<juce::File (const juce::File& root)> prepare; // returns the ZIP to write
    };
    const std::vector<Case> cases{
        {"exports is a file", "Cannot create export folder",
         [] (const juce::File& root)
         {
             root.getChildFile ("exports").replaceWithText ("a file");
             return root.getChildFile ("exports/run.zip");
         }},
        {"a folder no file can be created in", "Cannot create ZIP",
         [] (const juce::File&) { return juce::File ("/proc/kelp-evidence.zip"); }},
        {"a folder stands where the ZIP goes", "Cannot finalise ZIP",
         [] (const juce::File& root)
         {
             // The folder inside makes the obstacle non-empty, and the check near the end of the
             // loop uses it to show that a failed export did not clear the way by deleting.
             root.getChildFile ("exports/run.zip/kept").createDirectory();
             return root.getChildFile ("exports/run.zip");
         }},
        {"more than 4 GiB", "Evidence ZIP refused: the archive could exceed 4 GiB",
         [] (const juce::File& root)
         {
             // 4 << 30 is 4,294,967,296, one more than a 32-bit ZIP size field can hold; the cast
             // comes first because the shift would overflow an int. "exports" is made here so that
             // an earlier ZIP can be placed in it.
             fileOfSize (root.getChildFile ("run/huge.bin"), juce::int64 (4) << 30);
             root.getChildFile ("exports").createDirectory();
             return root.getChildFile ("exports/run.zip");
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto root = juce::File::createTempFile ("kelp-zip-fail");
        const auto run = root.getChildFile ("run");
        run.createDirectory();
        run.getChildFile ("result.json").replaceWithText ("{}");
        const auto zip = c.prepare (root);
        // True for the 4 GiB case alone. In the others "exports" is a file, the target lies in
        // /proc, or a folder already has the ZIP's name, so no earlier ZIP can be put there.
        const bool earlier = zip.getParentDirectory().isDirectory() && !zip.exists() &&
                             zip.getParentDirectory().getFullPathName() != "/proc";
        if (earlier)
            zip.replaceWithText ("the earlier ZIP");
        EXPECT_EQ (MobileLab::writeEvidenceZip (run, zip), c.message);
        if (earlier)
        {
            EXPECT_EQ (zip.loadFileAsString(), "the earlier ZIP");
        }
        // /proc is left out because it is full of the system's own entries, which would all count
        // as leftovers.
        if (zip.getParentDirectory().isDirectory() && zip.getParentDirectory().getFullPathName() != "/proc")
        {
            EXPECT_TRUE (othersIn (zip.getParentDirectory(), zip).isEmpty());
        }
        if (zip.isDirectory())
        {
            EXPECT_TRUE (zip.getChildFile ("kept").isDirectory());
        }
        root.deleteRecursively();
    }
}

// A storage root copied from elsewhere: a run folder that is a link, an "exports" that is a link, a
// file name that is not UTF-8 and a folder name of 255 bytes.
TEST (EvidenceZip, StaysInsideTheRootWhateverItsShape)
{
    const auto root = juce::File::createTempFile ("kelp-zip-hostile");
    const auto outside = root.getChildFile ("elsewhere");
    outside.getChildFile ("private").createDirectory();
    outside.getChildFile ("private/id_ed25519").replaceWithText ("private key");
    const auto store = root.getChildFile ("store");
    store.getChildFile ("runs").createDirectory();
    store.getChildFile ("exports").createDirectory();

    // The run folder itself a link to a folder holding a private key: nothing is packed.
    const auto linkedRun = store.getChildFile ("runs/20260101-000001-link");
    link (outside.getChildFile ("private").getFullPathName(), linkedRun);
    EXPECT_EQ (MobileLab::writeEvidenceZip (linkedRun, store.getChildFile ("exports/link.zip")),
               "Cannot write evidence ZIP");
    EXPECT_FALSE (store.getChildFile ("exports/link.zip").exists());

    // A real run folder with a name that cannot be read beside a good file.
    const auto longName = juce::String::repeatedString ("a", 255);
    const auto run = store.getChildFile ("runs").getChildFile (longName);
    run.createDirectory();
    run.getChildFile ("result.json").replaceWithText ("{}");
    // A lone \x80 is a continuation byte with nothing before it, so it is not valid UTF-8. The
    // path is kept as a std::string and passed to the C functions, which take the raw bytes,
    // because a juce::String holds text and could not carry it unchanged.
    const auto unnamed = run.getFullPathName().toStdString() + "/bad-\x80.json";
    auto* created = std::fopen (unnamed.c_str(), "w");
    ASSERT_NE (created, nullptr);
    std::fclose (created);
    // The folder name alone has 255 bytes, so adding ".zip" would give 259, more than a file name
    // may have. The name has to come from exportZipName, which shortens it.
    const auto zip = store.getChildFile ("exports").getChildFile (MobileLab::exportZipName (run, {}));
    ASSERT_EQ (MobileLab::writeEvidenceZip (run, zip), "");
    EXPECT_EQ (entryNames (zip).joinIntoString (","), "result.json");
    ::unlink (unnamed.c_str());

    // "exports" a link to a folder elsewhere: refused, nothing written there.
    store.getChildFile ("exports").deleteRecursively();
    link (outside.getFullPathName(), store.getChildFile ("exports"));
    EXPECT_EQ (MobileLab::writeEvidenceZip (run, store.getChildFile ("exports/run.zip")),
               "Storage folder 'exports' is a link and is not used");
    // The one child is the "private" folder made at the start; a ZIP or a temporary written
    // through the link would raise the count.
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    root.deleteRecursively();
}

// A write that fails half-way (the file size limit stands in for a full disk) leaves no partial archive.
TEST (EvidenceZip, WriteFailureHalfWayKeepsTheEarlierZip)
{
    const auto root = juce::File::createTempFile ("kelp-zip-full");
    const auto run = root.getChildFile ("run");
    run.createDirectory();
    // Random bytes hardly compress, so the archive of this 1 MiB file stays well above the 256 KiB
    // limit set below. A file of zeros would shrink under it and the write would succeed. The
    // fixed seed gives the same bytes on each run.
    juce::MemoryBlock noise (1 << 20);
    juce::Random random (7);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    run.getChildFile ("output.wav").replaceWithData (noise.getData(), noise.getSize());
    const auto zip = root.getChildFile ("exports/run.zip");
    zip.getParentDirectory().createDirectory();
    zip.replaceWithText ("the earlier ZIP");

    rlimit before{};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &before), 0);
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error instead, so it must be set before the limit is lowered and
    // restored after the limit is.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary process can raise the
    // soft one back afterwards.
    limited.rlim_cur = 256 * 1024;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked only after the limit is restored. The limit holds for the
    // whole process, so an early return would leave it in force for later tests.
    const auto error = MobileLab::writeEvidenceZip (run, zip);
    ::setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (error, "Cannot finalise ZIP");
    EXPECT_EQ (zip.loadFileAsString(), "the earlier ZIP");
    EXPECT_TRUE (othersIn (zip.getParentDirectory(), zip).isEmpty());
    root.deleteRecursively();
}

TEST (EvidenceZip, EntryCountLimit)
{
    const auto root = juce::File::createTempFile ("kelp-zip-count");
    const auto run = root.getChildFile ("run");
    // 64 folders of 1,024 empty files make 65,536, one past the largest value of the ZIP format's
    // 16-bit entry count.
    for (int folder = 0; folder < 64; ++folder)
    {
        const auto sub = run.getChildFile (juce::String (folder));
        sub.createDirectory();
        for (int i = 0; i < 1024; ++i)
            sub.getChildFile (juce::String (i)).create();
    }
    // "exports" is not made here, so the successful export further down also has to create it.
    const auto zip = root.getChildFile ("exports/run.zip");
    EXPECT_EQ (MobileLab::writeEvidenceZip (run, zip), "Evidence ZIP refused: more than 65,535 files"); // 65,536
    EXPECT_FALSE (zip.exists());

    run.getChildFile ("0/0").deleteFile(); // 65,535: the most a ZIP without ZIP64 holds
    ASSERT_EQ (MobileLab::writeEvidenceZip (run, zip), "");
    EXPECT_EQ (juce::ZipFile (zip).getNumEntries(), 65535);
    root.deleteRecursively();
}

// The button: Idle -> Exporting -> Idle, the message of each failure and no reveal after one.
TEST (EvidenceZip, ButtonStatesMessagesAndReveal)
{
    SavedStorage storage;
    const auto run = storage.makeRun ("20260101-000001-Synth-offline", "offline", "Synth");

    // A stand-in for the file manager: records what it was asked to show.
    const auto bin = storage.root.getChildFile ("bin");
    const auto shown = storage.root.getChildFile ("shown.txt");
    bin.createDirectory();
    const auto opener = bin.getChildFile ("xdg-open");
    // The line ending is given because JUCE writes "\r\n" by default, and a carriage return after
    // /bin/sh would make the system look for an interpreter of another name. Appending keeps a
    // line for each call.
    opener.replaceWithText ("#!/bin/sh\necho \"$1\" >> '" + shown.getFullPathName() + "'\n", false, false, "\n");
    ASSERT_TRUE (opener.setExecutePermission (true));
    const juce::String path (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin");
    ::setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);

    struct Case
    {
        const char* what;
        // undo is called once the wait is over, whatever came of it, so an obstacle or a fault
        // does not reach the next case.
        std::function<void()> prepare, undo;
        juce::String message;
    };
    const auto exports = storage.root.getChildFile ("exports");
    // Success must stay last: shown.txt is not deleted between cases, so a failure placed after it
    // would find the file and seem to have revealed something.
    const std::vector<Case> cases{
        {"exports is a file", [&] { exports.replaceWithText ("x"); }, [&] { exports.deleteFile(); },
         "Cannot create export folder"},
        {"a job failing without a text",
         []
         {
             // The hook is static and outlives the lambda's case until undo clears it. It compares
             // the failure text so that it throws for the export job alone. The exception's own
             // text is empty, so the status has to fall back on the job's text.
             WorkerSlot::faultForTests = [] (const juce::String& failure)
             {
                 if (failure == "Exporting the evidence ZIP failed")
                     throw std::runtime_error ("");
             };
         },
         [] { WorkerSlot::faultForTests = nullptr; }, "Exporting the evidence ZIP failed"},
        {"a job failing with something else",
         []
         {
             // An int is not a std::exception, so a handler for that type alone would miss it.
             WorkerSlot::faultForTests = [] (const juce::String& failure)
             {
                 if (failure == "Exporting the evidence ZIP failed")
                     throw 3;
             };
         },
         [] { WorkerSlot::faultForTests = nullptr; }, "Exporting the evidence ZIP failed"},
        {"success", [] {}, [] {}, "Evidence ZIP ready"},
    };
    // One component serves all the cases, so each export also shows that the failure before it
    // left the button usable.
    HeldMainComponent held;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.prepare();
        held.run (
            [&] (MobileLab& lab)
            {
                SavedStorage::choose (lab, run);
                lab.updateEnabled();
                EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
                lab.exportBundle();
                EXPECT_EQ (lab.runState, MobileLab::RunState::Exporting);
                EXPECT_EQ (lab.statusLabel.getText(), "Preparing evidence ZIP...");
                lab.exportBundle(); // refused while the first runs
            });
        // Stored instead of asserted at once, because a failed ASSERT would return before undo and
        // leave the fault set for later tests.
        const bool idle = waitForIdle (held);
        c.undo();
        ASSERT_TRUE (idle);
        held.run ([&] (MobileLab& lab) { EXPECT_EQ (lab.statusLabel.getText(), c.message); });
        const bool succeeded = c.message == "Evidence ZIP ready";
        // The opener is a process of its own and may finish after the state is Idle again, so
        // success waits for its file, up to 5 seconds in steps of 20 ms.
        for (int waited = 0; succeeded && waited < 5000 && !shown.existsAsFile(); waited += 20)
            pumpMessages (20);
        // After a failure this gives an unwanted reveal time to show. After a success it lets the
        // script finish, as the shell creates the file before echo writes to it.
        pumpMessages (200);
        if (succeeded)
        {
            // The folder is revealed, not the ZIP. As each call adds a line, equality with a
            // single path also shows that the refused second click opened nothing.
            EXPECT_EQ (shown.loadFileAsString().trim(), exports.getFullPathName());
            EXPECT_EQ (entryNames (exports.getChildFile ("20260101-000001-Synth-offline.zip")).joinIntoString (","),
                       "mobile-report.json");
        }
        else
        {
            EXPECT_FALSE (shown.exists()) << "revealed after a failure";
        }
    }
    ::setenv ("PATH", path.toRawUTF8(), 1);
}
} // namespace lab::test
