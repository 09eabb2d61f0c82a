/*
 * Loads a recording piece by piece for display and keeps the view, cursor and marker selection in
 * step with what was loaded. A new file is read at once, while a new range waits for the debounce
 * timer; both end in queueRead, which runs readWindow on the pool and posts the outcome to
 * applyResult. Each change of file or range raises readGeneration, and a job or posted result that
 * carries an older number is dropped. The suspects and timeline found by the first read of a file
 * travel with the window, so later reads of that file only bin samples.
 */
#include "viewers/Oscillogram.h"

#include "engine/FileLimits.h"
#include "engine/RecordingFile.h"

#include <cmath>
#include <limits>

namespace lab
{
namespace
{
const juce::Colour textColour (0xffc2c3cb);
}

Oscillogram::Oscillogram()
{
    setOpaque (true);
    setMouseClickGrabsKeyboardFocus (false);
    for (auto* b : {&fullButton, &zoomOutButton, &zoomInButton, &samplesButton, &leftButton, &rightButton,
                    &previousMidiButton, &nextMidiButton, &goButton})
        addAndMakeVisible (*b);
    fullButton.onClick = [this] { setView (0, totalFrames); };
    zoomOutButton.onClick = [this] { zoomBy (2.0); };
    zoomInButton.onClick = [this] { zoomBy (0.5); };
    // Shows 64 frames on each side of the zoom centre; setView shifts the range when it would
    // cross an end of the file.
    samplesButton.onClick = [this] { setView (zoomCentre() - 64, 128); };
    // The view moves by three quarters of its length, so a quarter of the old view stays in sight:
    // 1000 frames move by 750.
    leftButton.onClick = [this]
    { setView (viewStart + static_cast<std::int64_t> (static_cast<double> (viewLength) * -0.75), viewLength); };
    rightButton.onClick = [this]
    { setView (viewStart + static_cast<std::int64_t> (static_cast<double> (viewLength) * 0.75), viewLength); };
    previousMidiButton.onClick = [this] { stepMarker (false); };
    nextMidiButton.onClick = [this] { stepMarker (true); };
    // Marker stepping stays disabled until applyResult knows how many markers the recording has.
    previousMidiButton.setEnabled (false);
    nextMidiButton.setEnabled (false);
    markersToggle.setToggleState (true, juce::dontSendNotification);
    markersToggle.onClick = [this] { plot.repaint(); };
    addAndMakeVisible (markersToggle);
    timeEditor.setTextToShowWhenEmpty ("Centre time (s)", textColour);
    timeEditor.setInputRestrictions (20, "0123456789.eE+-");
    timeEditor.onReturnKey = [this] { goButton.triggerClick(); };
    addAndMakeVisible (timeEditor);
    goButton.onClick = [this] { goToTime(); };
    const char* scales[] = {"Fit amplitude", "+/-1.0", "+/-0.5", "+/-0.1", "+/-0.01", "+/-0.001"};
    for (int i = 0; i < 6; ++i)
        amplitudeBox.addItem (scales[i], i + 1);
    amplitudeBox.setSelectedId (1, juce::dontSendNotification);
    amplitudeBox.onChange = [this] { plot.repaint(); };
    addAndMakeVisible (amplitudeBox);
    caption.setFont (juce::Font (11.0f));
    caption.setColour (juce::Label::textColourId, textColour);
    caption.setText ("Choose a recording. Drag to pan; double-tap or + to zoom.", juce::dontSendNotification);
    addAndMakeVisible (caption);
    addAndMakeVisible (plot);
    setSize (360, 500);
}

Oscillogram::~Oscillogram()
{
    // The timer stops first so that it cannot queue another read. The raised generation then makes
    // a running read give up at its next check, which the wait below gives it time to reach.
    stopTimer();
    ++*readGeneration;
    readPool.removeAllJobs (true, 2000);
}

void Oscillogram::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1f2e));
}

void Oscillogram::resized()
{
    auto area = getLocalBounds();
    const auto place = [] (juce::Component& c, juce::Rectangle<int> cell)
    {
        c.setBounds (cell.getX() + 2, cell.getY() + 2, juce::jmax (0, cell.getWidth() - 4),
                     juce::jmax (0, cell.getHeight() - 4));
    };
    // Each strip is limited to the space that is left, so a small component yields empty cells and
    // not negative ones. At a height of 500 the four rows take 188, the caption 132 and the two
    // gaps 8, leaving 172 for the plot.
    auto row = area.removeFromTop (juce::jmin (area.getHeight(), 48));
    for (auto* b : {&fullButton, &zoomOutButton, &zoomInButton})
        place (*b, row.removeFromLeft (juce::jmin (row.getWidth(), 48)));
    place (samplesButton, row);
    row = area.removeFromTop (juce::jmin (area.getHeight(), 48));
    place (leftButton, row.removeFromLeft (juce::jmin (row.getWidth(), 48)));
    place (rightButton, row.removeFromLeft (juce::jmin (row.getWidth(), 48)));
    place (amplitudeBox, row);
    row = area.removeFromTop (juce::jmin (area.getHeight(), 48));
    place (goButton, row.removeFromRight (juce::jmin (row.getWidth(), 48)));
    place (timeEditor, row);
    row = area.removeFromTop (juce::jmin (area.getHeight(), 44));
    place (previousMidiButton, row.removeFromLeft (juce::jmin (row.getWidth(), 76)));
    place (nextMidiButton, row.removeFromLeft (juce::jmin (row.getWidth(), 76)));
    place (markersToggle, row);
    caption.setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 132)));
    area.removeFromTop (juce::jmin (area.getHeight(), 4));
    area.removeFromBottom (juce::jmin (area.getHeight(), 4));
    plot.setBounds (area);
}

void Oscillogram::setFile (const juce::File& audio, const juce::File& timeline, bool preserveView)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (preserveView && totalFrames > 0)
    {
        restorePending = true;
        // A view of the whole file does not count as zoomed: the next file is then shown whole
        // too, even when its length differs.
        restoreZoom = viewStart > 0 || (viewLength > 0 && viewLength < totalFrames);
        savedStart = viewStart;
        savedLength = viewLength;
        savedCursor = cursorSample;
        savedMarker = selectedMarker;
    }
    else if (!preserveView)
    {
        restorePending = restoreZoom = false;
        savedStart = savedLength = 0;
        savedCursor = -1;
        savedMarker = -1;
    }
    ++*readGeneration;
    stopTimer();
    audioFile = audio;
    timelineFile = timeline;
    // Emptying the window also drops its suspects and timeline, which makes the next read load
    // them afresh for the new file.
    window = Window{};
    totalFrames = 0;
    sampleRate = 0.0;
    playCursor = -1;
    if (restorePending)
    {
        viewStart = restoreZoom ? juce::jmax<std::int64_t> (savedStart, 0) : 0;
        // A length of 0 asks readWindow for the whole file. A restored range is still unchecked
        // here, because the new file's length is unknown until it is opened.
        viewLength = restoreZoom ? juce::jmax<std::int64_t> (savedLength, 1) : 0;
        cursorSample = savedCursor;
        selectedMarker = savedMarker;
    }
    else
    {
        viewStart = viewLength = 0;
        cursorSample = -1;
        selectedMarker = -1;
    }
    previousMidiButton.setEnabled (false);
    nextMidiButton.setEnabled (false);
    if (!audioFile.existsAsFile())
    {
        // No job is queued on this path, so no result would arrive to clear the flag.
        readPending = false;
        caption.setText ("No recorded audio selected.", juce::dontSendNotification);
    }
    else
    {
        caption.setText ("Loading oscillogram...", juce::dontSendNotification);
        queueRead();
    }
    plot.repaint();
}

void Oscillogram::setView (std::int64_t start, std::int64_t length)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (totalFrames < 1)
        return;
    // The view keeps at least 8 frames, or the whole of a shorter file. The length is settled
    // before the start because the start's upper limit depends on it: in a file of 100000 frames,
    // a request for 128 frames from 99990 begins at 99872.
    viewLength = juce::jlimit (juce::jmin<std::int64_t> (totalFrames, 8), totalFrames, length);
    viewStart = juce::jlimit<std::int64_t> (0, totalFrames - viewLength, start);
    ++*readGeneration;
    lastViewChange = juce::Time::getMillisecondCounterHiRes();
    // Each call restarts the interval, so a drag or a run of zoom steps causes one read, made when
    // the changes pause.
    startTimer (debounceMs);
    caption.setText ("Loading " + juce::String (viewStart) + "-" + juce::String (viewStart + viewLength - 1) +
                         " samples...",
                     juce::dontSendNotification);
    plot.repaint();
}

void Oscillogram::cancelAndWait()
{
    // Setting an empty file raises the generation and queues nothing, so the wait that follows
    // concerns only a read already under way.
    JUCE_ASSERT_MESSAGE_THREAD
    setFile ({}, {}, false);
    readPool.removeAllJobs (true, 2000);
}

void Oscillogram::timerCallback()
{
    // The framework's timer can fire early after a restart, so the debounce is measured from the last
    // view change itself.
    const double waited = juce::Time::getMillisecondCounterHiRes() - lastViewChange;
    // With 20 ms waited out of 35, the timer is set again for the remaining 15 ms. Rounding up
    // keeps it from firing a fraction too soon.
    if (waited < debounceMs)
    {
        startTimer (juce::jmax (1, static_cast<int> (std::ceil (debounceMs - waited))));
        return;
    }
    // The timer repeats by nature; stopping it here gives one read for each pause.
    stopTimer();
    queueRead();
}

void Oscillogram::queueRead()
{
    // Jobs that have not begun are removed. The zero timeout means that the message thread does
    // not wait for a running one, which ends by its generation check.
    readPool.removeAllJobs (true, 0);
    readPending = true;
    juce::Component::SafePointer<Oscillogram> self (this);
    // Everything the job needs is copied here, because members may change on the message thread
    // while it runs. The counter is held by shared pointer, so it outlives the viewer if the job
    // does.
    const auto expected = readGeneration->load();
    auto generation = readGeneration;
    const auto file = audioFile;
    const auto start = viewStart, length = viewLength;
    auto suspects = window.suspects;
    auto timeline = window.timeline;
    const auto timelineSource = timelineFile;
    const bool capturedRestore = restorePending;
    const bool keepLength = restorePending && restoreZoom;
    const auto capturedCursor = savedCursor;
    const auto capturedMarker = savedMarker;
    readPool.addJob (
        [=]
        {
            auto result = std::make_shared<Window> (
                readWindow (file, start, length, generation, expected, suspects, timeline, timelineSource, keepLength));
            // This check saves posting a stale result. The one inside the message is still needed,
            // because the view can change, or the viewer be deleted, between posting and delivery.
            if (generation->load() != expected)
                return;
            juce::MessageManager::callAsync (
                [self, generation, expected, result, capturedRestore, capturedCursor, capturedMarker]
                {
                    if (self == nullptr || generation->load() != expected)
                        return;
                    self->applyResult (std::move (*result), capturedRestore, capturedCursor, capturedMarker);
                });
        });
}

void Oscillogram::applyResult (Window result, bool capturedRestore, std::int64_t capturedCursor, int capturedMarker)
{
    readPending = false;
    // The saved view has served its purpose once a result arrives; left in place, it would be
    // applied again by a later read.
    restorePending = restoreZoom = false;
    savedStart = savedLength = 0;
    savedCursor = -1;
    savedMarker = -1;
    window = std::move (result);
    totalFrames = window.frames;
    sampleRate = window.sampleRate;
    // The view takes the range that was really read, since readWindow resolves a length of 0 and
    // clamps to the file. A file that could not be opened gives zeros here and so an empty view.
    viewStart = window.start;
    viewLength = window.count;
    const auto inView = [this] (std::int64_t s) { return s >= viewStart && s < viewStart + viewLength; };
    // A restored cursor wins if it is visible. Otherwise a cursor outside the view moves to its
    // middle: for frames 1000 to 1999 that is 1500.
    if (capturedRestore && capturedCursor >= 0 && inView (capturedCursor))
        cursorSample = capturedCursor;
    else if (!inView (cursorSample))
        cursorSample = viewStart + viewLength / 2;
    const int n = window.timeline != nullptr ? static_cast<int> (window.timeline->markers.size()) : 0;
    int index = -1;
    if (n > 0)
    {
        // The marker is kept by index and limited to the new list: index 8 becomes 4 when there
        // are five markers. With no earlier choice the first marker is selected, and with no
        // markers the index is -1.
        if (capturedRestore && capturedMarker >= 0)
            index = juce::jmin (n - 1, capturedMarker);
        else if (selectedMarker >= 0)
            index = juce::jmin (n - 1, selectedMarker);
        else
            index = 0;
    }
    selectedMarker = index;
    previousMidiButton.setEnabled (n > 0 && index > 0);
    nextMidiButton.setEnabled (n > 0 && index + 1 < n);
    updateCaption();
    plot.repaint();
    if (onWindowLoaded)
        onWindowLoaded();
}

Oscillogram::Window Oscillogram::readWindow (const juce::File& audio, std::int64_t start, std::int64_t length,
                                             std::shared_ptr<std::atomic<std::uint64_t>> generation,
                                             std::uint64_t expectedGeneration,
                                             std::shared_ptr<const DiscontinuityReport> suspects,
                                             std::shared_ptr<const midi::Timeline> timeline,
                                             const juce::File& timelineFile, bool keepLength)
{
    Window w;
    // A null generation makes the read one that cannot be cancelled.
    const auto cancelled = [&] { return generation != nullptr && generation->load() != expectedGeneration; };
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // No capture is longer than maxCaptureFrames: a longer file is refused like an unreadable one,
    // as the graphs refuse it, instead of being scanned whole below.
    auto reader = openRecordingFile (formats, audio);
    if (reader == nullptr || reader->lengthInSamples > maxCaptureFrames)
    {
        w.error = "Cannot decode selected recording.";
        return w;
    }
    const std::int64_t e = reader->lengthInSamples;
    const double rate = reader->sampleRate;
    if (e <= 0 || !std::isfinite (rate) || rate <= 0.0)
    {
        w.frames = e;
        w.sampleRate = rate;
        w.error = "The recording contains no audio frames.";
        return w;
    }
    if (length < 1)
    {
        length = e;
        start = juce::jlimit<std::int64_t> (0, e - 1, start);
    }
    else
    {
        length = juce::jmin (e, length);
        // With keepLength the start gives way so that the length survives; otherwise the window is
        // cut at the end of the file. For 10000 frames, start 9000 and length 4000, the first
        // gives 6000 with 4000 frames and the second 9000 with 1000.
        start = juce::jlimit<std::int64_t> (0, keepLength ? e - length : e - 1, start);
    }
    const std::int64_t count = juce::jmin (e - start, length);
    // Up to 4096 frames get a bin each; a longer window is reduced to 2048 bins.
    const bool exact = count <= exactLimit;
    const int channels = static_cast<int> (juce::jmin<unsigned int> (reader->numChannels, 2));

    if (suspects == nullptr)
    {
        // This scan covers the whole file and so runs only when no earlier report was passed in.
        // If it was cancelled its report may be partial, so an empty window is returned, which the
        // generation check in queueRead discards.
        suspects = std::make_shared<const DiscontinuityReport> (readerDiscontinuities (*reader, cancelled));
        if (cancelled())
            return {};
    }
    if (timeline == nullptr)
    {
        auto loaded = midi::loadTimeline (timelineFile == juce::File() ? audio.getSiblingFile ("midi-timeline.json")
                                                                       : timelineFile);
        // A timeline belongs to this recording only if its rate agrees within 0.01 and its frame
        // count is equal. Otherwise an empty one takes its place; being non-null, it also stops
        // later reads from loading the file again.
        if (loaded.valid && (std::abs (loaded.sampleRate - rate) > 0.01 || loaded.frames != e))
            loaded = midi::Timeline{};
        timeline = std::make_shared<const midi::Timeline> (std::move (loaded));
    }

    if (!binFrames (*reader, start, count, channels, exact, w, cancelled))
        return {};
    w.frames = e;
    w.start = start;
    w.count = count;
    w.sampleRate = rate;
    w.exact = exact;
    w.suspects = std::move (suspects);
    w.timeline = std::move (timeline);
    return w;
}

bool Oscillogram::binFrames (juce::AudioFormatReader& reader, std::int64_t start, std::int64_t count, int channels,
                             bool exact, Window& w, const std::function<bool()>& cancelled)
{
    const std::int64_t bins = exact ? count : envelopeBins;
    // The infinite seeds let the first finite sample replace them. A bin that receives none keeps
    // them, and that is how the drawing code knows to skip it.
    w.minimum.assign (static_cast<size_t> (channels),
                      std::vector<float> (static_cast<size_t> (bins), std::numeric_limits<float>::infinity()));
    w.maximum.assign (static_cast<size_t> (channels),
                      std::vector<float> (static_cast<size_t> (bins), -std::numeric_limits<float>::infinity()));
    w.nonFinite.assign (static_cast<size_t> (channels), std::vector<std::uint8_t> (static_cast<size_t> (bins), 0));

    juce::AudioBuffer<float> chunk (juce::jmax (channels, 1), chunkFrames);
    double peak = 0.0;
    for (std::int64_t done = 0; done < count;)
    {
        if (cancelled())
            return false;
        const int n = static_cast<int> (juce::jmin<std::int64_t> (chunkFrames, count - done));
        if (!reader.read (chunk.getArrayOfWritePointers(), channels, start + done, n))
        {
            w.error = "Cannot read selected audio frames.";
            break;
        }
        for (int c = 0; c < channels; ++c)
        {
            const float* data = chunk.getReadPointer (c);
            auto& lo = w.minimum[static_cast<size_t> (c)];
            auto& hi = w.maximum[static_cast<size_t> (c)];
            auto& bad = w.nonFinite[static_cast<size_t> (c)];
            for (int i = 0; i < n; ++i)
            {
                // Maps a frame to its bin in whole numbers: with 8192 frames and 2048 bins, frame
                // 5 falls in bin 1. In exact mode bins equals count, so the bin is the frame
                // itself. As done + i stays below count, the index stays below bins.
                const auto bin = static_cast<size_t> (((done + i) * bins) / count);
                const float v = data[i];
                if (!std::isfinite (v))
                {
                    // Such a sample is flagged and left out, so it cannot spoil the bin's extremes
                    // or the peak.
                    bad[bin] = 1;
                    continue;
                }
                lo[bin] = juce::jmin (lo[bin], v);
                hi[bin] = juce::jmax (hi[bin], v);
                // One peak is shared by both channels, so the fitted amplitude scale is the same
                // in each lane.
                peak = juce::jmax (peak, static_cast<double> (std::abs (v)));
            }
        }
        done += n;
    }
    w.peak = peak;
    return true;
}

void Oscillogram::setPlayCursor (std::int64_t frame)
{
    if (frame == playCursor)
        return;
    playCursor = frame;
    plot.repaint();
}
} // namespace lab
