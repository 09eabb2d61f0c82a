// The oscillogram's controls, gestures and caption, driven through its buttons, the plot's mouse and key
// handlers and the centre-time editor, and measured on the view they ask for; and how a read is debounced
// and fails.
#include "app/TouchScrollTextEditor.h"
#include "engine/Engine.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "viewers/Oscillogram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using lab::Oscillogram;
using lab::test::onMessageThread;

// At 8000 Hz one sample lasts 0.125 ms, so times in the captions come out as short exact decimals.
constexpr double rate = 8000.0;
constexpr int tenSeconds = 80000;

// Sawtooth values that print exactly with 7 decimals: steps of 1/128 on the left, -1/64 on the right.
float leftValue (int i)
{
    // Rises from -0.25 to 0.2421875 and repeats every 64 samples. Steps of a power of two are
    // exact in a float, so captions and bins can be compared without a tolerance.
    return static_cast<float> (i % 64) / 128.0f - 0.25f;
}
float rightValue (int i)
{
    // Falls from 0.5 to 0.015625 and repeats every 32 samples, so it differs from the left channel
    // in direction, period and level. A swap of the channels would show. Its top, 0.5, is the peak
    // of the file.
    return 0.5f - static_cast<float> (i % 32) / 64.0f;
}

juce::File writeRecording (const juce::File& folder, int frames, int nanAt = -1)
{
    // The buffer keeps at least one sample even for an empty recording; the number of frames
    // written comes from the separate argument below.
    juce::AudioBuffer<float> b (2, juce::jmax (frames, 1));
    b.clear();
    for (int i = 0; i < frames; ++i)
    {
        b.setSample (0, i, leftValue (i));
        b.setSample (1, i, rightValue (i));
    }
    // One left sample can be replaced by NaN to test how a value that is not finite is reported. A
    // negative index leaves the signal as it is.
    if (nanAt >= 0)
        b.setSample (0, nanAt, std::numeric_limits<float>::quiet_NaN());
    auto file = folder.getChildFile ("output.wav");
    lab::Engine::writeFloatWav (file, b, frames, rate);
    return file;
}

// A timeline of note-on events (note 60) at the given samples, matching a recording of `frames`.
void writeTimeline (const juce::File& folder, const std::vector<int>& samples, int frames)
{
    juce::String events;
    // The comma goes in front of every event but the first, so an empty list gives valid JSON too.
    for (const auto s : samples)
        events << (events.isEmpty() ? "" : ",") << "{\"sample\":" << s
               << ",\"type\":\"note_on\",\"channel\":1,\"instances\":[0],\"note\":60,\"velocity\":0.5}";
    folder.getChildFile ("midi-timeline.json")
        .replaceWithText ("{\"schema_version\":1,\"reference\":\"host_input_samples\",\"sample_rate\":8000.0,"
                          "\"frames\":" +
                          juce::String (frames) + ",\"events\":[" + events + "]}");
}

// An oscillogram of 360 x 500 showing a recording, its first read applied. Build and use it from the
// test thread; its members are touched on the message thread only.
struct Shown
{
    // The timeline has to be in the folder before show, because the widget starts reading as soon
    // as it gets the file. Passing withTimeline and no markers writes a timeline without events,
    // which is not the same as having none.
    explicit Shown (int frames = tenSeconds, std::vector<int> markers = {}, bool withTimeline = false, int nanAt = -1)
    {
        const auto wav = writeRecording (temp.folder, frames, nanAt);
        if (withTimeline || !markers.empty())
            writeTimeline (temp.folder, markers, frames);
        show (wav);
    }
    // Shows a recording the test wrote itself.
    explicit Shown (const juce::File& wav) { show (wav); }
    ~Shown()
    {
        // The component is deleted on the message thread, like everything else that touches it,
        // and before the temporary folder goes.
        onMessageThread ([&] { o.reset(); });
    }

    void show (const juce::File& wav)
    {
        onMessageThread (
            [&]
            {
                o = std::make_unique<Oscillogram>();
                // Set before setFile so that the first read is counted too; waitForLoads (1)
                // depends on it.
                o->onWindowLoaded = [this] { ++loads; };
                o->setFile (wav, {}, false);
            });
        EXPECT_TRUE (waitForLoads (1));
    }

    // Waits until n reads have been applied since the widget was made, not n further ones. Gives
    // up after about 5 seconds. It must run on the test thread: waiting on the message thread
    // would block the very callback it waits for.
    bool waitForLoads (int n)
    {
        for (int i = 0; i < 1000 && loads.load() < n; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return loads.load() >= n;
    }
    // Asks for a view and waits until its read is applied.
    void showView (std::int64_t start, std::int64_t length)
    {
        // The count is taken before the view is asked for. Taken afterwards, a quick read could
        // already be in it and the wait would be for one that never comes.
        const int before = loads.load();
        onMessageThread ([&] { o->setView (start, length); });
        ASSERT_TRUE (waitForLoads (before + 1));
    }

    // Message thread from here on.
    juce::Button& button (const juce::String& text)
    {
        // Found by its visible text, so renaming a button in the widget breaks the tests that
        // press it.
        for (auto* c : o->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == text)
                return *b;
        // Reports the failure and still hands back a button, because a reference has to refer to
        // something.
        ADD_FAILURE() << "no button " << text;
        return dummy;
    }
    // Calls the handler directly, so its effect is there on return. It does not look at whether
    // the button is enabled; tests check that separately.
    void press (const juce::String& text) { button (text).onClick(); }
    juce::TextEditor& editor()
    {
        for (auto* c : o->getChildren())
            if (auto* e = dynamic_cast<juce::TextEditor*> (c))
                return *e;
        throw std::runtime_error ("no text editor");
    }
    // The plot: the one child that is no control and no caption.
    juce::Component& plot()
    {
        // Found by elimination. A new child of some other type, placed before the plot, would be
        // returned in its place, and this list would have to exclude it.
        for (auto* c : o->getChildren())
            if (dynamic_cast<juce::Button*> (c) == nullptr && dynamic_cast<juce::TextEditor*> (c) == nullptr &&
                dynamic_cast<juce::ComboBox*> (c) == nullptr && dynamic_cast<juce::Label*> (c) == nullptr)
                return *c;
        throw std::runtime_error ("no plot");
    }
    // A mouse event on the plot at p, pressed at down.
    juce::MouseEvent event (juce::Point<float> p, juce::Point<float> down, int clicks = 1)
    {
        auto& target = plot();
        const auto now = juce::Time::getCurrentTime();
        // The plot is both the event's component and its originator, so positions are in the
        // plot's own coordinates. Press and event share one time, and the gesture is told apart by
        // its positions and click count alone.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &target, &target, now, down, now, clicks, false);
    }
    // Plot x of sample `pixel` of a 309-sample view (one sample per pixel on the 308-pixel plot).
    static float xOf (int pixel) { return 46.0f + static_cast<float> (pixel); }
    // The default height of 100 lies below the MIDI strip, which spans 16 to 44, so a plain click
    // places the cursor instead of picking a marker.
    void clickAt (float x, float y = 100.0f) { plot().mouseDown (event ({x, y}, {x, y})); }

    lab::test::TempFolder temp{"kelp-osc-plot-"};
    std::unique_ptr<Oscillogram> o;
    // Counted on the message thread and polled from the test thread, hence atomic.
    std::atomic<int> loads{0};
    juce::TextButton dummy;
};

TEST (OscillogramControls, PlotGeometryIsTheOneTheGesturesAssume)
{
    Shown s;
    onMessageThread (
        [&]
        {
            // The gesture tests use fixed pixels: the signal starts at x = 46 and is 308 wide,
            // ending 6 pixels before the right edge of 360. If the layout changes, this check
            // fails first and explains the rest.
            EXPECT_EQ (s.plot().getBounds(), juce::Rectangle<int> (0, 192, 360, 172));
            // The centre-time editor is the touch-safe one of every other editor.
            EXPECT_NE (dynamic_cast<lab::touchScroll::TextEditor*> (&s.editor()), nullptr);
        });
}

TEST (OscillogramControls, ZoomButtonsCentreOnTheCursorOnlyWhenItIsInView)
{
    // "-" doubles the length and "+" halves it, rounding down: 309 becomes 618 or 154, placed half
    // its length before the centre. "<" and ">" move by three quarters of the view, also rounded
    // down: 750 for 1000 and for 1001 samples. Near the end the start is pulled back so that the
    // view fits: 200 samples about 79950 begin at 79800.
    struct Case
    {
        std::int64_t start, length;
        int cursorPixel; // -1: the cursor lies at sample 0, outside the view
        const char* button;
        std::int64_t wantStart, wantLength;
    };
    // In view: the cursor (start + pixel). Outside: the view's middle, start + length / 2.
    const Case cases[] = {
        {1000, 309, 100, "-", 1100 - 309, 618},
        {1000, 309, 100, "+", 1100 - 77, 154},
        {1000, 309, 100, "128 samples", 1036, 128},
        {1000, 309, -1, "-", 1154 - 309, 618},
        {1000, 309, -1, "+", 1154 - 77, 154},
        {1000, 309, -1, "128 samples", 1154 - 64, 128},
        {40000, 1000, -1, "<", 39250, 1000},
        {40000, 1000, -1, ">", 40750, 1000},
        {40000, 1000, -1, "Full", 0, tenSeconds},
        {40000, 1001, -1, "<", 40000 - 750, 1001},
        {79900, 100, -1, "-", tenSeconds - 200, 200},
        {100, 9, 4, "+", 102, 8}, // asks for 4 samples from 102: raised to 8
    };
    Shown s;
    // All rows run inside one message callback. That works because the view's start and length
    // change at once; the read that follows is not needed for these checks.
    onMessageThread (
        [&]
        {
            for (const auto& c : cases)
            {
                if (c.cursorPixel < 0)
                {
                    // The cursor is put on sample 0 while that is in view. Moving the view
                    // afterwards leaves the cursor behind, which is the situation the row needs.
                    s.o->setView (0, 309);
                    s.clickAt (Shown::xOf (0));
                    ASSERT_EQ (s.o->getCursorSample(), 0);
                    s.o->setView (c.start, c.length);
                }
                else
                {
                    s.o->setView (c.start, c.length);
                    // The first sample lies on the left edge and the last on the right, so there
                    // are length - 1 steps across the 308 pixels. For 9 samples, sample 4 is
                    // exactly in the middle.
                    s.clickAt (46.0f + 308.0f * static_cast<float> (c.cursorPixel) / static_cast<float> (c.length - 1));
                    ASSERT_EQ (s.o->getCursorSample(), c.start + c.cursorPixel);
                }
                s.press (c.button);
                EXPECT_EQ (s.o->getViewStart(), c.wantStart) << c.button << " " << c.start << "/" << c.length;
                EXPECT_EQ (s.o->getViewLength(), c.wantLength) << c.button << " " << c.start << "/" << c.length;
            }
        });
}

TEST (OscillogramControls, KeysActAsTheButtons)
{
    // The arrows move by three quarters of 309, rounded down to 231. "=" counts as "+". For a key
    // the plot does not use it must return false, which lets JUCE offer the key to the parent
    // component, and the view must stay.
    struct Case
    {
        juce::KeyPress key;
        bool handled;
        std::int64_t wantStart, wantLength;
    };
    // From a view of 20000..20308 with the cursor at 20100.
    const Case cases[] = {
        {juce::KeyPress (juce::KeyPress::leftKey), true, 20000 - 231, 309},
        {juce::KeyPress (juce::KeyPress::rightKey), true, 20000 + 231, 309},
        {juce::KeyPress ('+', {}, '+'), true, 20100 - 77, 154},
        {juce::KeyPress ('=', {}, '='), true, 20100 - 77, 154},
        {juce::KeyPress ('-', {}, '-'), true, 20100 - 309, 618},
        {juce::KeyPress (juce::KeyPress::homeKey), true, 0, tenSeconds},
        {juce::KeyPress ('a', {}, 'a'), false, 20000, 309},
        {juce::KeyPress (juce::KeyPress::upKey), false, 20000, 309},
    };
    Shown s;
    onMessageThread (
        [&]
        {
            for (const auto& c : cases)
            {
                // View and cursor are set anew for each key, since the key before may have moved
                // or zoomed the view.
                s.o->setView (20000, 309);
                s.clickAt (Shown::xOf (100));
                EXPECT_EQ (s.plot().keyPressed (c.key), c.handled) << c.key.getTextDescription();
                EXPECT_EQ (s.o->getViewStart(), c.wantStart) << c.key.getTextDescription();
                EXPECT_EQ (s.o->getViewLength(), c.wantLength) << c.key.getTextDescription();
            }
        });
}

TEST (OscillogramControls, ADragPansFromFourPixelsAndTheContentFollowsThePointer)
{
    // The distance from the press decides whether it is a drag, but only the horizontal part moves
    // the view: (2, 4) is about 4.5 pixels away and pans by 2, or 20 samples, from 10000 to 9980.
    struct Case
    {
        float dx, dy;
        std::int64_t wantStart;
    };
    // View 10000..13079: 3080 samples over the 308-pixel plot, 10 samples a pixel.
    const Case cases[] = {{3.0f, 0.0f, 10000}, {-3.0f, 0.0f, 10000}, {3.0f, 2.0f, 10000}, // 3.6 px: still a press
                          {4.0f, 0.0f, 9960},  {-4.0f, 0.0f, 10040}, {2.0f, 4.0f, 9980},
                          {40.0f, 0.0f, 9600}, {-40.5f, 0.0f, 10405}};
    Shown s;
    onMessageThread (
        [&]
        {
            for (const auto& c : cases)
            {
                s.o->setView (10000, 3080);
                const juce::Point<float> down (150.0f, 100.0f);
                // The press comes first, as with a real drag. The shift is measured from the view
                // at that moment, so each row begins with a new view and a new press.
                s.plot().mouseDown (s.event (down, down));
                s.plot().mouseDrag (s.event (down + juce::Point<float> (c.dx, c.dy), down));
                EXPECT_EQ (s.o->getViewStart(), c.wantStart) << c.dx << "," << c.dy;
                EXPECT_EQ (s.o->getViewLength(), 3080);
            }
        });
}

TEST (OscillogramControls, DoubleClickZoomsInEightTimesDownToEightSamples)
{
    // The cursor goes to the nearest sample and the view is centred on it with an eighth of the
    // length, rounded down: 4097 gives 512, starting 256 earlier. In the last row the middle of 8
    // samples is 3.5, which rounds to sample 4.
    struct Case
    {
        std::int64_t start, length;
        float fraction; // of the plot width
        std::int64_t wantCursor, wantStart, wantLength;
    };
    const Case cases[] = {
        {20000, 4097, 0.25f, 21024, 21024 - 256, 512},
        {20000, 309, 200.0f / 308.0f, 20200, 20200 - 19, 38},
        {20000, 40, 0.0f, 20000, 20000 - 2, 8}, // asks for 5 samples from 19998: raised to 8
        {20000, 8, 0.5f, 20004, 20004, 8},      // asks for 1 sample
    };
    Shown s;
    onMessageThread (
        [&]
        {
            for (const auto& c : cases)
            {
                s.o->setView (c.start, c.length);
                const juce::Point<float> p (46.0f + 308.0f * c.fraction, 100.0f);
                // No press is sent before it, so the cursor checked below was placed by the double
                // click itself.
                s.plot().mouseDoubleClick (s.event (p, p, 2));
                EXPECT_EQ (s.o->getCursorSample(), c.wantCursor) << c.length;
                EXPECT_EQ (s.o->getViewStart(), c.wantStart) << c.length;
                EXPECT_EQ (s.o->getViewLength(), c.wantLength) << c.length;
            }
        });
}

TEST (OscillogramControls, WheelUpZoomsInAndAnyOtherWheelZoomsOut)
{
    // The sign of deltaY alone decides: above zero zooms in, everything else, zero included, zooms
    // out. The factor is 2 whatever the size of the movement.
    struct Case
    {
        float deltaX, deltaY;
        std::int64_t wantStart, wantLength;
    };
    // From 20000..20308, the wheel over sample 20100.
    const Case cases[] = {{0.0f, 0.5f, 20100 - 77, 154},
                          {0.0f, -0.5f, 20100 - 309, 618},
                          {0.5f, 0.0f, 20100 - 309, 618}, // sideways only: zooms out
                          {-0.5f, 0.0f, 20100 - 309, 618}};
    Shown s;
    onMessageThread (
        [&]
        {
            for (const auto& c : cases)
            {
                s.o->setView (20000, 309);
                const juce::Point<float> p (Shown::xOf (100), 100.0f);
                juce::MouseWheelDetails wheel{c.deltaX, c.deltaY, false, false, false};
                s.plot().mouseWheelMove (s.event (p, p), wheel);
                // The wheel also puts the cursor on the sample under the pointer, and the new view
                // is centred there.
                EXPECT_EQ (s.o->getCursorSample(), 20100);
                EXPECT_EQ (s.o->getViewStart(), c.wantStart) << c.deltaX << "," << c.deltaY;
                EXPECT_EQ (s.o->getViewLength(), c.wantLength) << c.deltaX << "," << c.deltaY;
            }
        });
}

TEST (OscillogramControls, AClickInTheMidiLanePicksAMarkerWithinTenPixelsAndTheLaterOnATie)
{
    // Ten pixels is still a hit and eleven is not. Between markers the nearer one wins: 209 is 9
    // from sample 200 and 11 from 220, so marker 1. The strip includes both its edges, 16 and 44.
    struct Case
    {
        int pixel; // target sample of a 0..308 view
        float y;
        int wantMarker; // -1: refused, the cursor goes to the pixel's sample
    };
    // Markers at samples 100, 200 and 220: one sample per pixel.
    const Case cases[] = {
        {110, 30.0f, 0},  {90, 30.0f, 0},   {111, 30.0f, -1}, {89, 30.0f, -1}, {210, 30.0f, 2}, // equally far
        {209, 30.0f, 1},  {230, 30.0f, 2},  {231, 30.0f, -1}, {100, 16.0f, 0}, {100, 44.0f, 0},
        {100, 15.0f, -1}, {100, 45.0f, -1}, // outside the MIDI strip
    };
    Shown s (tenSeconds, {100, 200, 220});
    onMessageThread (
        [&]
        {
            s.o->setView (0, 309);
            for (const auto& c : cases)
            {
                s.clickAt (Shown::xOf (300)); // cursor at 300, and marker 1 selected below
                s.clickAt (Shown::xOf (200), 30.0f);
                // Each row starts from the same selection and cursor, so a refused click can be
                // told from one that picks: the first leaves marker 1 selected and moves the
                // cursor, the second does the reverse.
                ASSERT_EQ (s.o->getSelectedMarker(), 1);
                s.clickAt (Shown::xOf (c.pixel), c.y);
                if (c.wantMarker < 0)
                {
                    EXPECT_EQ (s.o->getSelectedMarker(), 1) << c.pixel << " " << c.y;
                    EXPECT_EQ (s.o->getCursorSample(), c.pixel) << c.pixel << " " << c.y;
                    continue;
                }
                EXPECT_EQ (s.o->getSelectedMarker(), c.wantMarker) << c.pixel << " " << c.y;
                EXPECT_EQ (s.o->getCursorSample(), 300) << "a pick leaves the cursor";
                // "< MIDI" is off at the first marker and "MIDI >" at the last of the three, also
                // when the marker was picked with the mouse.
                EXPECT_EQ (s.button ("< MIDI").isEnabled(), c.wantMarker > 0) << c.pixel;
                EXPECT_EQ (s.button ("MIDI >").isEnabled(), c.wantMarker < 2) << c.pixel;
            }
            // With the markers hidden a click in the strip places the cursor.
            auto& toggle = s.button ("MIDI markers");
            // Switched without a notification, so the click has to look at the toggle's state for
            // itself.
            toggle.setToggleState (false, juce::dontSendNotification);
            s.clickAt (Shown::xOf (100), 30.0f);
            EXPECT_EQ (s.o->getSelectedMarker(), 1);
            EXPECT_EQ (s.o->getCursorSample(), 100);
        });
}

TEST (OscillogramControls, MarkerButtonsAreEnabledOnlyTowardsAnotherMarker)
{
    Shown s (tenSeconds, {100, 200, 220});
    onMessageThread (
        [&]
        {
            // The first marker is selected as soon as the file is read, which is why only the way
            // forward is open.
            EXPECT_EQ (s.o->getSelectedMarker(), 0);
            EXPECT_FALSE (s.button ("< MIDI").isEnabled());
            EXPECT_TRUE (s.button ("MIDI >").isEnabled());
            s.o->setView (0, 309);
            // The jump moves selection, cursor and view together. A quarter of 309 rounds down to
            // 77, so the view starts at 123.
            s.press ("MIDI >");
            EXPECT_EQ (s.o->getSelectedMarker(), 1);
            EXPECT_EQ (s.o->getCursorSample(), 200);
            EXPECT_EQ (s.o->getViewStart(), 200 - 77); // the marker a quarter into the view
        });
    // The view change and the jump happened within one callback and are merged into a single read,
    // so this waits for the second read, not the third.
    ASSERT_TRUE (s.waitForLoads (2));
    onMessageThread (
        [&]
        {
            EXPECT_TRUE (s.button ("< MIDI").isEnabled());
            EXPECT_TRUE (s.button ("MIDI >").isEnabled());
            s.press ("MIDI >");
        });
    ASSERT_TRUE (s.waitForLoads (3));
    onMessageThread (
        [&]
        {
            EXPECT_EQ (s.o->getSelectedMarker(), 2);
            EXPECT_TRUE (s.button ("< MIDI").isEnabled());
            EXPECT_FALSE (s.button ("MIDI >").isEnabled());
            // A new file disables both until its read arrives.
            s.o->setFile (s.temp.folder.getChildFile ("output.wav"), {}, false);
            EXPECT_FALSE (s.button ("< MIDI").isEnabled());
            EXPECT_FALSE (s.button ("MIDI >").isEnabled());
        });
    ASSERT_TRUE (s.waitForLoads (4));
    onMessageThread ([&] { EXPECT_TRUE (s.button ("MIDI >").isEnabled()); });

    Shown none; // no timeline: no marker to go to
    onMessageThread (
        [&]
        {
            // -1 stands for no selected marker, and both directions are then closed.
            EXPECT_EQ (none.o->getSelectedMarker(), -1);
            EXPECT_FALSE (none.button ("< MIDI").isEnabled());
            EXPECT_FALSE (none.button ("MIDI >").isEnabled());
        });
}

TEST (OscillogramControls, GoCentresOnTheTimeTheTextStartsWith)
{
    // The time is multiplied by 8000 and half the view, 400 samples, is taken off: "2" gives 16000
    // - 400. Results before the start or past the last full view are clamped. Text that yields no
    // finite number leaves the view at 40000.
    struct Case
    {
        const char* text;
        std::int64_t wantStart; // view of 800 samples from 40000 before "Go"
    };
    const Case cases[] = {
        {"1e3", tenSeconds - 800}, // 10 s, clamped to the end
        {"-5", 0},
        {"1.2.3", 9600 - 400}, // reads as 1.2
        {"2", 16000 - 400},
        {" 2 ", 16000 - 400},
        {"+2.5", 20000 - 400},
        {"5e-1", 4000 - 400},
        {".5", 4000 - 400},
        {"abc", 40000}, // characters outside the allowed set
        {"", 40000},
        {"-", 40000}, // no number at all
        {".", 40000},
        {"e5", 40000},
        {"+", 40000},
        {"+-1", 40000},
        {"1e999", 40000}, // not finite
    };
    Shown s;
    onMessageThread (
        [&]
        {
            for (const auto& c : cases)
            {
                // Every row begins at 40000, so "view unchanged" can be recognised by that number.
                s.o->setView (40000, 800);
                s.editor().setText (c.text, false);
                s.press ("Go");
                EXPECT_EQ (s.o->getViewStart(), c.wantStart) << "\"" << c.text << "\"";
                EXPECT_EQ (s.o->getViewLength(), 800) << "\"" << c.text << "\"";
            }
            // Return in the editor clicks "Go".
            s.o->setView (40000, 800);
            s.editor().setText ("2", false);
            ASSERT_TRUE (s.editor().onReturnKey != nullptr);
            s.editor().onReturnKey();
        });
    // The return key reaches "Go" by way of the message queue, so messages have to run before the
    // view is read. That is also why the check sits in a second callback.
    lab::test::pumpMessages (100);
    onMessageThread ([&] { EXPECT_EQ (s.o->getViewStart(), 16000 - 400); });
}

TEST (OscillogramCaption, SecondLineReadsTheCursorSamplesWithDeltasAndTheMidiOffset)
{
    // 4000 frames: exact windows; a NaN at 3000 on the left; note-ons at 1000 and 3500.
    Shown s (4000, {1000, 3500}, true, 3000);
    // Taken from the loaded window instead of being written out, so the expected captions do not
    // depend on how many suspects the detector finds in a sawtooth or on how a note is named.
    juce::String amber, label;
    onMessageThread (
        [&]
        {
            ASSERT_NE (s.o->getWindow().timeline, nullptr);
            ASSERT_EQ (s.o->getWindow().timeline->markers.size(), 2u);
            label = lab::midi::label (s.o->getWindow().timeline->markers[0]);
            const auto& suspects = s.o->getWindow().suspects;
            ASSERT_NE (suspects, nullptr);
            ASSERT_TRUE (suspects->available);
            amber = "\nAmber: " + juce::String (suspects->total) +
                    " transition suspect(s), first 32 marked; not confirmed phase errors.";
        });
    // Closes every caption below, with or without markers.
    const juce::String tail = "\nOffset excludes device output; note-off may precede silence.";
    // A view start, the pixel clicked in it and the caption expected, without the parts that are
    // filled in later.
    struct Case
    {
        std::int64_t start;
        int pixel;
        const char* text;
    };
    // The offset is cursor minus marker: sample 0 against 1000 is -1000 samples, or -125 ms at 8
    // samples per millisecond. A delta needs a finite sample on both sides, so it is left out at
    // sample 0, at the NaN on 3000, and on the left at 3001, whose predecessor is the NaN. The
    // right channel keeps its own delta throughout.
    const Case cases[] = {
        {0, 0,
         "0.000000-0.038500 s | 309 frames | exact samples\n#0 | 0.000000000 s | L -0.2500000 | R 0.5000000"
         "\nMIDI host input ON C4 (60) #1000 | cursor delta -1000 samples / -125.000 ms"},
        {0, 1,
         "0.000000-0.038500 s | 309 frames | exact samples\n#1 | 0.000125000 s | L -0.2421875 delta 0.0078125 | R "
         "0.4843750 delta -0.0156250\nMIDI host input ON C4 (60) #1000 | cursor delta -999 samples / -124.875 ms"},
        {2900, 100,
         "0.362500-0.401000 s | 309 frames | exact samples\n#3000 | 0.375000000 s | L nonfinite | R 0.1250000 delta "
         "-0.0156250\nMIDI host input ON C4 (60) #1000 | cursor delta +2000 samples / 250.000 ms"},
        {2900, 101,
         "0.362500-0.401000 s | 309 frames | exact samples\n#3001 | 0.375125000 s | L 0.1953125 | R 0.1093750 delta "
         "-0.0156250\nMIDI host input ON C4 (60) #1000 | cursor delta +2001 samples / 250.125 ms"},
    };
    for (const auto& c : cases)
    {
        // The caption prints sample values from the loaded window, so its read has to be applied
        // before the click. The view is asked for again even when it is the same as in the row
        // before, and that still brings a read.
        s.showView (c.start, 309);
        onMessageThread (
            [&]
            {
                s.clickAt (Shown::xOf (c.pixel));
                const auto text = juce::String (c.text).replace ("ON C4 (60)", label);
                // The suspect line belongs between the sample values and the MIDI line, so the
                // expected text is split there.
                const auto firstBreak = text.indexOf ("\nMIDI");
                EXPECT_EQ (s.o->getCaption(),
                           text.substring (0, firstBreak) + amber + text.substring (firstBreak) + tail)
                    << c.start << " " << c.pixel;
            });
    }
    // A cursor on the marker itself.
    s.showView (900, 309);
    onMessageThread (
        [&]
        {
            // Pixel 100 of a view from 900 is sample 1000, where the marker lies. Zero is written
            // with a plus sign.
            s.clickAt (Shown::xOf (100));
            EXPECT_TRUE (s.o->getCaption().endsWith ("#1000 | cursor delta +0 samples / 0.000 ms" + tail))
                << s.o->getCaption();
        });
    // The whole file is an envelope past 4096 samples.
    Shown envelope (4097, {}, true);
    onMessageThread (
        [&]
        {
            // One frame more than 4096 switches to the envelope. The cursor starts in the middle,
            // 4097 / 2 = 2048, and its line carries no sample values. The end time is that of the
            // last sample: 4096 / 8000 = 0.512 s.
            EXPECT_TRUE (envelope.o->getCaption().startsWith ("0.000000-0.512000 s | 4097 frames | min/max envelope\n"
                                                              "#2048 | 0.256000000 s\n"))
                << envelope.o->getCaption();
            // The timeline exists but holds no events, which has its own wording, different from a
            // recording without a timeline.
            EXPECT_TRUE (envelope.o->getCaption().endsWith ("\nNo dispatched MIDI note/control edges." + tail))
                << envelope.o->getCaption();
        });
}

TEST (OscillogramCaption, TheSuspectLineCountsEverySuspectOfTheFile)
{
    // A quiet 50 Hz tone with 40 isolated clicks, more than the 32 that are marked.
    lab::test::TempFolder temp ("kelp-osc-clicks-");
    juce::AudioBuffer<float> b (1, tenSeconds);
    for (int i = 0; i < tenSeconds; ++i)
        b.setSample (0, i,
                     0.1f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 50.0 * i / rate)));
    // The clicks stand 1900 samples apart, from 1000 to 75100, so all 40 fit into the 80000
    // samples. At 0.9 they rise well above the tone's 0.1.
    for (int k = 0; k < 40; ++k)
        b.setSample (0, 1000 + k * 1900, 0.9f);
    const auto wav = temp.folder.getChildFile ("output.wav");
    lab::Engine::writeFloatWav (wav, b, tenSeconds, rate);
    Shown clicks (wav);
    onMessageThread (
        [&]
        {
            ASSERT_EQ (clicks.loads.load(), 1);
            const auto& suspects = clicks.o->getWindow().suspects;
            ASSERT_NE (suspects, nullptr);
            // The total goes on counting after the list of marked events is full at 32. The
            // caption needs both numbers.
            EXPECT_EQ (suspects->total, 40);
            EXPECT_EQ (suspects->events.size(), 32u);
            // The folder holds only the recording, so the MIDI line says that timing is
            // unavailable.
            EXPECT_TRUE (clicks.o->getCaption().contains (
                "\nAmber: 40 transition suspect(s), first 32 marked; not confirmed phase errors.\nMIDI input timing "
                "unavailable for this recording."))
                << clicks.o->getCaption();
        });
}

TEST (OscillogramRead, ViewChangesAreDebouncedBy35MillisecondsIntoOneRead)
{
    Shown s;
    double second = 0.0;
    // The first change of the burst. The second follows about 10 ms later and has to start the
    // wait afresh; otherwise the first one's timer would run out too early for the check below.
    onMessageThread ([&] { s.o->setView (1000, 500); });
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
    onMessageThread (
        [&]
        {
            s.o->setView (3000, 500);
            // Taken after setView, so the measured wait is, if anything, a little shorter than the
            // real one. The limit of 34 ms instead of 35 leaves room for that.
            second = juce::Time::getMillisecondCounterHiRes();
            EXPECT_FALSE (s.o->isReadPending());
        });
    double queued = 0.0;
    for (int i = 0; i < 1000 && queued == 0.0; ++i)
    {
        onMessageThread (
            [&]
            {
                // The count covers a read that was queued and applied between two polls and would
                // never be seen as pending.
                if (s.o->isReadPending() || s.loads.load() > 1)
                    queued = juce::Time::getMillisecondCounterHiRes();
            });
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_GT (queued, 0.0);
    EXPECT_GE (queued - second, 34.0) << "the read was queued before the debounce ran out";
    ASSERT_TRUE (s.waitForLoads (2));
    // Time for a wrongly queued second read to arrive. Without this pause the count of 2 could be
    // checked too early to mean anything.
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    onMessageThread (
        [&]
        {
            EXPECT_EQ (s.loads.load(), 2) << "one read for the burst";
            EXPECT_EQ (s.o->getWindow().start, 3000);
            EXPECT_EQ (s.o->getWindow().count, 500);
        });
}

TEST (OscillogramRead, ARecordingWithoutFramesSaysSo)
{
    lab::test::TempFolder temp ("kelp-osc-empty-");
    const auto wav = writeRecording (temp.folder, 0);
    auto generation = std::make_shared<std::atomic<std::uint64_t>> (1);
    // Called directly, without a widget, to see the fields. The sample rate is still reported
    // along with the error, while the frame count is 0 and there are no bins.
    const auto w = Oscillogram::readWindow (wav, 0, 0, generation, 1, nullptr, nullptr, {}, false);
    EXPECT_EQ (w.error, "The recording contains no audio frames.");
    EXPECT_EQ (w.frames, 0);
    EXPECT_EQ (w.sampleRate, rate);
    EXPECT_EQ (w.start, 0);
    EXPECT_EQ (w.count, 0);
    EXPECT_TRUE (w.minimum.empty());

    Shown empty (wav);
    onMessageThread (
        [&]
        {
            // A read that ends in an error is still applied and reported through onWindowLoaded,
            // so the wait in show ends. The caption is then the message alone.
            EXPECT_EQ (empty.loads.load(), 1);
            EXPECT_EQ (empty.o->getCaption(), "The recording contains no audio frames.");
        });
}

// A reader whose reads fail from a given frame on, as a failing disk would.
class FailingReader final : public juce::AudioFormatReader
{
public:
    // The base class gets no stream, because the samples are computed. Frames from failFrom on
    // count as unreadable.
    FailingReader (std::int64_t frames, std::int64_t failFrom)
        : juce::AudioFormatReader (nullptr, "test"), limit (failFrom)
    {
        sampleRate = 48000.0;
        bitsPerSample = 32;
        lengthInSamples = frames;
        numChannels = 2;
        usesFloatingPointData = true;
    }
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        // A request that goes even one frame past the limit fails as a whole and writes nothing,
        // so the chunk that crosses it contributes no samples.
        if (start + count > limit)
            return false;
        // The interface passes int pointers, but with usesFloatingPointData set the memory holds
        // floats, hence the cast. Channels the caller does not want come as null and are skipped.
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < count; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] =
                        c == 0 ? leftValue (static_cast<int> (start) + i) : rightValue (static_cast<int> (start) + i);
        return true;
    }

private:
    std::int64_t limit;
};

TEST (OscillogramRead, AFailedChunkReadKeepsTheBinsReadBeforeIt)
{
    // 40000 frames in 2048 bins; the second 32768-frame chunk fails.
    FailingReader reader (40000, Oscillogram::chunkFrames);
    Oscillogram::Window w;
    // A failed read still returns true and leaves its message in w.error; false is kept for a
    // cancelled one, as the end of this test shows.
    ASSERT_TRUE (Oscillogram::binFrames (reader, 0, 40000, 2, false, w, [] { return false; }));
    EXPECT_EQ (w.error, "Cannot read selected audio frames.");
    ASSERT_EQ (w.minimum.size(), 2u);
    ASSERT_EQ (w.minimum[0].size(), 2048u);
    // The last bin filled entirely by the first chunk: 32768 * 2048 / 40000 is 1677 rounded down,
    // so bin 1677 is cut by the chunk's end and 1676 is the last whole one.
    const auto lastWhole = static_cast<size_t> ((std::int64_t{Oscillogram::chunkFrames} * 2048) / 40000) - 1;
    // Empty bins start at plus infinity for the minimum and minus infinity for the maximum, so the
    // first sample replaces both. hi may use lo because lo is declared before it in the same
    // statement.
    std::vector<float> lo (2048, std::numeric_limits<float>::infinity()), hi (2048, -lo[0]);
    for (int k = 0; k < Oscillogram::chunkFrames; ++k)
    {
        // Frame k falls into bin k * 2048 / 40000, rounded down, so a bin holds 19 or 20 frames.
        // The expected extremes are built here independently of the reader.
        const auto bin = static_cast<size_t> ((std::int64_t{k} * 2048) / 40000);
        lo[bin] = std::min (lo[bin], leftValue (k));
        hi[bin] = std::max (hi[bin], leftValue (k));
    }
    for (size_t b = 0; b <= lastWhole; ++b)
    {
        ASSERT_EQ (w.minimum[0][b], lo[b]) << b;
        ASSERT_EQ (w.maximum[0][b], hi[b]) << b;
    }
    // Starts at bin 1678 and leaves out 1677, which has only part of its frames. The bins after it
    // were never reached and must still hold their starting infinities.
    for (size_t b = lastWhole + 2; b < 2048; ++b)
    {
        ASSERT_TRUE (std::isinf (w.minimum[0][b]) && w.minimum[0][b] > 0) << b;
        ASSERT_TRUE (std::isinf (w.maximum[1][b]) && w.maximum[1][b] < 0) << b;
    }
    EXPECT_EQ (w.peak, 0.5); // the right channel's top, read in the first chunk

    // Cancelled before the first chunk: nothing to keep.
    Oscillogram::Window cancelled;
    // The last argument is asked whether to stop. When it says yes from the start, the result is
    // false, even though this reader could have delivered the first chunk.
    EXPECT_FALSE (Oscillogram::binFrames (reader, 0, 40000, 2, false, cancelled, [] { return true; }));
}
} // namespace
