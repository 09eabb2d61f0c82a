// The waveform viewer of a recording: exact samples or a min/max envelope, MIDI markers and click
// suspects. Reads run on one low-priority pool thread and are cancelled by raising a shared
// generation counter; results come back to the message thread by a posted message. Everything but
// readWindow is message thread only; readWindow may be called from any thread.
#pragma once

#include "analysis/DiscontinuityScan.h"
#include "app/TouchScrollTextEditor.h"
#include "engine/MidiTimeline.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lab
{
class Oscillogram final : public juce::Component, private juce::Timer
{
public:
    // The result of one read; a value type moved into the viewer.
    struct Window
    {
        std::int64_t frames = 0;                             // total frames of the file
        std::int64_t start = 0;                              // first sample of the window
        std::int64_t count = 0;                              // samples in the window
        double sampleRate = 0.0;                             // the file's rate
        double peak = 0.0;                                   // largest finite absolute value
        bool exact = false;                                  // one sample per bin
        juce::String error;                                  // empty on success
        std::vector<std::vector<float>> minimum, maximum;    // per channel, per bin
        std::vector<std::vector<std::uint8_t>> nonFinite;    // per channel, per bin
        std::shared_ptr<const DiscontinuityReport> suspects; // of the whole file
        std::shared_ptr<const midi::Timeline> timeline;      // of the whole file
    };

    static constexpr int chunkFrames = 32768;
    static constexpr std::int64_t exactLimit = 4096;
    static constexpr int envelopeBins = 2048;
    static constexpr int debounceMs = 35; // from the last view change to its read

    Oscillogram();
    ~Oscillogram() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Shows a recording; an empty timeline means "midi-timeline.json" beside it.
    void setFile (const juce::File& audio, const juce::File& timeline, bool preserveView);
    // Shows a sample range of the current file (read in the background after a 35 ms debounce).
    void setView (std::int64_t start, std::int64_t length);
    // Forgets the file and waits (at most 2000 ms) for a running read.
    void cancelAndWait();

    // Any thread: reads one window of `audio`, giving up when the generation moves on.
    static Window readWindow (const juce::File& audio, std::int64_t start, std::int64_t length,
                              std::shared_ptr<std::atomic<std::uint64_t>> generation, std::uint64_t expectedGeneration,
                              std::shared_ptr<const DiscontinuityReport> suspects,
                              std::shared_ptr<const midi::Timeline> timeline, const juce::File& timelineFile,
                              bool keepLength);
    // Any thread: bins `count` frames of `reader` from `start` into w (minimum, maximum, nonFinite, peak),
    // one bin per frame when `exact`, else envelopeBins. A failed chunk read sets w.error and keeps what was
    // binned so far. False when `cancelled` said so before a chunk.
    static bool binFrames (juce::AudioFormatReader& reader, std::int64_t start, std::int64_t count, int channels,
                           bool exact, Window& w, const std::function<bool()>& cancelled);

    // The audition play cursor in frames, -1 for none; repaints only on a change.
    void setPlayCursor (std::int64_t frame);
    std::int64_t getPlayCursor() const noexcept { return playCursor; }

    bool pickMidi (juce::Point<float> p);
    void updateCaption();
    void paintPlot (juce::Graphics& g, juce::Rectangle<float> area);

    const Window& getWindow() const noexcept { return window; }
    std::int64_t getTotalFrames() const noexcept { return totalFrames; }
    std::int64_t getViewStart() const noexcept { return viewStart; }
    std::int64_t getViewLength() const noexcept { return viewLength; }
    std::int64_t getCursorSample() const noexcept { return cursorSample; }
    int getSelectedMarker() const noexcept { return selectedMarker; }
    bool isReadPending() const noexcept { return readPending; }
    juce::String getCaption() const { return caption.getText(); }

    std::function<void()> onWindowLoaded; // after every applied result (self-checks)

private:
    class Plot final : public juce::Component
    {
    public:
        explicit Plot (Oscillogram& o) : owner (o) { setWantsKeyboardFocus (true); }
        ~Plot() override = default;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseDoubleClick (const juce::MouseEvent& e) override;
        void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
        void paint (juce::Graphics& g) override { owner.paintPlot (g, getLocalBounds().toFloat()); }
        bool keyPressed (const juce::KeyPress& key) override;

    private:
        Oscillogram& owner;
        std::int64_t dragStart = 0;
    };

    void timerCallback() override;
    void queueRead();
    void applyResult (Window result, bool capturedRestore, std::int64_t capturedCursor, int capturedMarker);
    std::int64_t zoomCentre() const;
    void zoomBy (double factor);
    void placeCursorAt (float x);
    void stepMarker (bool forward);
    void goToTime();

    juce::ThreadPool readPool{1, 0, juce::Thread::Priority::low};
    std::shared_ptr<std::atomic<std::uint64_t>> readGeneration = std::make_shared<std::atomic<std::uint64_t>> (0);
    juce::File audioFile, timelineFile;
    Window window;
    bool restorePending = false, restoreZoom = false;
    std::int64_t savedStart = 0, savedLength = 0, savedCursor = -1;
    int savedMarker = -1;
    std::int64_t totalFrames = 0, viewStart = 0, viewLength = 0, cursorSample = -1;
    double sampleRate = 0.0;
    std::int64_t playCursor = -1;
    int selectedMarker = -1;
    bool readPending = false;
    double lastViewChange = 0.0; // millisecond counter at the last setView

    juce::TextButton fullButton{"Full"}, zoomOutButton{"-"}, zoomInButton{"+"}, samplesButton{"128 samples"},
        leftButton{"<"}, rightButton{">"}, previousMidiButton{"< MIDI"}, nextMidiButton{"MIDI >"}, goButton{"Go"};
    juce::ToggleButton markersToggle{"MIDI markers"};
    touchScroll::TextEditor timeEditor{"Centre time"};
    juce::ComboBox amplitudeBox;
    juce::Label caption;
    Plot plot{*this};

    JUCE_DECLARE_NON_COPYABLE (Oscillogram)
};
} // namespace lab
