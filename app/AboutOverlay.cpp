/*
 * Builds an overlay that covers its owner, lays out and paints its panel, and asks once to be
 * closed. The constructor fills the widgets, joins the owner as child and listener, and puts a key
 * listener on the top-level component; the destructor undoes this. A size change ends in
 * layoutWithin, which sizes the panel from the height layoutBody returns, then lays the body out
 * again at the width the viewport really leaves. Painting reads the rectangles and divider heights
 * stored by that layout. Done, Escape and a backdrop tap all meet in close().
 */
#include "app/AboutOverlay.h"

#include "app/AboutLinks.h"
#include "app/AppTitle.h"
#include "app/BrandingImages.h"
#include "app/ExternalLauncher.h"

#include <cmath>

namespace lab::ui
{
namespace
{
void styleLabel (juce::Label& label, const juce::String& text, juce::Font font, juce::Colour colour,
                 juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
    label.setMouseClickGrabsKeyboardFocus (false);
}

// Rounds up, so a text 80.2 px wide counts as 81 and a row is never planned a fraction too narrow.
int textWidth (const juce::Label& label)
{
    return static_cast<int> (std::ceil (label.getFont().getStringWidthFloat (label.getText())));
}

void centre (juce::Component& c, int centreX, int y, int width, int height)
{
    c.setBounds (centreX - width / 2, y, width, height);
}

const juce::Colour muted (0xffc2c3cb);
const juce::Colour text (0xfff0f0f0);
} // namespace

AboutOverlay::AboutOverlay (juce::Component& ownerToCover, std::function<void()> onCloseRequest,
                            std::function<void (const juce::String&)> linkOpener)
    : owner (ownerToCover), onClose (std::move (onCloseRequest)), openLink (std::move (linkOpener)),
      wordmark (loadBrandingImage ("kelp-launch-wordmark.png")),
      makerLogoButton ("gorvane website", about::productPage, loadBrandingImage ("gorvane.png")),
      productLink (about::productPage, about::productPage, 14.0f),
      poweredByLink ("Powered by " + juce::SystemStats::getJUCEVersion(), about::frameworkPage, 14.0f),
      reportLink (about::reportAddress, juce::String ("mailto:") + about::reportAddress, 13.5f),
      suggestionsLink (about::suggestionsAddress, juce::String ("mailto:") + about::suggestionsAddress, 13.5f),
      privacyLink ("Privacy Policy", about::privacyPage, 13.5f),
      termsLink ("Terms & Conditions", about::termsPage, 13.5f),
      otherAppLink ("Pellora Synthesizer (App Store)", about::otherAppPage, 13.5f)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!openLink)
        openLink = [] (const juce::String& target) { ExternalLauncher::openLink (target); };
    // The fallback opener has to be chosen before this loop, or the links would be handed an empty
    // function.
    for (auto* link :
         {&productLink, &poweredByLink, &reportLink, &suggestionsLink, &privacyLink, &termsLink, &otherAppLink})
        link->openLink = openLink;
    makerLogoButton.openLink = openLink;

    styleLabel (headingLabel, "About", juce::Font (18.0f, juce::Font::bold), text, juce::Justification::centredLeft);
    addAndMakeVisible (headingLabel);
    doneButton.setButtonText ("Done");
    doneButton.onClick = [this] { close(); };
    addAndMakeVisible (doneButton);

    styleLabel (appTitleLabel, lab::appTitle ("1.0"), juce::Font (18.5f, juce::Font::bold), text,
                juce::Justification::centred);
    appTitleLabel.setMinimumHorizontalScale (0.75f);
    styleLabel (byLabel, "by", juce::Font (13.0f), muted, juce::Justification::centred);
    styleLabel (authorLabel, juce::String ("Author: ") + about::authorName, juce::Font (14.0f), text,
                juce::Justification::centred);
    authorLabel.setMinimumHorizontalScale (0.75f);
    styleLabel (reportCaption, "Report a bug:", juce::Font (13.5f), muted, juce::Justification::centredRight);
    styleLabel (suggestionsCaption, "Suggestions:", juce::Font (13.5f), muted, juce::Justification::centredRight);
    styleLabel (dotLabel, juce::String::fromUTF8 ("\xc2\xb7"), juce::Font (13.5f), muted, juce::Justification::centred);
    styleLabel (moreCaption, "More on iOS:", juce::Font (13.5f), muted, juce::Justification::centredRight);

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &appTitleLabel, &byLabel, &makerLogoButton, &productLink, &poweredByLink, &authorLabel, &reportCaption,
             &reportLink, &suggestionsCaption, &suggestionsLink, &privacyLink, &dotLabel, &termsLink, &moreCaption,
             &otherAppLink})
        body.addAndMakeVisible (c);
    body.paintCallback = [this] (juce::Graphics& g, int width) { paintBody (g, width); };

    // The false keeps ownership here: body is a member, so the viewport must not delete it.
    bodyViewport.setViewedComponent (&body, false);
    bodyViewport.setScrollBarsShown (true, false);
    bodyViewport.setScrollBarThickness (12);
    bodyViewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
    bodyViewport.getVerticalScrollBar().setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0xff0a0a0f));
    bodyViewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff008cc8));
    bodyViewport.setMouseClickGrabsKeyboardFocus (false);
    addAndMakeVisible (bodyViewport);

    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
    owner.addAndMakeVisible (this);
    owner.addComponentListener (this);
    // When the owner has a size, this runs the first layout through resized(). Texts, fonts and
    // the body's children must be ready by now, because the layout measures them.
    setBounds (owner.getLocalBounds());
    toFront (false);
    // Held weakly because the window may be deleted before the overlay. An owner without a parent
    // is its own root.
    keyRoot = owner.getTopLevelComponent();
    if (auto* root = keyRoot.get())
        root->addKeyListener (&escapeListener);
}

AboutOverlay::~AboutOverlay()
{
    insetWatcher.reset();
    if (auto* root = keyRoot.get())
        root->removeKeyListener (&escapeListener);
    owner.removeComponentListener (this);
    // body is declared after bodyViewport and so is destroyed first; the viewport lets go of it
    // while both still exist.
    bodyViewport.setViewedComponent (nullptr, false);
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void AboutOverlay::close()
{
    if (closing)
        return;
    // Set before the callback and never reset, so a second request, even one made from inside
    // onClose, returns above.
    closing = true;
    if (onClose)
        onClose();
}

void AboutOverlay::componentMovedOrResized (juce::Component&, bool, bool)
{
    // The overlay is the owner's child, so its bounds are in the owner's own coordinates and a
    // plain move of the owner changes nothing.
    setBounds (owner.getLocalBounds());
}

void AboutOverlay::resized()
{
    layoutWithin (getLocalBounds());
}

// Serves both normal focus handling and escapeListener. Returning false for other keys lets them
// travel on to whoever else wants them.
bool AboutOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    close();
    return true;
}

void AboutOverlay::mouseDown (const juce::MouseEvent& e)
{
    pressedOutside = !panelBounds.contains (e.getPosition());
}

void AboutOverlay::mouseUp (const juce::MouseEvent& e)
{
    // Press and release must both lie outside the panel without a drag between them, so a press
    // that starts in the panel and slides out does not close it.
    const bool backdropTap =
        pressedOutside && !panelBounds.contains (e.getPosition()) && !e.mouseWasDraggedSinceMouseDown();
    pressedOutside = false;
    if (backdropTap)
        close();
}

// Works for tiny bounds too: the sizes are clamped so that none goes negative. The body is laid
// out two or three times, and the last pass is the one that stays.
void AboutOverlay::layoutWithin (juce::Rectangle<int> bounds)
{
    const int w = bounds.getWidth(), h = bounds.getHeight();
    int pw = 0, hl = 0;
    // Roomy bounds get a limited panel: 1024 x 768 gives a width of 480 and a height limit of 680.
    // Smaller ones are nearly filled: 390 x 844 gives 370 and 828.
    if (w >= 520 && h >= 540)
    {
        pw = juce::jmin (w - 48, 480);
        hl = juce::jmin (h - 48, 680);
    }
    else
    {
        pw = juce::jmin (w < 22 ? 1 : w - 20, 560);
        hl = h < 18 ? 1 : h - 16;
    }
    // Assumes the 12 px scroll bar will show and takes off two 14 px margins, so a 370 px panel
    // first tries the body at 330.
    int firstBodyWidth = pw - 12 - 28;
    if (firstBodyWidth < 2)
        firstBodyWidth = 1;
    const int natural = [&]
    {
        const int bodyHeight = layoutBody (firstBodyWidth);
        // Header and margins use 10 + 44 + 6 + 8 + 10 = 78 px, so 82 leaves 4 to spare. The
        // panel's natural height is never under 220, which a body of 138 would give.
        return bodyHeight < 139 ? 220 : bodyHeight + 82;
    }();
    const int ph = juce::jmin (natural, hl);
    panelBounds = {bounds.getX() + w / 2 - pw / 2, bounds.getY() + h / 2 - ph / 2, pw, ph};

    const int px = panelBounds.getX(), py = panelBounds.getY();
    const int iw = juce::jmax (0, pw - 28);
    // A panel lower than 64 px shrinks the header row below 44 instead of letting it cross the 10
    // px margins.
    const int rh = juce::jmin (juce::jmax (0, ph - 20), 44);
    const int doneW = juce::jmin (iw, 88);
    doneButton.setBounds (px + 14 + iw - doneW, py + 10, doneW, rh);
    // The gap gives way before the width can go negative: with iw 90 the button takes 88, the gap
    // 2 and the heading 0.
    headingLabel.setBounds (px + 14, py + 10, iw - doneW - juce::jmin (8, iw - doneW), rh);
    const int remaining = juce::jmax (0, ph - 20) - rh;
    headerDividerY = py + 10 + rh + juce::jmin (6, remaining);

    const int bodyBottom = py + ph - 10;
    const int viewportY = headerDividerY + juce::jmin (8, juce::jmax (0, bodyBottom - headerDividerY));
    bodyViewport.setBounds (px + 14, viewportY, iw, juce::jmax (0, bodyBottom - viewportY));

    // The body's height depends on its width, and the scroll bar that narrows the width depends on
    // that height. A body tried at 342 px may bring up the 12 px bar, and is then laid out again
    // at 330.
    int visible = juce::jmax (1, bodyViewport.getMaximumVisibleWidth());
    body.setSize (visible, layoutBody (visible));
    const int again = juce::jmax (1, bodyViewport.getMaximumVisibleWidth());
    if (again != visible)
        body.setSize (again, layoutBody (again));
}

// Puts caption and link side by side if they fit in b, else stacks them, and returns the y below
// the row. Caption 90 and link 200 need 298: with b 306 the row is 44 high, with b 250 it is 20 +
// 44 = 64.
int AboutOverlay::captionRow (juce::Label& caption, TextLinkButton& link, int s, int b, int c, int y)
{
    const int tw = textWidth (caption);
    const int kw = juce::jmin (link.preferredWidth(), b);
    const int total = tw + kw + 8;
    if (total > b)
    {
        caption.setJustificationType (juce::Justification::centred);
        caption.setBounds (s, y, b, 20);
        y += 20;
        centre (link, c, y, kw, 44);
    }
    else
    {
        // Set in both branches because the same label switches between the two forms as the width
        // changes.
        caption.setJustificationType (juce::Justification::centredRight);
        caption.setBounds (c - total / 2, y, tw + 4, 44);
        link.setBounds (c - total / 2 + tw + 8, y, kw, 44);
    }
    return y + 44;
}

// Places the children, stores the wordmark and divider positions, and returns the height needed
// without resizing body. Each call overwrites the last, so the final call must use the body's real
// width.
int AboutOverlay::layoutBody (int width)
{
    const int s = width < 300 ? 6 : 12;
    int b = width - 2 * s;
    if (b < 2)
        b = 1;
    const int c = width / 2;

    // With b 306 the wordmark is 260 wide, and at the default aspect 108 high; the width never
    // drops below 120. An invalid image still keeps its space, so the rows below do not move up.
    const int ww = juce::jmin (260, juce::jmax (b, 132) - 12);
    const double aspect =
        wordmark.isValid() ? static_cast<double> (wordmark.getWidth()) / wordmark.getHeight() : 2.4029667;
    const int wh = juce::jmax (44, static_cast<int> (std::lround (ww / aspect)));
    wordmarkBounds = {c - ww / 2, 10, ww, wh};
    appTitleLabel.setBounds (s, wh + 22, b, 26);
    byLabel.setBounds (s, wh + 52, b, 20);

    const int lw = juce::jmin (210, juce::jmax (b, 156) - 36);
    const auto& logo = makerLogoButton.image;
    const double logoAspect = logo.isValid() ? static_cast<double> (logo.getWidth()) / logo.getHeight() : 3.948;
    const int lh = juce::jmax (36, static_cast<int> (std::lround (lw / logoAspect)));
    // The button is 28 px wider and 16 px taller than the logo, as far as b allows: a 210 x 53
    // logo gives 238 x 69.
    const int bw = juce::jmin (lw + 28, b);
    centre (makerLogoButton, c, wh + 78, bw, lh + 16);

    // A short link text still gets a 180 px wide target, but never more than b.
    centre (productLink, c, wh + lh + 100, juce::jmin (juce::jmax (180, productLink.preferredWidth()), b), 44);
    linksDividerY = wh + lh + 150;
    centre (poweredByLink, c, wh + lh + 160, juce::jmin (juce::jmax (180, poweredByLink.preferredWidth()), b), 44);
    authorLabel.setBounds (s, wh + lh + 208, b, 24);
    int y = wh + lh + 238;

    y = captionRow (reportCaption, reportLink, s, b, c, y);
    y = captionRow (suggestionsCaption, suggestionsLink, s, b, c, y);

    const int pw1 = juce::jmin (privacyLink.preferredWidth(), b);
    const int pw2 = juce::jmin (termsLink.preferredWidth(), b);
    int lastRowY = y;
    // One row needs both links plus 14 px for the dot: 100 + 140 + 14 = 254 fits in 306. Otherwise
    // the links stack and the dot is hidden, and lastRowY makes the divider follow the lower link.
    if (b < pw1 + pw2 + 14)
    {
        dotLabel.setVisible (false);
        dotLabel.setBounds ({});
        centre (privacyLink, c, y, pw1, 44);
        y += 44;
        centre (termsLink, c, y, pw2, 44);
        lastRowY = y;
    }
    else
    {
        const int rx = c - (pw1 + pw2 + 14) / 2;
        dotLabel.setVisible (true);
        privacyLink.setBounds (rx, y, pw1, 44);
        dotLabel.setBounds (rx + pw1, y, 14, 44);
        termsLink.setBounds (rx + pw1 + 14, y, pw2, 44);
    }
    legalDividerY = lastRowY + 48;
    y = lastRowY + 58;

    y = captionRow (moreCaption, otherAppLink, s, b, c, y);
    return y + 10;
}

void AboutOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff090d18).withAlpha (0.84f));
    const auto panel = panelBounds.toFloat();
    g.setColour (juce::Colour (0xff1b1f2e));
    g.fillRoundedRectangle (panel, 12.0f);
    g.setColour (juce::Colour (0xff484e66));
    // A 1 px stroke is centred on its path, so moving the path in by half a pixel keeps the whole
    // line inside the panel.
    g.drawRoundedRectangle (panel.reduced (0.5f), 12.0f, 1.0f);
    g.setColour (juce::Colour (0xff484e66).withAlpha (0.45f));
    g.drawHorizontalLine (headerDividerY, panel.getX() + 14.0f, panel.getRight() - 14.0f);
}

void AboutOverlay::paintBody (juce::Graphics& g, int width)
{
    if (wordmark.isValid())
    {
        // Images are drawn with the context's current opacity, so it is set to full first.
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageWithin (wordmark, wordmarkBounds.getX(), wordmarkBounds.getY(), wordmarkBounds.getWidth(),
                           wordmarkBounds.getHeight(), juce::RectanglePlacement::centred);
    }
    g.setColour (juce::Colour (0xff484e66).withAlpha (0.45f));
    // Keeps the right end beyond the left end at 20: width 41 gives 21, and width 42 gives 22.
    const float right = static_cast<float> (width < 42 ? 21 : width - 20);
    g.drawHorizontalLine (linksDividerY, 20.0f, right);
    g.drawHorizontalLine (legalDividerY, 20.0f, right);
}
} // namespace lab::ui
