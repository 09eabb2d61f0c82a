// AnalysisPlots: file changes, the loader thread and the commit of a loaded document.
#include "viewers/AnalysisPlots.h"
#include "analysis/AnalysisSheet.h"
#include "engine/BoundedXml.h"
#include "engine/FileLimits.h"
#include "engine/RecordingFile.h"
#include "viewers/EvidenceUi.h"

#include <algorithm>

namespace lab
{
namespace
{
// Caps the channels copied for the sheet: a six-channel recording gives a buffer of 4, a mono one
// a buffer of 1.
constexpr int sheetChannels = 4;

// The sheet text carries the current version attribute exactly as the sheet writer puts it.
bool isCurrentSheet (const juce::String& text)
{
    // Must change together with the version the sheet writer emits. If the two differ, loadLoop
    // takes each stored sheet for stale and rewrites it on every fallback load.
    return text.contains ("data-kelp-analysis-version=\"13\"");
}

// Re-fits the ranges that were at their full or fitted extent to the new recording.
void refitPreserved (PreservedView& p, const AnalysisPlotDocument& document)
{
    // Ranges whose flag is not set keep the values the user had zoomed to.
    auto& r = p.state.range;
    const double n = document.fullLength();
    const double d = document.displayMaximumHz();
    const double e = document.summary.stereoExtent;
    const double peak = document.summary.stereoPeak;
    if (p.spectrogramTimeFull)
    {
        r.specStart = 0.0;
        r.specLength = n;
    }
    if (p.spectrogramHzFull)
    {
        r.specLoHz = 0.0;
        r.specHiHz = d;
    }
    if (p.midSideTimeFull)
    {
        r.msStart = 0.0;
        r.msLength = n;
    }
    if (p.stereoFull || p.stereoPeakBox)
    {
        // The full flag wins over the peak box. With extent 1.0, a peak of 0.5 gives b = 0.575,
        // while 0.95 gives 1.0925 and is cut to 1.0. The 0.0001 floor keeps a silent recording
        // from asking for a box of zero size.
        const double b = p.stereoFull ? e : std::min (e, std::max (1.15 * peak, 0.0001));
        r.x0 = r.y0 = -b;
        r.x1 = r.y1 = b;
    }
    // A peak of 0.5 puts the top at 0.575; silence gets 0.005 instead of an empty level range.
    if (p.midSideLevelFit)
        r.msLinearTop = std::max (1.15 * peak, 0.005);
    if (p.frequencyHzFull)
    {
        r.freqLoHz = 0.0;
        r.freqHiHz = d;
    }
}
} // namespace

AnalysisPlots::AnalysisPlots()
{
    // Opaque promises that paint covers every pixel, which its fillAll must keep doing.
    setOpaque (true);
    setMouseClickGrabsKeyboardFocus (false);
    // A drag inside the graphs must not scroll a Viewport around them.
    setViewportIgnoreDragFlag (true);
    // Only records the request and starts no load. The fields are atomic because loadLoop reads
    // them on its own thread, after the scan, so a size that arrives during the scan still counts.
    view.onTileRequest = [this] (int kind, int width, int height)
    {
        loadKind = kind;
        tileWidth = width;
        tileHeight = height;
    };
    addAndMakeVisible (view);
}

AnalysisPlots::~AnalysisPlots()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++loadGeneration;
    closing = true;
    // The join has to come before the members go: loadLoop uses this object, and destroying a
    // joinable std::thread terminates the process.
    stopLoader();
}

void AnalysisPlots::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1f2e));
}

void AnalysisPlots::resized()
{
    view.setBounds (getLocalBounds());
}

void AnalysisPlots::stopLoader()
{
    // Callers raise loadGeneration and set closing first; otherwise the join would block the
    // message thread until the whole load had run. The loader hands over its result with callAsync
    // and doesn't wait for the message thread, so the join cannot deadlock on it.
    view.cancelRendering();
    if (loaderThread.joinable())
        loaderThread.join();
    loading = false;
}

// Raising the generation also drops a result that is already queued but not yet committed. closing
// stays true until setFile starts another loader.
void AnalysisPlots::cancelLoading()
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++loadGeneration;
    closing = true;
    stopLoader();
}

void AnalysisPlots::setFile (const juce::File& audioFile, const juce::File& timelineFile, bool preserve)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++loadGeneration;
    closing = true;
    stopLoader();

    // With preserve set but no document shown, a view captured earlier stays in preserved, so it
    // can outlast a step through a missing file.
    if (!preserve)
        preserved = PreservedView();
    else if (view.document != nullptr)
    {
        preserved = view.capturePreservedView();
        preserved.valid = true;
    }

    if (!audioFile.existsAsFile())
    {
        view.setDocument (nullptr, nullptr);
        return;
    }

    // Starts with the kind the view will show after the commit, so the one tile rendered ahead is
    // the one needed first.
    loadKind = preserved.valid ? juce::jlimit (0, 3, preserved.state.kind) : view.shownKind();
    loading = true;
    // Both closing and the new generation must be in place before the thread starts, since
    // loadLoop gives up as soon as either fails its test. The old loader is already joined here,
    // so clearing closing cannot revive it.
    closing = false;
    const auto generation = ++loadGeneration;
    loaderThread =
        std::thread ([this, audioFile, timelineFile, generation] { loadLoop (audioFile, timelineFile, generation); });
}

void AnalysisPlots::loadLoop (juce::File audioFile, juce::File timelineFile, std::uint64_t generation)
{
    const auto isCurrent = [this, generation] { return !closing.load() && loadGeneration.load() == generation; };
    // Refers to isCurrent on this stack frame, so it must not be kept beyond loadLoop.
    const std::function<bool()> cancel = [&isCurrent] { return !isCurrent(); };
    std::shared_ptr<AnalysisPlotDocument> document;
    // Tells the handler below whether the document was complete when an exception came.
    bool posting = false;
    try
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        document = std::make_shared<AnalysisPlotDocument>();
        document->name = audioFile.getFileName();
        document->caption = document->name + " / original recording scale";
        document->audioFile = audioFile;
        document->timelineFile = timelineFile;
        document->summary = evidence::scanAudioSummary (formats, audioFile, timelineFile, cancel);
        if (!isCurrent())
            return;

        std::unique_ptr<juce::XmlElement> sheet;
        const auto& summary = document->summary;
        if (summary.valid)
        {
            // Bounds the render cost whatever the view asked for: a request of 2000 x 600 renders
            // 1200 x 512.
            const int width = juce::jlimit (240, 1200, tileWidth.load());
            const int height = juce::jlimit (180, 512, tileHeight.load());
            const double maximum = document->displayMaximumHz();
            const auto frames = summary.frames;
            switch (juce::jlimit (0, 3, loadKind.load()))
            {
            case evidence_ui::spectrogramKind:
            {
                evidence::SpectrogramRenderOptions options;
                options.fftBank = document->fftBank.get();
                auto tile = std::make_shared<evidence::SpectrogramTile> (evidence::renderSpectrogramWindow (
                    formats, audioFile, summary, 0, frames, 0.0, maximum, width, height, false, cancel, options));
                if (isCurrent() && tile->valid)
                {
                    document->rememberSpectrogramTile (tile);
                    const std::lock_guard<std::mutex> lock (document->tileMutex);
                    document->spectrogramTile = tile;
                }
                break;
            }
            case evidence_ui::stereoKind:
            {
                // The tile spans the full extent on both axes and is square. Its side comes from
                // the shorter request side: 1200 x 512 gives 480, and 240 x 180 gives 192.
                const double e = summary.stereoExtent;
                auto tile = std::make_shared<evidence::StereoTile> (
                    evidence::renderStereoWindow (formats, audioFile, summary, -e, e, -e, e, 0, frames,
                                                  juce::jlimit (192, 480, std::min (width, height)), cancel));
                // An invalid tile is dropped, and the document is still posted with its summary.
                if (tile->valid)
                {
                    const std::lock_guard<std::mutex> lock (document->tileMutex);
                    document->stereoTile = tile;
                }
                break;
            }
            case evidence_ui::midSideKind:
            {
                // Raises the lower width limit from 240 to 256 for this kind.
                auto tile = std::make_shared<evidence::MidSideTile> (evidence::renderMidSideWindow (
                    formats, audioFile, summary, 0, frames, std::max (width, 256), cancel));
                if (tile->valid)
                {
                    const std::lock_guard<std::mutex> lock (document->tileMutex);
                    document->midSideTile = tile;
                }
                break;
            }
            default:
            {
                // The renderer's flag means "shifted-log axis".
                auto tile = std::make_shared<evidence::FrequencyTile> (evidence::renderFrequencyWindow (
                    formats, audioFile, summary, 0, frames, 0.0, maximum, true, 0, cancel, document->fftBank.get()));
                if (tile->valid)
                {
                    const std::lock_guard<std::mutex> lock (document->tileMutex);
                    document->frequencyTile = tile;
                }
                break;
            }
            }
            if (!isCurrent())
                return;
        }
        else
        {
            const auto sheetFile = AnalysisPlotDocument::sheetFileFor (audioFile);
            // A sheet that is not a regular file, too large or nested too deep is refused and
            // rewritten from the recording, as a stale one is.
            juce::String text;
            if (BoundedXml::readText (sheetFile, text) && isCurrentSheet (text))
                sheet = BoundedXml::parse (text);
            // Reached when the stored sheet is missing, refused, stale or does not parse. The
            // check for a newer load comes first because the rebuild reads the whole recording.
            if (sheet == nullptr && isCurrent())
            {
                const auto reader = openRecordingFile (formats, audioFile);
                // The recording is held in memory at once, up to 16 bytes per frame for four float
                // channels, so its length is limited before the buffer is allocated.
                if (reader != nullptr && reader->lengthInSamples >= 1 && reader->lengthInSamples <= maxCaptureFrames)
                {
                    const int channels = static_cast<int> (std::min<unsigned int> (reader->numChannels, sheetChannels));
                    const int frames = static_cast<int> (reader->lengthInSamples);
                    juce::AudioBuffer<float> buffer (channels, frames);
                    // The two flags select the reader's left and right channels and count only for
                    // buffers of one or two channels; larger buffers are filled channel by
                    // channel.
                    reader->read (&buffer, 0, frames, 0, true, channels > 1);
                    const auto* timeline = summary.timeline.markers.empty() ? nullptr : &summary.timeline;
                    writeMobileAnalysisSVG (sheetFile, buffer, reader->sampleRate, timeline, nullptr);
                    // Reads the new sheet back through the same bounded path as a stored one.
                    if (isCurrent() && BoundedXml::readText (sheetFile, text))
                        sheet = BoundedXml::parse (text);
                }
            }
        }

        if (!isCurrent())
            return;
        posting = true;
        postResult (document, std::shared_ptr<juce::XmlElement> (std::move (sheet)), generation);
    }
    catch (...)
    {
        // An exception leaving a thread function would end the process. A failure before posting
        // sends null, so the commit still clears loading and empties the graphs; a failure while
        // posting sends the finished document without its sheet.
        if (isCurrent())
            postResult (posting ? document : nullptr, nullptr, generation);
    }
}

void AnalysisPlots::postResult (std::shared_ptr<AnalysisPlotDocument> document, std::shared_ptr<juce::XmlElement> sheet,
                                std::uint64_t generation)
{
    // The component still exists here because its destructor joins this thread. The message may
    // run after it is gone, and the pointer is then null.
    juce::Component::SafePointer<AnalysisPlots> safe (this);
    juce::MessageManager::callAsync (
        [safe, document = std::move (document), sheet = std::move (sheet), generation]() mutable
        {
            auto* plots = safe.getComponent();
            if (plots == nullptr || plots->loadGeneration.load() != generation)
                return;
            // The sheet becomes a Drawable only here because a Drawable is a Component and belongs
            // to the message thread.
            if (document != nullptr && sheet != nullptr)
                document->svg = juce::Drawable::createFromSVG (*sheet);
            plots->commitLoadedDocument (std::move (document), generation);
        });
}

void AnalysisPlots::commitLoadedDocument (std::shared_ptr<AnalysisPlotDocument> document, std::uint64_t generation)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generation != loadGeneration.load())
        return;
    loading = false;
    // Takes the captured view out of the member, so it applies to this commit only and cannot leak
    // into a later file.
    auto copy = preserved;
    preserved = PreservedView();
    if (copy.valid)
    {
        // Without a valid summary there are no new extents to fit, so the old ranges go to the
        // view unchanged.
        if (document != nullptr && document->summary.valid)
            refitPreserved (copy, *document);
        loadKind = juce::jlimit (0, 3, copy.state.kind);
        // The state is a local copy, so the pointer is good only during this call.
        view.setDocument (std::move (document), &copy.state);
    }
    else
        view.setDocument (std::move (document), nullptr);
    view.onExpand = onExpand;
    if (onDocumentCommitted)
        onDocumentCommitted();
}
} // namespace lab
