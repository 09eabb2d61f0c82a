// MobileLab: the layout self-check. An off-screen main component is laid out in nine device shapes
// and its header, columns, footer, plug-in overlays and About overlay are measured; the sections on
// search, instances, tempo, plug-in resolution and touch follow on the same fixtures.
#include "app/AboutLinks.h"
#include "app/AboutOverlay.h"
#include "app/AppTitle.h"
#include "app/AppWindow.h"
#include "app/MobileLab.h"
#include "app/PluginContent.h"
#include "app/PluginWindow.h"
#include "engine/FailureText.h"
#include "engine/Fixture.h"
#include "engine/Json.h"
#include "selfcheck/LayoutChecks.h"
#include "selfcheck/LayoutSections.h"
#include "selfcheck/PluginResolutionCheck.h"
#include "selfcheck/SmokeOutput.h"

namespace lab
{
namespace
{
// The names steer runDeviceLoop: tab checks, About previews and the footer picture are chosen by
// comparing them, so a renamed entry loses those steps without an error. The pass message in
// smokeLayout states nine layouts as fixed text, so a change in the number of entries must be made
// there too.
const DeviceLayout deviceLayouts[] = {
    {"small-phone", 320, 568, 20, 0, 0, 0},        {"island-portrait", 393, 852, 59, 0, 34, 0},
    {"island-landscape", 852, 393, 0, 59, 21, 59}, {"notch-landscape", 812, 375, 0, 44, 21, 44},
    {"tablet-split", 320, 1024, 24, 0, 20, 0},     {"tablet-portrait", 768, 1024, 24, 0, 20, 0},
    {"tablet-landscape", 1024, 768, 24, 0, 20, 0}, {"desktop-1280", 1280, 800, 0, 0, 0, 0},
    {"desktop-1440", 1440, 900, 0, 0, 0, 0}};

// A plug-in editor that cannot resize itself.
class LayoutEditor final : public juce::AudioProcessorEditor
{
public:
    explicit LayoutEditor (juce::AudioProcessor& processor) : juce::AudioProcessorEditor (processor)
    {
        // Wider than the seven shapes of up to 1024, so a fixed editor has to scroll sideways
        // there, while both desktop widths can hold it.
        setSize (1200, 900);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff2a3147)); }
};

// Everything the check builds, released in reverse order on every path.
struct LayoutFixtures
{
    // Owns the keyboardState that contentB and contentC point to and is the parent of embedded, so
    // it is released last.
    std::unique_ptr<MobileLab> offscreen;
    std::unique_ptr<AppWindow> window;
    std::unique_ptr<Fixture> processor;
    // contentA holds a generic editor, contentB a fixed-size one that must scroll, and contentC
    // the same editor class stretched to its viewport.
    std::unique_ptr<PluginContent> contentA, contentB, contentC;
    std::unique_ptr<PluginWindow> embedded;
    // Collects the links reported by the About overlay's callback, which refers to this struct.
    // The destructor body releases offscreen, and the overlay with it, while this list still
    // exists.
    juce::StringArray opened;

    // Editors go before the processor they were built on, and a JUCE processor expects its editor
    // to be gone when it is destroyed. The window and the main component follow once nothing built
    // here uses them.
    ~LayoutFixtures()
    {
        embedded.reset();
        contentC.reset();
        contentB.reset();
        contentA.reset();
        processor.reset();
        window.reset();
        offscreen.reset();
    }
};

// Proves the window has no frame of its own: no title bar, no border on any side, no dragging or
// resizing, and null for each title bar button.
void checkWindowChrome (AppWindow& window)
{
    const auto border = window.getBorderThickness();
    require (window.getTitleBarHeight() == 0 && border.getTop() == 0 && border.getLeft() == 0 &&
                 border.getBottom() == 0 && border.getRight() == 0 && !window.isDraggable() && !window.isResizable() &&
                 window.getCloseButton() == nullptr && window.getMinimiseButton() == nullptr &&
                 window.getMaximiseButton() == nullptr,
             "iOS window chrome is enabled");
}

// The order must match the targets list in checkAboutOverlay, because both the stored and the
// opened links are compared with it position by position.
juce::Array<juce::Button*> aboutLinks (ui::AboutOverlay& o)
{
    return {&o.makerLogoButton, &o.productLink, &o.poweredByLink, &o.reportLink,
            &o.suggestionsLink, &o.privacyLink, &o.termsLink,     &o.otherAppLink};
}

// Only the two link button classes carry a url. Another button type yields an empty string, which
// shows up as a mismatch in the caller.
juce::String linkTarget (juce::Button* button)
{
    if (auto* image = dynamic_cast<ui::ImageLinkButton*> (button))
        return image->url;
    if (auto* text = dynamic_cast<ui::TextLinkButton*> (button))
        return text->url;
    return {};
}

// Opens the overlay with a callback that records links instead of launching them, then checks its
// contents, its link targets and its taps. The overlay is left hidden but alive, because
// runDeviceLoop measures it in every device shape.
void checkAboutOverlay (LayoutFixtures& f)
{
    auto& lab = *f.offscreen;
    lab.showAboutWindow ([&f] (const juce::String& link) { f.opened.add (link); });
    auto* overlay = lab.aboutOverlay.get();
    require (overlay != nullptr && overlay->wordmark.isValid() && overlay->wordmark.getWidth() >= 1 &&
                 overlay->wordmark.getHeight() >= 1 && overlay->makerLogoButton.image.isValid() &&
                 overlay->makerLogoButton.image.getWidth() >= 1 && overlay->makerLogoButton.image.getHeight() >= 1 &&
                 overlay->appTitleLabel.getText().contains ("KELP Tool") &&
                 overlay->appTitleLabel.getText().contains (formatVersionMark ("1.0")) &&
                 overlay->poweredByLink.getButtonText().contains ("Powered by JUCE"),
             "About overlay failed to initialize logos or version labels");
    overlay->setVisible (true);

    // The first two entries are equal on purpose of the pairing: the logo button and the product
    // link both lead to the product page.
    const juce::StringArray targets{ui::about::productPage,
                                    ui::about::productPage,
                                    ui::about::frameworkPage,
                                    juce::String ("mailto:") + ui::about::reportAddress,
                                    juce::String ("mailto:") + ui::about::suggestionsAddress,
                                    ui::about::privacyPage,
                                    ui::about::termsPage,
                                    ui::about::otherAppPage};
    const auto links = aboutLinks (*overlay);
    juce::StringArray carried;
    for (auto* link : links)
        carried.add (linkTarget (link));
    // Tests the urls stored in the buttons; the taps below test that each button really sends its
    // own.
    require (carried == targets, "About overlay link targets mismatch");

    for (auto* link : links)
        tapComponentCentre (*link);
    // Full equality also catches a link sent twice, missed or sent out of order.
    require (f.opened == targets, "Clicking About overlay links did not dispatch all expected URLs");

    // Must be emptied after the taps, or the isEmpty test below would fail on their links.
    f.opened.clear();
    // By default a viewport scrolls on drag only for input that cannot hover, such as touch. The
    // mode is widened for the simulated drag and put back afterwards.
    overlay->bodyViewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    auto& product = overlay->productLink;
    const auto event = [&product] (juce::Point<float> at, juce::ModifierKeys mods) {
        return smokeMouseEvent (product, at, {20.0f, 20.0f}, mods, 1.0f);
    };
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    // A press at y 20 moves up to y 2 and is released there: 18 units of travel with x unchanged.
    // The pointer starts on the link, so the drag itself has to keep the release from counting as
    // a click.
    product.mouseDown (event ({20.0f, 20.0f}, left));
    product.mouseDrag (event ({20.0f, 2.0f}, left));
    product.mouseUp (event ({20.0f, 2.0f}, {}));
    require (f.opened.isEmpty(), "Scrolling across About link unexpectedly opened URL");
    overlay->bodyViewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
    overlay->setVisible (false);
}

// The last block of the evidence, the analysis graphs, can be scrolled into view top and bottom.
void checkGraphsReachable (MobileLab& lab, const juce::String& name)
{
    auto& container = scrollContainerOf (lab, lab.evidencePanel);
    auto* content = container.getViewedComponent();
    require (content != nullptr, name + ": top/width of last analysisPlots block is unreachable");
    // Converted to the content's coordinates, the ones getViewArea uses, so that the two can be
    // compared directly.
    const auto block = content->getLocalArea (&lab.analysisPlots, lab.analysisPlots.getLocalBounds());
    // The viewport limits the position to what it can scroll, so the block need not end up at the
    // top edge. With content 2000 high, a view of 600 and the block at 1500, the view starts at
    // 1400 and still shows the block's top.
    container.setViewPosition (0, block.getY());
    auto view = container.getViewArea();
    require (view.getY() <= block.getY() && view.getBottom() > block.getY() && view.getX() <= block.getX() &&
                 view.getRight() >= block.getRight(),
             name + ": top/width of last analysisPlots block is unreachable");
    // Asks for more than is possible and is limited to the end of the content; in the same example
    // the view covers 1400 to 2000.
    container.setViewPosition (0, content->getHeight());
    view = container.getViewArea();
    require (view.getBottom() >= block.getBottom(), name + ": bottom of last analysisPlots block is unreachable");
}

// The full size is set first and the safe area applied second, so the safe-area layout is the one
// left in place.
void layOutPluginContent (PluginContent& content, const DeviceLayout& shape)
{
    content.setSize (shape.width, shape.height);
    content.layoutWithin (shape.safeArea());
}

void checkPluginContents (LayoutFixtures& f, const DeviceLayout& shape)
{
    const auto safe = shape.safeArea();
    auto& a = *f.contentA;
    layOutPluginContent (a, shape);
    require (safe.contains (a.doneButton.getBounds()) && a.doneButton.getHeight() >= 44 &&
                 safe.contains (a.viewport.getBounds()),
             "Plug-in controls overlap unsafe edges");

    auto& b = *f.contentB;
    layOutPluginContent (b, shape);
    const auto& hBar = b.viewport.getHorizontalScrollBar();
    const auto& vBar = b.viewport.getVerticalScrollBar();
    const auto local = b.viewport.getLocalBounds();
    // A bar is demanded only on an axis where the editor is larger than the visible space, and
    // each visible bar must lie inside the viewport to be reachable.
    bool scrollable = true;
    if (b.editor->getWidth() > b.viewport.getMaximumVisibleWidth())
        scrollable = scrollable && hBar.isVisible();
    if (b.editor->getHeight() > b.viewport.getMaximumVisibleHeight())
        scrollable = scrollable && vBar.isVisible();
    for (const auto* bar : {&hBar, &vBar})
        if (bar->isVisible())
            scrollable = scrollable && local.contains (bar->getBounds());
    require (scrollable, "Fixed plug-in editor has inaccessible scrollbars after rotation");

    auto& c = *f.contentC;
    layOutPluginContent (c, shape);
    // This content was built to resize its editor, so the editor must match the viewport on both
    // axes after every change of shape.
    require (c.editor->getWidth() == c.viewport.getWidth() && c.editor->getHeight() == c.viewport.getHeight(),
             "Native editor did not receive rotated viewport dimensions");
}

void checkAboutInSafeArea (MobileLab& lab, const juce::Rectangle<int> safe, const juce::String& name)
{
    auto* overlay = lab.aboutOverlay.get();
    if (overlay == nullptr)
        return;
    // The overlay covers the whole component while its panel is laid out in the safe area, so
    // panelBounds can be compared with safe as it stands.
    overlay->setBounds (lab.getLocalBounds());
    overlay->layoutWithin (safe);
    // The button's bounds are relative to its own parent, so they are converted to the main
    // component's coordinates before the comparison.
    const auto done = lab.getLocalArea (&overlay->doneButton, overlay->doneButton.getLocalBounds());
    bool ok = safe.contains (overlay->panelBounds) && safe.contains (done) && done.getHeight() >= 44;
    for (juce::Component* link : std::initializer_list<juce::Component*>{
             &overlay->makerLogoButton, &overlay->productLink, &overlay->poweredByLink, &overlay->reportLink,
             &overlay->suggestionsLink, &overlay->otherAppLink})
        ok = ok && link->getHeight() >= 44;
    require (ok, name + ": About overlay controls outside safe area or below 44pt");
}

void writeLayoutPreview (juce::Component& component, const juce::File& folder, const juce::String& name,
                         const juce::String& failure)
{
    writeComponentPreview (component, folder.getChildFile (name), failure);
}

// One main component passes through all shapes, so each round sets the tab again and puts scroll
// positions and the About overlay back before the next. Otherwise a result would depend on the
// shape before it.
void runDeviceLoop (LayoutFixtures& f, const juce::File& folder)
{
    auto& lab = *f.offscreen;
    for (const auto& shape : deviceLayouts)
    {
        const juce::String n (shape.name);
        const auto safe = shape.safeArea();
        lab.setSize (shape.width, shape.height);
        require (lab.getWidth() == shape.width && lab.getHeight() == shape.height, "Unexpected preview dimensions");
        require (f.embedded->getParentComponent() == &lab && !f.embedded->isOnDesktop() &&
                     f.embedded->getBounds() == lab.getLocalBounds(),
                 "Plug-in overlay did not follow the app window");
        // Hidden after its bounds are checked so that it doesn't cover the main component in the
        // previews. It stays hidden for later shapes, where its bounds are still tested.
        f.embedded->setVisible (false);

        lab.viewTab = MobileLab::ViewTab::Split;
        lab.layoutWithin (safe);
        require (lab.mainViewport.isVisible(), n + ": primary viewport hidden");
        // Both limits apply to the safe area. desktop-1280, with no insets, offers 1280 by 800 and
        // is split; tablet-portrait is at most 768 wide and is not.
        const bool splitExpected = safe.getWidth() >= 920 && safe.getHeight() >= 480;
        require (lab.evidenceViewport.isVisible() == splitExpected, n + ": split evidence pane state mismatch");
        checkMainLayout (lab, safe, n);
        checkGraphsReachable (lab, n);

        // checkGraphsReachable has just scrolled to the end, so a layout that jumps back to the
        // top is noticed wherever the content is longer than the view.
        const auto mainPosition = lab.mainViewport.getViewPosition();
        const auto evidencePosition = lab.evidenceViewport.getViewPosition();
        lab.layoutWithin (safe);
        require (lab.mainViewport.getViewPosition() == mainPosition &&
                     lab.evidenceViewport.getViewPosition() == evidencePosition,
                 "Safe-area update reset scroll position");

        lab.mainViewport.setViewPosition (0, 0);
        lab.evidenceViewport.setViewPosition (0, 0);
        writeLayoutPreview (lab, folder, n + ".png", "Cannot save layout preview");

        if (n == "tablet-portrait" || n == "desktop-1280")
        {
            const auto relayout = [&lab]
            {
                const auto last = lab.layoutBounds;
                // Repeats the last safe-area layout after a tab change; the component's full
                // bounds serve only when no usable area is stored.
                lab.layoutWithin (last.getWidth() > 0 && last.getHeight() > 0 ? last : lab.getLocalBounds());
            };
            // Tabs are chosen by their numeric enum value, and the split view is restored after
            // the loop for the checks that follow.
            for (int t = 1; t <= 3; ++t)
            {
                lab.viewTab = static_cast<MobileLab::ViewTab> (t);
                relayout();
                checkMainLayout (lab, safe, n + "-tab-" + juce::String (t));
            }
            lab.viewTab = MobileLab::ViewTab::Split;
            relayout();
        }

        checkPluginContents (f, shape);
        writeLayoutPreview (*f.contentB, folder, n + "-plugin.png", "Cannot save plug-in layout preview");

        checkAboutInSafeArea (lab, safe, n);
        if (lab.aboutOverlay != nullptr && (n == "island-portrait" || n == "desktop-1280" || n == "small-phone"))
        {
            // Shown for the picture only; checkAboutInSafeArea has already measured it while
            // hidden.
            lab.aboutOverlay->setVisible (true);
            writeLayoutPreview (lab, folder, n + "-about.png", "Cannot save About overlay preview");
            lab.aboutOverlay->setVisible (false);
            if (n == "island-portrait")
            {
                // The position is limited to the end of the content, which brings the footer into
                // the picture. The view then returns to the top.
                lab.mainViewport.setViewPosition (0, lab.mainContent.getHeight());
                writeLayoutPreview (lab, folder, "island-portrait-bottom.png",
                                    "Cannot save bottom About footer preview");
                lab.mainViewport.setViewPosition (0, 0);
            }
        }
    }
}
} // namespace

// Runs the scroll check first, builds the fixtures, then goes from window chrome to the About
// overlay, the device shapes and the remaining sections. The first failed require ends it, and the
// fixtures are released before the catch block reports the failure.
void MobileLab::smokeLayout()
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        smokeScrollControls();

        LayoutFixtures f;
        // A second main component takes the resizing and tab changes, so the one running the check
        // keeps its own layout.
        f.offscreen = std::make_unique<MobileLab>();
        f.window = std::make_unique<AppWindow> ("Touch layout check", juce::Colour (0xff23283c), 7, true);
        f.window->setSize (393, 852);
        checkWindowChrome (*f.window);

        // Created before the contents and the embedded window, since their editors are built on
        // it.
        f.processor = std::make_unique<Fixture> ("builtin:synth");
        f.contentA = std::make_unique<PluginContent> (
            std::make_unique<juce::GenericAudioProcessorEditor> (*f.processor), [] {}, false, nullptr, nullptr);
        f.contentB = std::make_unique<PluginContent> (
            std::make_unique<LayoutEditor> (*f.processor), [] {}, false, &f.offscreen->livePlayback.keyboardState,
            [] {});
        // Differs from contentB in the true flag, with which checkPluginContents expects the
        // editor to follow the viewport instead of scrolling.
        f.contentC = std::make_unique<PluginContent> (
            std::make_unique<LayoutEditor> (*f.processor), [] {}, true, &f.offscreen->livePlayback.keyboardState,
            [] {});
        f.embedded = std::make_unique<PluginWindow> (
            *f.processor, *f.offscreen, [] {}, true, nullptr, nullptr);

        const auto folder = storage().getChildFile ("layout-checks");
        require (folder.createDirectory().wasOk() && folder.isDirectory(), "Cannot create layout previews");

        // The first comparison ties the label to appTitle, the second fixes the exact text, so a
        // new version number has to be changed here as well.
        require (f.offscreen->titleLabel.getText() == appTitle ("1.0") &&
                     f.offscreen->titleLabel.getText() == "KELP Tool v1.0",
                 "App title or version mark mismatch");

        checkAboutOverlay (f);
        runDeviceLoop (f, folder);
        // Released once the device shapes are done, so the sections below run without an About
        // overlay.
        f.offscreen->aboutOverlay.reset();

        checkSearchInstancesAndTempo (*f.offscreen, folder);
        PluginResolutionCheck::run (*f.offscreen);
        // Takes the running component as well as the off-screen one, unlike the two sections
        // before it.
        checkTouchAndProtection (*this, *f.offscreen, *f.processor);

        smokePass ("{\"status\":\"passed\",\"layouts\":9,\"chrome\":\"disabled\",\"scroll\":\"passed\",\"plugin\":"
                   "\"passed\",\"multi_instance\":\"passed\",\"search\":\"passed\"}");
    }
    catch (const std::exception& e)
    {
        smokeFail (failureText (e, "The self-check failed"));
    }
}
} // namespace lab
