// MobileLab: showing the chosen recording in the viewers and audition playback through the shared
// audio device. Message thread only.
#include "app/MobileLab.h"
#include "engine/Engine.h"
#include "engine/Json.h"
#include "engine/RecordingFile.h"
#include "viewers/AnalysisPlotOverlay.h"

#include <cmath>

namespace lab
{
namespace
{
// Moves a graph view's play cursor, repainting its canvas only when the cursor changed.
void moveGraphCursor (AnalysisPlotView& view, double position)
{
    // Positions arrive as whole frame numbers turned into double, or -1 for none, so exact
    // comparison is enough.
    if (view.playCursorSample == position)
        return;
    view.playCursorSample = position;
    view.canvas.repaint();
}
} // namespace

void MobileLab::showWaveform (bool preserveSelection)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int id = auditionBox.getSelectedId();
    // Item ids count from 1, since a combo box returns 0 for no selection: id 3 is recordings[2].
    // An id out of range becomes an empty File, which the viewers receive as no recording.
    const auto audio = id >= 1 && id <= recordings.size() ? recordings.getReference (id - 1) : juce::File();
    juce::File timeline;
    if (audio != juce::File())
    {
        if (audio.getFileName() == "null.wav")
        {
            // A comparison bundle keeps its reference timeline; a null-test run, its online pass's.
            const auto reference = audio.getParentDirectory().getChildFile ("reference/midi-timeline.json");
            timeline = reference.existsAsFile() ? reference
                                                : audio.getParentDirectory().getChildFile ("online/midi-timeline.json");
        }
        else
            timeline = audio.getSiblingFile ("midi-timeline.json");
    }
    oscillogram.setFile (audio, timeline, preserveSelection);
    // An open overlay holds the document loaded earlier, so it closes here without handing its
    // view state to the inline plots.
    analysisOverlay.reset();
    analysisPlots.setFile (audio, timeline, preserveSelection);
}

void MobileLab::toggleAudition()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    if (auditioning)
    {
        stopPlayback();
        return;
    }
    const int id = auditionBox.getSelectedId();
    if (id < 1 || id > recordings.size())
        return;
    try
    {
        // Live playback uses the same device manager, so it stops before the device is set up for
        // the file.
        stopLivePlayback();
        auto reader = openRecordingFile (audioFormats, recordings.getReference (id - 1));
        require (reader != nullptr, "Cannot decode recording");
        // Rate and length are copied now because reader is null once release() has handed it to
        // the source below.
        const double rate = reader->sampleRate;
        const auto frames = reader->lengthInSamples;
        // The transport lets go of the old source first: the next assignment destroys that source,
        // and the transport holds only a raw pointer to it.
        auditionTransport.setSource (nullptr);
        auditionReader = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
        const auto error = deviceManager.initialise (0, 2, audioDeviceState.get(), true, {}, nullptr);
        require (error.isEmpty(), error);
        require (deviceManager.getCurrentAudioDevice() != nullptr, "No audio output device available");
        // No read-ahead buffer or thread is used. Passing the file's rate makes the transport
        // resample when the device runs at another one.
        auditionTransport.setSource (auditionReader.get(), 0, nullptr, rate, 2);
        auditionPlayer.setSource (&auditionTransport);
        auditionSampleRate = rate;
        auditionLength = frames;
        deviceManager.addAudioCallback (&auditionPlayer);
        auditionTransport.start();
        auditioning = true;
        auditionButton.setButtonText ("Stop WAV playback");
        updatePlaybackCursor();
    }
    catch (const std::exception& e)
    {
        // A failure can come after several of the steps above, so the full stop sequence runs to
        // detach whatever was already connected.
        stopPlayback();
        statusLabel.setText (e.what(), juce::dontSendNotification);
    }
}

void MobileLab::stopPlayback()
{
    auditionTransport.stop();
    // The device callback goes first, then the links of player and transport, and the reader last,
    // so that no audio callback can reach a source already destroyed.
    deviceManager.removeAudioCallback (&auditionPlayer);
    auditionPlayer.setSource (nullptr);
    auditionTransport.setSource (nullptr, 0, nullptr, 0.0, 2);
    auditionReader.reset();
    auditioning = false;
    auditionSampleRate = 0.0;
    auditionLength = 0;
    oscillogram.setPlayCursor (-1);
    moveGraphCursor (analysisPlots.view, -1.0);
    if (analysisOverlay != nullptr)
        moveGraphCursor (analysisOverlay->view, -1.0);
    auditionButton.setButtonText ("Play / stop recording");
    // A live pass holds the device from its set-up (while loading) until its capture ends.
    const bool passHoldsDevice =
        engine != nullptr && engine->live && (runState == RunState::Loading || runState == RunState::Capturing);
    if (!livePlayback.isPlaying() && !passHoldsDevice)
        deviceManager.closeAudioDevice();
}

void MobileLab::updatePlaybackCursor()
{
    if (!auditioning)
        return;
    // The transport stops by itself at the end of the file; this check is where that is noticed
    // and the playback state cleared.
    if (!auditionTransport.isPlaying())
    {
        stopPlayback();
        return;
    }
    std::int64_t cursor = -1;
    if (auditionSampleRate > 0.0)
    {
        // The transport reports seconds. At 48000 Hz, 1.5 s is frame 72000; a 48000-frame file
        // that has reached 1.0 s is held at frame 47999, its last.
        const double position = auditionTransport.getCurrentPosition() * auditionSampleRate;
        if (std::isfinite (position) && position >= 0.0)
            cursor = juce::jlimit<std::int64_t> (0, juce::jmax<std::int64_t> (auditionLength, 1) - 1,
                                                 static_cast<std::int64_t> (position));
    }
    oscillogram.setPlayCursor (cursor);
    moveGraphCursor (analysisPlots.view, static_cast<double> (cursor));
    if (analysisOverlay != nullptr)
        moveGraphCursor (analysisOverlay->view, static_cast<double> (cursor));
}
} // namespace lab
