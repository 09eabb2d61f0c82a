/*
 * Frames a plug-in editor with a title, a Done button, a scrolling viewport and, on request, a fit
 * toggle and an on-screen keyboard. All placement runs through layoutWithin, reached from resizes,
 * the toggle and deferred updates. When the editor resizes itself, the new size is remembered as
 * its natural size and a layout follows later. Sizes set by the layout itself are kept out of that
 * record by the layingOut flag.
 */
#include "app/PluginContent.h"

#include "app/Palette.h"

namespace lab
{
PluginContent::PluginContent (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, std::function<void()> onDone,
                              bool offerFit, juce::MidiKeyboardState* keyboardState, std::function<void()> allNotesOff)
    : PaintedPanel (juce::Colour (0xff1b1f2e), false), editor (std::move (editorToShow)), fitAvailable (offerFit)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ui::applyPalette (lookAndFeel);
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText (editor->getAudioProcessor()->getName(), juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f0));
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (doneButton);
    addAndMakeVisible (viewport);
    addChildComponent (fitToggle);
    fitToggle.setVisible (fitAvailable);
    fitToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xfff0f0f0));
    fitToggle.setToggleState (true, juce::dontSendNotification);
    fitToggle.onClick = [this] { layoutWithin (getLocalBounds()); };
    doneButton.onClick = std::move (onDone);

    if (keyboardState != nullptr)
    {
        keyboard = std::make_unique<juce::MidiKeyboardComponent> (*keyboardState,
                                                                  juce::MidiKeyboardComponent::horizontalKeyboard);
        keyboard->setKeyWidth (32.0f);
        keyboard->setScrollButtonWidth (30);
        keyboard->setAvailableRange (24, 108);
        keyboard->setLowestVisibleKey (48);
        keyboard->setViewportIgnoreDragFlag (true);
        addAndMakeVisible (*keyboard);
        allNotesOffButton.onClick = std::move (allNotesOff);
        addAndMakeVisible (allNotesOffButton);
    }

    // Passing false leaves ownership of the editor with this class, not the viewport.
    viewport.setViewedComponent (editor.get(), false);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    viewport.setScrollBarsShown (true, true, false, false);
    viewport.setScrollBarThickness (28);
    for (auto* bar : {&viewport.getVerticalScrollBar(), &viewport.getHorizontalScrollBar()})
    {
        bar->setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0xff23283c));
        bar->setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff008cc8));
    }

    editor->addComponentListener (this);
    // The size is read before any layout can change it, as it is what the fit toggle returns to
    // when switched off.
    naturalWidth = editor->getWidth();
    naturalHeight = editor->getHeight();
    // Adds the margins so that the editor starts at its own size. The width takes 18 on each side;
    // the height takes 8 above, a 44 header, an 8 gap and 8 below, 68 in all. A keyboard adds 86
    // plus another 8 gap, hence 162. A 400 by 300 editor without keyboard gives 436 by 368.
    setSize (naturalWidth + 36, naturalHeight + (keyboard != nullptr ? 162 : 68));
}

PluginContent::~PluginContent()
{
    // Everything that could call back or still points at a member is detached before the members
    // are destroyed: the pending layout, the listener, the viewport's content and the
    // look-and-feel.
    cancelPendingUpdate();
    for (auto& subscription : insetSubscriptions)
        subscription.reset();
    editor->removeComponentListener (this);
    viewport.setViewedComponent (nullptr, false);
    setLookAndFeel (nullptr);
}

void PluginContent::resized()
{
    layoutWithin (getLocalBounds());
}

void PluginContent::handleAsyncUpdate()
{
    layoutWithin (getLocalBounds());
}

void PluginContent::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // Resizes made by layoutWithin are ignored; otherwise a fitted size would be stored as the
    // natural one.
    if (!wasResized || layingOut)
        return;
    naturalWidth = editor->getWidth();
    naturalHeight = editor->getHeight();
    // Deferred, so the layout does not resize the editor from inside its own resize callback.
    // Several resizes in a row lead to one layout.
    triggerAsyncUpdate();
}

void PluginContent::layoutWithin (juce::Rectangle<int> area)
{
    const juce::ScopedValueSetter<bool> guard (layingOut, true);
    const auto position = viewport.getViewPosition();

    const int iw = juce::jmax (0, area.getWidth() - 36);
    const int left = area.getX() + 18;
    int available = juce::jmax (0, area.getHeight() - 16);
    const int hh = juce::jmin (available, 44);
    const int headerTop = area.getY() + 8;

    // The header is filled from the right, each item taking at most what is left, and the title
    // gets the rest. In a narrow window widths shrink to 0 and never go negative.
    const int doneW = juce::jmin (iw, 80);
    doneButton.setBounds (left + iw - doneW, headerTop, doneW, hh);
    int r = iw - doneW;
    if (keyboard != nullptr)
    {
        const int w = juce::jmin (r, 112);
        allNotesOffButton.setBounds (left + r - w, headerTop, w, hh);
        r -= w;
    }
    if (fitAvailable)
    {
        const int w = juce::jmin (r, 112);
        fitToggle.setBounds (left + r - w, headerTop, w, hh);
        r -= w;
    }
    titleLabel.setBounds (left, headerTop, r, hh);

    available -= hh;
    const int gap = juce::jmin (available, 8);
    const int bodyTop = area.getY() + hh + gap + 8;
    available -= gap;
    if (keyboard != nullptr)
    {
        // The keyboard gets at most a third of the remaining height, so the editor keeps the
        // larger share: 150 left gives 50 for the keys, and 300 gives the full 86.
        const int kh = juce::jmin (available / 3, 86);
        available -= kh;
        keyboard->setBounds (left, bodyTop + available, iw, kh);
        available -= juce::jmin (available, 8);
    }
    viewport.setBounds (left, bodyTop, iw, available);

    if (fitAvailable)
    {
        if (fitToggle.getToggleState())
            editor->setSize (juce::jmax (1, viewport.getWidth()), juce::jmax (1, viewport.getHeight()));
        else
            editor->setSize (juce::jmax (1, naturalWidth), juce::jmax (1, naturalHeight));
    }
    else if (editor->isResizable())
    {
        // Once more when the scroll bars went away with the first fit, so no strip stays unused.
        for (int pass = 0; pass < 2; ++pass)
        {
            const juce::Rectangle<int> fit (0, 0, juce::jmax (1, viewport.getMaximumVisibleWidth()),
                                            juce::jmax (1, viewport.getMaximumVisibleHeight()));
            if (pass > 0 && fit.getWidth() == editor->getWidth() && fit.getHeight() == editor->getHeight())
                break;
            // The editor's own constrainer may refuse the offered size; if the editor stays
            // larger, the viewport scrolls.
            editor->setBoundsConstrained (fit);
        }
    }
    // Resizing the editor can shift the scroll position, so the one saved at the start is put
    // back.
    viewport.setViewPosition (position);
}
} // namespace lab
