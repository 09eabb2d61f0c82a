// The inline analysis graphs of the main window: an embedded AnalysisPlotView and the loader that turns
// a recording into an AnalysisPlotDocument on a thread of its own (scan, one overview tile, or the static
// analysis sheet when the recording cannot be summarised). Every member function runs on the message
// thread; the loader thread runs only loadLoop and reaches the component through posted messages.
#pragma once

#include "viewers/AnalysisPlotDocument.h"
#include "viewers/AnalysisPlotView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace lab
{
class AnalysisPlots final : public juce::Component
{
public:
    AnalysisPlots();
    ~AnalysisPlots() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Shows a recording, or the empty graphs when audioFile does not exist; preserve keeps the view's
    // ranges (those at their full extent re-fit to the new recording).
    void setFile (const juce::File& audioFile, const juce::File& timelineFile, bool preserve);

    // Cancels rendering and the loader and waits for it; the graphs keep what they show.
    void cancelLoading();

    // The drag-to-scroll protection of the graphs is in place (a self-check hook; no side effects).
    bool hasInlineViewportProtection() const;

    AnalysisPlotView view{true};               // the inline graph view
    std::function<void()> onExpand;            // copied into view.onExpand at every commit
    std::function<void()> onDocumentCommitted; // called after every commit (self-checks)
    PreservedView preserved;                   // the view kept across a file change

    std::atomic<std::uint64_t> loadGeneration{0}; // raised by every setFile and by the destructor
    std::atomic<bool> closing{false};             // set while a file change or destruction cancels the loader
    std::atomic<int> loadKind{0};                 // the graph kind of the loader's overview tile
    std::atomic<int> tileWidth{640};              // the tile size the view asked for last
    std::atomic<int> tileHeight{320};
    bool loading = false; // a loader runs and its document is not committed yet

private:
    // Steps shared by setFile, cancelLoading and the destructor: cancel the view's renders and join.
    void stopLoader();
    void loadLoop (juce::File audioFile, juce::File timelineFile, std::uint64_t generation);
    void postResult (std::shared_ptr<AnalysisPlotDocument> document, std::shared_ptr<juce::XmlElement> sheet,
                     std::uint64_t generation);
    void commitLoadedDocument (std::shared_ptr<AnalysisPlotDocument> document, std::uint64_t generation);

    std::thread loaderThread; // at most one, joined before another starts

    JUCE_DECLARE_NON_COPYABLE (AnalysisPlots)
};
} // namespace lab
