#pragma once

// A recording on disk with its summary, for the tile tests.

#include "analysis/SourceSummary.h"
#include "tests/analysis/SpectralTestSupport.h"

namespace lab::test
{

inline juce::AudioFormatManager& tileFormats()
{
    struct Formats
    {
        juce::AudioFormatManager manager;
        Formats() { manager.registerBasicFormats(); }
    };
    static Formats formats;
    return formats.manager;
}

struct Recording final
{
    TempFolder temp;
    juce::File wav;
    lab::evidence::SourceSummary summary;

    Recording (const juce::AudioBuffer<float>& buffer, double rate)
    {
        wav = writeTestWav (temp.folder.getChildFile ("output.wav"), buffer, rate);
        summary =
            lab::evidence::scanAudioSummary (tileFormats(), wav, temp.folder.getChildFile ("midi-timeline.json"), {});
    }

    // The same summary without its decoded copy: renders read the file.
    lab::evidence::SourceSummary fromFile() const
    {
        auto s = summary;
        s.decoded = nullptr;
        return s;
    }
};

} // namespace lab::test
