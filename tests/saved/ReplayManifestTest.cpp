// A replayed saved test describes its own pass: the old run's instance ids stay in the old run.
#include "SavedRunFixture.h"

namespace lab::test
{
// Seeds a saved run whose replay.json claims a reused instance 777, replays it, then checks that
// the new run reports its own single, fresh instance and that neither copy of its manifest
// inherits the old block.
TEST (ReplayManifest, ReplayedRunRecordsItsOwnInstances)
{
    SavedStorage storage;
    const auto saved = storage.makeRun ("20260101-000001-Diagnostic-Synth-offline", "offline", "Diagnostic Synth");
    auto replay = basicReplay();
    auto lifecycle = makeObject();
    put (lifecycle, "start_mode", "cold");
    put (lifecycle, "reused", true);
    put (lifecycle, "instance_ids", juce::Array<juce::var>{777});
    // Every value here differs from what a fresh cold run would report, so a block carried over
    // from the old run fails the reused and id checks below.
    put (lifecycle, "state_restored", true);
    put (replay, "instance_lifecycle", lifecycle);
    writeJson (saved.file ("replay.json"), replay);

    HeldMainComponent held;
    held.run (
        [&] (MobileLab& lab)
        {
            SavedStorage::choose (lab, saved);
            lab.replaySaved();
            EXPECT_NE (lab.runState, MobileLab::RunState::Idle) << lab.statusLabel.getText();
        });
    // The replay is still running when the first callback returns, so the wait sits between the
    // two callbacks and the reports are read only once the lab is idle.
    ASSERT_TRUE (waitForIdle (held));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto folder = lab.runFolder;
            ASSERT_NE (folder, saved.folder);
            const auto report = readJson (folder.getChildFile ("mobile-report.json"));
            ASSERT_EQ (string (report, "status", {}), "measured") << lab.statusLabel.getText();
            EXPECT_FALSE (readJson (folder.getChildFile ("manifest.json")).hasProperty ("instance_lifecycle"));
            EXPECT_FALSE (get (report, "manifest").hasProperty ("instance_lifecycle"));
            const auto own = get (get (report, "result"), "instance_lifecycle");
            // The fallback is true, so a missing field fails the check instead of passing as "not
            // reused".
            EXPECT_FALSE (static_cast<bool> (get (own, "reused", true)));
            const auto ids = get (own, "instance_ids");
            ASSERT_EQ (ids.size(), 1);
            EXPECT_NE (static_cast<int> (ids[0]), 777);
            // The saved run keeps what it recorded.
            EXPECT_TRUE (readJson (saved.file ("replay.json")).hasProperty ("instance_lifecycle"));
        });
}
} // namespace lab::test
