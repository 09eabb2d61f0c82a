// The online-versus-offline null test's own files: the residual, its analysis sheet and comparison.json
// in their key order, manifests that describe their own pass, and the comparison's refusals of an
// online capture it cannot use.
#include "RunTestSupport.h"
#include "engine/Engine.h"
#include "run/WorkerSlot.h"
#include "tests/engine/LiveTestSupport.h"

namespace
{
using lab::MobileLab;
using namespace lab::test;

// Starts the run and returns while it is still going, so callers wait with waitForIdle before they
// read the folder. The expectation inside catches a request that was refused at once and prints
// the status line as the reason. Execution id 3 selects the null test, and a zero tail keeps both
// passes to the one second of duration.
void startNullTest (HeldMainComponent& held)
{
    held.run (
        [] (MobileLab& lab)
        {
            lab.durationSlider.setValue (1.0, juce::sendNotificationSync);
            lab.tailSlider.setValue (0.0, juce::sendNotificationSync);
            lab.executionBox.setSelectedId (3, juce::dontSendNotification);
            lab.onRunClicked();
            EXPECT_NE (lab.runState, MobileLab::RunState::Idle) << lab.statusLabel.getText();
        });
}

// Decodes a whole file to float samples. A file that no basic format can open gives an empty
// buffer and leaves rate as the caller set it, so rate needs a value before the call.
juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

TEST (NullTestFiles, ResidualSheetAndComparisonInTheirOrder)
{
    KELP_REQUIRE_JACK();
    TemporaryStorage storage;
    HeldMainComponent held;
    startNullTest (held);
    ASSERT_TRUE (waitForIdle (held, 90000));
    held.run (
        [&] (MobileLab& lab)
        {
            const auto folder = lab.runFolder;
            // A run that fails its comparison leaves no report, so this is checked first and
            // prints the status line, which carries the failure text. The assertion leaves only
            // this lambda, which is enough here because nothing follows it in the test.
            ASSERT_TRUE (folder.getChildFile ("mobile-report.json").existsAsFile()) << lab.statusLabel.getText();

            const auto comparison = lab::readJson (folder.getChildFile ("comparison.json"));
            // The array comparison depends on order as well as content: a key that is added,
            // dropped, renamed or moved fails it.
            EXPECT_EQ (keysOf (comparison), juce::StringArray ({"schema_version",
                                                                "method",
                                                                "sample_rate",
                                                                "online_frames",
                                                                "offline_frames",
                                                                "channels",
                                                                "length_mismatch",
                                                                "channel_mismatch",
                                                                "residual_memory_limit_exceeded",
                                                                "interpretation",
                                                                "peak_abs_difference",
                                                                "peak_dbfs",
                                                                "rms_difference",
                                                                "rms_dbfs",
                                                                "dc",
                                                                "finite_samples_per_channel",
                                                                "finite_samples",
                                                                "nonfinite_inputs",
                                                                "nonfinite_samples",
                                                                "residual_overflow_samples",
                                                                "different_samples",
                                                                "first_difference_sample",
                                                                "compared_frames",
                                                                "frames",
                                                                "exact_match",
                                                                "status"}));
            EXPECT_EQ (lab::string (comparison, "method", {}), "samplewise-online-minus-offline-v1");
            EXPECT_EQ (lab::string (comparison, "status", {}), "identical");

            // The residual: online minus offline, every frame compared, all of it zero here.
            double rate = 0.0, offlineRate = 0.0;
            const auto residual = readWav (folder.getChildFile ("null.wav"), rate);
            const auto offline = readWav (folder.getChildFile ("offline/output.wav"), offlineRate);
            // Both rates start at zero, so two unreadable files would agree here; the channel
            // count on the next line then fails, because an empty buffer has no channels.
            EXPECT_EQ (rate, offlineRate);
            EXPECT_EQ (residual.getNumChannels(), 2);
            // The fallback of -1 is a length no buffer can have, so a comparison without this key
            // fails instead of matching an empty residual.
            EXPECT_EQ (residual.getNumSamples(), static_cast<int> (lab::get (comparison, "compared_frames", -1)));
            EXPECT_EQ (residual.getNumSamples(), offline.getNumSamples());
            // Two silent passes would also cancel to zero. A peak above 0.01 in the offline pass
            // shows that the zero residual below comes from equal signals and not from missing
            // ones.
            EXPECT_GT (offline.getMagnitude (0, offline.getNumSamples()), 0.01f); // the synth played
            // The match is exact, with no tolerance: a single sample that differs between the
            // passes gives a magnitude above zero and fails.
            EXPECT_EQ (residual.getMagnitude (0, residual.getNumSamples()), 0.0f);

            const auto sheet = folder.getChildFile ("null-analysis.svg");
            EXPECT_TRUE (sheet.loadFileAsString().startsWith ("<svg") || sheet.loadFileAsString().startsWith ("<?xml"));
            EXPECT_TRUE (folder.getChildFile ("null-analysis-frequencies.json").existsAsFile());

            // Each pass's manifest describes that pass only; the engine's replay.json keeps its own ids.
            for (const auto* name : {"online/manifest.json", "offline/manifest.json", "manifest.json"})
                EXPECT_FALSE (lab::readJson (folder.getChildFile (name)).hasProperty ("instance_lifecycle")) << name;
            const auto report = lab::readJson (folder.getChildFile ("mobile-report.json"));
            EXPECT_FALSE (lab::get (report, "manifest").hasProperty ("instance_lifecycle"));
            const auto offlineReplay = lab::readJson (folder.getChildFile ("offline/replay.json"));
            // In a null test the report's result is that of the offline pass, so its lifecycle
            // must equal the one in that pass's replay file. The two are compared as JSON text
            // because juce::var compares objects by identity, and two objects parsed from separate
            // files would never be equal.
            EXPECT_EQ (lab::jsonText (lab::get (offlineReplay, "instance_lifecycle")),
                       lab::jsonText (lab::get (lab::get (report, "result"), "instance_lifecycle")));
        });
}

TEST (NullTestFiles, UnusableOnlineCaptureFailsTheRun)
{
    KELP_REQUIRE_JACK();
    struct Case
    {
        const char* message;
        int channels;
        double rate;
    };
    // The mono capture is refused while it is loaded, although its rate is 48000. The stereo
    // capture at 44100 gets past loading and is refused for its rate, so the two cases reach
    // different checks.
    for (const auto& c : {Case{"Cannot load bounded online capture for comparison", 1, 48000.0},
                          Case{"Comparison sample rates differ", 2, 44100.0}})
    {
        SCOPED_TRACE (c.message);
        TemporaryStorage storage;
        HeldMainComponent held;
        // When the offline pass is saved, its online capture is replaced by one it cannot compare with.
        lab::WorkerSlot::faultForTests = [&] (const juce::String& failure)
        {
            const auto folders = storage.runFolders();
            // The hook serves here as a moment to act, not to raise a fault. The text picks the
            // saving step, and the offline folder tells the second pass from the online one before
            // it; any other call returns and changes nothing. Replacing the capture at this point
            // comes after the online pass has written its own file and before the comparison reads
            // it.
            if (failure != "Saving the run failed" || folders.size() != 1 ||
                !folders[0].getChildFile ("offline").isDirectory())
                return;
            // The content is 4800 silent frames, a tenth of a second at 48000 Hz. Its samples do
            // not matter, since the run is expected to refuse the file before it compares any.
            juce::AudioBuffer<float> audio (c.channels, 4800);
            audio.clear();
            lab::Engine::writeFloatWav (folders[0].getChildFile ("online/output.wav"), audio, 4800, c.rate);
        };
        startNullTest (held);
        const bool idle = waitForIdle (held, 90000);
        // The hook is static and holds references to storage and c, which end with this loop pass.
        // It is cleared before the assertion, because a failed assertion returns from the test and
        // would leave the hook pointing at dead objects for later tests.
        lab::WorkerSlot::faultForTests = nullptr;
        ASSERT_TRUE (idle);
        held.run (
            [&] (MobileLab& lab)
            {
                EXPECT_EQ (lab.statusLabel.getText(), c.message);
                const auto folder = storage.runFolders()[0];
                // The stored error and the status line must be the same text, so a user who sees
                // the message finds it again in the folder.
                EXPECT_EQ (lab::string (lab::readJson (folder.getChildFile ("failure.json")), "error", {}), c.message);
                EXPECT_FALSE (folder.getChildFile ("mobile-report.json").exists());
                EXPECT_FALSE (folder.getChildFile ("comparison.json").exists());
                // The failure belongs to the comparison, not to the pass: the offline audio
                // already saved stays on disk, while the report and comparison.json are not
                // written.
                EXPECT_TRUE (folder.getChildFile ("offline/output.wav").existsAsFile());
            });
    }
}
} // namespace
