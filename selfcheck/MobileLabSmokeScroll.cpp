// MobileLab: the scroll and tap protection check of the touch widgets, on a fixture of its own: a
// drag that moves more than 8 points scrolls and activates nothing, a tap activates once, and
// drop-downs and text editors act on the release.
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "selfcheck/LayoutChecks.h"

namespace lab
{
namespace
{
// Counts the requests to open the list instead of opening it, so no menu window appears during the
// check.
struct PopupProbe final : touchScroll::ComboBox
{
    void showPopup() override { ++popups; }
    int popups = 0;
};

// Counts focus requests and swallows them, so the check depends neither on real keyboard focus nor
// on an on-screen keyboard.
struct TextEditorProbe final : touchScroll::TextEditor
{
    void requestKeyboardFocus() override { ++requests; }
    int requests = 0;
};

// Lies inside the controls of the fixture, the smallest of which are 280 by 44.
const juce::Point<float> pressPoint (20.0f, 20.0f);

// The press position is fixed, so the distance a control sees is measured from pressPoint: a
// position of (20, 2) reads as a drag of 18 points.
juce::MouseEvent eventAt (juce::Component& control, juce::Point<float> position)
{
    return smokeMouseEvent (control, position, pressPoint, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                            1.0f);
}

void press (juce::Component& control)
{
    control.mouseDown (eventAt (control, pressPoint));
}

void release (juce::Component& control)
{
    control.mouseUp (eventAt (control, pressPoint));
}

void tap (juce::Component& control)
{
    press (control);
    release (control);
}

// Walks from the control up to the nearest viewport, whose mode decides. An ignore flag on the
// control or on a parent below that viewport ends the walk first. In nonHover mode a drag scrolls
// only when the main pointer cannot hover, as with touch; without a viewport the answer is false.
bool isDragScrollCandidate (juce::Component& control)
{
    const bool canHover = juce::Desktop::getInstance().getMainMouseSource().canHover();
    for (auto* c = &control; c != nullptr; c = c->getParentComponent())
    {
        if (c->getViewportIgnoreDragFlag())
            return false;
        if (auto* viewport = dynamic_cast<juce::Viewport*> (c))
        {
            const auto mode = viewport->getScrollOnDragMode();
            return mode == juce::Viewport::ScrollOnDragMode::all ||
                   (mode == juce::Viewport::ScrollOnDragMode::nonHover && !canHover);
        }
    }
    return false;
}

// Ends where it started: a control must remember that the gesture moved more than 8 points.
void dragAcrossControl (juce::Component& control)
{
    press (control);
    require (isDragScrollCandidate (control), "Control blocks viewport drag");
    // 18 points up, past the limit of 8, then back to the start. A control that compared just the
    // press and release positions would take this for a tap.
    control.mouseDrag (eventAt (control, {20.0f, 2.0f}));
    control.mouseDrag (eventAt (control, pressPoint));
    release (control);
}
} // namespace

void MobileLab::smokeScrollControls()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Viewport viewport;
    juce::Component content;
    int clicks = 0;
    touchScroll::Button<juce::TextButton> button;
    touchScroll::Button<juce::ToggleButton> toggle;
    PopupProbe popup;
    TextEditorProbe editor, multiline;
    // Declared last, so it is destroyed first and detaches the content before the content and its
    // children go, also when a check throws.
    struct Release
    {
        juce::Viewport& v;
        ~Release() { v.setViewedComponent (nullptr, false); }
    } release_{viewport};

    viewport.setSize (300, 150);
    viewport.setVisible (true);
    // This mode lets any pointer scroll by dragging, so the result does not depend on whether the
    // machine has a mouse.
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    // 600 high in a viewport of 150 leaves room to scroll vertically.
    content.setSize (280, 600);
    viewport.setViewedComponent (&content, false);
    button.onClick = [&clicks] { ++clicks; };
    int y = 0;
    for (juce::Component* c : std::initializer_list<juce::Component*>{&button, &toggle, &popup, &editor})
    {
        content.addAndMakeVisible (*c);
        // The rows start at 0, 50, 100 and 150, so the fourth ends at 194, above the multiline
        // editor added later at 210.
        c->setBounds (0, y, 280, 44);
        y += 50;
    }

    for (juce::Component* c : std::initializer_list<juce::Component*>{&button, &toggle, &popup, &editor})
        dragAcrossControl (*c);
    require (clicks == 0 && !toggle.getToggleState() && popup.popups == 0 && editor.requests == 0,
             "Scrolling activated a button, checkmark, dropdown or text editor");

    tap (button);
    tap (toggle);
    // Press and release are sent apart here, to show that the count is still 0 in between.
    press (popup);
    require (popup.popups == 0, "Dropdown intercepted touch before release");
    release (popup);
    press (editor);
    require (editor.requests == 0, "Scrollable TextEditor grabbed keyboard focus before tap release");
    release (editor);
    require (clicks == 1 && toggle.getToggleState() && popup.popups == 1 && editor.requests == 1,
             "Tap interaction was lost (button=" + juce::String (clicks) +
                 ", check=" + juce::String (toggle.getToggleState() ? 1 : 0) +
                 ", dropdown=" + juce::String (popup.popups) + ", text=" + juce::String (editor.requests) + ")");

    // With the flag set the editor no longer takes part in drag scrolling, so it must ask for
    // focus on the press. The count goes from 1 to 2 there, and the release must not add a third
    // request.
    editor.setViewportIgnoreDragFlag (true);
    press (editor);
    const bool onPress = editor.requests == 2;
    release (editor);
    require (onPress && editor.requests == 2, "Mouse click on protected TextEditor did not request focus on mouseDown");
    editor.setViewportIgnoreDragFlag (false);

    editor.setReadOnly (true);
    // The count stays at 2 from the step before, so a request from this tap would show as 3.
    tap (editor);
    require (editor.requests == 2, "Read-only TextEditor unexpectedly requested keyboard focus on tap");

    // A separate probe, so its count starts at 0 whatever the single-line editor has collected.
    multiline.setMultiLine (true, true);
    multiline.setReturnKeyStartsNewLine (true);
    content.addAndMakeVisible (multiline);
    multiline.setBounds (0, 210, 280, 92);
    dragAcrossControl (multiline);
    require (multiline.requests == 0, "Scrolling across multiline TextEditor unexpectedly opened keyboard");
    press (multiline);
    require (multiline.requests == 0, "Multiline TextEditor grabbed focus before tap release");
    release (multiline);
    require (multiline.requests == 1, "Tap on multiline TextEditor did not focus");
}
} // namespace lab
