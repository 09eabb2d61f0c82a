// The rendered analysis sheet alignment check: the "analysis-alignment" mode of the real program,
// and the check run in this process on sheets altered to show each failure.
#include <gtest/gtest.h>

#include "SmokeRun.h"
#include "selfcheck/AnalysisAlignmentCheck.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The rendered alignment check is tested in two ways: as a separate program run, judged by its
// exit code, JSON line and preview files, and in this process on a sheet that was changed first.
// For the second way checkAltered produces a good sheet, applies one edit to its XML and returns
// the message of the check on the result. The preview names are listed in the order of scale and
// then pan, and tests use that order to tell how far a failing check got.
const char* const previews[] = {"zero-0.6-0.png", "zero-0.6--17.png", "zero-1.0-0.png", "zero-1.0--17.png",
                                "zero-2.0-0.png", "zero-2.0--17.png", "zero-3.0-0.png", "zero-3.0--17.png"};
// Pixel sides matching previews by index. A preview is 290 pixels at scale 1.0, so 0.6 gives 174
// and 3.0 gives 870; panning does not change the size, hence the pairs.
const int sides[] = {174, 174, 290, 290, 580, 580, 870, 870};

TEST (AnalysisAlignmentSmoke, PassesAndWritesEveryPreview)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    const auto r = lab::test::runSmoke ("analysis-alignment");
    EXPECT_EQ (r.exitCode, 0) << r.err;
    // This has to stop the test on failure, since the next check reads element 0.
    ASSERT_EQ (r.jsonLines().size(), 1) << r.outLines.joinIntoString ("\n");
    EXPECT_EQ (
        r.jsonLines()[0],
        juce::String ("{\"status\":\"passed\",\"rendered_alignment\":\"passed\",\"scales\":4,\"pan_positions\":2}"));
    const auto folder = r.store.getChildFile ("analysis-alignment-checks");
    EXPECT_TRUE (folder.getChildFile ("zero-source.svg").existsAsFile());
    for (size_t i = 0; i < 8; ++i)
    {
        const auto image = lab::test::loadPng (folder.getChildFile (previews[i]));
        ASSERT_TRUE (image.isValid()) << previews[i];
        EXPECT_EQ (image.getWidth(), sides[i]) << previews[i];
        EXPECT_EQ (image.getHeight(), sides[i]) << previews[i];
    }
    r.remove();
}

TEST (AnalysisAlignmentSmoke, UnwritableFolderFailsWithMessage)
{
    if (!lab::test::haveDisplay())
    {
        GTEST_SKIP() << "no display";
    }
    const auto r = lab::test::runBlocked ("analysis-alignment", "analysis-alignment-checks",
                                          {"", "Cannot create rendered alignment previews"});
    EXPECT_TRUE (lab::test::failedWith (r, "Cannot create rendered alignment previews"));
    r.remove();
}

// The check's message for a sheet changed by `edit` (empty when it passes), run on the message thread.
juce::String checkAltered (const juce::File& folder, const std::function<void (juce::XmlElement&)>& edit)
{
    // Filled on the message thread and returned after onMessageThread has come back.
    juce::String message;
    lab::test::onMessageThread (
        [&]
        {
            const auto reference = folder.getChildFile ("reference");
            // The reference is checked in its own subfolder, so its previews cannot be mistaken
            // for those of the altered sheet. It also stays outside the try, so that a failure
            // here is not returned as the altered sheet's message.
            lab::AnalysisAlignmentCheck::run (reference);
            auto xml = juce::XmlDocument::parse (reference.getChildFile ("zero-source.svg"));
            // A failed ASSERT leaves only the lambda. The message then stays empty, but the
            // failure is already recorded, so a test that expects an empty message still fails.
            ASSERT_NE (xml, nullptr);
            edit (*xml);
            const auto altered = folder.getChildFile ("altered.svg");
            ASSERT_TRUE (xml->writeTo (altered));
            try
            {
                lab::AnalysisAlignmentCheck::checkSheet (altered, folder);
            }
            catch (const std::exception& e)
            {
                message = juce::String::fromUTF8 (e.what());
            }
        });
    return message;
}

// Moves the image of the class by (dx, dy) sheet units through its transform's translation.
void moveImage (juce::XmlElement& svg, const juce::String& className, double dx, double dy)
{
    // Only direct children of the svg element are searched.
    auto* image = svg.getChildByAttribute ("class", className);
    ASSERT_NE (image, nullptr);
    // The transform must be a matrix with six numbers separated by spaces; any other form fails
    // the size check below.
    auto numbers = juce::StringArray::fromTokens (image->getStringAttribute ("transform")
                                                      .fromFirstOccurrenceOf ("(", false, false)
                                                      .upToFirstOccurrenceOf (")", false, false),
                                                  " ", {});
    numbers.removeEmptyStrings();
    ASSERT_EQ (numbers.size(), 6);
    // In an SVG matrix the fifth and sixth numbers are the translation. Moving "matrix(1 0 0 1 40
    // 20)" by (0.25, 0) gives "matrix(1 0 0 1 40.250000 20.000000)".
    numbers.set (4, juce::String (numbers[4].getDoubleValue() + dx, 6));
    numbers.set (5, juce::String (numbers[5].getDoubleValue() + dy, 6));
    image->setAttribute ("transform", "matrix(" + numbers.joinIntoString (" ") + ")");
}

// Parsing the sheet and writing it out again must not disturb it; otherwise the failures in the
// tests below could not be put down to their edits.
TEST (AnalysisAlignmentCheck, UnalteredSheetPasses)
{
    lab::test::TempFolder temp;
    EXPECT_EQ (checkAltered (temp.folder, [] (juce::XmlElement&) {}), juce::String());
    for (const auto* name : previews)
        EXPECT_TRUE (temp.folder.getChildFile (name).existsAsFile()) << name;
}

TEST (AnalysisAlignmentCheck, SheetWithoutDensityFailsBeforeAnyPreview)
{
    lab::test::TempFolder temp;
    const auto message =
        checkAltered (temp.folder, [] (juce::XmlElement& svg)
                      { svg.removeChildElement (svg.getChildByAttribute ("class", "stereo-density"), true); });
    EXPECT_EQ (message, "Alignment report has no stereo density image");
    EXPECT_FALSE (temp.folder.getChildFile ("zero-0.6-0.png").exists());
}

TEST (AnalysisAlignmentCheck, TransparentDensityIsLostAfterTheFirstPreview)
{
    lab::test::TempFolder temp;
    const auto message = checkAltered (
        temp.folder,
        [] (juce::XmlElement& svg)
        {
            // The last argument clears the image, so all 16 pixels are fully transparent.
            juce::Image clear (juce::Image::ARGB, 4, 4, true);
            juce::MemoryOutputStream png;
            juce::PNGImageFormat().writeImageToStream (clear, png);
            // Only the picture data is replaced. The element keeps its class and transform, so the
            // check still finds a density image and can miss the marker only in the rendered
            // pixels.
            svg.getChildByAttribute ("class", "stereo-density")
                ->setAttribute ("xlink:href",
                                "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getDataSize()));
        });
    EXPECT_EQ (message, "Native renderer lost the zero-density marker");
    // The first preview is saved before its pixels are judged, and the failure stops the check
    // before the panned one at the same scale.
    EXPECT_TRUE (temp.folder.getChildFile ("zero-0.6-0.png").existsAsFile());
    EXPECT_FALSE (temp.folder.getChildFile ("zero-0.6--17.png").exists());
}

TEST (AnalysisAlignmentCheck, DensityOffByLessThanAPixelPassesAndByTwoFails)
{
    // Scale 3.0 magnifies a sheet offset most: 0.25 units are 0.75 output pixels there, 2/3 units 2 pixels.
    lab::test::TempFolder small, large;
    EXPECT_EQ (
        checkAltered (small.folder, [] (juce::XmlElement& svg) { moveImage (svg, "stereo-density", 0.25, 0.0); }),
        juce::String());
    const auto message =
        checkAltered (large.folder, [] (juce::XmlElement& svg) { moveImage (svg, "stereo-density", 2.0 / 3.0, 0.0); });
    // At scale 2.0 the larger move is about 1.33 pixels and still passes, since the message names
    // scale 3.0.
    EXPECT_TRUE (message.startsWith ("Native stereo density is shifted from its vector crosshair by ")) << message;
    EXPECT_TRUE (message.contains (" output pixels at scale 3.0, pan ")) << message;
    // The unpanned centre is 870 / 2 = 435. The panned preview expects it 17 pixels further left
    // and 11 higher, at 418/424; either may be the one reported.
    EXPECT_TRUE (message.contains (", expected 435.000/435.000") || message.contains (", expected 418.000/424.000"))
        << message;
}

TEST (AnalysisAlignmentCheck, MovedSpectrogramFailsAtItsTopCorner)
{
    lab::test::TempFolder temp;
    // Moving the field down by 20 units uncovers its top edge, so the pixel at 10/4 no longer
    // shows the spectrogram.
    const auto message =
        checkAltered (temp.folder, [] (juce::XmlElement& svg) { moveImage (svg, "spectrogram-field", 0.0, 20.0); });
    // Only the start and end are compared, because the observed colour in between depends on what
    // lies under the moved image.
    EXPECT_TRUE (message.startsWith (
        "Native spectrogram pixels have shifted outside the labelled frequency/time bounds at 10/4: observed "))
        << message;
    EXPECT_TRUE (message.endsWith (", expected ff30384a")) << message;
}
} // namespace
