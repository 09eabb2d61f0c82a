// The touch sections of the layout self-check: the plug-in overlay's on-screen keyboard inside the
// live window, the scroll-protection flags of the main component's panels, click-focus isolation,
// and real gestures through the window peer that must not open the text keyboard.
#include "app/MobileLab.h"
#include "app/PluginContent.h"
#include "app/PluginWindow.h"
#include "engine/Json.h"
#include "selfcheck/LayoutSections.h"

namespace lab
{
namespace
{
using Source = juce::MouseInputSource::InputSourceType;

// Aims at the middle of the key, 80 percent of the way down, where the black keys do not reach by
// default. A key at x 100, 40 wide and 100 high, gives the point (120, 80).
juce::Point<float> probePoint (juce::MidiKeyboardComponent& keyboard, int note)
{
    const auto key = keyboard.getRectangleForKey (note);
    return {key.getX() + 0.5f * key.getWidth(), key.getY() + 0.8f * key.getHeight()};
}

juce::Point<int> centreOf (juce::Component& c)
{
    const auto b = c.getLocalBounds();
    return {b.getX() + b.getWidth() / 2, b.getY() + b.getHeight() / 2};
}

// Sends the event through the window peer, so JUCE does its own hit testing and focus changes as
// for a real mouse. The position is in peer coordinates.
void peerMouse (juce::ComponentPeer& peer, juce::Point<float> at, bool down, juce::int64 time)
{
    peer.handleMouseEvent (Source::mouse, at,
                           down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                           down ? 1.0f : 0.0f, juce::MouseInputSource::defaultOrientation, time);
}

void checkKeyboardOverlay (MobileLab& live, juce::AudioProcessor& fixture)
{
    // Declared before the window, which is given a pointer to it, so that it is destroyed after
    // the window.
    juce::MidiKeyboardState keys;
    PluginWindow window (
        fixture, live, [] {}, true, &keys, [] {});
    auto* top = live.getTopLevelComponent();
    // Limited to the size of the live window, so the overlay does not reach past it on a small
    // display.
    window.setBounds (0, 0, juce::jmin (top->getWidth(), 393), juce::jmin (top->getHeight(), 852));

    require (!window.isBroughtToFrontOnMouseClick() && !window.getWantsKeyboardFocus(),
             "Touch plug-in overlay must not steal keyboard focus on click");
    auto* content = window.getContent();
    auto* keyboard = content != nullptr ? content->keyboard.get() : nullptr;
    require (keyboard != nullptr && keyboard->isShowing() && keyboard->getWidth() >= 300 && keyboard->getHeight() >= 44,
             "Touch plug-in overlay keyboard did not lay out");
    // Each component from the keyboard up to the window is checked, because one that comes to the
    // front on a click could take the focus from the keyboard.
    for (juce::Component* c = keyboard; c != nullptr && c != &window; c = c->getParentComponent())
        require (!c->isBroughtToFrontOnMouseClick(), "Plug-in overlay child ancestor brings itself to front on touch");

    const auto low = probePoint (*keyboard, 52), high = probePoint (*keyboard, 55);
    const auto lowInWindow = window.getLocalPoint (keyboard, low).roundToInt();
    const auto highInWindow = window.getLocalPoint (keyboard, high).roundToInt();
    // Tells a covered or misplaced keyboard apart from one that receives the press but drops the
    // note.
    require (window.getComponentAt (lowInWindow) == keyboard && window.getComponentAt (highInWindow) == keyboard,
             "Touch plug-in overlay keyboard is not hit-testable at key positions");

    auto* peer = window.getPeer();
    // Without a peer, or with a key outside the window, no press can be delivered, so the function
    // ends with the layout checks above.
    if (peer == nullptr || !window.getLocalBounds().contains (lowInWindow) ||
        !window.getLocalBounds().contains (highInWindow))
        return;
    const auto inPeer = [&] (juce::Point<float> p) { return peer->globalToLocal (keyboard->localPointToGlobal (p)); };
    const auto t = juce::Time::currentTimeMillis();
    peerMouse (*peer, inPeer (low), true, t);
    const bool first = keys.isNoteOn (1, 52);
    const bool focused = keyboard->hasKeyboardFocus (false);
    // Repeats by hand what a click does to components that come to the front, from the keyboard to
    // the topmost parent. A MidiKeyboardComponent releases its held keys when it loses focus, so a
    // focus change here would show up as a lost note 52.
    for (juce::Component* c = keyboard; c != nullptr; c = c->getParentComponent())
        if (c->isBroughtToFrontOnMouseClick())
            c->toFront (true);
    const bool keptNote = keys.isNoteOn (1, 52);
    // Focus counts only if the press gave it to the keyboard; a window that does not hold the
    // display's focus cannot pass it on.
    const bool keptFocus = focused ? keyboard->hasKeyboardFocus (false) : true;
    peerMouse (*peer, inPeer (low), false, t + 1);
    peerMouse (*peer, inPeer (high), true, t + 2);
    const bool second = keys.isNoteOn (1, 55);
    peerMouse (*peer, inPeer (high), false, t + 3);
    const bool released = !keys.isNoteOn (1, 52) && !keys.isNoteOn (1, 55);
    const auto bit = [] (bool b) { return juce::String (b ? 1 : 0); };
    // The results are judged only after the last release, so a failure leaves no key held and the
    // message shows all six states together.
    require (first && keptNote && keptFocus && second && released,
             "Touch plug-in overlay keyboard dropped held note (first=" + bit (first) + ", focused=" + bit (focused) +
                 ", keptNote=" + bit (keptNote) + ", keptFocus=" + bit (keptFocus) + ", second=" + bit (second) +
                 ", released=" + bit (released) + ")");
}

// The opaque panels let JUCE skip painting what lies behind them while scrolling. The drag flag
// keeps a viewport from scrolling when the drag starts on a control that uses drags itself, such
// as the slider.
void checkProtectionFlags (MobileLab& live)
{
    bool ok = true;
    for (juce::Component* c :
         std::initializer_list<juce::Component*>{&live, &live.mainContent, &live.evidenceContent, &live.setupPanel,
                                                 &live.savedPanel, &live.evidencePanel, &live.aboutRow})
        ok = ok && c->isOpaque();
    for (juce::Component* c : std::initializer_list<juce::Component*>{&live.searchEditor, &live.durationSlider,
                                                                      &live.reportEditor, &live.oscillogram})
        ok = ok && c->getViewportIgnoreDragFlag();
    ok = ok && live.analysisPlots.hasInlineViewportProtection();
    require (ok, "Scroll rendering/gesture protection is missing");
}

// The flag belongs to each component separately, so the plots and their inner view are both
// listed. The report editor must also be read-only, so that it takes no typed text.
void checkClickFocusIsolation (MobileLab& lab)
{
    bool ok = lab.reportEditor.isReadOnly();
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &lab, &lab.mainContent, &lab.evidenceContent, &lab.setupPanel, &lab.savedPanel, &lab.evidencePanel,
             &lab.aboutRow, &lab.searchEditor, &lab.tempoMapEditor, &lab.oscillogram, &lab.analysisPlots,
             &lab.analysisPlots.view})
        ok = ok && !c->getMouseClickGrabsKeyboardFocus();
    require (ok, "Scrollable panel click-focus isolation is missing");
}

// Presses at start, moves by offset and releases, with both points in the target's own
// coordinates; a zero offset makes a tap. Returns false without sending anything when the start
// lies outside the live component, and the caller must then skip its check.
bool gestureThroughPeer (MobileLab& live, juce::ComponentPeer& peer, juce::Component& target, juce::int64 time,
                         juce::Point<int> start, juce::Point<int> offset)
{
    if (live.mainContent.isParentOf (&target))
    {
        // Scrolls the target to 40 points below the viewport's top, or to the very top when it is
        // nearer than that: y 200 gives position 160, y 30 gives 0.
        const int y = live.mainContent.getLocalArea (&target, target.getLocalBounds()).getY();
        live.mainViewport.setViewPosition (0, y < 41 ? 0 : y - 40);
    }
    const auto from = peer.globalToLocal (target.localPointToGlobal (start.toFloat()));
    const auto to = peer.globalToLocal (target.localPointToGlobal ((start + offset).toFloat()));
    const auto inLive = live.getLocalPoint (&peer.getComponent(), from.roundToInt());
    if (!live.getLocalBounds().contains (inLive))
        return false;
    // One gesture covers 20 ms, and callers space their start times at least 30 ms apart, so the
    // time stamps keep rising from one gesture to the next.
    peerMouse (peer, from, true, time);
    peer.handleMouseEvent (Source::mouse, to, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f,
                           juce::MouseInputSource::defaultOrientation, time + 10);
    peerMouse (peer, to, false, time + 20);
    return true;
}

void checkLiveGestures (MobileLab& live)
{
    auto* peer = live.getPeer();
    // Text focus cannot be judged while the window lacks the display's focus, so the whole section
    // is skipped.
    if (peer == nullptr || !peer->isFocused())
        return;
    live.getTopLevelComponent()->setSize (440, 860);
    live.layoutWithin (live.getLocalBounds());
    // Starts with nothing focused, so that any text input found later was opened by a gesture.
    juce::Component::unfocusAllComponents();
    const auto t = juce::Time::currentTimeMillis();
    // Looks at both sides: the search field or a child of it having focus, and the peer having a
    // target for typed text, which is what brings up an on-screen keyboard.
    const auto noTextInput = [&]
    { return !live.searchEditor.hasKeyboardFocus (true) && peer->findCurrentTextInputTarget() == nullptr; };

    auto& caption = live.targetCaption;
    if (gestureThroughPeer (live, *peer, caption, t, centreOf (caption), {0, -28}))
        require (noTextInput(), "Scroll on label unexpectedly opened text input");
    if (gestureThroughPeer (live, *peer, live.setupPanel, t + 30, {16, 16}, {0, -28}))
        require (noTextInput(), "Scroll on setup panel unexpectedly opened text input");
    if (gestureThroughPeer (live, *peer, live.durationSlider, t + 60, centreOf (live.durationSlider), {0, -24}))
        require (noTextInput(), "Gesture on slider unexpectedly opened text input");
    // Focus needs the window to hold the display's focus; when another program's window took it
    // during the tap, the tap proves nothing either way.
    if (gestureThroughPeer (live, *peer, live.searchEditor, t + 120, centreOf (live.searchEditor), {0, 0}) &&
        peer->isFocused())
    {
        require (live.searchEditor.hasKeyboardFocus (true) &&
                     peer->findCurrentTextInputTarget() == static_cast<juce::TextInputTarget*> (&live.searchEditor),
                 "Tap on search field failed to focus text input");
        // Runs only after the field has been shown to hold focus, since otherwise there would be
        // nothing to dismiss.
        if (gestureThroughPeer (live, *peer, caption, t + 150, centreOf (caption), {0, -24}))
            require (noTextInput(), "Outside touch/click did not dismiss text input");
    }
    live.mainViewport.setViewPosition (0, 0);
    juce::Component::unfocusAllComponents();
}
} // namespace

// The overlay window is destroyed when checkKeyboardOverlay returns, so it cannot cover the live
// component during the gestures.
void checkTouchAndProtection (MobileLab& live, MobileLab& offscreen, juce::AudioProcessor& fixture)
{
    JUCE_ASSERT_MESSAGE_THREAD
    checkKeyboardOverlay (live, fixture);
    checkProtectionFlags (live);
    checkClickFocusIsolation (offscreen);
    checkLiveGestures (live);
}
} // namespace lab
