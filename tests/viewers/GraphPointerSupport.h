// Fixtures for the graph pointer and overlay tests: real WAV recordings, documents scanned from them,
// and pointer events delivered through a real window's peer (Xvfb), so that JUCE creates its own mouse
// and touch sources. Message thread unless stated.
#pragma once

#include "analysis/SourceSummary.h"
#include "app/DisplayCheck.h"
#include "tests/viewers/GraphTestSupport.h"
#include "viewers/AnalysisPlotDocument.h"
#include "viewers/AnalysisPlotView.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <cmath>
#include <memory>

// Tests that put a window on the desktop skip without DISPLAY, as the other window tests do; with
// DISPLAY set they must run, so a display that cannot be opened fails them instead of hiding them.
#define KELP_NEED_DISPLAY()                                                                                            \
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())                                           \
        GTEST_SKIP() << "needs a display: DISPLAY is not set";                                                         \
    ASSERT_TRUE (lab::missingDisplayReason().isEmpty()) << lab::missingDisplayReason()

namespace lab::test
{
// JUCE only looks up the window-manager protocol atoms, and with no window manager on a bare Xvfb they
// do not exist: putting a window on the desktop then fails with BadAtom. Interning them from our own
// connection (kept open so the server cannot reset) fixes that. Call it before JUCE opens the display,
// from a static initialiser of the test file. Any thread; false when there is no display.
// The connection stays reachable from here, so the leak checker of the test discovery stays quiet.
inline void* keptWindowManagerDisplay = nullptr;

inline bool internWindowManagerAtoms()
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;
    using OpenDisplay = void* (*)(const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (openDisplay == nullptr || internAtom == nullptr)
        return false;
    auto* display = openDisplay (nullptr);
    if (display == nullptr)
        return false;
    for (const char* name :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE", "WM_CHANGE_STATE",
          "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_FRAME_EXTENTS"})
        internAtom (display, name, 0);
    keptWindowManagerDisplay = display;
    return true;
}

// A 0.2-amplitude 1 kHz sine at rate (the second channel 0.7 rad later), used by several graph tests
// that measure its levels; any thread.
inline juce::File writeSine (const juce::File& file, double rate, int frames, int channels = 2)
{
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> b (channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i,
                         0.2f * static_cast<float> (
                                    std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate + 0.7 * c)));
    return graphs::writeWav (file, b, rate);
}

// A document scanned from the recording, as the graph loader builds it (without its overview tile).
inline std::shared_ptr<AnalysisPlotDocument> scannedDocument (const juce::File& audio)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto document = std::make_shared<AnalysisPlotDocument>();
    document->name = audio.getFileName();
    document->caption = document->name + " / original recording scale";
    document->audioFile = audio;
    document->summary = evidence::scanAudioSummary (formats, audio, {}, [] { return false; });
    return document;
}

// Delivers pointer events to a component on the desktop through its peer, as the windowing system
// would. Every event is stamped gapMs (600 ms) after the previous one, so that by default no two presses
// make a double-click.
struct PeerPointer
{
    explicit PeerPointer (juce::Component& topLevel) : top (topLevel) {}

    void press (int finger, juce::Point<float> p) { send (finger, p, true); }
    void move (int finger, juce::Point<float> p) { send (finger, p, true); }
    void release (int finger, juce::Point<float> p) { send (finger, p, false); }
    // Finger -1 is the mouse (it can hover); 0 and up are touch points.
    void hover (juce::Point<float> p) { send (-1, p, false); }

    void send (int finger, juce::Point<float> p, bool down)
    {
        auto* peer = top.getPeer();
        if (peer == nullptr)
        {
            ADD_FAILURE() << "the component is not on the desktop (no display?)";
            return;
        }
        time += gapMs;
        const auto mods = down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        const auto type = finger < 0 ? juce::MouseInputSource::InputSourceType::mouse
                                     : juce::MouseInputSource::InputSourceType::touch;
        peer->handleMouseEvent (type, p, mods, finger < 0 ? juce::MouseInputSource::defaultPressure : 1.0f,
                                juce::MouseInputSource::defaultOrientation, time, {}, juce::jmax (finger, 0));
    }

    juce::Component& top;
    juce::int64 time = juce::Time::currentTimeMillis();
    int gapMs = 600; // between events; below the double-click time two presses make a double-click
};

// A mouse event for the canvas at p (canvas coordinates) with the given modifiers, for the handlers
// that the tests call directly (wheel, magnify, double-click).
inline juce::MouseEvent canvasEvent (juce::Component& canvas, juce::Point<float> p,
                                     juce::ModifierKeys mods = juce::ModifierKeys(), int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &canvas, &canvas, now, p, now, clicks, false);
}
} // namespace lab::test
