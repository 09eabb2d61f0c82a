// The interactive analysis graph viewer of one recording: a toolbar (graph and zoom combos, zoom and
// mode buttons, MIDI switch, "Expand" when inline), a plot that is either the interactive canvas or
// the static analysis sheet, and a one-line footer. Two exist: the inline one inside AnalysisPlots and
// the one of the expanded overlay. Tiles are rendered on the view's one-thread pool; everything else,
// and every member function unless its comment says otherwise, runs on the message thread.
#pragma once

#include "app/TouchScrollButton.h"
#include "app/TouchScrollComboBox.h"
#include "viewers/AnalysisPlotDocument.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace lab
{
struct PreservedView;

namespace evidence::detail
{
// Position of hz on the shifted-log axis 0..maxHz (0..1); any thread.
double logAxisPosition (double hz, double maxHz);
// The axis value at `fraction` measured from the top (0 gives high, 1 gives low); any thread.
double axisValueFromFraction (double fraction, double low, double high, bool linear);
} // namespace evidence::detail

class AnalysisPlotView final : public juce::Component, private juce::Timer
{
public:
    // The ranges and switches of all four graph kinds; copied whole between views and into jobs.
    struct ViewRange
    {
        double specStart = 0.0;                    // spectrogram: first visible sample
        double specLength = 1.0;                   // spectrogram: visible samples
        double specLoHz = 0.0;                     // spectrogram: lowest visible frequency
        double specHiHz = 30000.0;                 // spectrogram: highest visible frequency
        bool specLinearHz = false;                 // spectrogram axis linear, else shifted-log
        int specLock = 0;                          // 0 time and Hz zoom, 1 time only, 2 Hz only
        double x0 = -1.0, x1 = 1.0;                // stereo field: side range
        double y0 = -1.0, y1 = 1.0;                // stereo field: mid range
        bool stereoTimeSlice = false;              // stereo field follows the spectrogram's time range
        double msStart = 0.0;                      // mid / side: first visible sample
        double msLength = 1.0;                     // mid / side: visible samples
        bool msDb = false;                         // mid / side level axis in dBFS, else linear full scale
        double msLinearTop = 1.0;                  // top of the linear level axis
        double msDbLow = -120.0, msDbHigh = 0.0;   // the dBFS level axis
        double freqLoHz = 0.0, freqHiHz = 30000.0; // frequencies: visible Hz range
        double freqLoDb = -120.0, freqHiDb = 0.0;  // frequencies: visible dB range
        bool freqLinearHz = false;                 // frequency axis linear, else shifted-log
        int freqFftOrder = 0;                      // 0 automatic, 13 or 16
        bool freqSlice = false;                    // spectrum over the spectrogram's time range
        bool showMidi = true;                      // MIDI markers on the time grids
    };

    // What the inline view and the overlay exchange, and what survives a change of recording.
    struct ViewState
    {
        int kind = 0;                            // 0 spectrogram .. 3 frequencies
        int zoomId = 1;                          // zoom combo id, 0 when none
        ViewRange range;                         // the ranges of every kind
        juce::Point<int> legacyPosition{-1, -1}; // static-sheet viewport position, (-1, -1) when none
    };

    // The result of one render job: at most the slot of its kind is filled, and only with a valid tile.
    struct ComputedTile
    {
        std::shared_ptr<evidence::SpectrogramTile> spectrogram; // kind 0
        std::shared_ptr<evidence::StereoTile> stereo;           // kind 1
        std::shared_ptr<evidence::MidSideTile> midSide;         // kind 2
        std::shared_ptr<evidence::FrequencyTile> frequency;     // kind 3
    };

    // Draws the static analysis sheet of the shown recording, scaled and offset by the view's layout.
    class LegacyCanvas final : public juce::Component
    {
    public:
        ~LegacyCanvas() override;
        void paint (juce::Graphics& g) override;

        std::shared_ptr<AnalysisPlotDocument> document;
        float sheetScale = 1.0f;
        float sheetOffsetX = 0.0f, sheetOffsetY = 0.0f;
    };

    // Draws the interactive graph of the shown kind from the view's tiles.
    class DynamicCanvas final : public juce::Component
    {
    public:
        struct TouchPointer
        {
            int index = 0;               // juce::MouseInputSource index
            juce::Point<float> position; // last position
        };

        explicit DynamicCanvas (AnalysisPlotView* ownerView = nullptr) : owner (ownerView) {}
        ~DynamicCanvas() override;
        void paint (juce::Graphics& g) override;

        void paintTimeGrid (juce::Graphics& g, juce::Rectangle<int> plot, double start, double length,
                            double rate) const;
        void paintSpectrogram (juce::Graphics& g, juce::Rectangle<int> plot) const;
        void paintFrequency (juce::Graphics& g, juce::Rectangle<int> plot) const;
        void paintStereo (juce::Graphics& g, juce::Rectangle<int> plot) const;
        void paintMidSide (juce::Graphics& g, juce::Rectangle<int> plot) const;

        AnalysisPlotView* owner = nullptr;

        // Pointer state, written by the pointer handlers.
        std::vector<TouchPointer> touchPointers; // at most 4
        bool dragPanning = false;
        bool pinching = false;
        float pinchDistance = 0.0f;
        juce::Point<float> lastDragPosition;
        juce::Point<float> pinchCentre;
        juce::Point<float> hoverPosition;

        // ---- pointer handlers (declared by the pointer-interaction code) ----
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void mouseDoubleClick (const juce::MouseEvent& e) override;
        void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
        void mouseMagnify (const juce::MouseEvent& e, float scaleFactor) override;

        // Hover read-out and crosshair at p (canvas coordinates); touches only tiles already shown.
        void updateHover (juce::Point<float> p);
        // Drops tracked pointers other than pressedIndex whose source is gone or no longer dragging.
        void pruneStalePointers (int pressedIndex);
        // Moves the tracked pointer of that source, or starts tracking it when fewer than 4 are.
        void upsertPointer (int index, juce::Point<float> position);
        // Forgets the tracked pointers and the pan and pinch state.
        void clearGesture();

    private:
        void clearHover();
        juce::String hoverReadout (int kind, double fx, double fy) const;

    public:
        // ---- end of pointer handlers ----
    };

    explicit AnalysisPlotView (bool embedded);
    ~AnalysisPlotView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // ---- view state and ranges ----
    // The one clamp of the ranges: v below lo gives lo, else v above hi gives hi ("raised to lo when below it,
    // else lowered to hi"). Callers whose upper bound may fall below lo pass the larger of the two. Any thread.
    static double limitRange (double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }
    // A range's sample position rounded to the nearest integer (halves away from zero); 0 when not finite.
    static std::int64_t roundedSample (double v) noexcept
    {
        return std::isfinite (v) ? static_cast<std::int64_t> (std::llround (v)) : 0;
    }
    // A range's sample count: rounded as a position, then 1 when that is below 2 (1.5 gives 2). Any thread.
    static std::int64_t roundedCount (double v) noexcept
    {
        const auto n = roundedSample (v);
        return n < 2 ? 1 : n;
    }
    // A frequency window as every user clamps it: lo limited to 0..maximum - 10, hi raised to lo + 10 when
    // below it, else lowered to maximum. Any thread.
    static std::pair<double, double> clampedHzWindow (double lo, double hi, double maximum) noexcept
    {
        const double l = limitRange (lo, 0.0, maximum - 10.0);
        return {l, hi < l + 10.0 ? l + 10.0 : std::min (hi, maximum)};
    }
    int shownKind() const;
    bool isInteractive() const;
    double displayMaximum() const; // D: max(rate / 2, 30000), 30000 without a usable rate
    double fullLength() const;     // N: the frame count, 1 below 2
    void resetAllRanges();
    void clampRangesToDocument();
    bool isDefaultFitRange (int kind, const ViewRange& r) const;
    PreservedView capturePreservedView() const;
    ViewState captureViewState() const;
    void setDocument (std::shared_ptr<AnalysisPlotDocument> newDocument, const ViewState* state);
    void applyViewState (const ViewState& state);
    void onPlotChanged();

    // ---- tiles and rendering ----
    void scheduleDetailRender (bool immediate);
    void startRenderJob (bool preview);
    // Any thread.
    static ComputedTile computeTile (juce::AudioFormatManager& formats, const juce::File& audioFile,
                                     const evidence::SourceSummary& summary, int kind, int width, int height,
                                     const ViewRange& r, const std::function<bool()>& cancel, bool preview,
                                     mobile_analysis::detail::FftBank* fftBank);
    void applyComputedTile (int kind, const ComputedTile& tiles, const ViewRange& r);
    bool hasExactTileForCurrentView (int kind, int width, int height) const;
    bool tryApplyCachedTile (int kind);
    void clearRenderedTiles();
    // Stops pending and running renders: the timer, the stage, the generation and every pool job,
    // interrupting a running one and waiting up to 5000 ms.
    void cancelRendering();
    bool renderDetailSynchronouslyForTest();

    // ---- test hook of the expanded overlay (defined with the overlay) ----
    // The nine toolbar widgets (and "Expand" when inline and shown) are visible, large enough, inside
    // the view and do not overlap.
    bool toolbarWidgetsValid() const;

    // ---- plot geometry ----
    juce::Rectangle<int> plotArea() const; // of the dynamic canvas and the shown kind
    static juce::Point<int> tileSizeFor (juce::Rectangle<int> plot);
    void reportTileRequest(); // onTileRequest(kind, tile size) when set

    // ---- zoom and pan ----
    void applyZoom (double factor, double anchorX, double anchorY, bool keepHz, bool keepTime);
    void panNormalized (double dx, double dy);
    bool isZoomed (int kind) const;
    double currentZoomFactor (int kind) const;
    void syncComboToRange();
    void onZoomComboChanged();
    void togglePrimaryMode();
    void toggleSecondaryMode();
    void zoomOutClicked();
    void zoomInClicked();
    void fitClicked();
    void peakClicked();
    void midiClicked();
    void expandClicked();

    // ---- toolbar, footer and layout ----
    void updateViewModeVisibility();
    void updateToolbarLabels();
    void updateFooter();
    void updateFrequencyKindLabel();
    void updateLegacyCanvasLayout();
    static void layoutButtonRow (juce::Rectangle<int> area,
                                 std::initializer_list<std::pair<juce::Component*, int>> buttonsAndWeights, int gap);

    std::function<void()> onExpand;
    std::function<void (int kind, int width, int height)> onTileRequest;
    const bool embedded;

    touchScroll::ComboBox graphCombo{"Analysis graph"};
    touchScroll::ComboBox zoomCombo{"Zoom graph"};
    touchScroll::Button<juce::TextButton> zoomOutButton, zoomInButton, fitButton, peakButton, primaryModeButton,
        secondaryModeButton, midiButton, expandButton;
    juce::Viewport legacyViewport;
    LegacyCanvas legacyCanvas;
    DynamicCanvas canvas{this};
    juce::Label footer;

    std::shared_ptr<AnalysisPlotDocument> document;
    juce::AudioFormatManager audioFormats;
    ViewRange range;

    int renderStage = 0; // 0 idle, 1 preview pending, 2 full render pending
    juce::ThreadPool renderPool{1};
    std::atomic<std::uint64_t> renderGeneration{0};
    bool computing = false;

    bool hoverActive = false;
    double playCursorSample = -1.0;
    juce::String hoverText;

    std::shared_ptr<evidence::SpectrogramTile> spectrogramTile;
    juce::Image spectrogramImage;
    std::shared_ptr<evidence::StereoTile> stereoTile;
    juce::Image stereoImage;
    std::shared_ptr<evidence::MidSideTile> midSideTile;
    std::shared_ptr<evidence::FrequencyTile> frequencyTile;

private:
    void timerCallback() override;
    // Stops the timer and the pending stage, raises the generation and drops waiting jobs without
    // touching a running one.
    void dropPendingRenders();
    void installFullViewTiles();
    void afterReusedTile();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalysisPlotView)
};

// The view kept by AnalysisPlots across a change of recording, with the ranges that were at their
// full or fitted extent.
struct PreservedView
{
    bool valid = false;                // a view was captured
    AnalysisPlotView::ViewState state; // kind, zoom id, ranges, sheet position
    bool spectrogramTimeFull = true;   // the spectrogram's time window covered the file
    bool spectrogramHzFull = true;     // the spectrogram showed 0 to the display maximum
    bool midSideTimeFull = true;       // the mid / side time window covered the file
    bool stereoFull = true;            // the stereo box was the stereo extent
    bool stereoPeakBox = false;        // the stereo box was the peak box
    bool midSideLevelFit = true;       // the mid / side linear top was the fitted level
    bool frequencyHzFull = true;       // the spectrum showed 0 to the display maximum
};
} // namespace lab
