// The About overlay over the main component: a dimmed backdrop with a centred panel holding the
// wordmark, the title with its version, the maker's logo and links, and "Done". It closes with
// "Done", Escape or a tap on the backdrop, calling onClose once. Message thread only.
#pragma once

#include "app/ImageLinkButton.h"
#include "app/TextLinkButton.h"
#include "app/TouchScrollButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lab::ui
{
class AboutOverlay final : public juce::Component, private juce::ComponentListener
{
public:
    class BodyComponent final : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override
        {
            if (paintCallback)
                paintCallback (g, getWidth());
        }
        std::function<void (juce::Graphics&, int)> paintCallback;
    };

    AboutOverlay (juce::Component& ownerToCover, std::function<void()> onCloseRequest,
                  std::function<void (const juce::String&)> linkOpener);
    ~AboutOverlay() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    void layoutWithin (juce::Rectangle<int> bounds);
    int layoutBody (int width);
    void paintBody (juce::Graphics& g, int width);
    void close();

    juce::Component& owner;
    std::function<void()> onClose;
    std::function<void (const juce::String&)> openLink;
    juce::Image wordmark;
    juce::Label headingLabel;
    touchScroll::Button<juce::TextButton> doneButton;
    juce::Viewport bodyViewport;
    BodyComponent body;
    juce::Label appTitleLabel, byLabel, authorLabel, reportCaption, suggestionsCaption, dotLabel, moreCaption;
    ImageLinkButton makerLogoButton;
    TextLinkButton productLink, poweredByLink, reportLink, suggestionsLink, privacyLink, termsLink, otherAppLink;
    juce::Rectangle<int> panelBounds, wordmarkBounds;
    int headerDividerY = 0, linksDividerY = 0, legalDividerY = 0;
    bool pressedOutside = false;
    bool closing = false;
    std::shared_ptr<void> insetWatcher;

private:
    // Escape reaches the overlay even while nothing has keyboard focus (the overlay takes none when
    // it opens): key presses then go to the window, whose listeners are asked first.
    struct EscapeListener final : juce::KeyListener
    {
        explicit EscapeListener (AboutOverlay& o) : overlay (o) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return overlay.keyPressed (key); }
        AboutOverlay& overlay;
    };
    EscapeListener escapeListener{*this};
    juce::WeakReference<juce::Component> keyRoot;

    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    int captionRow (juce::Label& caption, TextLinkButton& link, int s, int b, int c, int y);

    JUCE_DECLARE_NON_COPYABLE (AboutOverlay)
};
} // namespace lab::ui
