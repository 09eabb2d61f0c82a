// The one main component of the application: every control of the main screen, the sixteen
// instance slots, the audio device, live playing, audition, the evidence viewers, the plug-in editor
// window and the state of the current run.
//
// Everything here runs on the message thread. The class is spread over several folders, one source
// file per topic: construction, controls, tempo, enable rules, slots, targets, layout and the About
// overlay live in app/; run control in run/, the viewers and audition in viewers/, the saved tests in
// saved/ and the self-checks in selfcheck/.
#pragma once

#include "app/InstanceRoster.h"
#include "app/MainLookAndFeel.h"
#include "app/MainScrollbarLookAndFeel.h"
#include "app/MobilePlatformEvent.h"
#include "app/OutsideTextDismissListener.h"
#include "app/PaintedPanel.h"
#include "app/ScopedMessageBox.h"
#include "app/SectionPanel.h"
#include "app/TargetMatchList.h"
#include "app/TouchScrollButton.h"
#include "app/TouchScrollComboBox.h"
#include "app/TouchScrollTextEditor.h"
#include "engine/FileLimits.h"
#include "engine/LivePlayback.h"
#include "viewers/AnalysisPlots.h"
#include "viewers/Oscillogram.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lab
{
class Engine;
struct SaveOutcome;
class PluginWindow;
class AnalysisPlotOverlay;

namespace telemetry
{
class TestTrace;
}

namespace ui
{
class AboutOverlay;
}

namespace tempo
{
struct Point;
}

class MobileLab final : public PaintedPanel, private juce::Timer
{
public:
    enum class RunState : int
    {
        Idle = 0,
        AwaitingMicrophone = 1,
        Loading = 2,
        Capturing = 3,
        Saving = 4,
        Exporting = 5
    };

    enum class ViewTab : int
    {
        Split = 0,
        Prepare = 1,
        Saved = 2,
        Evidence = 3
    };

    // The settings of one plug-in instance; slots 2 to 16 follow slot 1 unless ownTarget.
    struct InstanceSlot
    {
        juce::String target{"builtin:synth"}; // target identifier
        bool ownTarget = false;               // keeps its own target instead of following slot 1
        juce::File stateFile;                 // an imported raw plug-in state file
        juce::MemoryBlock state;              // captured or prepared state, at most 16 MiB
        juce::String stateTarget;             // the target that state belongs to
        juce::var parameters;                 // when an object: parameter values by identifier
        juce::Array<juce::var> automation;    // automation entries of a prepared saved test
        int midiChannel = 0;                  // 0 = any, else 1 to 16
        double gain = 1.0;                    // mix gain, 0 to 4

        // Takes the processor's state; throws "Edited plug-in state exceeds 16 MiB".
        void captureState (juce::AudioProcessor& processor);
    };

    // One row of the target list.
    struct TargetEntry
    {
        juce::String id;         // target identifier
        juce::String name;       // display name
        juce::String detail;     // "Built-in / Diagnostic" or the format label
        juce::String searchText; // lower-case text the search runs over
    };

    // One discovered plug-in.
    struct TargetDescription
    {
        juce::String id;                     // equals the description's file-or-identifier
        juce::PluginDescription description; // name, descriptive name, format and identifier only
        bool resolved = false;               // can be instantiated without resolving the file first
    };

    struct SavedSmokeRunner;

    static constexpr int slotCount = 16;
    static constexpr size_t maxStateBytes = static_cast<size_t> (lab::maxStateFileBytes);

    MobileLab();
    ~MobileLab() override;

    void resized() override;

    // --- construction helpers and controls (app/MobileLabControls.cpp) ---
    void addControl (juce::Component& panel, juce::Component& component, juce::Label* caption,
                     const juce::String& text);
    void addButton (juce::Component& panel, juce::Button& button, const juce::String& text,
                    std::function<void()> onClick);
    void addSectionLabel (juce::Component& panel, juce::Label& label, const juce::String& text);
    void refreshMidiInputs();
    // The identifier of the input chosen in "LIVE MIDI INPUT"; empty for the on-screen keyboard only.
    juce::String selectedMidiInputId() const;
    void updateFileLabel();
    void browseCustomPlugin();
    void addCustomPlugin (const juce::File& chosen);
    void pickTarget (const juce::String& identifier);
    void onInstanceCountChanged();
    void onSourceChanged();
    void onRunClicked();
    void relayout();
    int instanceCount() const;

    // --- tempo controls (app/MobileLabTempo.cpp) ---
    void refreshTempoSummary();
    void applyTempoPoints (const std::vector<tempo::Point>& points, const juce::String& message);
    void onTempoPointsEdited();
    void onTempoModeChanged();
    void onBpmChanged();
    void onTempoPresetChosen();
    void loadTempoFromMidi();
    bool variableTempo() const;

    // --- enable rules (app/MobileLabEnable.cpp) ---
    void updateEnabled();
    bool activeSlotHasStateToReset() const;
    bool factoryEntryHasEmbeddedMidi (int itemId) const;

    // --- instance slots (app/MobileLabSlots.cpp) ---
    juce::String slotTarget (int index) const;
    juce::String slotStateSummary (int index) const;
    void syncProgrammaticTarget();
    void selectInstanceSlot (int index);
    void onActiveSlotTargetChanged (const juce::String& target);
    void refreshInstanceRoster();
    void applySlotToAll();
    void resetSlotState();
    bool editedInstanceBelongsTo (int index) const;
    // Saves the edited instance's state into its own slot (liveSlot), whose state target becomes
    // liveTarget. Throws "Edited plug-in state exceeds 16 MiB"; the slot is then unchanged.
    void captureEditedInstance();
    // The same, except that a state too large to keep is dropped instead of thrown.
    void keepEditedInstanceStateIfItFits();
    void closeEditedInstance();
    // Saves the edited instance into its slot as far as it can (a failed capture is dropped), then
    // closes its window and destroys it.
    void saveAndCloseEditedInstance();

    // --- plug-in discovery and search (app/MobileLabTargets.cpp) ---
    void scanTargets();
    // The one list of plug-in formats this build finds and adds by hand: VST3, VST (shown as VST2), LV2.
    static bool hostsPluginFormat (const juce::String& formatName);
    void applyTargetFilter();
    juce::String targetDisplayName (const juce::String& id) const;

    // --- layout (app/MobileLabLayout.cpp) ---
    // The one split-view rule: true when an area of W x H (before margins) has room for two columns.
    static bool splitViewFits (int width, int height);
    void layoutWithin (juce::Rectangle<int> bounds);
    int layoutSetupPanel (int width);
    int layoutSavedPanel (int width);
    int layoutEvidencePanel (int width);
    void watchInsets();

    // --- About overlay (app/MobileLabAbout.cpp) ---
    void showAboutWindow (std::function<void (const juce::String&)> openLink);

    // --- run controller (run/) ---
    juce::var makeManifest();
    void requestRun (juce::var manifest, bool replay);
    void stopRun (const juce::String& reason, bool interruptedByEvent);
    void stopLivePlayback();
    void editTarget (bool withEditor);
    void showEditor (juce::AudioProcessor& processor);
    // The editor window's close: its gesture summary, the window destroyed, the edits saved into
    // liveSlot (a failed capture is ignored) and a gesture mismatch reported. Nothing without a window.
    void closePluginWindow();
    void systemEvent (const lab::mobilePlatform::Event& event);
    void openAudioSettings();
    void onStartModeChanged();
    void onMidiInputChanged();
    void stopEverythingForShutdown();
    void timerCallback() override;
    // Test seam: called by timerCallback between its reads of a running pass's finished flag and
    // stop reason, where the render worker may end the pass.
    static inline std::function<void()> afterFinishedReadForTests;
    juce::StringArray passTargets (const juce::var& manifest) const;
    juce::String configPluginDisplayName (const juce::var& manifest) const;
    void beginRun (juce::var manifest, bool replay);
    void startPass (juce::var manifest, const juce::File& folder, std::shared_ptr<telemetry::TestTrace> passTrace,
                    bool restore);
    void updatePassDevice();
    juce::String initialiseAudioDevice (int inputs, int bufferSize, double sampleRate);
    void loadProcessor (const juce::String& target, double sampleRate, int blockSize,
                        std::function<void (std::unique_ptr<juce::AudioProcessor>, juce::String)> deliver);
    juce::String resolveDescriptionForLoad (
        const juce::String& target, juce::PluginDescription& description,
        std::function<void (const juce::PluginDescription&, juce::OwnedArray<juce::PluginDescription>&)> finder);
    void loadNext();
    void savePass();
    void passSaved (juce::var result, juce::var analysis, juce::var comparison, const juce::String& error);
    juce::var buildReport (const juce::var& result, const juce::var& analysis, const juce::var& comparison) const;
    void fail (const juce::String& message);
    // Writes failure.json for message into the run folder; a failure to write it is ignored.
    void writeFailureFile (const juce::String& message);
    // Destructor, after the worker slot was joined: the save job whose completion the closing drops
    // still makes its run a saved test (mobile-report.json) or a failed one (failure.json).
    void finishSaveOnClose (std::uint64_t generation);
    void showReport (const juce::var& report, bool reveal);
    static juce::String pairText (const juce::var& values, int decimals);
    static juce::String captureTimingText (const juce::var& result, const juce::String& label);
    static juce::String performanceText (const juce::var& result, const juce::String& label);
    void setResultsText (const juce::String& text, bool preserveView);
    void populateAuditionFiles (const std::vector<std::pair<juce::String, juce::String>>& files,
                                bool preserveSelection);
    void revealEvidenceAfterReport();
    void startLivePlayback (juce::AudioProcessor& processor, bool withEditor);
    void snapshotRetainedState();
    void discardRetained();
    void continueSelfCheck (juce::var report);

    // --- evidence viewers and audition (viewers/) ---
    void showAnalysisWindow();
    void showWaveform (bool closeOverlay);
    void toggleAudition();
    void stopPlayback();
    void updatePlaybackCursor();

    // --- saved tests (saved/) ---
    juce::File storage() const;
    // The start of every saved-test action and of the audio settings: false (the action does nothing)
    // unless the run is Idle and the action is available; else live playing and audition stop, and
    // with joinWorker the finished worker thread is joined before the action starts another.
    bool beginIdleAction (bool available, bool joinWorker);
    void refreshHistory();
    void refreshRecycled();
    static juce::String savedRunDisplayLabel (const juce::File& folder, const juce::var& report);
    static juce::File findRecycledSidecar (const juce::File& bin, const juce::File& folder);
    static bool recycleRunFolder (const juce::File& folder);
    static bool purgeRecycledFolder (const juce::File& bin, const juce::File& folder);
    void clearActiveReport (const juce::String& message);
    // Title and patterns of the import chooser (the state chooser names the slot, counted from 1).
    struct ImportChooserSettings
    {
        juce::String title;    // the chooser's title
        juce::String patterns; // its file patterns, ';'-separated
    };
    static ImportChooserSettings importChooserSettings (bool slotState, int slot, bool midi);
    void importFile (bool stateFile);
    // The chooser's answer: copies the chosen document into "imports" and uses the copy. An empty
    // URL (cancelled) does nothing. slot and midi are those of the moment the chooser opened.
    void importChosenFile (const juce::URL& chosen, bool slotState, int slot, bool midi);
    void openSavedTest();
    void prepareSaved();
    void replaySaved();
    juce::var savedReplayConfig (bool allowManifestFallback) const;
    void recycleSaved();
    void restoreRecycled();
    void emptyRecycleBin();
    void compareSavedTests();
    // The recording a comparison uses: for a null test the first of "offline", "online" and the run
    // folder's output.wav that exists, else the run folder's output.wav; no file when none exists.
    static juce::File primaryRunAudioFile (const juce::File& folder, const juce::var& report);
    // Worker thread: builds a comparison bundle of two saved tests in runsFolder, fills report and
    // returns the bundle folder. Touches no member. Throws std::runtime_error.
    static juce::File buildSavedComparisonBundle (const juce::File& reference, const juce::File& candidate,
                                                  const juce::File& runsFolder, juce::var& report);
    void shareFiles();
    static bool shareFiles (const juce::Array<juce::URL>& files); // false when the file manager could not start
    static juce::String exportZipName (const juce::File& folder, const juce::var& report);
    static juce::String writeEvidenceZip (const juce::File& folder, const juce::File& zip);
    void exportBundle();

    // --- self-checks (selfcheck/) ---
    void smokeTest (const juce::String& mode);
    void smokePrepareSavedSetup();          // selfcheck/MobileLabSmokePrepare.cpp
    void continuePrepareSavedCheck (const juce::var& report); // run/MobileLabSelfCheckRuns.cpp
    // One pass of the graph check for recording smokeAnalysisSignal, run from the inline graphs'
    // document commit; prints the pass line after the last recording or fails the process.
    void smokeAnalysis(); // selfcheck/MobileLabSmokeAnalysis.cpp
    // The analysis-saved set-up: shows the retained run of KELP_ANALYSIS_SMOKE_RUN and installs the
    // graph check; a set-up failure prints its message and quits with return value 1.
    void smokeAnalysisSavedSetup(); // selfcheck/MobileLabSmokeAnalysis.cpp
    void smokeOscillogram();
    // The layout self-check; reports its result and quits.
    void smokeLayout();
    // The scroll and tap protection check of the touch widgets; throws on the first failure.
    static void smokeScrollControls();
    // Called by startLivePlayback; acts once, when smokeLivePlaybackPending is set. Throws on failure.
    void smokeLivePlayback();
    // Renders a silent recording's analysis sheet natively and checks its raster images against the
    // vector axes; throws std::runtime_error with the first failure. Uses no component state.
    static void checkAnalysisAlignment();

    // --- members, in construction order ---
    MainLookAndFeel lookAndFeel;
    MainScrollbarLookAndFeel scrollbarLookAndFeel;

    juce::Viewport mainViewport, evidenceViewport;
    PaintedPanel mainContent, evidenceContent;
    PaintedPanel aboutRow{juce::Colour (0xff23283c), true};
    SectionPanel setupPanel, savedPanel, evidencePanel;

    juce::Rectangle<int> layoutBounds;
    ViewTab viewTab = ViewTab::Split;
    std::array<juce::TextButton, 4> viewTabs;

    std::shared_ptr<void> insetWatcher;
    juce::VBlankAttachment vblank;
    std::shared_ptr<telemetry::TestTrace> trace;

    juce::Label titleLabel, subtitleLabel, statusLabel, matchCountLabel, slotHeadingLabel, fileLabel, tempoSummaryLabel,
        scopeLabel, versionLabel;
    juce::Label searchCaption, targetCaption, executionCaption, startModeCaption, instanceCountCaption, routingCaption,
        rosterCaption, slotChannelCaption, slotGainCaption, midiInputCaption, keyboardCaption, sourceCaption,
        fileCaption, durationCaption, tailCaption, tempoModeCaption, bpmCaption, tempoMapCaption, sampleRateCaption,
        blockSizeCaption, monitorCaption, telemetryCaption, savedTestsCaption, recycledCaption, compareReferenceCaption,
        compareCandidateCaption, reportCaption, scopeCaption, auditionCaption, oscillogramCaption, plotsCaption;

    touchScroll::TextEditor searchEditor, tempoMapEditor;
    TargetMatchList matchList;
    InstanceRoster roster;

    touchScroll::ComboBox executionBox, startModeBox, targetBox, instanceCountBox, routingBox, slotChannelBox,
        sourceBox, tempoModeBox, tempoPresetBox, sampleRateBox, blockSizeBox, savedTestsBox, recycledBox,
        compareReferenceBox, compareCandidateBox, auditionBox, midiInputBox;

    juce::Slider slotGainSlider, durationSlider, tailSlider, bpmSlider;

    touchScroll::Button<juce::ToggleButton> monitorToggle, telemetryToggle;

    touchScroll::Button<juce::TextButton> runButton, stopButton, clearSearchButton, refreshTargetsButton,
        addPluginButton, applySlotToAllButton, resetSlotStateButton, audioSettingsButton, pluginControlsButton,
        importStateButton, chooseSourceButton, tempoFromMidiButton, prepareSavedButton, replaySavedButton,
        recycleSavedButton, restoreRecycledButton, emptyRecycleBinButton, compareButton, auditionButton, revealButton,
        exportZipButton, playLiveButton, refreshMidiButton, allNotesOffButton, aboutButton;

    bool tempoMapEdited = false;
    std::vector<juce::Component*> sectionControls;

    juce::TextEditor reportEditor;
    AnalysisPlots analysisPlots;
    Oscillogram oscillogram;
    std::unique_ptr<AnalysisPlotOverlay> analysisOverlay;
    std::unique_ptr<ui::AboutOverlay> aboutOverlay;
    std::unique_ptr<juce::DialogWindow> audioSettingsWindow;
    std::unique_ptr<juce::XmlElement> audioDeviceState;

    juce::AudioPluginFormatManager pluginFormats;
    juce::AudioFormatManager audioFormats;
    std::vector<TargetDescription> targetDescriptions;
    std::vector<TargetEntry> targetEntries;
    juce::StringArray targetComboIds;
    juce::StringArray customPluginPaths;

    std::array<InstanceSlot, slotCount> slots;
    int activeSlot = 0;

    juce::File importedAudioFile, importedMidiFile;
    std::unique_ptr<juce::TemporaryFile> preparedInputs; // private copies of a prepared test's inputs (a folder)
    juce::var preparedRouting;
    juce::var preparedSource;
    std::unique_ptr<juce::FileChooser> fileChooser;
    // Shows fileChooser and later calls the answer with the chosen file (an empty one when cancelled).
    // Empty: the framework's own dialog; tests answer through it without any dialog.
    std::function<void (juce::FileChooser&, int flags, std::function<void (const juce::File&)> answer)>
        fileChooserLauncher;

    std::unique_ptr<juce::AudioProcessor> liveProcessor;
    juce::String liveTarget;
    int liveSlot = 0;
    std::unique_ptr<PluginWindow> pluginWindow;

    juce::AudioDeviceManager deviceManager;
    LivePlayback livePlayback;
    juce::MidiKeyboardComponent keyboard{livePlayback.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard};
    juce::StringArray midiInputIds;
    juce::var liveSessionSnapshot;

    juce::AudioTransportSource auditionTransport;
    juce::AudioSourcePlayer auditionPlayer;
    std::unique_ptr<juce::AudioFormatReaderSource> auditionReader;
    bool auditioning = false;
    double auditionSampleRate = 0.0;
    std::int64_t auditionLength = 0;

    std::shared_ptr<Engine> engine;
    std::vector<std::unique_ptr<juce::AudioProcessor>> passProcessors, retainedProcessors;
    juce::StringArray retainedTargets;
    juce::Array<juce::var> passInstanceIds, retainedInstanceIds;
    std::int64_t nextInstanceId = 0;
    bool reusedInstances = false, restoreOnReuse = false;

    std::thread worker;
    std::shared_ptr<SaveOutcome> pendingSave; // outcome of the running save job, until passSaved
    RunState runState = RunState::Idle;
    std::uint64_t runGeneration = 0;
    double stateStartedMs = 0.0;
    double lastProgressMs = 0.0;
    std::int64_t lastProgressFrames = 0;

    juce::File runFolder, passFolder;
    juce::var runManifest, passManifest, deviceContext, sessionSnapshot, onlineResult, onlineAnalysis, activeReport;
    juce::String runMode, stopReason;

    bool interrupted = false, stopRequested = false, loadingControls = false;
    bool inForeground = true;

    bool smokeExit = false, smokeAnalysisPending = false, smokeLivePlaybackPending = false;
    int smokeAnalysisSignal = 0;
    int smokeRestartStep = -1, smokeLifecycleStep = -1;
    bool smokePrepareSaved = false;
    juce::File smokePreparedRun;
    std::unique_ptr<juce::TemporaryFile> smokeMidiFile; // the imported MIDI file of the prepare-saved check
    bool smokeSessionChange = false, smokeRouteChange = false;
    juce::Array<juce::var> smokeLifecycleInstanceIds;

    juce::Array<juce::var> systemEvents;
    std::vector<juce::String> savedTestFolders, recycledFolders, compareFolders;
    juce::Array<juce::File> recordings;

    ScopedMessageBox messageBox;
    std::shared_ptr<SavedSmokeRunner> savedSmokeRunner;

    touchScroll::OutsideTextDismissListener textDismissListener{*this};

private:
    void buildHeader();
    void buildSetupPanel();
    void buildSavedPanel();
    void buildEvidencePanel();
    void buildAboutRow();
    void onFrame();

    JUCE_DECLARE_NON_COPYABLE (MobileLab)
};
} // namespace lab
