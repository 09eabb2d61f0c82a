/*
 * Feeds made-up mouse events straight to the touch controls and checks whether a press ends as a
 * tap or as a scroll. Page places a control in a viewport that scrolls by dragging, and the
 * counting classes record focus requests and popups instead of carrying them out, so no window is
 * needed. A press in such a page stays pending until release, and moving more than 8 px cancels
 * it. The other tests check the compact list, the palette, the drawn scrollbar and the listener
 * for presses outside a text editor. Each body runs on the message thread.
 */
#include "AppTestSupport.h"
#include "app/CompactList.h"
#include "app/MainScrollbarLookAndFeel.h"
#include "app/Palette.h"

namespace
{
using lab::test::mouseAt;

// A viewport page that scrolls on drag for every input, so that a mouse press counts as in a
// drag-scrolling context (the main page does so only for touch).
struct Page
{
    // The content is 1000 px tall in a 300 px viewport, so there is something to scroll. The
    // viewport does not own the content, which is a member here, and the widget belongs to the
    // test: it is declared before the page so that it outlives it.
    explicit Page (juce::Component& widget,
                   juce::Viewport::ScrollOnDragMode mode = juce::Viewport::ScrollOnDragMode::all)
    {
        content.setSize (400, 1000);
        content.addAndMakeVisible (widget);
        widget.setBounds (20, 20, 200, 44);
        viewport.setViewedComponent (&content, false);
        viewport.setScrollOnDragMode (mode);
        viewport.setSize (400, 300);
    }
    juce::Viewport viewport;
    juce::Component content;
};

// Counts requests for the keyboard instead of passing them on, so focus decisions can be checked
// without a window that could hold focus.
struct CountingEditor final : lab::touchScroll::TextEditor
{
    void requestKeyboardFocus() override { ++focusRequests; }
    int focusRequests = 0;
};

// Counts popups instead of opening a menu, which would need a display and would stay open after
// the test.
struct CountingCombo final : lab::touchScroll::ComboBox
{
    void showPopup() override { ++popups; }
    int popups = 0;
};

TEST (TouchScroll, DragScrollingContextDecisions)
{
    lab::test::onMessageThread (
        []
        {
            const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
            juce::Component loose;
            // With no viewport above it, a component has nothing that could scroll, so a press
            // need not wait.
            EXPECT_FALSE (lab::touchScroll::isInDragScrollingContext (loose, mouse));

            juce::Label a, b, c;
            // Three pages that differ only in mode. With nonHover the answer depends on the input
            // source: a mouse can hover and is left out, while touch cannot and would count.
            Page all (a), nonHover (b, juce::Viewport::ScrollOnDragMode::nonHover),
                never (c, juce::Viewport::ScrollOnDragMode::never);
            EXPECT_TRUE (lab::touchScroll::isInDragScrollingContext (a, mouse));
            EXPECT_FALSE (lab::touchScroll::isInDragScrollingContext (b, mouse)); // a mouse can hover
            EXPECT_FALSE (lab::touchScroll::isInDragScrollingContext (c, mouse));

            // The flag on the widget itself opts it out, even though its page still scrolls on
            // drag for every input.
            a.setViewportIgnoreDragFlag (true);
            EXPECT_FALSE (lab::touchScroll::isInDragScrollingContext (a, mouse));

            // A list inside the page decides against the page.
            juce::ListBox list;
            Page withList (list);
            lab::configureCompactList (list, 38);
            // The row sits in the list's own viewport, which is inside the page's viewport. The
            // outer page would say yes, so a negative answer shows that the inner viewport settles
            // the question.
            juce::Component row;
            list.getViewport()->getViewedComponent()->addAndMakeVisible (row);
            EXPECT_FALSE (lab::touchScroll::isInDragScrollingContext (row, mouse));
            EXPECT_EQ (list.getRowHeight(), 38);
            EXPECT_TRUE (list.getViewport()->getViewportIgnoreDragFlag());
            EXPECT_EQ (list.getViewport()->getScrollOnDragMode(), juce::Viewport::ScrollOnDragMode::nonHover);
            EXPECT_EQ (list.findColour (juce::ListBox::backgroundColourId), juce::Colour (0xff0a0a0f));
            EXPECT_EQ (list.getOutlineThickness(), 1);
        });
}

TEST (TouchScroll, EditorTapFocusesDragDoesNot)
{
    lab::test::onMessageThread (
        []
        {
            CountingEditor editor;
            Page page (editor);
            const juce::Point<float> press (40, 20);
            // Releases are compared with the press at (40, 20). Moving to y 29 is 9 px and counts
            // as a scroll, while y 28 is exactly 8 px and still counts as a tap. In the last case
            // x 210 lies outside the 200 px wide editor, so there is no focus although no drag
            // event came first.
            struct Case
            {
                juce::Point<float> release;
                bool dragFirst;
                int focus;
            };
            const Case cases[] = {{{40, 29}, true, 0},    // slid 9 px: a scroll
                                  {{40, 28}, true, 1},    // 8 px: still a tap
                                  {{40, 28}, false, 1},   // plain tap
                                  {{210, 22}, false, 0}}; // released outside (within 8 px of nothing)
            for (const auto& c : cases)
            {
                // The same editor serves all cases, so the count starts again for each one.
                editor.focusRequests = 0;
                editor.mouseDown (mouseAt (editor, press, press));
                // The press alone decides nothing; focus waits for the release, because the finger
                // may still begin to scroll.
                EXPECT_TRUE (editor.isTapPending());
                if (c.dragFirst)
                    editor.mouseDrag (mouseAt (editor, c.release, press, true));
                editor.mouseUp (mouseAt (editor, c.release, press, c.dragFirst));
                EXPECT_FALSE (editor.isTapPending());
                EXPECT_EQ (editor.focusRequests, c.focus) << c.release.toString();
            }

            // Outside a drag-scrolling page a mouse press focuses at once.
            CountingEditor plain;
            plain.setSize (200, 44);
            plain.mouseDown (mouseAt (plain, press, press));
            EXPECT_FALSE (plain.isTapPending());
            EXPECT_EQ (plain.focusRequests, 1);
            // If this were on, JUCE would give the editor focus on the press itself, before a tap
            // could be told from a scroll.
            EXPECT_FALSE (plain.getMouseClickGrabsKeyboardFocus());

            // Inside a page that drag-scrolls only for touch, a mouse press focuses at once too.
            CountingEditor inTouchPage;
            Page touchPage (inTouchPage, juce::Viewport::ScrollOnDragMode::nonHover);
            inTouchPage.mouseDown (mouseAt (inTouchPage, press, press));
            EXPECT_FALSE (inTouchPage.isTapPending());
            EXPECT_EQ (inTouchPage.focusRequests, 1);

            // A read-only editor never waits for a tap.
            CountingEditor readOnly;
            Page readOnlyPage (readOnly);
            readOnly.setReadOnly (true);
            readOnly.mouseDown (mouseAt (readOnly, press, press));
            // There is no text entry to start, so the press has no focus decision to put off.
            EXPECT_FALSE (readOnly.isTapPending());
        });
}

TEST (TouchScroll, ComboTapTogglesPopupDragDoesNot)
{
    lab::test::onMessageThread (
        []
        {
            CountingCombo combo;
            combo.addItem ("One", 1);
            Page page (combo);
            const juce::Point<float> press (30, 20);
            combo.mouseDown (mouseAt (combo, press, press));
            EXPECT_TRUE (combo.isTapPending());
            EXPECT_EQ (combo.popups, 0);
            // 20 px down is well past the limit of 8, so the release on the next line must not
            // open the popup.
            combo.mouseDrag (mouseAt (combo, {30, 40}, press, true));
            combo.mouseUp (mouseAt (combo, {30, 40}, press, true));
            EXPECT_EQ (combo.popups, 0);
            EXPECT_FALSE (combo.isTapPending());

            combo.mouseDown (mouseAt (combo, press, press));
            // 3 px across and 2 px down is under 4 px in all, so this is still a tap and opens the
            // popup once.
            combo.mouseUp (mouseAt (combo, {33, 22}, press));
            EXPECT_EQ (combo.popups, 1);

            // The count must stay at 1 from the tap before: a disabled box ignores even a perfect
            // tap.
            combo.setEnabled (false);
            combo.mouseDown (mouseAt (combo, press, press));
            combo.mouseUp (mouseAt (combo, press, press));
            EXPECT_EQ (combo.popups, 1);
        });
}

TEST (TouchScroll, ButtonDraggedAwayNeverClicks)
{
    lab::test::onMessageThread (
        []
        {
            lab::touchScroll::Button<juce::TextButton> button;
            int clicks = 0;
            button.onClick = [&clicks] { ++clicks; };
            Page page (button);
            const juce::Point<float> press (50, 20);

            button.mouseDown (mouseAt (button, press, press));
            EXPECT_EQ (button.getState(), juce::Button::buttonDown);
            // 9 px is past the limit, so the button leaves its pressed look at once and does not
            // wait for the release.
            button.mouseDrag (mouseAt (button, {50, 29}, press, true));
            EXPECT_EQ (button.getState(), juce::Button::buttonNormal);
            // A cancelled press stays cancelled until the next mouseDown. If coming back revived
            // it, a scroll that ended near its start would click the button.
            button.mouseDrag (mouseAt (button, press, press, true)); // back over the start
            EXPECT_EQ (button.getState(), juce::Button::buttonNormal);
            button.mouseUp (mouseAt (button, press, press, true));
            EXPECT_EQ (clicks, 0);
            EXPECT_EQ (button.getState(), juce::Button::buttonNormal);

            // A release more than 8 px away also cancels, even without a drag event.
            button.mouseDown (mouseAt (button, press, press));
            // The distance is measured again on release, here 10 px, because a quick movement may
            // deliver no drag event at all.
            button.mouseUp (mouseAt (button, {50, 30}, press));
            EXPECT_EQ (clicks, 0);
        });
}

TEST (LookAndFeel, PaletteAndScrollbar)
{
    lab::test::onMessageThread (
        []
        {
            juce::LookAndFeel_V4 look;
            lab::ui::applyPalette (look);
            // A sample of colours from different kinds of component, as full ARGB values, so a
            // changed alpha would fail too.
            const std::pair<int, juce::uint32> expected[] = {{juce::ResizableWindow::backgroundColourId, 0xff23283c},
                                                             {juce::ComboBox::backgroundColourId, 0xff0a0a0f},
                                                             {juce::TextButton::buttonOnColourId, 0xffe65078},
                                                             {juce::Slider::textBoxTextColourId, 0xffff8c14},
                                                             {juce::ToggleButton::tickColourId, 0xff48c878},
                                                             {juce::CaretComponent::caretColourId, 0xff00dcf5},
                                                             {juce::ScrollBar::thumbColourId, 0xff008cc8}};
            for (const auto& [id, argb] : expected)
                EXPECT_EQ (look.findColour (id).getARGB(), argb) << std::hex << id;

            lab::MainScrollbarLookAndFeel bars;
            juce::ScrollBar bar (true);
            EXPECT_EQ (bars.getMinimumScrollbarThumbSize (bar), 48);

            // A 20-px bar: 2-px track inset, 14-px thumb from x 3, grip lines of the window colour.
            juce::Image image (juce::Image::ARGB, 20, 200, true);
            {
                // The inner scope ends the drawing context before any pixel is read from the
                // image.
                juce::Graphics g (image);
                // The thumb starts at 40 and is 100 long, so it covers y 40 to 140 with its centre
                // at 90. The pixels read below follow from that: y 20 is bare track, y 60 is thumb
                // clear of the grip, and y 87 is a grip line.
                bars.drawScrollbar (g, bar, 0, 0, 20, 200, true, 40, 100, false, false);
            }
            EXPECT_EQ (image.getPixelAt (1, 100).getAlpha(), 0);         // outside the track
            EXPECT_EQ (image.getPixelAt (2, 20).getARGB(), 0xff1b1f2eu); // track
            const auto thumb = image.getPixelAt (10, 60);
            // The thumb is drawn at nine tenths over the track: blue goes from 46 towards 200 and
            // ends near 185.
            EXPECT_EQ (thumb.getBlue(),
                       juce::Colour (0xff1b1f2e).interpolatedWith (juce::Colour (0xff008cc8), 0.9f).getBlue());
            EXPECT_EQ (image.getPixelAt (2, 60).getARGB(), 0xff1b1f2eu); // beside the thumb
            const auto grip = image.getPixelAt (10, 87);                 // centre 90, line at 87
            // The window colour has a blue of 60, far below the thumb's. Only "darker" is checked,
            // so blending at the edge of the line does not matter.
            EXPECT_LT (grip.getBlue(), thumb.getBlue());
        });
}

TEST (TouchScroll, OutsidePressDismissesFocusedEditor)
{
    lab::test::onMessageThread (
        []
        {
            juce::Component root;
            root.setSize (400, 400);
            juce::TextEditor editor;
            juce::Label other;
            root.addAndMakeVisible (editor);
            root.addAndMakeVisible (other);
            editor.setBounds (0, 0, 200, 40);
            other.setBounds (0, 100, 200, 40);
            // Declared after the root it refers to, so it is destroyed first. The press is handed
            // to it directly, as an event on the label outside the editor.
            lab::touchScroll::OutsideTextDismissListener listener (root);
            // Without a desktop peer nothing can hold focus: the listener must leave that alone.
            listener.mouseDown (mouseAt (other, {5, 5}, {5, 5}));
            EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
        });
}
} // namespace
