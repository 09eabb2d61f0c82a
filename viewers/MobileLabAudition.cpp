// MobileLab: the evidence viewers and audition playback. Recordings are not listed in this build
// yet, so the entry points only keep the viewers and the play button consistent.
#include "app/MobileLab.h"
#include "engine/Engine.h"
#include "viewers/AnalysisPlotOverlay.h"

namespace lab
{
void MobileLab::showAnalysisWindow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    statusLabel.setText ("Expanded graphs / not available in this build yet", juce::dontSendNotification);
}

void MobileLab::showWaveform (bool closeOverlay)
{
    if (closeOverlay)
        analysisOverlay.reset();
}

void MobileLab::toggleAudition()
{
    if (auditioning)
    {
        stopPlayback();
        return;
    }
    statusLabel.setText ("Audition / not available in this build yet", juce::dontSendNotification);
}

void MobileLab::stopPlayback()
{
    auditionTransport.stop();
    deviceManager.removeAudioCallback (&auditionPlayer);
    auditionPlayer.setSource (nullptr);
    auditionTransport.setSource (nullptr);
    auditionReader.reset();
    auditioning = false;
    oscillogram.setPlayCursor (-1);
    analysisPlots.setPlayCursor (-1);
    if (analysisOverlay != nullptr)
        analysisOverlay->setPlayCursor (-1);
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
    if (!auditionTransport.isPlaying())
    {
        stopPlayback();
        return;
    }
    std::int64_t cursor = -1;
    if (auditionSampleRate > 0.0)
        cursor = juce::jlimit<std::int64_t> (
            0, juce::jmax<std::int64_t> (0, auditionLength - 1),
            static_cast<std::int64_t> (auditionTransport.getCurrentPosition() * auditionSampleRate));
    oscillogram.setPlayCursor (cursor);
    analysisPlots.setPlayCursor (cursor);
    if (analysisOverlay != nullptr)
        analysisOverlay->setPlayCursor (cursor);
}
} // namespace lab
