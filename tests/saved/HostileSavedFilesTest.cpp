// A saved test copied from another machine whose files are FIFOs (whose reading would wait for ever)
// or links to private files elsewhere, at each name a saved test holds. Nothing blocks, nothing is read
// through a link, and no private byte reaches a copy.
#include "SavedRunFixture.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace lab::test
{
namespace
{
enum class Hostile
{
    fifo,
    link
};

const char* const privateText = "PRIVATE-KEY-BYTES";

// Puts a FIFO, or a link to a private file outside the root, at file (replacing what is there).
void makeHostile (const juce::File& file, Hostile kind, const juce::File& outside)
{
    // The private file holds what the real one did, so only the link itself can tell them apart.
    const auto target = outside.getChildFile (juce::Uuid().toString());
    if (!file.copyFileTo (target))
        target.replaceWithText (privateText);
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    if (kind == Hostile::fifo)
    {
        ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0) << file.getFullPathName();
        return;
    }
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
}

const char* kindName (Hostile kind)
{
    return kind == Hostile::fifo ? "a FIFO" : "a link";
}

// A saved test with a frozen audio source and a frozen plug-in state, as a run leaves them.
SavedRun savedWithInputs (const SavedStorage& storage)
{
    auto run = storage.makeRun ("20260101-000001-a", "offline", "Diagnostic Synth");
    auto replay = basicReplay();
    auto source = makeObject();
    put (source, "kind", "audio_file");
    put (source, "path", "/old/place/inputs/source.wav");
    put (replay, "source", source);
    put (settingAt (replay, 0), "preset_path", "/old/place/inputs/state-0.bin");
    writeJson (run.file ("replay.json"), replay);
    run.writeAudio ("inputs/source.wav", tone (480, 48000.0), 48000.0);
    run.file ("inputs/state-0.bin").replaceWithText ("state");
    return run;
}

bool anyFileHolds (const juce::File& folder, const juce::String& text)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        if (file.loadFileAsString().contains (text))
            return true;
    return false;
}
} // namespace

TEST (HostileSavedFiles, ReplayAndPrepareReadOnlyRegularFilesInsideTheTest)
{
    const struct
    {
        const char* name;
        const char* replayMessage;
        const char* prepareMessage;
    } cases[] = {
        {"inputs/state-0.bin", "Cannot replay: Missing saved input: state-0.bin",
         "Cannot prepare: Missing saved input: state-0.bin"},
        {"inputs/source.wav", "Cannot replay: Missing saved input: source.wav",
         "Cannot prepare: Missing saved input: source.wav"},
        {"replay.json", "Cannot replay: File not found: ", "Cannot prepare: No saved plug-in setup is available"},
    };
    for (const auto kind : {Hostile::fifo, Hostile::link})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " as " + kindName (kind));
            SavedStorage storage;
            const TempFolder outside;
            const auto run = savedWithInputs (storage);
            makeHostile (run.file (c.name), kind, outside.folder);
            withMainComponent (
                [&] (MobileLab& lab)
                {
                    SavedStorage::choose (lab, run);
                    lab.replaySaved();
                    EXPECT_TRUE (lab.statusLabel.getText().startsWith (c.replayMessage)) << lab.statusLabel.getText();
                    EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
                    lab.prepareSaved();
                    EXPECT_EQ (lab.statusLabel.getText(), c.prepareMessage);
                    EXPECT_EQ (lab.preparedInputs, nullptr);
                });
        }
}

TEST (HostileSavedFiles, AReportThatIsNotARegularFileIsNotASavedTest)
{
    for (const auto kind : {Hostile::fifo, Hostile::link})
    {
        SCOPED_TRACE (kindName (kind));
        SavedStorage storage;
        const TempFolder outside;
        storage.makeRun ("20260101-000001-a", "offline", "Good");
        const auto hostile = storage.makeRun ("20260101-000002-b", "offline", "Hostile");
        makeHostile (hostile.file ("mobile-report.json"), kind, outside.folder);
        withMainComponent (
            [&] (MobileLab& lab)
            {
                lab.refreshHistory();
                ASSERT_EQ (lab.savedTestFolders.size(), 1u);
                EXPECT_TRUE (lab.savedTestFolders[0].endsWith ("000001-a"));
                // Recycled, its sidecar names it by its id only: the report was not read.
                EXPECT_TRUE (MobileLab::recycleRunFolder (hostile.folder));
                const auto sidecar = readJson (storage.root.getChildFile ("recycled/20260101-000002-b.recycle.json"));
                EXPECT_FALSE (sidecar.hasProperty ("plugin_name"));
            });
    }
}

TEST (HostileSavedFiles, ComparisonCopiesOnlyTheRegularFilesThemselves)
{
    const auto audio = tone (4800, 48000.0);
    const struct
    {
        const char* name;
        bool comparable; // the recordings still compare
    } cases[] = {{"midi-timeline.json", true}, {"output.wav", false}};
    for (const auto kind : {Hostile::fifo, Hostile::link})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " as " + kindName (kind));
            SavedStorage storage;
            const TempFolder outside;
            auto reference = storage.makeRun ("20260101-000001-a", "offline", "Synth");
            reference.writeAudio ("output.wav", audio, 48000.0);
            auto candidate = storage.makeRun ("20260101-000002-b", "offline", "Synth");
            candidate.writeAudio ("output.wav", audio, 48000.0);
            candidate.file ("midi-timeline.json").replaceWithText (privateText);
            makeHostile (candidate.file (c.name), kind, outside.folder);

            juce::var report;
            const auto bundle = MobileLab::buildSavedComparisonBundle (reference.folder, candidate.folder,
                                                                       storage.root.getChildFile ("runs"), report);
            EXPECT_FALSE (bundle.getChildFile ("candidate/midi-timeline.json").exists());
            EXPECT_EQ (bundle.getChildFile ("candidate/output.wav").existsAsFile(), c.comparable);
            EXPECT_EQ (string (get (report, "comparison"), "status", {}) != "unavailable", c.comparable);
            EXPECT_FALSE (anyFileHolds (bundle, privateText));
        }
}
} // namespace lab::test
