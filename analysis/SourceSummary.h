#pragma once

// The summary of one recorded WAV that the interactive graphs start from:
// rate, length, levels, stereo and mid/side figures, the matching MIDI
// timeline, click markers from analysis.json, and (up to 4,000,000 frames)
// the first two channels in memory. Scanned on the viewer's loader thread;
// the decoded copy is read-only afterwards and may be shared across threads.

#include "engine/FileLimits.h"
#include "engine/MidiTimeline.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lab::evidence
{

// A click or dropout finding of the folder's analysis.json.
struct TransitionMarker final
{
    std::int64_t sample = 0;
    double timeSeconds = 0.0;
    int channel = 1;   // 1-based, as in analysis.json
    juce::String kind; // "click_candidate" or "dropout_candidate"
};

// The first one or two channels of a file, held in memory; never changed after the scan.
struct DecodedAudio final
{
    int channels = 0;                 // min(file channels, 2)
    std::int64_t frames = 0;          // the file's length
    juce::AudioBuffer<float> samples; // channels x frames
};

struct SourceSummary final
{
    bool valid = false;                // the file was read
    double sampleRate = 0.0;           // Hz
    double displayMaximumHz = 30000.0; // max(rate / 2, 30000)
    double durationSeconds = 0.0;      // frames / rate
    std::int64_t frames = 0;
    int channels = 0;            // channel count of the file
    double peak = 0.0;           // largest finite |sample| of the first four channels
    double peakDb = -120.0;      // -120 when no finite sample was seen
    double levelTopDb = -36.0;   // max(-36, ceil(peakDb / 6) x 6)
    double amplitudeScale = 1.0; // max(peak, 1)
    bool stereo = false;         // more than one channel
    double stereoExtent = 1.0;   // max(stereoPeak, 0.05)
    double stereoPeak = 0.0;     // max(0.0001, largest |mid|, |side|, |L|, |R|)
    double correlation = 0.0;    // left/right, clamped to [-1, 1]
    bool correlationValid = false;
    double midRms = 0.0;
    double sideRms = 0.0;
    double midPeak = 0.0;
    double sidePeak = 0.0;
    std::int64_t stereoFrames = 0;     // frames counted for the stereo figures
    std::int64_t nonfiniteSamples = 0; // of the first four channels
    midi::Timeline timeline;           // empty unless it matches the recording
    std::vector<TransitionMarker> transitions;
    std::shared_ptr<DecodedAudio> decoded; // null beyond 4,000,000 frames

    static constexpr std::int64_t maximumDecodedFrames = 4000000;
    static constexpr std::int64_t maximumFrames = maxCaptureFrames; // the longest capture read back
    static constexpr int chunkFrames = 32768;
};

// Reads audioFile once, in chunks of 32,768 frames, polling cancel before each
// chunk. An unreadable file, one longer than the longest capture (a damaged
// header can claim any length) or a cancel gives the default (invalid) summary.
// Never throws for a bad file.
SourceSummary scanAudioSummary (juce::AudioFormatManager& formats, const juce::File& audioFile,
                                const juce::File& timelineFile, const std::function<bool()>& cancel);

// True when the decoded copy holds `channels` channels of every frame: a tile then reads the
// recording from memory instead of the file. Any thread.
bool decodedHolds (const SourceSummary& summary, int channels);

namespace detail
{
// The click and dropout findings of the analysis.json beside audioFile.
std::vector<TransitionMarker> loadMarkersNear (const juce::File& audioFile);
} // namespace detail

} // namespace lab::evidence
