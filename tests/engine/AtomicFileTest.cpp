// The one writer of evidence files, under the race that spoiled the fixed "<name>.tmp" writers: two
// writers of one file at once, with a reader polling the file in between.
#include "engine/AtomicFile.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "telemetry/JsonWriter.h"
#include "tests/support/TestErrors.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lab::test
{
namespace
{

juce::StringArray temporariesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*.tmp"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

// A document whose "n" tells how long its "pad" must be, so a reader can tell a whole one.
juce::var document (int n)
{
    auto doc = makeObject();
    put (doc, "n", n);
    put (doc, "pad", juce::String::repeatedString ("y", 100 + n * 997 % 20000));
    return doc;
}

bool isWholeDocument (const juce::var& doc)
{
    const int n = static_cast<int> (number (doc, "n", -1));
    return n >= 0 && string (doc, "pad", {}).length() == 100 + n * 997 % 20000;
}

// A recording whose every sample is its version number, n frames long: whole when both agree.
juce::AudioBuffer<float> recording (int n)
{
    juce::AudioBuffer<float> audio (2, 1000 + n % 3000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (audio.getWritePointer (c), static_cast<float> (n), audio.getNumSamples());
    return audio;
}

bool isWholeRecording (const juce::File& file)
{
    // One open stream read to its end: juce::File::loadFileAsData stops at the size of whatever
    // file holds the name when it asks.
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    const std::string content ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    juce::MemoryBlock bytes (content.data(), content.size());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
    if (reader == nullptr || reader->numChannels != 2)
        return false;
    juce::AudioBuffer<float> back (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&back, 0, back.getNumSamples(), 0, true, true);
    const int n = static_cast<int> (back.getSample (1, 0));
    if (back.getNumSamples() != 1000 + n % 3000)
        return false;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < back.getNumSamples(); ++i)
            if (back.getSample (c, i) != static_cast<float> (n))
                return false;
    return true;
}

struct RaceCase
{
    const char* name;
    const char* fileName;
    std::function<void (const juce::File&, int)> write; // throws on failure
    std::function<bool (const juce::File&)> whole;      // the file holds one complete version
};

const RaceCase raceCases[] = {
    {"JSON document", "doc.json", [] (const juce::File& f, int n) { writeJson (f, document (n)); },
     [] (const juce::File& f)
     {
         try
         {
             return isWholeDocument (readJson (f));
         }
         catch (const std::exception&)
         {
             return false;
         }
     }},
    {"recording", "take.wav",
     [] (const juce::File& f, int n)
     {
         const auto audio = recording (n);
         Engine::writeFloatWav (f, audio, audio.getNumSamples(), 48000.0);
     },
     isWholeRecording},
    {"streamed trace", "test-trace.json",
     [] (const juce::File& f, int n)
     {
         telemetry::detail::JsonWriter writer (f);
         writer.write ("{\"n\":" + juce::String (n) + ",\"pad\":\"");
         for (int i = 0; i < 100 + n * 997 % 20000; ++i)
             writer.write ("y");
         writer.write ("\"}");
         writer.commit();
     },
     [] (const juce::File& f)
     {
         try
         {
             return isWholeDocument (readJson (f));
         }
         catch (const std::exception&)
         {
             return false;
         }
     }},
};

TEST (AtomicFile, TwoWritersOfOneFileNeverFailAndAReaderAlwaysFindsAWholeFile)
{
    for (const auto& test : raceCases)
    {
        SCOPED_TRACE (test.name);
        TempFolder temp;
        const auto target = temp.folder.getChildFile (test.fileName);
        test.write (target, 0);

        std::atomic<bool> stop{false};
        std::atomic<int> failures{0}, broken{0}, reads{0};
        std::string firstFailure;
        auto writer = [&] (int first)
        {
            for (int n = first; n < first + 150; ++n)
            {
                try
                {
                    test.write (target, n);
                }
                catch (const std::exception& e)
                {
                    if (failures++ == 0)
                        firstFailure = e.what();
                }
            }
        };
        std::thread reader (
            [&]
            {
                while (!stop)
                {
                    broken += test.whole (target) ? 0 : 1;
                    ++reads;
                }
            });
        std::thread one (writer, 1), two (writer, 1001);
        one.join();
        two.join();
        stop = true;
        reader.join();

        EXPECT_EQ (failures.load(), 0) << firstFailure;
        EXPECT_EQ (broken.load(), 0) << "of " << reads.load() << " reads";
        EXPECT_GT (reads.load(), 0);
        EXPECT_TRUE (test.whole (target));
        EXPECT_TRUE (temporariesIn (temp.folder).isEmpty()) << temporariesIn (temp.folder).joinIntoString (" ");
    }
}

TEST (AtomicFile, AFailureKeepsTheTargetAndRemovesOnlyItsOwnTemporary)
{
    TempFolder temp;
    // Temporaries that are not this writer's: an older program's fixed name and a live writer's.
    const auto foreign = temp.folder.getChildFile ("doc.json.tmp");
    const auto other = temp.folder.getChildFile ("doc.json.1-1.tmp");
    ASSERT_TRUE (foreign.replaceWithText ("someone else's"));
    ASSERT_TRUE (other.replaceWithText ("another writer's"));

    // The target is a folder: the temporary is complete but cannot replace it.
    const auto folderTarget = temp.folder.getChildFile ("doc.json");
    ASSERT_TRUE (folderTarget.getChildFile ("keep").create().wasOk());
    EXPECT_EQ (errorOf ([&] { writeJson (folderTarget, document (3)); }),
               "Cannot finalize " + folderTarget.getFullPathName().toStdString());
    EXPECT_TRUE (folderTarget.getChildFile ("keep").existsAsFile());

    // Its folder is missing: nothing can be created.
    const auto nowhere = temp.folder.getChildFile ("missing/doc.json");
    EXPECT_EQ (errorOf ([&] { writeJson (nowhere, document (3)); }),
               "Cannot write " + nowhere.getFullPathName().toStdString());
    EXPECT_FALSE (nowhere.getParentDirectory().exists());

    EXPECT_EQ (temporariesIn (temp.folder), (juce::StringArray{"doc.json.1-1.tmp", "doc.json.tmp"}));
    EXPECT_EQ (foreign.loadFileAsString(), "someone else's");
    EXPECT_EQ (other.loadFileAsString(), "another writer's");
}

TEST (AtomicFile, BytesThatDoNotReachTheDiskFailTheWriteAndKeepTheOldFile)
{
    TempFolder temp;
    const auto target = temp.folder.getChildFile ("big.json");
    writeJson (target, document (1));
    const auto before = target.loadFileAsString();

    // A file-size limit below the document: the disk takes only part of it.
    struct rlimit saved
    {
    };
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto message = errorOf ([&] { writeJson (target, document (19)); });
    AtomicFile streamed (target);
    for (int i = 0; i < 100; ++i)
        streamed.stream().write (juce::String::repeatedString ("z", 100).toRawUTF8(), 100);
    const auto outcome = streamed.commit();
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_EQ (message, "Cannot write " + target.getFullPathName().toStdString());
    EXPECT_EQ (outcome, AtomicFile::Outcome::notWritten);
    EXPECT_EQ (target.loadFileAsString(), before);
    EXPECT_TRUE (temporariesIn (temp.folder).isEmpty());
}

// The pid of a process that has ended (a child that exits at once, reaped).
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    int status = 0;
    ::waitpid (child, &status, 0);
    return child;
}

TEST (AtomicFile, OnlyTheTemporariesOfWritersThatAreGoneAreRemoved)
{
    TempFolder temp;
    const auto dead = juce::String (static_cast<int> (endedProcess()));
    const auto alive = juce::String (static_cast<int> (::getppid())); // a process that runs on
    const auto self = juce::String (static_cast<int> (::getpid()));
    struct Entry
    {
        juce::String name;
        bool folder, removed;
    };
    const Entry entries[] = {
        {"output.wav." + dead + "-3.tmp", false, true},   {"result.json." + dead + "-12.tmp", false, true},
        {"output.wav." + alive + "-1.tmp", false, false}, // its writer may still be at work
        {"output.wav." + self + "-1.tmp", false, false},  // this process's own
        {"state." + dead + "-1.tmp", true, false},        // a folder, not a temporary
        {"notes." + dead + ".tmp", false, false},         // not a name the writer makes
        {"notes." + dead + "-x.tmp", false, false},       {"notes.0" + dead + "-1.tmp", false, false},
        {"notes." + dead + "-1.tmp.txt", false, false},   {"." + dead + "-1.tmp", false, false},
    };
    for (const auto& e : entries)
    {
        const auto file = temp.folder.getChildFile (e.name);
        ASSERT_TRUE (e.folder ? file.createDirectory().wasOk() : file.replaceWithText ("partial"));
    }
    EXPECT_EQ (AtomicFile::removeDeadTemporaries (temp.folder), 2);
    for (const auto& e : entries)
        EXPECT_EQ (temp.folder.getChildFile (e.name).exists(), !e.removed) << e.name;
    EXPECT_EQ (AtomicFile::removeDeadTemporaries (temp.folder.getChildFile ("missing")), 0);
}

} // namespace
} // namespace lab::test
