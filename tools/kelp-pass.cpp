// kelp-pass: renders one offline pass of a manifest into a folder, without a window.
//
//     kelp-pass <manifest.json> <output folder>
//
// Prints the full path of result.json on success (exit code 0), or the error message (exit code 1).
// Works as the application does: set-up and plug-in preparation on the message thread (this
// process's main thread, which only runs the message loop), rendering on an offline worker thread,
// then the pass files and analysis.json.

#include "analysis/AnalysisSheet.h"
#include "analysis/CaptureAnalysis.h"
#include "analysis/TimingEvidence.h"
#include "engine/Engine.h"
#include "engine/Json.h"

#include <juce_events/juce_events.h>

#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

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

juce::File absoluteFile (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// One pass, on the worker thread of this tool. Returns the path of result.json.
juce::String renderPass (const juce::File& manifestFile, const juce::File& folder)
{
    auto manifest = lab::readJson (manifestFile);
    lab::require (folder.createDirectory().wasOk(), "Cannot create output folder: " + folder.getFullPathName());

    std::shared_ptr<lab::Engine> engine;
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
            lab::require (!engine->live, "kelp-pass renders offline passes only; set \"mode\" to \"offline\"");
            lab::writeJson (folder.getChildFile ("manifest.json"), manifest);
            engine->configure (engine->sampleRate, engine->blockSize, {}, false, true);
        });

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
        }
    }

    onMessageThread ([&] { engine->prepareFinish (false); });
    engine->finish (nullptr, engine->trace != nullptr, false);

    const int frames = static_cast<int> (engine->publishedFrames.load());
    const juce::AudioBuffer<float> captured (engine->capture.getArrayOfWritePointers(),
                                             engine->capture.getNumChannels(), frames);
    const auto analysis = lab::analyseCapture (captured, engine->sampleRate);
    lab::writeJson (folder.getChildFile ("analysis.json"), analysis);
    lab::writeMobileAnalysisSVG (folder.getChildFile ("analysis.svg"), captured, engine->sampleRate, nullptr, &analysis);

    engine.reset();
    return folder.getChildFile ("result.json").getFullPathName();
}

} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "Usage: kelp-pass <manifest.json> <output folder>" << std::endl;
        return 1;
    }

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
            catch (const std::exception& e)
            {
                output = e.what();
            }
            catch (...)
            {
                output = "Unknown failure";
            }
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    worker.join();

    (exitCode == 0 ? std::cout : std::cerr) << output.toStdString() << std::endl;
    return exitCode;
}
