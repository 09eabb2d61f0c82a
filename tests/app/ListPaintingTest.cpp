/*
 * Paints list rows and the about overlay into images and checks single pixels, so no window is
 * needed. The rows are painted by calling the list models directly; the overlay is painted as part
 * of the main component.
 */
#include "AppTestSupport.h"
#include "app/AboutOverlay.h"

namespace
{
// Fills the background first, so a row the model does not paint keeps that colour. The row is
// passed as not selected, so an accent bar can only come from the model's own active item.
juce::Image paintRow (juce::ListBoxModel& model, int row, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff0a0a0f));
    model.paintListBoxItem (row, g, width, height, false);
    return image;
}

TEST (ListPainting, ActiveRowsCarryTheirAccentBar)
{
    lab::test::onMessageThread (
        []
        {
            lab::TargetMatchList matches;
            matches.setItems ({{"builtin:synth", "Diagnostic Synth", "Built-in / Diagnostic"},
                               {"builtin:gain", "Diagnostic Gain", "Built-in / Diagnostic"}},
                              "builtin:gain");
            // Samples x 1, inside the bar at the left edge, at half the row height of 38.
            EXPECT_EQ (paintRow (matches, 1, 400, 38).getPixelAt (1, 19).getARGB(), 0xff008cc8u);
            EXPECT_NE (paintRow (matches, 0, 400, 38).getPixelAt (1, 19).getARGB(), 0xff008cc8u);
            // Outside the items nothing is painted.
            EXPECT_EQ (paintRow (matches, 5, 400, 38).getPixelAt (1, 19).getARGB(), 0xff0a0a0fu);
            matches.setItems ({}, "builtin:synth");
            // An empty result still takes up one row.
            EXPECT_EQ (matches.getNumRows(), 1);

            lab::InstanceRoster roster;
            // The last argument is the index of the active entry, here the second.
            roster.setEntries ({{"Diagnostic Synth", "factory", 0, 1.0}, {"Diagnostic Gain", "edited", 3, 0.5}}, 1);
            EXPECT_EQ (roster.getNumRows(), 2);
            // The bar must be there at both a narrow and a wide row.
            for (int width : {300, 500})
            {
                EXPECT_EQ (paintRow (roster, 1, width, 40).getPixelAt (1, 20).getARGB(), 0xffe65078u) << width;
                EXPECT_NE (paintRow (roster, 0, width, 40).getPixelAt (1, 20).getARGB(), 0xffe65078u) << width;
            }
            int clicked = -1;
            roster.onSlotClicked = [&clicked] (int row) { clicked = row; };
            // Row 4 lies past the two entries, so the callback must not run and clicked keeps its
            // -1.
            roster.listBoxItemClicked (4, lab::test::mouseAt (roster, {}, {}));
            EXPECT_EQ (clicked, -1);
            roster.listBoxItemClicked (1, lab::test::mouseAt (roster, {}, {}));
            EXPECT_EQ (clicked, 1);
        });
}

TEST (ListPainting, AboutOverlaySnapshot)
{
    lab::test::withMainComponent (
        [] (lab::MobileLab& lab)
        {
            lab.setSize (1280, 880);
            lab.showAboutWindow ([] (const juce::String&) {});
            const auto image = lab.createComponentSnapshot (lab.getLocalBounds());
            const auto panel = lab.aboutOverlay->panelBounds;
            EXPECT_EQ (image.getPixelAt (panel.getCentreX(), panel.getY() + 60).getARGB() != 0, true);
            // The snapshot is also saved in the build folder to be looked at; if the file cannot
            // be opened, the test goes on without it.
            juce::FileOutputStream out (juce::File (KELP_BINARY_DIR).getChildFile ("app-about-1280.png"));
            if (out.openedOk())
            {
                // JUCE opens an existing file at its end, so without the rewind and the truncation
                // a second run would append its image to the old one.
                out.setPosition (0);
                out.truncate();
                juce::PNGImageFormat().writeImageToStream (image, out);
            }
        });
}
} // namespace
