// MobileLab: the text report of a run or a saved-test comparison, the recordings list of the active
// report and bringing the evidence into view. Message thread, except the two static text blocks.
#include "analysis/TimingEvidence.h"
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/SampleRateMismatch.h"
#include "engine/StorageTree.h"
#include "engine/TempoText.h"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace lab
{
namespace
{
// Separates an absent value from a real zero, false or empty string, which must still be printed.
bool missing (const juce::var& value)
{
    return value.isVoid() || value.isUndefined();
}

// dN: fixed-point with N decimals, "unavailable" for a missing value. Locale-free.
juce::String fixed (const juce::var& value, int decimals)
{
    // For example, 3.14159 with two decimals gives 3.14. Infinity and NaN take a separate path
    // because a number of decimals means nothing for them.
    if (missing (value))
        return "unavailable";
    const double x = static_cast<double> (value);
    if (!std::isfinite (x))
        return juce::String (x);
    return juce::String (x, decimals, false);
}

// g6: printf's %g, "unavailable" for a missing value.
juce::String general (const juce::var& value)
{
    if (missing (value))
        return "unavailable";
    char text[64];
    // Six significant digits: 48000 stays 48000, while 1234567 becomes 1.23457e+06. The decimal
    // sign follows the C locale, so a comma is turned back into a point afterwards.
    std::snprintf (text, sizeof (text), "%g", static_cast<double> (value));
    return juce::String (text).replaceCharacter (',', '.');
}

// The fallback replaces only a missing value; a stored empty string is returned as it is.
juce::String text (const juce::var& object, const char* key, const juce::String& fallback = {})
{
    const auto value = get (object, key);
    return missing (value) ? fallback : value.toString();
}

juce::var at (const juce::var& object, const char* key)
{
    return get (object, key);
}
} // namespace

// Formats one number per channel: -1.5 and -2.25 with two decimals become "-1.50 / -2.25". A mono
// result gives a single number, and a value that is not an array gives an empty text.
juce::String MobileLab::pairText (const juce::var& values, int decimals)
{
    if (!values.isArray())
        return {};
    juce::StringArray parts;
    for (const auto& value : *values.getArray())
        parts.add (fixed (value, decimals));
    return parts.joinIntoString (" / ");
}

juce::String MobileLab::captureTimingText (const juce::var& result, const juce::String& label)
{
    auto evidence = at (result, "timing_reference");
    // Timing evidence stored in the result is preferred. A result without it has the evidence
    // worked out from its own fields and device context.
    if (!isObject (evidence))
        evidence = captureTimingEvidence (result, at (result, "device_context"));
    juce::String s;
    s << "\n" << label << " sample timeline: scheduled MIDI to master output before device delivery.\n";
    s << "Processing block period: " << fixed (at (evidence, "processing_block_period_ms"), 3) << " ms\n";
    // The remaining lines describe a real device, so anything but a live pass ends here.
    if (text (result, "mode") != "live")
        return s + "Offline render: device playback latency does not apply.\n";
    // The requested size and the backend's size are shown side by side because they may differ,
    // and the callback line below can show yet another size.
    s << "Requested / backend buffer: " << general (at (evidence, "requested_block_size_samples")) << " / "
      << general (at (evidence, "backend_buffer_size_samples")) << " frames\n";
    s << "Observed callback frames min / max: " << general (at (evidence, "observed_callback_frames_min")) << " / "
      << general (at (evidence, "observed_callback_frames_max")) << "\n";
    s << "Audio-session I/O period: " << fixed (at (evidence, "session_io_buffer_duration_ms"), 3) << " ms\n";
    s << "Device-reported output latency: " << fixed (at (evidence, "reported_output_latency_ms"), 3) << " ms / "
      << general (at (evidence, "reported_output_latency_samples")) << " samples\n";
    s << "Device-reported input latency: " << fixed (at (evidence, "reported_input_latency_ms"), 3) << " ms\n";
    s << "Device buffering is outside the MIDI-to-WAV offset. Keypress-to-speaker latency is not measured.\n";
    return s;
}

juce::String MobileLab::performanceText (const juce::var& result, const juce::String& label)
{
    const auto perf = at (result, "performance");
    if (!isObject (perf))
        return "\n" + label + " performance telemetry: not recorded\n";
    // A report without this flag counts as monitored. Only a stored false hides the stall count,
    // so that a zero is not read as "no stalls" when nobody was watching.
    const auto monitoring = get (perf, "main_thread_monitoring_available", true);
    const bool monitored = missing (monitoring) || static_cast<bool> (monitoring);
    juce::String s;
    s << "\n"
      << label << " CPU average / peak: " << fixed (at (perf, "cpu_average_one_core_percent"), 1) << " / "
      << fixed (at (perf, "cpu_peak_one_core_percent"), 1) << "% (100% = one logical CPU)\n";
    s << "CPU average / total capacity: " << fixed (at (perf, "cpu_average_normalized_percent"), 1) << "%\n";
    s << "Threads maximum: " << general (at (perf, "thread_count_max"))
      << " / snapshots: " << general (at (perf, "sample_count")) << "\n";
    s << "Main-thread queue stalls (50 ms+): "
      << (monitored ? general (at (perf, "main_thread_stall_count")) : juce::String ("unavailable"))
      << " / max queue delay: " << fixed (at (perf, "main_thread_stall_max_ms"), 1) << " ms\n";
    s << "UI display callbacks: " << fixed (at (perf, "display_callback_fps_average"), 1)
      << " fps / max gap: " << fixed (at (perf, "display_callback_gap_max_ms"), 1) << " ms\n";
    s << "Trace lost events / samples / thread rows: " << general (at (perf, "dropped_events")) << " / "
      << general (at (perf, "dropped_samples")) << " / " << general (at (perf, "dropped_thread_rows")) << "\n";
    return s;
}

// Builds the text and the recordings list from the report alone, in one form for two saved tests
// and another for a run. With reveal the view moves to the evidence; without it the reader's
// scroll position, selection and chosen recording are kept.
void MobileLab::showReport (const juce::var& report, bool reveal)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto mode = text (report, "mode");
    juce::String s;
    std::vector<std::pair<juce::String, juce::String>> files;
    if (mode == "compare_runs")
    {
        const auto rc = at (report, "runs_comparison");
        const auto ref = at (rc, "reference");
        const auto cand = at (rc, "candidate");
        const auto cmp = at (report, "comparison");
        const auto refName = text (ref, "plugin_name", "Plug-in");
        const auto candName = text (cand, "plugin_name", "Plug-in");
        s << text (report, "status").toUpperCase() << " / compare saved tests\n";
        s << "Reference (A): " << refName << " (" << text (ref, "mode", "offline") << ")\n";
        s << "Candidate (B): " << candName << " (" << text (cand, "mode", "offline") << ")\n\n";
        const auto cmpStatus = text (cmp, "status");
        s << "NULL TEST (A - B): " << cmpStatus.toUpperCase() << "\n";
        // Without a usable comparison, the reason takes the place of the residual figures.
        if (cmpStatus == "incompatible" || cmpStatus == "unavailable")
            s << text (cmp, "reason", "Audio comparison skipped without resampling or remixing.") << "\n";
        else
        {
            s << "Residual peak: " << pairText (at (cmp, "peak_dbfs"), 2) << " dBFS\n";
            s << "Different samples: " << general (at (cmp, "different_samples")) << "\n";
            const auto first = at (cmp, "first_difference_sample");
            // A missing position means that no sample differed, so it reads "none" here, not
            // "unavailable".
            s << "First difference sample: " << (missing (first) ? juce::String ("none") : general (first)) << "\n";
        }
        s << "No time alignment, gain matching, or resampling.\n\nMETRICS COMPARISON (B - A)\n";
        const auto metrics = at (rc, "metrics_delta");
        if (metrics.isArray())
            for (const auto& m : *metrics.getArray())
            {
                const auto unit = text (m, "unit");
                const auto suffix = unit.isNotEmpty() ? " " + unit : juce::String();
                const auto delta = at (m, "delta");
                juce::String deltaText = "unavailable";
                if (!missing (delta))
                    deltaText = (static_cast<double> (delta) > 0.0 ? "+" : "") + fixed (delta, 3) + suffix;
                s << text (m, "label") << ": Ref " << fixed (at (m, "reference"), 3) << " / Cand "
                  << fixed (at (m, "candidate"), 3) << suffix << " (delta " << deltaText << ")\n";
            }
        // Paths are relative to runFolder. The part of a label before " / " stays the same
        // whatever the plug-in is called, which populateAuditionFiles uses to find the same
        // recording again.
        files = {{"Null residual / A - B", "null.wav"},
                 {"Reference (A) / " + refName, "reference/output.wav"},
                 {"Candidate (B) / " + candName, "candidate/output.wav"}};
    }
    else
    {
        const bool compare = mode == "compare";
        const auto result = at (report, "result");
        const auto analysis = at (report, "analysis");
        // In a comparison the processing times, budget and xruns come from the online pass, while
        // the levels further down come from the result of the report.
        const auto timingSource = compare ? at (report, "online") : result;
        const auto timing = at (timingSource, "timing");
        const auto manifest = at (report, "manifest");
        const auto resultMode = text (result, "mode");
        const juce::String label = !compare ? "Test" : (resultMode == "live" ? "Online" : "Offline");
        // If the final result is the offline pass, the online pass is printed before it. If a
        // comparison ended with a live result, that result is already the online pass and is
        // printed once.
        const bool onlineFirst = compare && resultMode == "offline";

        s << text (report, "status").toUpperCase() << " / " << mode << "\n";
        s << "Plug-in: " << pluginDisplayNameFromReport (report, "Plug-in") << "\n\n";
        const auto reused = get (at (result, "instance_lifecycle"), "reused", false);
        s << "Plug-in start: " << text (manifest, "start_mode", "cold")
          << (static_cast<bool> (reused) ? " / existing instances reused\n" : " / fresh instances\n");
        s << "Tempo: " << tempo::describeTempoConfig (at (manifest, "tempo")) << "\n";
        const auto plugins = at (result, "plugins");
        // Adds one line for each plug-in with a mismatch, so two affected plug-ins give two
        // identical lines.
        if (plugins.isArray())
            for (const auto& p : *plugins.getArray())
                if (text (at (p, "parameter_gestures"), "status") == "observed_anomalies")
                    s << "Parameter gesture mismatch observed / see per-plugin parameter_gestures in the report "
                         "JSON.\n";
        s << "Actual processing: " << general (at (result, "sample_rate")) << " Hz / "
          << general (at (result, "block_size")) << " frames\n";
        s << sampleRateMismatchReportLine (liveSampleRateMismatch (report));
        if (onlineFirst)
            s << captureTimingText (at (report, "online"), "Online");
        s << captureTimingText (result, label);
        s << "Capture: " << fixed (at (analysis, "duration_seconds"), 3)
          << " s\nPeak L / R: " << pairText (at (analysis, "peak_dbfs"), 2) << " dBFS\n";
        s << "RMS L / R: " << pairText (at (analysis, "rms_dbfs"), 2)
          << " dBFS\nDC L / R: " << pairText (at (analysis, "dc"), 6) << "\n";
        s << "Nonfinite samples: " << general (at (at (analysis, "nonfinite"), "total"))
          << "\nStereo correlation: " << fixed (at (at (analysis, "stereo"), "correlation"), 4) << "\n\n";
        // The line appears only for a whole-number count. A missing count stays silent, while a
        // count of 0 is printed.
        const auto clicks = at (analysis, "click_candidate_count");
        if (clicks.isInt() || clicks.isInt64())
            s << "Transition candidates: " << general (clicks)
              << " / amber waveform markers (first 32). These are suspects, not confirmed phase errors.\n\n";
        s << "Processing p99 / max: " << fixed (at (timing, "p99_ms"), 3) << " / " << fixed (at (timing, "max_ms"), 3)
          << " ms\n";
        s << "Over budget: " << general (at (timing, "over_budget_count"))
          << " / device xruns: " << general (at (timing, "device_xruns")) << "\n";
        if (onlineFirst)
            s << performanceText (at (report, "online"), "Online");
        s << performanceText (result, label);
        s << "Current host process only; external/OS tasks are not visible. UI fps measures display callbacks, not "
             "presented GPU frames. Evidence ZIP contains performance.json snapshots and a Perfetto/Chrome-compatible "
             "test-trace.json for each pass.\n";
        const auto comparison = at (report, "comparison");
        // A report without a null test has no comparison object and skips this block.
        if (isObject (comparison))
            s << "\nNULL TEST: " << text (comparison, "status").toUpperCase()
              << "\nResidual peak: " << pairText (at (comparison, "peak_dbfs"), 2)
              << " dBFS\nDifferent samples: " << general (at (comparison, "different_samples"))
              << "\nNo time alignment, gain matching or normalisation.\n";
        const auto reason = text (report, "stop_reason");
        if (reason.isNotEmpty())
            s << "\nStop reason: " << reason << "\n";
        s << "\nSilence has no finite dB value. Timing and the captured master do not certify uninterrupted speaker "
             "delivery. Evidence ZIP includes WAVs, state, events, timing, device context, JSON measurements and SVG "
             "plots.";
        if (compare)
            files = {{"Online recording", "online/output.wav"},
                     {"Offline render", "offline/output.wav"},
                     {"Null residual / online - offline", "null.wav"},
                     {"Dry input", "online/dry.wav"}};
        else
            files = {{"Recorded output", "output.wav"}, {"Dry input", "dry.wav"}};
    }

    // Text and list are filled before the reveal, which needs the finished report to scroll to.
    setResultsText (s, !reveal);
    populateAuditionFiles (files, !reveal);
    if (reveal)
        revealEvidenceAfterReport();
}

// Replaces the report text. With preserveView, the caret, selection and scroll position are read
// first and put back afterwards, cut to the length of the new text.
void MobileLab::setResultsText (const juce::String& newText, bool preserveView)
{
    if (!preserveView)
    {
        reportEditor.setText (newText, false);
        return;
    }
    // The editor has no direct access to its scroll position, so its inner viewport is looked for
    // among its children. If none is found, scrolling is simply not restored.
    juce::Viewport* viewport = nullptr;
    for (auto* child : reportEditor.getChildren())
        if ((viewport = dynamic_cast<juce::Viewport*> (child)) != nullptr)
            break;
    const auto position = viewport != nullptr ? viewport->getViewPosition() : juce::Point<int>();
    const int caret = reportEditor.getCaretPosition();
    const auto range = reportEditor.getHighlightedRegion();
    // Otherwise setting the text and the caret would scroll the view. It is switched on again at
    // the end.
    reportEditor.setScrollToShowCursor (false);
    reportEditor.setText (newText, false);
    const int length = reportEditor.getTotalNumChars();
    // If the caret was at 500 and the new text has 300 characters, it goes to 300.
    reportEditor.setCaretPosition (juce::jlimit (0, length, caret));
    // Done after the caret, because moving the caret clears the selection. A selection of 250 to
    // 500 in a text of 300 characters becomes 250 to 300.
    if (!range.isEmpty())
    {
        const int start = juce::jlimit (0, length, range.getStart());
        reportEditor.setHighlightedRegion ({start, juce::jmax (start, juce::jlimit (0, length, range.getEnd()))});
    }
    // Last, so that none of the steps above can move the view again.
    if (viewport != nullptr)
        viewport->setViewPosition (position);
    reportEditor.setScrollToShowCursor (true);
}

// Fills the list with the recordings that exist and picks one. Item ids are positions in
// recordings plus one, since a combo box uses 0 for "nothing selected"; list and array must
// therefore be filled together.
void MobileLab::populateAuditionFiles (const std::vector<std::pair<juce::String, juce::String>>& files,
                                       bool preserveSelection)
{
    // The label is read before the list is cleared. It is the only key kept, because ids shift
    // when a file is missing.
    const auto previous = preserveSelection ? auditionBox.getText() : juce::String();
    auditionBox.clear (juce::dontSendNotification);
    recordings.clear();
    for (const auto& [label, path] : files)
    {
        // A recording of the run folder itself: a regular file inside it, never a link or a FIFO.
        const auto file = runFolder.getChildFile (path);
        // No size limit is set here; the largest int64 lets a long recording through.
        if (!StorageTree::isRegularFileInside (file, runFolder, std::numeric_limits<std::int64_t>::max()))
            continue;
        recordings.add (file);
        auditionBox.addItem (label, recordings.size());
    }
    int chosen = 0;
    if (previous.isNotEmpty())
    {
        // The exact label is tried first, and the loop ends at the first match.
        for (int i = 0; i < auditionBox.getNumItems() && chosen == 0; ++i)
            if (auditionBox.getItemText (i) == previous)
                chosen = auditionBox.getItemId (i);
        if (chosen == 0 && previous.contains (" / "))
        {
            // The prefix includes the separator: "Reference (A) / Synth" gives "Reference (A) / ",
            // which also finds "Reference (A) / Gain". The same role stays selected when the
            // plug-in's name changes.
            const auto prefix = previous.upToFirstOccurrenceOf (" / ", true, false);
            for (int i = 0; i < auditionBox.getNumItems() && chosen == 0; ++i)
                if (auditionBox.getItemText (i).startsWith (prefix))
                    chosen = auditionBox.getItemId (i);
        }
    }
    if (!recordings.isEmpty())
        auditionBox.setSelectedId (chosen != 0 ? chosen : 1, juce::dontSendNotification);
    showWaveform (preserveSelection);
}

// Makes the report visible: leaves the Prepare or Saved tab if one of them is open, then scrolls
// the page that holds the report. On other tabs only the scrolling happens.
void MobileLab::revealEvidenceAfterReport()
{
    if (viewTab == ViewTab::Prepare || viewTab == ViewTab::Saved)
    {
        // Before the first layout there are no stored bounds, so the component's own area is used.
        const auto area = layoutBounds.isEmpty() ? getLocalBounds() : layoutBounds;
        viewTab = splitViewFits (area.getWidth(), area.getHeight()) ? ViewTab::Split : ViewTab::Evidence;
        // The layout has to be done before the position is measured, because changing the tab can
        // move the report to another page.
        layoutWithin (area);
    }
    // The report editor may sit in the evidence page or in the main page, depending on the layout;
    // the one that contains it is scrolled.
    auto* page = evidenceContent.isParentOf (&reportEditor) ? &evidenceViewport : &mainViewport;
    auto* content = page->getViewedComponent();
    if (content == nullptr)
        return;
    const int top = content->getLocalPoint (&reportEditor, juce::Point<int>()).y;
    // Leaves 28 pixels above the report: a top of 200 scrolls to 172. A top of 10 is raised to 28
    // first, which gives 0 instead of a negative position.
    page->setViewPosition (0, juce::jmax (top, 28) - 28);
}
} // namespace lab
