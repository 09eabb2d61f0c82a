// Folders and links leave the program only as one argument of xdg-open, never through a shell: a saved
// test's folder name that reads as a command must reach the launcher unchanged and run nothing.
#include "app/ExternalLauncher.h"
#include "AppTestSupport.h"
#include "app/AboutLinks.h"
#include "app/AboutOverlay.h"
#include "tests/support/TestFiles.h"

#include <cstdlib>

#include <sys/wait.h>

namespace lab::test
{
namespace
{
using ui::ExternalLauncher;

// Every character a shell would act on: command substitution both ways, a quote that ends the
// quoting of the old "xdg-open \"<path>\"" line, and blanks.
const char* const hostileName = "run $(touch${IFS}kelp-launch-marker) `touch${IFS}kelp-launch-marker` \" x";

// Replaces the real starter for the life of the object and records what each launch asked for.
struct RecordingStarter
{
    RecordingStarter()
    {
        onMessageThread (
            [this]
            {
                previous = ExternalLauncher::starter();
                ExternalLauncher::starter() = [this] (const juce::StringArray& args)
                {
                    launches.push_back (args);
                    return true;
                };
            });
    }
    ~RecordingStarter()
    {
        onMessageThread ([this] { ExternalLauncher::starter() = previous; });
    }
    ExternalLauncher::Starter previous;
    std::vector<juce::StringArray> launches;
};

// A marker the hostile name would create wherever its shell ran: the working directory or the folder.
bool markerExists (const juce::File& folder)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile ("kelp-launch-marker").exists() ||
           folder.getChildFile ("kelp-launch-marker").exists() ||
           folder.getParentDirectory().getChildFile ("kelp-launch-marker").exists();
}

TEST (ExternalLauncher, RevealPassesAHostileFolderAsExactlyOneArgument)
{
    TempFolder temp;
    const auto folder = temp.folder.getChildFile (hostileName);
    ASSERT_TRUE (folder.createDirectory());
    const auto wav = folder.getChildFile ("output.wav");
    ASSERT_TRUE (wav.replaceWithText ("RIFF"));
    RecordingStarter recorder;
    onMessageThread (
        [&]
        {
            // "Reveal selected WAV" and the ZIP's reveal both hand a file URL to shareFiles.
            MobileLab::shareFiles (juce::Array<juce::URL>{juce::URL (wav)});
            MobileLab::shareFiles (juce::Array<juce::URL>{juce::URL (folder)});
            // Nothing to show: no launch at all.
            MobileLab::shareFiles ({});
            EXPECT_FALSE (ExternalLauncher::revealInFileManager (temp.folder.getChildFile ("missing/output.wav")));
        });
    EXPECT_FALSE (markerExists (folder));
    ASSERT_EQ (recorder.launches.size(), 2u);
    for (const auto& args : recorder.launches)
        EXPECT_EQ (args, (juce::StringArray{"xdg-open", folder.getFullPathName()}));
}

TEST (ExternalLauncher, LinksWithoutAnOpenerGoThroughTheLauncher)
{
    RecordingStarter recorder;
    onMessageThread (
        [&]
        {
            juce::Component owner;
            owner.setSize (480, 800);
            ui::AboutOverlay overlay (owner, [] {}, {});
            overlay.privacyLink.clicked();
            overlay.reportLink.clicked();
            overlay.makerLogoButton.clicked();
            ui::TextLinkButton bare ("Link", "https://example.invalid/a b", 14.0f);
            bare.clicked();
            // A target the program would read as an option of xdg-open, or an empty one, is not launched.
            EXPECT_FALSE (ExternalLauncher::openLink ("--version"));
            EXPECT_FALSE (ExternalLauncher::openLink ({}));
        });
    ASSERT_EQ (recorder.launches.size(), 4u);
    EXPECT_EQ (recorder.launches[0], (juce::StringArray{"xdg-open", ui::about::privacyPage}));
    EXPECT_EQ (recorder.launches[1],
               (juce::StringArray{"xdg-open", juce::String ("mailto:") + ui::about::reportAddress}));
    EXPECT_EQ (recorder.launches[2], (juce::StringArray{"xdg-open", ui::about::productPage}));
    EXPECT_EQ (recorder.launches[3], (juce::StringArray{"xdg-open", "https://example.invalid/a b"}));
}

// True once no child of this process has ended without being reaped (none is left as a zombie),
// looked at without reaping anything itself.
bool noZombieWithin (int limitMs)
{
    for (int waited = 0; waited <= limitMs; waited += 20)
    {
        siginfo_t info{};
        if (::waitid (P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return true;
        juce::Thread::sleep (20);
    }
    return false;
}

// The real starter, with an xdg-open of our own first on PATH that writes down its arguments: the
// program receives the hostile folder as its only argument, and no command of the name runs.
TEST (ExternalLauncher, RealStarterExecsXdgOpenWithTheFolderAsItsOnlyArgument)
{
    TempFolder temp;
    const auto bin = temp.folder.getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto record = temp.folder.getChildFile ("argv");
    const auto fake = bin.getChildFile ("xdg-open");
    ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + record.getFullPathName() +
                                           ".part\"\nmv \"" + record.getFullPathName() + ".part\" \"" +
                                           record.getFullPathName() + "\"\n",
                                       false, false, "\n"));
    ASSERT_TRUE (fake.setExecutePermission (true));
    const auto folder = temp.folder.getChildFile (hostileName);
    ASSERT_TRUE (folder.createDirectory());

    const juce::String oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    bool started = false;
    onMessageThread ([&] { started = ExternalLauncher::revealInFileManager (folder.getChildFile ("output.wav")); });
    for (int waited = 0; waited < 10000 && !record.existsAsFile(); waited += 20)
        juce::Thread::sleep (20);
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);

    EXPECT_TRUE (started);
    EXPECT_FALSE (markerExists (folder));
    EXPECT_TRUE (noZombieWithin (10000)) << "the ended xdg-open was not reaped";
    ASSERT_TRUE (record.existsAsFile()) << "the fake xdg-open was not started";
    juce::MemoryBlock bytes;
    ASSERT_TRUE (record.loadFileAsData (bytes));
    // One NUL-terminated argument and nothing after it.
    const auto path = folder.getFullPathName();
    ASSERT_EQ (bytes.getSize(), path.getNumBytesAsUTF8() + 1);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 1], '\0');
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData())), path);
}

// With no xdg-open on PATH the launch fails at once, and "Reveal selected WAV" says so.
TEST (ExternalLauncher, AMissingXdgOpenIsReported)
{
    TempFolder temp;
    const auto bin = temp.folder.getChildFile ("empty-bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto wav = temp.folder.getChildFile ("run/output.wav");
    ASSERT_TRUE (wav.getParentDirectory().createDirectory());
    ASSERT_TRUE (wav.replaceWithText ("RIFF"));
    const juce::String oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
    withMainComponent (
        [&] (MobileLab& lab)
        {
            EXPECT_FALSE (ExternalLauncher::revealInFileManager (wav));
            EXPECT_FALSE (ExternalLauncher::openLink ("https://example.invalid/"));
            lab.recordings.add (wav);
            lab.auditionBox.addItem ("output.wav", 1);
            lab.auditionBox.setSelectedId (1, juce::dontSendNotification);
            lab.shareFiles();
            EXPECT_EQ (lab.statusLabel.getText(),
                       "Cannot open " + wav.getParentDirectory().getFullPathName() + ": xdg-open is not available");
        });
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    EXPECT_TRUE (noZombieWithin (0));
}
} // namespace
} // namespace lab::test
