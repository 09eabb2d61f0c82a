// Fixtures of the graph document and tile tests: real WAV files in a temporary folder and an
// AnalysisPlots component driven from the test thread. The component lives on the message thread.
#pragma once

#include "engine/Engine.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "viewers/AnalysisPlots.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace lab::test::graphs
{
// A sine of the given level on every channel (the right channel at a quarter of it when stereo, so the
// stereo field has a side part).
inline juce::AudioBuffer<float> sine (int channels, int frames, double rate, double hz = 1000.0, float level = 0.5f)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto v = static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, level * v * (c == 0 ? 1.0f : 0.25f));
    }
    return b;
}

inline juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& b, double rate)
{
    lab::Engine::writeFloatWav (file, b, b.getNumSamples(), rate);
    return file;
}

// Polls the condition every 10 ms until it holds or the limit passes; the message loop keeps running.
inline bool waitFor (const std::function<bool()>& condition, int limitMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    while (std::chrono::steady_clock::now() < end)
    {
        bool done = false;
        onMessageThread ([&] { done = condition(); });
        if (done)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

// An AnalysisPlots of a fixed size that counts its commits. Created and destroyed on the message thread.
struct PlotsFixture
{
    explicit PlotsFixture (int width = 800, int height = 420)
    {
        onMessageThread (
            [&]
            {
                plots = std::make_unique<AnalysisPlots>();
                plots->setSize (width, height);
                plots->onDocumentCommitted = [this] { ++commits; };
            });
    }

    ~PlotsFixture()
    {
        onMessageThread ([&] { plots.reset(); });
    }

    void setFile (const juce::File& audio, bool preserve = false, const juce::File& timeline = {})
    {
        onMessageThread ([&] { plots->setFile (audio, timeline, preserve); });
    }

    // Loads a file and waits for its commit and for the view's renders to settle.
    bool load (const juce::File& audio, bool preserve = false)
    {
        const int before = commits.load();
        setFile (audio, preserve);
        return waitFor ([&] { return commits.load() > before && !plots->loading; }) && settle();
    }

    bool settle()
    {
        return waitFor (
            [&]
            {
                auto& v = plots->view;
                return !v.computing && v.renderStage == 0 && v.renderPool.getNumJobs() == 0;
            });
    }

    AnalysisPlotView& view() { return plots->view; }

    std::unique_ptr<AnalysisPlots> plots;
    std::atomic<int> commits{0};
};
} // namespace lab::test::graphs
