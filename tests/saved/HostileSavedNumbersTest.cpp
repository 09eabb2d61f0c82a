// Counts in a saved test's files (replay.json, manifest.json) that no pass can hold, or that are not
// finite, are refused with a clear message before they become integers or size a list, and refusing
// them changes no file of the saved test and starts no run.
#include "SavedRunFixture.h"

namespace lab::test
{
namespace
{
// JSON texts of "instances" a copied or damaged saved test may hold. 1e400 parses as infinity; the
// texts are numbers that a cast would turn into nonsense.
const std::vector<const char*> hostileCounts = {"2000000000",  "1e300",   "1e400",   "-1e400", "-3",
                                                "-2000000000", "\"NaN\"", "\"inf\"", "17",     "16.5e1"};

// The configuration as JSON text with "instances" replaced by raw text.
juce::String withInstances (const juce::var& config, const char* raw)
{
    auto copy = config.clone();
    put (copy, "instances", "@count@");
    return juce::JSON::toString (copy).replace ("\"@count@\"", raw);
}

// Every file under the folder with its bytes, to show that nothing of the saved test changed.
std::map<juce::String, juce::MemoryBlock> snapshot (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true))
        files[entry.getFile().getRelativePathFrom (folder)] = contentsOf (entry.getFile());
    return files;
}

struct HostileCase
{
    SavedStorage storage;
    SavedRun run;
    std::map<juce::String, juce::MemoryBlock> before;

    // A saved offline test whose replay.json (or, without it, manifest.json) holds the raw count.
    HostileCase (const char* raw, const char* fileName)
    {
        run = storage.makeRun ("20260101-000001-a", "offline", "Diagnostic Synth");
        run.file (fileName).replaceWithText (withInstances (basicReplay(), raw));
        before = snapshot (storage.root);
    }
    void expectNothingChanged (MobileLab& lab, const char* raw) const
    {
        EXPECT_EQ (lab.runState, MobileLab::RunState::Idle) << raw;
        EXPECT_TRUE (snapshot (storage.root) == before) << raw << ": a file of the storage root changed";
        EXPECT_EQ (storage.runFolders().size(), 1) << raw << ": a run was started";
    }
};

TEST (HostileSavedNumbers, ReplayRefusesTheCountBeforeAnythingChanges)
{
    for (const auto* raw : hostileCounts)
    {
        HostileCase c (raw, "replay.json");
        withMainComponent (
            [&] (MobileLab& lab)
            {
                SavedStorage::choose (lab, c.run);
                const auto started = juce::Time::getMillisecondCounterHiRes();
                lab.replaySaved();
                EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0) << raw;
                EXPECT_EQ (lab.statusLabel.getText(), "Cannot replay: Instance count must be 1-16") << raw;
                c.expectNothingChanged (lab, raw);
            });
    }
}

TEST (HostileSavedNumbers, PrepareRefusesTheCountFromReplayOrManifest)
{
    for (const auto* file : {"replay.json", "manifest.json"})
        for (const auto* raw : hostileCounts)
        {
            HostileCase c (raw, file);
            withMainComponent (
                [&] (MobileLab& lab)
                {
                    SavedStorage::choose (lab, c.run);
                    const auto instancesBefore = lab.instanceCountBox.getSelectedId();
                    lab.prepareSaved();
                    EXPECT_EQ (lab.statusLabel.getText(), "Cannot prepare: Invalid saved instance count")
                        << file << " " << raw;
                    EXPECT_EQ (lab.instanceCountBox.getSelectedId(), instancesBefore) << file << " " << raw;
                    c.expectNothingChanged (lab, raw);
                });
        }
}

// The target list of any manifest is read before the engine validates it: a count past 16 or not
// finite is refused there with the engine's text, none or less lists nothing, and a fraction truncates.
TEST (HostileSavedNumbers, PassTargetsOfAnyCount)
{
    withMainComponent (
        [] (MobileLab& lab)
        {
            for (const auto* raw : {"2000000000", "1e300", "1e400", "\"NaN\"", "\"inf\"", "17"})
            {
                const auto manifest = juce::JSON::parse (withInstances (basicReplay(), raw));
                try
                {
                    lab.passTargets (manifest);
                    ADD_FAILURE() << raw << " was accepted";
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_STREQ (e.what(), "Instance count must be 1-16") << raw;
                }
            }
            for (const auto& [raw, size] : std::vector<std::pair<const char*, int>>{
                     {"0", 0}, {"-3", 0}, {"-1e300", 0}, {"-1e400", 0}, {"0.5", 0}, {"1", 1}, {"16.9", 16}})
                EXPECT_EQ (lab.passTargets (juce::JSON::parse (withInstances (basicReplay(), raw))).size(), size)
                    << raw;
        });
}

// A run asked for with such a manifest (a replayed configuration reaches the controller this way)
// ends with the engine's message before any run folder exists.
TEST (HostileSavedNumbers, RunRequestRefusesTheCountBeforeMakingARunFolder)
{
    for (const auto* raw : {"2000000000", "1e300", "17"})
    {
        TemporaryStorage storage;
        HeldMainComponent held;
        held.run ([&] (MobileLab& lab)
                  { lab.requestRun (juce::JSON::parse (withInstances (basicReplay(), raw)), true); });
        ASSERT_TRUE (waitForIdle (held)) << raw;
        held.run ([&] (MobileLab& lab)
                  { EXPECT_TRUE (lab.statusLabel.getText().contains ("Instance count must be 1-16")) << raw; });
        EXPECT_TRUE (storage.runFolders().isEmpty()) << raw;
    }
}
} // namespace
} // namespace lab::test
