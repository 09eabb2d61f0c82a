// The graph check of a retained run ("analysis-saved"): it passes on the run another check left
// behind without writing into it, goes through every recording of a null test, and refuses anything
// that is not a retained run with a clear message.
#include "SmokeRun.h"

#include <gtest/gtest.h>

namespace
{
using lab::test::haveDisplay;
using lab::test::runSmoke;

juce::StringPairArray retainedRun (const juce::File& run)
{
    juce::StringPairArray environment;
    environment.set ("KELP_ANALYSIS_SMOKE_RUN", run.getFullPathName());
    return environment;
}

juce::String fileListing (const juce::File& folder)
{
    juce::StringArray entries;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        entries.add (file.getRelativePathFrom (folder) + " " + juce::String (file.getSize()));
    entries.sort (false);
    return entries.joinIntoString ("\n");
}

// The graph check of a retained run: the run an "analysis" check leaves behind passes again on its
// own, without writing into it, and anything that is not a retained run fails with a clear message.
TEST (AnalysisSavedSmokeTest, ChecksARetainedRunAndRefusesOtherFolders)
{
    if (!haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    auto analysed = runSmoke ("analysis");
    ASSERT_EQ (analysed.exitCode, 0) << analysed.err;
    const auto runs = analysed.runFolders();
    ASSERT_EQ (runs.size(), 1);
    const auto run = runs.getFirst();
    const auto before = fileListing (run);

    auto saved = runSmoke ("analysis-saved", {}, retainedRun (run));
    EXPECT_EQ (saved.exitCode, 0) << saved.err;
    const auto json = saved.jsonLines();
    ASSERT_EQ (json.size(), 1) << saved.outLines.joinIntoString ("\n");
    const auto line = juce::JSON::parse (json[0]);
    EXPECT_EQ (line.getProperty ("status", {}).toString(), "passed");
    EXPECT_EQ (static_cast<int> (line.getProperty ("graphs", 0)), 4);
    EXPECT_EQ (static_cast<int> (line.getProperty ("layouts", 0)), 2);
    EXPECT_EQ (static_cast<int> (line.getProperty ("signals", 0)), 2) << "recorded output and dry input";
    EXPECT_TRUE (static_cast<bool> (line.getProperty ("detail_pan", false)));

    // One inline preview, then every recording x layout x graph x zoom level, each a real picture of
    // the phone-sized window; the alignment check's eight renderings come first.
    const auto previews = saved.store.getChildFile ("analysis-checks");
    EXPECT_EQ (previews.findChildFiles (juce::File::findFiles, false, "*.png").size(), 1 + 2 * 2 * 4 * 4);
    const auto inlinePreview = juce::ImageFileFormat::loadFrom (previews.getChildFile ("inline-portrait-zoomed.png"));
    EXPECT_TRUE (inlinePreview.isValid());
    EXPECT_LE (inlinePreview.getWidth(), 393);
    for (const auto* name : {"0-portrait-0-zoom-1.png", "1-portrait-3-zoom-4.png"})
    {
        const auto image = juce::ImageFileFormat::loadFrom (previews.getChildFile (name));
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (393, 852)) << name;
    }
    for (const auto* name : {"0-landscape-1-zoom-2.png", "1-landscape-3-zoom-4.png"})
    {
        const auto image = juce::ImageFileFormat::loadFrom (previews.getChildFile (name));
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (852, 393)) << name;
    }
    const auto alignment = saved.store.getChildFile ("analysis-alignment-checks");
    EXPECT_EQ (alignment.findChildFiles (juce::File::findFiles, false, "zero-*.png").size(), 8);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (alignment.getChildFile ("zero-3.0--17.png")).getWidth(), 870);

    EXPECT_EQ (fileListing (run), before) << "the retained run was written to";
    EXPECT_FALSE (saved.store.getChildFile ("runs").exists()) << "no test was run";

    const auto noRecordings = saved.root.getChildFile ("no-recordings");
    ASSERT_TRUE (noRecordings.createDirectory().wasOk());
    ASSERT_TRUE (noRecordings.getChildFile ("mobile-report.json").replaceWithText (R"({"status":"measured"})"));
    const struct
    {
        juce::String folder; // KELP_ANALYSIS_SMOKE_RUN, empty for unset
        juce::String message;
    } refusals[] = {
        {{}, "Set KELP_ANALYSIS_SMOKE_RUN to a retained run directory"},
        {run.getChildFile ("output.wav").getFullPathName(), "Set KELP_ANALYSIS_SMOKE_RUN to a retained run directory"},
        {previews.getFullPathName(),
         "File not found: " + previews.getChildFile ("mobile-report.json").getFullPathName()},
        {noRecordings.getFullPathName(), "Saved run has no recordings"},
    };
    for (const auto& refusal : refusals)
    {
        juce::StringPairArray environment;
        if (refusal.folder.isNotEmpty())
            environment.set ("KELP_ANALYSIS_SMOKE_RUN", refusal.folder);
        auto r = runSmoke ("analysis-saved", {}, environment);
        EXPECT_EQ (r.exitCode, 1) << refusal.folder << "\n" << r.err;
        EXPECT_TRUE (r.err.contains (refusal.message)) << refusal.folder << "\n" << r.err;
        EXPECT_TRUE (r.jsonLines().isEmpty()) << r.outLines.joinIntoString ("\n");
        EXPECT_FALSE (noRecordings.getChildFile ("failure.json").exists());
        r.remove();
    }
    EXPECT_EQ (fileListing (run), before);
    saved.remove();
    analysed.remove();
}

// A null test lists four recordings (online, offline, the residual and the dry input): the check
// moves from one to the next through the recordings list and previews every one of them.
TEST (AnalysisSavedSmokeTest, GoesThroughEveryRecordingOfANullTest)
{
    if (!haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    auto compared = runSmoke ("compare");
    ASSERT_EQ (compared.exitCode, 0) << compared.err;
    const auto runs = compared.runFolders();
    ASSERT_EQ (runs.size(), 1);

    auto saved = runSmoke ("analysis-saved", {}, retainedRun (runs.getFirst()));
    EXPECT_EQ (saved.exitCode, 0) << saved.err;
    const auto json = saved.jsonLines();
    ASSERT_EQ (json.size(), 1) << saved.outLines.joinIntoString ("\n");
    EXPECT_EQ (static_cast<int> (juce::JSON::parse (json[0]).getProperty ("signals", 0)), 4) << json[0];
    const auto previews = saved.store.getChildFile ("analysis-checks");
    EXPECT_EQ (previews.findChildFiles (juce::File::findFiles, false, "*.png").size(), 1 + 4 * 2 * 4 * 4);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (previews.getChildFile ("3-landscape-3-zoom-4.png")).getBounds(),
               juce::Rectangle<int> (852, 393));
    EXPECT_FALSE (previews.getChildFile ("4-portrait-0-zoom-1.png").exists());
    saved.remove();
    compared.remove();
}
} // namespace
