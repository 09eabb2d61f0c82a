// MobileLab: the controller step run ten times a second, and the save step of a finished pass.
#include "app/MobileLab.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "run/SaveJob.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"

namespace lab
{
namespace
{
// Both limits are in milliseconds of the high-resolution counter. Loading is measured from
// stateStartedMs, a live pass from the last change in its published frame count.
constexpr double loadTimeoutMs = 45000.0;
constexpr double stallTimeoutMs = 8000.0;
} // namespace

// Polls instead of being notified: the engine's atomics carry the frame count, the stop reason and
// the end of the pass, and each tick turns them into status text. Once the end is seen it calls
// savePass, which leaves the Capturing state, so later ticks return early.
void MobileLab::timerCallback()
{
    telemetry::Scope scope (trace, "controller_timer");
    if (livePlayback.isPlaying())
    {
        // livePlayback can still report playing after its device has gone, closed or stopped, so
        // the device itself is asked on each tick.
        auto* device = deviceManager.getCurrentAudioDevice();
        if (device == nullptr || !device->isOpen() || !device->isPlaying())
        {
            stopLivePlayback();
            statusLabel.setText ("Audio output stopped / start live playing again", juce::dontSendNotification);
        }
    }
    if (auditioning)
        updatePlaybackCursor();

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (runState == RunState::Loading)
    {
        if (now - stateStartedMs > loadTimeoutMs)
        {
            // WorkerSlot drops a completion that carries an older generation, so a result that
            // arrives after the timeout cannot act on the failed run.
            ++runGeneration;
            fail ("Plug-in loading timed out.");
        }
        return;
    }
    if (runState != RunState::Capturing || engine == nullptr)
        return;

    const auto frames = engine->publishedFrames.load();
    if (frames != lastProgressFrames)
    {
        lastProgressFrames = frames;
        lastProgressMs = now;
    }
    // Only a live pass has this limit. With the last change at 20000 ms, a tick at 28000 ms is not
    // yet over it, but one at 28100 ms ends the pass.
    if (engine->live && now - lastProgressMs > stallTimeoutMs)
    {
        // The reason is stored before done, the order that the reads further down depend on.
        engine->stopReason.exchange (3);
        engine->done.exchange (true);
        interrupted = true;
        stopRequested = true;
        stopReason = "Audio callbacks stopped arriving";
    }
    // For a live pass this tick turns a stop request into done, so the same tick goes on to save
    // it.
    if (engine->live && engine->stopRequested.load())
        engine->done.exchange (true);
    // Finished is read before the reason: whoever ends a pass sets the reason first, so a pass seen
    // finished always shows why, even when both change between the two reads.
    const bool finished = engine->done.load (std::memory_order_acquire);
    if (afterFinishedReadForTests)
        afterFinishedReadForTests();
    // A reason marks the pass as interrupted even before it is finished. The text is filled only
    // when empty, so the stall message set above survives.
    if (engine->stopReason.load (std::memory_order_acquire) != 0)
    {
        interrupted = true;
        stopRequested = true;
        if (stopReason.isEmpty())
            stopReason = "Audio callback or telemetry failure";
    }

    // The fallback of 1 keeps the divisions below defined. At 48000 Hz, 96000 frames show as 2.0
    // s.
    const double rate = engine->sampleRate > 0.0 ? engine->sampleRate : 1.0;
    auto text = juce::String (engine->live ? "Recording " : "Rendering ") +
                juce::String (static_cast<double> (frames) / rate, 1) + " / " +
                juce::String (static_cast<double> (engine->totalFrames) / rate, 1) + " s";
    if (runMode == "compare")
        text += engine->live ? " / online pass" : " / offline pass";
    if (engine->live)
    {
        // A device may run at another rate than the one asked for. Differences under 1 Hz are
        // ignored; 44100 requested on a 48000 Hz device adds "(48000 Hz / req 44100 Hz)".
        const double requested = number (runManifest, "sample_rate", engine->sampleRate);
        if (std::isfinite (requested) && requested > 0.0 && std::isfinite (engine->sampleRate) &&
            engine->sampleRate > 0.0 && std::abs (requested - engine->sampleRate) >= 1.0)
            text += " (" + juce::String (juce::roundToInt (engine->sampleRate)) + " Hz / req " +
                    juce::String (juce::roundToInt (requested)) + " Hz)";
    }
    statusLabel.setText (text, juce::dontSendNotification);

    if (finished)
        savePass();
}

// Takes the pass away from the audio device before the worker gets it: detach the callback, join
// the old worker, read and close the device, finish the processors, then start the job.
void MobileLab::savePass()
{
    JUCE_ASSERT_MESSAGE_THREAD
    telemetry::Scope scope (trace, "stop_device_and_schedule_save");
    runState = RunState::Saving;
    updateEnabled();
    statusLabel.setText ("Writing audio and analysing captured samples...", juce::dontSendNotification);
    if (engine->live)
        deviceManager.removeAudioCallback (engine.get());
    // startSaveJob throws while the slot is still joinable, so the previous thread is joined here,
    // blocking the message thread until it ends.
    if (worker.joinable())
        worker.join();

    // A juce::var shares its object when copied. The round trip through text gives a separate one,
    // so adding device_xruns leaves deviceContext unchanged.
    auto facts = juce::JSON::parse (juce::JSON::toString (deviceContext, false, 15));
    if (!isObject (facts))
        facts = makeObject();
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        // Read before the device is closed below. A negative count means the device cannot tell,
        // and is stored as an empty value rather than as zero.
        const int xruns = device->getXRunCount();
        put (facts, "device_xruns", xruns >= 0 ? juce::var (xruns) : juce::var());
    }
    deviceManager.closeAudioDevice();

    const auto frames = engine->publishedFrames.load();
    const bool compare = runMode == "compare";
    const bool warm = string (engine->manifest, "start_mode", "cold") == "warm";
    try
    {
        // A pass with frames is prepared for finishing either way. Without frames, only a cold
        // pass releases its processors, and only if that has not happened yet; a warm one keeps
        // them.
        if (frames > 0)
            engine->prepareFinish (warm);
        else if (!warm && !engine->processorsReleased)
            engine->releaseAllProcessors();
    }
    catch (const std::exception& e)
    {
        fail (failureText (e, "Releasing the plug-ins failed"));
        return;
    }

    SaveJob job;
    job.engine = engine;
    job.passFolder = passFolder;
    job.runFolder = runFolder;
    job.deviceFacts = facts;
    job.compare = compare;
    job.owner = this;
    job.generation = runGeneration;
    job.taskId = telemetry::Scope::queue (trace, "save_and_analysis_worker");
    job.frames = static_cast<int> (frames);
    job.warm = warm;
    try
    {
        startSaveJob (std::move (job));
    }
    catch (const std::exception& e)
    {
        fail (failureText (e, "Starting the save failed"));
    }
}
} // namespace lab
