/*
 * Builds plug-in window content around a bare 600 by 400 editor, resizes it by hand and compares
 * the bounds of its parts with exact pixel values. The layout tests run their body on the message
 * thread and get their content from makeContent, whose arguments choose the keyboard, a resizable
 * editor and the fit option. The processor and keyboard state are declared before the content, so
 * they outlive it. The last test needs no components and checks only the size arithmetic of the
 * window.
 */
#include "app/PluginContent.h"
#include "AppTestSupport.h"
#include "app/PluginWindow.h"
#include "tests/support/TestProcessor.h"

namespace
{
class Processor final : public lab::test::TestProcessor
{
public:
    const juce::String getName() const override { return "Editor Test"; }
    bool hasEditor() const override { return true; }
};

// Draws nothing and has no controls, so the geometry under test depends only on its size and its
// resizable flag.
class Editor final : public juce::AudioProcessorEditor
{
public:
    Editor (juce::AudioProcessor& p, int w, int h, bool resizable) : AudioProcessorEditor (p)
    {
        setResizable (resizable, false);
        setSize (w, h);
    }
};

// Passing null for keys gives content without a keyboard. The content takes over the editor, while
// p and keys stay with the caller and must outlive the result. Both callbacks do nothing.
std::unique_ptr<lab::PluginContent> makeContent (juce::AudioProcessor& p, juce::MidiKeyboardState* keys,
                                                 bool resizable = false, bool fit = false)
{
    return std::make_unique<lab::PluginContent> (
        std::make_unique<Editor> (p, 600, 400, resizable), [] {}, fit, keys, [] {});
}

TEST (PluginContent, InitialSizeWithAndWithoutKeyboard)
{
    lab::test::onMessageThread (
        []
        {
            Processor p;
            juce::MidiKeyboardState keys;
            // The width is 600 plus an 18 px margin on both sides. Without a keyboard the height
            // is 60 above the editor, 400 for it and 8 below, which makes 468; the keyboard and
            // its gap add 94.
            EXPECT_EQ (makeContent (p, &keys)->getBounds(), juce::Rectangle<int> (0, 0, 636, 562));
            EXPECT_EQ (makeContent (p, nullptr)->getBounds(), juce::Rectangle<int> (0, 0, 636, 468));
            auto content = makeContent (p, nullptr);
            EXPECT_EQ (content->titleLabel.getText(), "Editor Test");
            EXPECT_FALSE (content->fitToggle.isVisible());
            EXPECT_FALSE (content->allNotesOffButton.isVisible());
        });
}

TEST (PluginContent, SmallLayoutGeometry)
{
    lab::test::onMessageThread (
        []
        {
            Processor p;
            juce::MidiKeyboardState keys;
            auto content = makeContent (p, &keys);
            content->setSize (300, 200);
            // Margins of 18 leave 264 of the 300 px, ending at x 282. The row fills from the
            // right: this button starts at 202, the next at 90, and the title gets the 72 px left
            // from 18 to 90.
            EXPECT_EQ (content->doneButton.getBounds(), juce::Rectangle<int> (18 + 264 - 80, 8, 80, 44));
            EXPECT_EQ (content->allNotesOffButton.getBounds(), juce::Rectangle<int> (18 + 264 - 80 - 112, 8, 112, 44));
            EXPECT_EQ (content->titleLabel.getBounds(), juce::Rectangle<int> (18, 8, 72, 44));
            // The keyboard spans y 148 to 192, leaving 8 px below it and 8 px above it to the
            // viewport, which ends at 140.
            EXPECT_EQ (content->keyboard->getBounds(), juce::Rectangle<int> (18, 60 + 88, 264, 44));
            EXPECT_EQ (content->viewport.getBounds(), juce::Rectangle<int> (18, 60, 264, 80));
            EXPECT_EQ (content->editor->getWidth(), 600); // a fixed-size editor keeps its size and scrolls

            // The two margins need 36 px, so 30 would leave a width of -6; it has to come out as
            // zero and not negative.
            content->setSize (30, 200);
            for (juce::Component* c : std::initializer_list<juce::Component*>{
                     &content->doneButton, &content->allNotesOffButton, &content->titleLabel, content->keyboard.get(),
                     &content->viewport})
                EXPECT_EQ (c->getWidth(), 0);
        });
}

TEST (PluginContent, ResizableEditorFollowsAndFitToggle)
{
    lab::test::onMessageThread (
        []
        {
            Processor p;
            auto content = makeContent (p, nullptr, true);
            content->setSize (500, 400);
            EXPECT_EQ (content->editor->getWidth(), content->viewport.getMaximumVisibleWidth());
            EXPECT_EQ (content->editor->getHeight(), content->viewport.getMaximumVisibleHeight());

            auto fitted = makeContent (p, nullptr, false, true);
            EXPECT_TRUE (fitted->fitToggle.isVisible());
            fitted->setSize (500, 400);
            EXPECT_EQ (fitted->editor->getBounds().getWidth(), fitted->viewport.getWidth());
            // No notification is sent, so the new state takes effect only through the explicit
            // layout call that follows.
            fitted->fitToggle.setToggleState (false, juce::dontSendNotification);
            fitted->layoutWithin (fitted->getLocalBounds());
            EXPECT_EQ (fitted->editor->getWidth(), 600);
            EXPECT_EQ (fitted->editor->getHeight(), 400);
        });
}

TEST (PluginWindow, SizeLimits)
{
    // 1440 by 960 loses 60 in both directions, but 500 by 400 gives 480 by 400, so a small area is
    // not reduced in the same way. The first size is then held between 320 by 260 and this largest
    // size.
    const auto largest = lab::PluginWindow::largestSize (500, 400);
    EXPECT_EQ (largest, juce::Point<int> (480, 400));
    EXPECT_EQ (lab::PluginWindow::firstSize (2000, 2000, largest), juce::Point<int> (480, 400));
    EXPECT_EQ (lab::PluginWindow::firstSize (100, 100, largest), juce::Point<int> (320, 260));
    EXPECT_EQ (lab::PluginWindow::largestSize (1440, 960), juce::Point<int> (1380, 900));
}
} // namespace
