// kelp-pass: renders one pass of a manifest into a folder, without a window.
//
//     kelp-pass <manifest.json> <output folder>
//
// Prints the full path of the pass folder on success (exit code 0), or the error message on standard
// error (exit code 1), leaving whatever was already written. The folder holds one pass: the files an
// earlier pass left there are removed before the first file of this one is written; other files stay. A pass the engine
// cut short (a plug-in exception, full timing records, a device that stopped) writes its evidence and then fails naming
// the reason. Works as the application does: set-up and plug-in preparation on the message thread
// (this process's main thread, which only runs the message loop), rendering on an offline worker
// thread, or, for "mode" "live", as the callback of the default audio device (JACK when a server
// runs) at the buffer size the device really calls with, then the pass files and analysis.json.

#include "analysis/AnalysisSheet.h"
#include "analysis/CaptureAnalysis.h"
#include "analysis/TimingEvidence.h"
#include "engine/AtomicFile.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/Json.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Runs work on the message thread, waits for it and rethrows its failure on the calling thread.
void onMessageThread (const std::function<void()>& work)
{
    juce::WaitableEvent finished;
    std::exception_ptr failure;
    juce::MessageManager::callAsync (
        [&]
        {
            try
            {
                work();
            }
            catch (...)
            {
                failure = std::current_exception();
            }
            finished.signal();
        });
    finished.wait();
    if (failure != nullptr)
        std::rethrow_exception (failure);
}

// Message thread. Opens JACK when a server answers (the type chosen explicitly and checked, since
// JUCE otherwise falls back to any type that has a device), else the default device.
juce::String openLiveDevice (juce::AudioDeviceManager& manager, double rate, int block, int inputs)
{
    bool hasJack = false;
    for (auto* type : manager.getAvailableDeviceTypes())
        hasJack = hasJack || type->getTypeName() == "JACK";
    if (hasJack)
    {
        manager.setCurrentAudioDeviceType ("JACK", true);
        auto setup = manager.getAudioDeviceSetup();
        setup.sampleRate = rate;
        setup.bufferSize = block;
        setup.useDefaultInputChannels = false;
        setup.useDefaultOutputChannels = false;
        setup.inputChannels.clear();
        setup.outputChannels.clear();
        if (inputs > 0)
            setup.inputChannels.setRange (0, inputs, true);
        setup.outputChannels.setRange (0, 2, true);
        const auto error = manager.setAudioDeviceSetup (setup, true);
        auto* device = manager.getCurrentAudioDevice();
        if (error.isEmpty() && device != nullptr && device->getTypeName() == "JACK")
            return {};
        manager.closeAudioDevice();
    }

    juce::AudioDeviceManager::AudioDeviceSetup wanted;
    wanted.sampleRate = rate;
    wanted.bufferSize = block;
    const auto error = manager.initialise (inputs, 2, nullptr, true, {}, &wanted);
    if (manager.getCurrentAudioDevice() == nullptr)
        return error.isNotEmpty()
                   ? error
                   : juce::String (
                         "No audio device is available for a live pass; start a JACK server or connect a sound card");
    return {};
}

// Why the engine ended a pass early, from its stop reason; empty when the pass ended normally.
juce::String stopReasonText (int reason)
{
    switch (reason)
    {
    case 0:
        return {};
    case 1:
        return "a plug-in threw an exception while processing";
    case 2:
        return "the timing records are full";
    case 3:
        return "the audio device stopped, changed its sample rate or reported an error";
    default:
        return "an unknown stop reason";
    }
}

// True for the name of a file a pass writes into its folder: the engine's evidence, its telemetry and
// this tool's analysis.
bool isPassFileName (const std::string& name)
{
    for (const char* fixed : {"manifest.json", "output.wav", "dry.wav", "result.json", "replay.json", "timing.json",
                              "events.json", "midi-timeline.json", "analysis.json", "analysis.svg",
                              "analysis-frequencies.json", "test-trace.json", "performance.json"})
        if (name == fixed)
            return true;
    for (const char* prefix : {"state-", "initial-state-"})
    {
        const auto length = std::strlen (prefix);
        if (name.size() > length + 4 && name.compare (0, length, prefix) == 0 &&
            name.compare (name.size() - 4, 4, ".bin") == 0 &&
            name.find_first_not_of ("0123456789", length) == name.size() - 4)
            return true;
    }
    return false;
}

// Removes the files an earlier pass left in the folder (regular files and links by those names;
// folders and every other name stay), so that what the folder holds always describes one pass.
void clearEarlierPass (const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    std::unique_ptr<DIR, int (*) (DIR*)> listing (::opendir (path.c_str()), &::closedir);
    lab::require (listing != nullptr, "Cannot read output folder: " + folder.getFullPathName());
    std::vector<std::string> earlier;
    while (const auto* entry = ::readdir (listing.get()))
    {
        const std::string name (entry->d_name);
        struct stat status
        {
        };
        const auto full = path + "/" + name;
        if (isPassFileName (name) && ::lstat (full.c_str(), &status) == 0 &&
            (S_ISREG (status.st_mode) || S_ISLNK (status.st_mode)))
            earlier.push_back (full);
    }
    for (const auto& file : earlier)
        lab::require (::unlink (file.c_str()) == 0 || errno == ENOENT,
                      "Cannot remove the earlier pass's file " + juce::String::fromUTF8 (file.c_str()));
}

juce::File absoluteFile (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// One pass, on the worker thread of this tool. Returns the path of the pass folder.
juce::String renderPass (const juce::File& manifestFile, const juce::File& folder)
{
    auto manifest = lab::readJson (manifestFile);
    lab::require (folder.createDirectory().wasOk(), "Cannot create output folder: " + folder.getFullPathName());

    std::shared_ptr<lab::Engine> engine;
    std::unique_ptr<juce::AudioDeviceManager> devices; // live passes only
    struct CloseDevices
    {
        // Devices are closed on the message thread, before the engine they called goes.
        ~CloseDevices()
        {
            if (owned != nullptr)
                onMessageThread ([this] { owned.reset(); });
        }
        std::unique_ptr<juce::AudioDeviceManager>& owned;
    } closeDevices{devices};
    onMessageThread (
        [&]
        {
            engine =
                std::shared_ptr<lab::Engine> (new lab::Engine (manifest, folder, nullptr),
                                              [] (lab::Engine* e)
                                              {
                                                  // Plug-ins are destroyed where they were made.
                                                  if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                                                      delete e;
                                                  else
                                                      onMessageThread ([e] { delete e; });
                                              });
            engine->validate();
            clearEarlierPass (folder);
            // What writers killed part way left: names of the atomic writer whose process is gone.
            (void)lab::AtomicFile::removeDeadTemporaries (folder);
            lab::writeJson (folder.getChildFile ("manifest.json"), manifest);
            double rate = engine->sampleRate;
            int block = engine->blockSize;
            if (engine->live)
            {
                devices = std::make_unique<juce::AudioDeviceManager>();
                const auto refusal =
                    openLiveDevice (*devices, engine->sampleRate, engine->blockSize, engine->liveInput ? 2 : 0);
                lab::require (refusal.isEmpty(), refusal);
                // The device's clock and buffer drive the pass, whatever was asked (as in the run
                // controller); the result keeps the manifest's values as the requested ones.
                auto* opened = devices->getCurrentAudioDevice();
                rate = opened->getCurrentSampleRate();
                block = opened->getCurrentBufferSizeSamples();
            }
            engine->configure (rate, block, {}, false, true);
        });

    juce::AudioIODevice* device = nullptr;
    if (devices != nullptr)
    {
        // The device's clock drives the pass; it ends itself when done or when the device fails.
        onMessageThread (
            [&]
            {
                device = devices->getCurrentAudioDevice();
                devices->addAudioCallback (engine.get());
            });
        // A device that never calls back (its server gone before the first block) ends the pass
        // with the device reason once the pass has had twice its length and a margin.
        const auto limitMs = 2000.0 * static_cast<double> (engine->totalFrames) / engine->sampleRate + 10000.0;
        const auto startedMs = juce::Time::getMillisecondCounterHiRes();
        while (!engine->done.load())
        {
            if (juce::Time::getMillisecondCounterHiRes() - startedMs > limitMs)
            {
                engine->stopReason.exchange (3);
                engine->done.exchange (true);
            }
            juce::Thread::sleep (5);
        }
        onMessageThread ([&] { devices->removeAudioCallback (engine.get()); });
    }
    else
    {
        // The offline render worker: no device buffers, min(block, frames left) per call.
        const juce::ScopedNoDenormals noDenormals;
        while (!engine->done.load())
        {
            try
            {
                const auto left = engine->totalFrames - engine->frameCursor;
                engine->process (nullptr, 0, nullptr, 0,
                                 static_cast<int> (std::min<std::int64_t> (engine->blockSize, left)));
            }
            catch (...)
            {
                engine->stopReason.exchange (1);
                engine->done.exchange (true);
            }
#ifdef KELP_PASS_STOP_SEAM
            // The tests' build only: after the first block the engine stops with the reason the
            // environment names, as the processing thread would for causes a test cannot make.
            if (const char* forced = std::getenv ("KELP_PASS_STOP_REASON"); forced != nullptr && !engine->done.load())
            {
                engine->stopReason.exchange (std::atoi (forced));
                engine->done.exchange (true);
            }
#endif
        }
    }

    // A pass cut short still leaves its evidence; then it fails, naming the reason.
    const auto reason = engine->stopReason.load();
    const auto cutShort = reason == 0 ? juce::String()
                                      : "The pass did not end normally (stop reason " + juce::String (reason) + ": " +
                                            stopReasonText (reason) + ")";
    try
    {
        onMessageThread ([&] { engine->prepareFinish (false); });
        engine->finish (device, engine->trace != nullptr, false);

        const int frames = static_cast<int> (engine->publishedFrames.load());
        const juce::AudioBuffer<float> captured (engine->capture.getArrayOfWritePointers(),
                                                 engine->capture.getNumChannels(), frames);
        const auto analysis = lab::analyseCapture (captured, engine->sampleRate);
        lab::writeJson (folder.getChildFile ("analysis.json"), analysis);
        lab::writeMobileAnalysisSVG (folder.getChildFile ("analysis.svg"), captured, engine->sampleRate, nullptr,
                                     &analysis);
    }
    catch (const std::exception& e)
    {
        lab::require (cutShort.isEmpty(), cutShort + "; writing its evidence then failed: " + e.what());
        throw;
    }

    engine.reset();
    lab::require (cutShort.isEmpty(), cutShort + "; its evidence so far is in " + folder.getFullPathName());
    return folder.getFullPathName();
}

} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "Usage: kelp-pass <manifest.json> <output folder>" << std::endl;
        return 1;
    }

    // Under a file-size limit a write fails with a message instead of the signal ending the tool.
    std::signal (SIGXFSZ, SIG_IGN);
    const juce::ScopedJuceInitialiser_GUI juce;
    lab::Engine::timingEvidence = &lab::captureTimingEvidence;

    const auto manifestFile = absoluteFile (juce::String::fromUTF8 (argv[1]));
    const auto folder = absoluteFile (juce::String::fromUTF8 (argv[2]));

    int exitCode = 1;
    juce::String output;
    std::thread worker (
        [&]
        {
            try
            {
                output = renderPass (manifestFile, folder);
                exitCode = 0;
            }
            catch (...)
            {
                // A plug-in's failure names the plug-in and its step; nothing leaves a blank line.
                output = lab::caughtText ("The pass failed without a message");
            }
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    worker.join();

    (exitCode == 0 ? std::cout : std::cerr) << output.toStdString() << std::endl;
    return exitCode;
}
