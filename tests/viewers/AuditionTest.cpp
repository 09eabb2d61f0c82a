// Audition playback and the recording choice: safe stops, refusals with a status text, and the
// timeline each recording takes its markers from.
#include "engine/Engine.h"
#include "tests/app/AppTestSupport.h"
#include "viewers/Oscillogram.h"

#include <chrono>
#include <thread>

namespace
{
using lab::MobileLab;

// Creates the directory on construction and deletes the whole tree on destruction. The tests
// declare it before HeldMainComponent; locals are destroyed in reverse order, so the component is
// gone before its files are.
struct TempDir
{
    // createTempFile only picks an unused path, so the constructor still has to make the
    // directory.
    juce::File dir = juce::File::createTempFile ("kelp-audition");
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};

// Writes the same quiet sine to both channels at 48 kHz and returns the path so callers can pass
// it straight on. 4800 frames last 0.1 s.
juce::File writeTone (const juce::File& file, int frames)
{
    // Callers pass nested paths such as good/output.wav, while TempDir makes only the root.
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.2f * std::sin (0.05f * static_cast<float> (i)));
    lab::Engine::writeFloatWav (file, b, frames, 48000.0);
    return file;
}

// Writes a timeline with a single note_on at sample 10, which is why the last test expects exactly
// one marker. The sample rate matches writeTone; callers pass the same frame count to both.
void writeTimeline (const juce::File& file, int frames)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (
        "{\"schema_version\":1,\"reference\":\"host_input_samples\",\"sample_rate\":48000,\"frames\":" +
        juce::String (frames) +
        ",\"events\":[{\"sample\":10,\"type\":\"note_on\",\"channel\":1,\"instances\":[0],"
        "\"note\":60,\"velocity\":0.5}]}");
}

// Makes one file the sole, selected recording, keeping the list and the box in step. Item ids
// start at 1 because a ComboBox reserves 0 for no selection. Notifications are suppressed, so each
// test triggers the action itself.
void choose (MobileLab& lab, const juce::File& file)
{
    lab.recordings.clear();
    lab.auditionBox.clear (juce::dontSendNotification);
    lab.recordings.add (file);
    lab.auditionBox.addItem (file.getFileName(), 1);
    lab.auditionBox.setSelectedId (1, juce::dontSendNotification);
}

TEST (Audition, StopIsSafeWhenNothingPlays)
{
    lab::test::HeldMainComponent held;
    held.run (
        [] (MobileLab& lab)
        {
            lab.stopPlayback();
            // The second call starts from the state the first one left, so stopping must be
            // repeatable.
            lab.stopPlayback();
            lab.updatePlaybackCursor();
            EXPECT_FALSE (lab.auditioning);
            EXPECT_EQ (lab.auditionButton.getButtonText(), "Play / stop recording");
            EXPECT_EQ (lab.oscillogram.getPlayCursor(), -1);
            // Nothing selected: the click is ignored.
            const auto before = lab.statusLabel.getText();
            lab.toggleAudition();
            EXPECT_FALSE (lab.auditioning);
            EXPECT_EQ (lab.statusLabel.getText(), before);
        });
}

TEST (Audition, RefusesWithAStatusTextOrPlaysAndStops)
{
    TempDir t;
    auto broken = t.dir.getChildFile ("output.wav");
    // The file exists and has a .wav name, so the refusal has to come from decoding its content.
    broken.replaceWithText ("RIFF but not really");
    const auto good = writeTone (t.dir.getChildFile ("good/output.wav"), 4800);
    lab::test::HeldMainComponent held;
    held.run (
        [&] (MobileLab& lab)
        {
            choose (lab, broken);
            lab.toggleAudition();
            EXPECT_FALSE (lab.auditioning);
            EXPECT_EQ (lab.statusLabel.getText(), "Cannot decode recording");
            EXPECT_EQ (lab.auditionButton.getButtonText(), "Play / stop recording");

            // A busy run ignores the button.
            choose (lab, good);
            // A known text replaces the earlier decode error, so any status written by the refused
            // click would show.
            lab.statusLabel.setText ("busy", juce::dontSendNotification);
            lab.runState = MobileLab::RunState::Capturing;
            lab.toggleAudition();
            EXPECT_FALSE (lab.auditioning);
            EXPECT_EQ (lab.statusLabel.getText(), "busy");
            // Back to Idle, or the next toggle would be ignored too.
            lab.runState = MobileLab::RunState::Idle;

            // With an output device it plays; without one it says why and stays stopped.
            lab.toggleAudition();
            if (lab.auditioning)
            {
                EXPECT_EQ (lab.auditionButton.getButtonText(), "Stop WAV playback");
                lab.toggleAudition();
            }
            else
                EXPECT_TRUE (lab.statusLabel.getText().isNotEmpty());
            // Both branches must end in the same stopped state, including no device left open.
            EXPECT_FALSE (lab.auditioning);
            EXPECT_EQ (lab.auditionButton.getButtonText(), "Play / stop recording");
            EXPECT_EQ (lab.oscillogram.getPlayCursor(), -1);
            EXPECT_EQ (lab.deviceManager.getCurrentAudioDevice(), nullptr);
        });
}

TEST (Audition, EachRecordingTakesItsOwnTimeline)
{
    struct Case
    {
        const char* audio;
        const char* timeline; // the only timeline written
    };
    // The first two cases expect the timeline in a subfolder beside null.wav, the third expects it
    // next to output.wav itself.
    const Case cases[] = {
        {"run/null.wav", "run/online/midi-timeline.json"},
        {"bundle/null.wav", "bundle/reference/midi-timeline.json"},
        {"bundle/reference/output.wav", "bundle/reference/midi-timeline.json"},
    };
    for (const auto& c : cases)
    {
        // A fresh directory and component per case keep an earlier timeline from satisfying a
        // later one.
        TempDir t;
        const auto audio = writeTone (t.dir.getChildFile (c.audio), 1000);
        writeTimeline (t.dir.getChildFile (c.timeline), 1000);
        lab::test::HeldMainComponent held;
        held.run (
            [&] (MobileLab& lab)
            {
                choose (lab, audio);
                lab.showWaveform (false);
            });
        bool loaded = false;
        // Reading finishes some time after showWaveform returns, so poll up to 500 times at 10 ms,
        // about 5 s, and leave early once nothing is pending.
        for (int i = 0; i < 500 && !loaded; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            held.run ([&] (MobileLab& lab) { loaded = !lab.oscillogram.isReadPending(); });
        }
        ASSERT_TRUE (loaded) << c.audio;
        held.run (
            [&] (MobileLab& lab)
            {
                const auto& w = lab.oscillogram.getWindow();
                // A fatal assertion returns only from this lambda. That protects the dereferences
                // below, while the loop still goes on to the next case.
                ASSERT_NE (w.timeline, nullptr) << c.audio;
                EXPECT_TRUE (w.timeline->valid) << c.audio;
                EXPECT_EQ (w.timeline->markers.size(), 1u) << c.audio;
            });
    }
}
} // namespace
