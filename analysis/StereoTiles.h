#pragma once

// The stereo image of one range of a recording: a side/mid density grid with
// its colours and the range's correlation (StereoTile), and the mid and side
// level history per bin or per frame (MidSideTile). Rendered on the viewer's
// threads from the summary's decoded copy or from the file in chunks of
// 32,768 frames (cancel polled between chunks, on the calling thread). Long
// ranges share their work with helper threads that live only for the call
// (file chunks read ahead, cells counted apart); no shared state.

#include "analysis/SourceSummary.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace lab::evidence
{

struct StereoTile final
{
    bool valid = false;
    bool stereo = false;            // the recording has more than one channel
    int side = 0;                   // cells per side, 64 to 512
    double xMin = -1.0, xMax = 1.0; // side axis
    double yMin = -1.0, yMax = 1.0; // mid axis
    std::int64_t start = 0, count = 0;
    std::int64_t finiteFrames = 0;  // both channels finite
    std::int64_t plottedFrames = 0; // finite and inside both axis ranges
    std::int64_t nonfiniteFrames = 0;
    int maxCellCount = 0;
    double fileCorrelation = 0.0; // the whole recording's, from the summary
    bool fileCorrelationValid = false;
    double correlation = 0.0; // the range's
    bool correlationValid = false;
    std::vector<int> cellCounts;   // side x side, row 0 at yMax, column 0 at xMin
    std::vector<std::uint8_t> rgb; // side x side x 3
};

struct MidSideTile final
{
    bool valid = false;
    bool stereo = false;
    bool exact = false; // one entry per frame
    std::int64_t start = 0, count = 0;
    double sampleRate = 0.0;
    double levelScale = 0.05; // largest level or peak, at least 0.05
    double midDb = -120.0, sideDb = -120.0;
    bool midDbValid = false, sideDbValid = false;
    std::vector<double> positions;          // bin centre or the frame
    std::vector<float> midLevel, sideLevel; // RMS per bin; |m|, |s| per frame
    std::vector<float> midPeak, sidePeak;
    std::vector<float> midSigned, sideSigned; // exact tiles only
    std::vector<std::uint8_t> hasData;
};

StereoTile renderStereoWindow (juce::AudioFormatManager& formats, const juce::File& file, const SourceSummary& summary,
                               double xMin, double xMax, double yMin, double yMax, std::int64_t start,
                               std::int64_t count, int size, const std::function<bool()>& cancel);

MidSideTile renderMidSideWindow (juce::AudioFormatManager& formats, const juce::File& file,
                                 const SourceSummary& summary, std::int64_t start, std::int64_t count, int width,
                                 const std::function<bool()>& cancel);

} // namespace lab::evidence
