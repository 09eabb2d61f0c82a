// MobileLab: the computed layout from phone-sized to desktop-sized windows.
#include "app/CardBuilder.h"
#include "app/MobileLab.h"

#include <cmath>

namespace lab
{
namespace
{
using Item = CardBuilder::Item;

// Two items side by side, or one per row; the last row gets `afterLast`.
void pair (CardBuilder& cards, Item a, Item b, bool stacked, int afterLast)
{
    // Callers pass a width test here, so the same two items share a row on a wide card and take a
    // row each on a narrow one.
    if (stacked)
    {
        cards.row ({a}, 0, 10);
        cards.row ({b}, 0, afterLast);
    }
    else
    {
        cards.row ({a, b}, 10, afterLast);
    }
}

void moveInto (juce::Component& parent, juce::Component& child)
{
    // A component has one parent in JUCE, so adding it here also takes it out of the old one. The
    // test avoids re-adding, and so reordering, a child that is already in place. Moving also
    // makes the child visible.
    if (child.getParentComponent() != &parent)
        parent.addAndMakeVisible (child);
}

int usableWidth (const juce::Viewport& viewport)
{
    // Room for the scroll bar is taken off whether or not it shows, so the content width stays put
    // when the bar appears and the content needs no sideways scrolling. The floor of 1 keeps the
    // panel layouts from getting a zero or negative width.
    return juce::jmax (1, viewport.getWidth() - viewport.getScrollBarThickness() - 6);
}
} // namespace

void MobileLab::watchInsets()
{
    // The desktop platform has no safe-area inset watcher: the handle stays empty.
    insetWatcher.reset();
}

// The margins repeat those in layoutWithin and must change together with them. With margins of 18
// the width has to reach 956, as 956 - 36 = 920. A height of 492 is enough, because below 500 the
// margin is 6 and 492 - 12 = 480.
bool MobileLab::splitViewFits (int width, int height)
{
    const int m = width >= 400 ? 18 : 10;
    const int v = height >= 500 ? 8 : 6;
    return width - 2 * m >= 920 && height - 2 * v >= 480;
}

// Works from the outside in: header at the top, status and buttons at the bottom, then the
// scrolling area in what is left. Heights are cut with jmin against the space remaining. The panel
// layouts must run before their panels are placed, since they return the heights that position
// what follows.
void MobileLab::layoutWithin (juce::Rectangle<int> bounds)
{
    JUCE_ASSERT_MESSAGE_THREAD
    layoutBounds = bounds;
    const int W = bounds.getWidth(), H = bounds.getHeight();
    const bool tall = H >= 500;
    const int m = W >= 400 ? 18 : 10;
    const int v = tall ? 8 : 6;
    const int left = bounds.getX() + m;
    int top = bounds.getY() + v;
    const int cw = juce::jmax (0, W - 2 * m);
    const int ch = juce::jmax (0, H - 2 * v);
    const int contentBottom = top + ch;

    // Split can stay chosen in a window too small for it. The first tab then reads "All" and the
    // last branch below stacks the panels in one column; viewTab is not changed, so the split
    // returns once the window is large enough.
    const bool splitPossible = splitViewFits (W, H);
    viewTabs[0].setButtonText (splitPossible ? "Split" : "All");
    const bool split = splitPossible && viewTab == ViewTab::Split;
    for (size_t i = 0; i < viewTabs.size(); ++i)
    {
        // Compares the button index with the numeric value of viewTab, so the buttons have to
        // stand in the order of the ViewTab values.
        const bool current = static_cast<int> (i) == static_cast<int> (viewTab);
        viewTabs[i].setColour (juce::TextButton::buttonColourId, juce::Colour (current ? 0xff008cc8 : 0xff1b1f2e));
        viewTabs[i].setColour (juce::TextButton::textColourOffId, juce::Colour (current ? 0xff0a0a0f : 0xfff0f0f0));
    }

    // Header.
    int stripX = left, stripY = top, stripW = cw, tabH = 34;
    // Short but wide windows put title and tabs on one line and drop the subtitle to save height.
    // For W = 600, cw is 564 and the strip gets 55 percent, 310, which leaves 564 - 310 - 8 = 246
    // for the title.
    if (H < 500 && W >= 520)
    {
        const int hh = juce::jmin (44, ch);
        stripW = juce::jmin (380, cw, juce::jmax (220, cw * 55 / 100));
        stripX = left + cw - stripW;
        titleLabel.setBounds (left, top, cw - stripW - juce::jmin (8, cw - stripW), hh);
        subtitleLabel.setVisible (false);
        subtitleLabel.setBounds ({});
        tabH = juce::jmax (34, hh);
        top += hh;
    }
    else if (W - 2 * m >= 680)
    {
        const int hh = juce::jmin (52, ch);
        // The strip takes half the width, held between 280 and 430. With cw = 964, half is 482, so
        // it gets 430 and the title 964 - 430 - 10 = 524.
        stripW = juce::jmin (430, cw, juce::jmax (280, cw / 2));
        stripX = left + cw - stripW;
        const int titleW = juce::jmax (0, cw - stripW - 10);
        const int titleH = juce::jmin (28, hh);
        titleLabel.setBounds (left, top, titleW, titleH);
        subtitleLabel.setVisible (true);
        subtitleLabel.setBounds (left, top + titleH, titleW, hh - titleH);
        // An inset of 4 above and below centres the tabs in the header: 4 + 44 + 4 fills the full
        // 52.
        stripY = top + 4;
        tabH = juce::jmax (34, juce::jmax (0, hh - 8));
        top += hh;
    }
    else
    {
        const int titleH = juce::jmin (30, ch);
        titleLabel.setBounds (left, top, cw, titleH);
        // Narrow windows stack title, subtitle, gap and tabs. Each takes its share from what the
        // ones before it left, so a shortage hits the tab row first. With enough height the header
        // comes to 30 + 20 + 4 + 44 = 98.
        int remaining = ch - titleH;
        const int subtitleH = juce::jmin (20, remaining);
        subtitleLabel.setVisible (true);
        subtitleLabel.setBounds (left, top + titleH, cw, subtitleH);
        remaining -= subtitleH;
        const int gap = juce::jmin (4, remaining);
        remaining -= gap;
        const int rowH = juce::jmin (44, remaining);
        stripY = top + titleH + subtitleH + gap;
        stripW = cw;
        tabH = juce::jmax (34, rowH);
        top = stripY + rowH;
    }
    {
        // Four equal tabs with three gaps of 4. The last tab takes the rest, so rounding leaves no
        // hole at the right edge: a strip of 370 gives three tabs of 89 and a last one of 91.
        const int tb = juce::jmax (1, (stripW - 12) / 4);
        int x = stripX, remaining = stripW;
        for (int i = 0; i < 3; ++i)
        {
            const int w = juce::jmin (tb, remaining);
            viewTabs[static_cast<size_t> (i)].setBounds (x, stripY, w, tabH);
            x += w;
            remaining -= w;
            const int gap = juce::jmin (4, remaining);
            x += gap;
            remaining -= gap;
        }
        viewTabs[3].setBounds (x, stripY, remaining, tabH);
    }

    // Bottom band.
    const int remainingH = juce::jmax (0, contentBottom - top);
    // The status line takes its height first, then the gap, then the buttons, so the buttons
    // shrink first when space runs out. A full tall band uses 40 + 4 + 48 = 92 of its 94, a short
    // one 32 + 2 + 44 = 78 of 80.
    const int band = juce::jmin (remainingH, tall ? 94 : 80);
    const int bandTop = contentBottom - band;
    const int statusH = juce::jmin (band, tall ? 40 : 32);
    statusLabel.setBounds (left, bandTop, cw, statusH);
    const int bandGap = juce::jmin (tall ? 4 : 2, band - statusH);
    const int buttonH = juce::jmin (band - statusH - bandGap, tall ? 48 : 44);
    const int buttonY = bandTop + statusH + bandGap;
    const int stopW = juce::jmin (cw, 88);
    stopButton.setBounds (left + cw - stopW, buttonY, stopW, buttonH);
    runButton.setBounds (left, buttonY, cw - stopW - juce::jmin (10, cw - stopW), buttonH);

    // Scrolling area.
    const int inset = tall ? 6 : 4;
    const int areaTop = top + inset;
    const int areaH = juce::jmax (0, bandTop - top - 2 * inset);
    const juce::Rectangle<int> area (left, areaTop, cw, areaH);

    // Both scroll positions are read before anything is resized, because new viewport and content
    // sizes can shift them; they are put back at the end.
    const auto mainPosition = mainViewport.getViewPosition();
    const auto evidencePosition = evidenceViewport.getViewPosition();

    // There is a single about row, shared by the views, so it is moved to whichever content is
    // showing. It is 62 high, and the content heights below add 8 more under it.
    auto placeAboutRow = [this] (juce::Component& parent, int y, int iw)
    {
        moveInto (parent, aboutRow);
        aboutRow.setVisible (true);
        aboutRow.setBounds (0, y, iw, 62);
        const int ab = juce::jmin (120, juce::jmax (88, iw / 3));
        aboutButton.setBounds (iw - ab, 12, ab, 44);
        // Keeps the label at least 1 wide when the button takes nearly the whole row. For iw = 300
        // the button is 100 and the label 300 - 100 - 12 = 188.
        versionLabel.setBounds (0, 12, iw - ab < 14 ? 1 : iw - ab - 12, 44);
    };

    if (split)
    {
        // The left column gets 43 percent, at most 560. With cw = 964 that is 415, and after the
        // gap of 14 the evidence column has 535.
        const int r = static_cast<int> (std::round (0.43 * cw));
        const int lw = juce::jmin (560, cw, juce::jmax (380, r));
        const int g = juce::jmin (14, cw - lw);
        mainViewport.setVisible (true);
        evidenceViewport.setVisible (true);
        mainViewport.setBounds (left, areaTop, lw, areaH);
        evidenceViewport.setBounds (left + lw + g, areaTop, cw - lw - g, areaH);
        // The stacked view may have left the evidence panel in mainContent, so it is brought back
        // before being laid out here.
        moveInto (evidenceContent, evidencePanel);

        const int iw = usableWidth (mainViewport);
        const int setupH = layoutSetupPanel (iw);
        const int savedH = layoutSavedPanel (iw);
        setupPanel.setVisible (true);
        savedPanel.setVisible (true);
        setupPanel.setBounds (0, 0, iw, setupH);
        savedPanel.setBounds (0, setupH + 12, iw, savedH);
        placeAboutRow (mainContent, setupH + savedH + 16, iw);
        // The saved panel ends at setupH + savedH + 12 and the about row starts 4 lower; 16 + 62 +
        // 8 gives the 86. Changing one of these offsets means changing the total, or the end of
        // the content is cut off.
        mainContent.setSize (iw, setupH + savedH + 86);

        const int ew = usableWidth (evidenceViewport);
        const int evidenceH = layoutEvidencePanel (ew);
        evidencePanel.setVisible (true);
        evidencePanel.setBounds (0, 0, ew, evidenceH);
        evidenceContent.setSize (ew, evidenceH + 8);
    }
    else if (viewTab == ViewTab::Evidence)
    {
        mainViewport.setVisible (false);
        evidenceViewport.setVisible (true);
        evidenceViewport.setBounds (area);
        setupPanel.setVisible (false);
        savedPanel.setVisible (false);
        moveInto (evidenceContent, evidencePanel);
        const int iw = usableWidth (evidenceViewport);
        const int evidenceH = layoutEvidencePanel (iw);
        evidencePanel.setVisible (true);
        evidencePanel.setBounds (0, 0, iw, evidenceH);
        placeAboutRow (evidenceContent, evidenceH + 12, iw);
        evidenceContent.setSize (iw, evidenceH + 82);
    }
    else if (viewTab == ViewTab::Prepare || viewTab == ViewTab::Saved)
    {
        evidenceViewport.setVisible (false);
        mainViewport.setVisible (true);
        mainViewport.setBounds (area);
        const int iw = usableWidth (mainViewport);
        const bool prepare = viewTab == ViewTab::Prepare;
        auto& shown = prepare ? static_cast<SectionPanel&> (setupPanel) : savedPanel;
        auto& hidden = prepare ? static_cast<SectionPanel&> (savedPanel) : setupPanel;
        const int h = prepare ? layoutSetupPanel (iw) : layoutSavedPanel (iw);
        shown.setVisible (true);
        shown.setBounds (0, 0, iw, h);
        hidden.setVisible (false);
        // The evidence panel may still be a child of mainContent after the stacked view, so hiding
        // its viewport is not enough.
        evidencePanel.setVisible (false);
        placeAboutRow (mainContent, h + 12, iw);
        mainContent.setSize (iw, h + 82);
    }
    else
    {
        evidenceViewport.setVisible (false);
        mainViewport.setVisible (true);
        mainViewport.setBounds (area);
        // In the stacked view, which also serves as the fallback for Split, one viewport scrolls
        // all three panels, so the evidence panel has to live in mainContent.
        moveInto (mainContent, evidencePanel);
        const int iw = usableWidth (mainViewport);
        const int setupH = layoutSetupPanel (iw);
        const int savedH = layoutSavedPanel (iw);
        const int evidenceH = layoutEvidencePanel (iw);
        setupPanel.setVisible (true);
        savedPanel.setVisible (true);
        evidencePanel.setVisible (true);
        setupPanel.setBounds (0, 0, iw, setupH);
        savedPanel.setBounds (0, setupH + 12, iw, savedH);
        evidencePanel.setBounds (0, setupH + savedH + 24, iw, evidenceH);
        placeAboutRow (mainContent, setupH + savedH + evidenceH + 28, iw);
        mainContent.setSize (iw, setupH + savedH + evidenceH + 98);
    }

    // Restored only after the content has its new size, since a viewport limits the position to
    // its current content. A position past the end of shorter content is pulled back.
    mainViewport.setViewPosition (mainPosition);
    evidenceViewport.setViewPosition (evidencePosition);
}

// Places the controls, hands the finished cards to setupPanel and returns the height the caller
// must give it. The result depends on the instance count and the tempo mode as well as the width,
// so a change in those needs a new layout.
int MobileLab::layoutSetupPanel (int width)
{
    std::vector<SectionPanel::Card> cards;
    const bool twoColumns = width >= 880;
    const int leftW = twoColumns ? (width - 14) / 2 : width;
    CardBuilder a (cards, 0, leftW);
    CardBuilder b (cards, leftW + 14, width - leftW - 14);
    // With one column, second is a itself, so cards 03 and 04 continue below 01 and 02, and b,
    // whose width is then negative, is never drawn into. At width 880 both columns are 433 wide,
    // the second starting at 447.
    CardBuilder& second = twoColumns ? b : a;

    a.begin ("01 / TARGET SEARCH & EXECUTION", juce::Colour (0xff008cc8));
    {
        const int iw = a.innerWidth;
        searchCaption.setVisible (true);
        searchCaption.setBounds (a.innerX, a.cursorY, iw, 18);
        a.cursorY += 20;
        // The search row is placed by hand because its two parts have unequal widths. Whatever is
        // placed this way must advance cursorY itself, here by 44 plus a space of 6, or the next
        // row lands on top of it.
        const int f = iw >= 240 ? 74 : 58;
        searchEditor.setVisible (true);
        searchEditor.setBounds (a.innerX, a.cursorY, juce::jmax (1, iw - f - 8), 44);
        clearSearchButton.setVisible (true);
        clearSearchButton.setBounds (a.innerX + iw - f, a.cursorY, f, 44);
        a.cursorY += 50;
        matchCountLabel.setBounds (a.innerX, a.cursorY, iw, 18);
        a.cursorY += 22;
        a.row ({{&matchList, nullptr, 118}}, 0, 10);
        a.row ({{&targetBox, &targetCaption, 44}}, 0, 10);
        pair (a, {&refreshTargetsButton, nullptr, 44}, {&addPluginButton, nullptr, 44}, iw < 340, 10);
        pair (a, {&executionBox, &executionCaption, 44}, {&startModeBox, &startModeCaption, 44}, iw < 400, 4);
    }
    a.end (12);

    a.begin ("02 / MULTIPLE INSTANCES & ROUTING", juce::Colour (0xffb43cdc));
    {
        const int iw = a.innerWidth;
        pair (a, {&instanceCountBox, &instanceCountCaption, 44}, {&routingBox, &routingCaption, 44}, iw < 400, 10);
        slotHeadingLabel.setBounds (a.innerX, a.cursorY, iw, 22);
        a.cursorY += 26;
        const int selected = instanceCountBox.getSelectedId();
        // Allows 40 per instance plus 4, between 84 and 176: two instances need exactly 84, three
        // need 124, and from five on the height stays at 176. With no selection the minimum is
        // used.
        const int rosterH =
            selected <= 0 ? 84 : juce::jmin (176, juce::jmax (84, 40 * juce::jlimit (1, slotCount, selected) + 4));
        a.row ({{&roster, &rosterCaption, rosterH}}, 0, 10);
        pair (a, {&slotChannelBox, &slotChannelCaption, 44}, {&slotGainSlider, &slotGainCaption, 44}, iw < 400, 10);
        pair (a, {&applySlotToAllButton, nullptr, 44}, {&resetSlotStateButton, nullptr, 44}, iw < 360, 4);
    }
    a.end (12);

    second.begin ("03 / ACTIVE SLOT CONTROLS & LIVE PLAY", juce::Colour (0xffe65078));
    {
        const int iw = second.innerWidth;
        pair (second, {&pluginControlsButton, nullptr, 44}, {&playLiveButton, nullptr, 44}, iw < 360, 10);
        pair (second, {&importStateButton, nullptr, 44}, {&allNotesOffButton, nullptr, 44}, iw < 360, 10);
        pair (second, {&midiInputBox, &midiInputCaption, 44}, {&refreshMidiButton, nullptr, 44}, iw < 400, 10);
        second.row ({{&keyboard, &keyboardCaption, 84}}, 0, 4);
    }
    second.end (12);

    second.begin ("04 / INPUT SOURCE, TIMING & DEVICE", juce::Colour (0xff00dcf5));
    {
        const int iw = second.innerWidth;
        pair (second, {&sourceBox, &sourceCaption, 44}, {&chooseSourceButton, nullptr, 44}, iw < 400, 10);
        second.row ({{&fileLabel, &fileCaption, 34}}, 0, 10);
        pair (second, {&durationSlider, &durationCaption, 44}, {&tailSlider, &tailCaption, 44}, iw < 400, 10);
        pair (second, {&tempoModeBox, &tempoModeCaption, 44}, {&bpmSlider, &bpmCaption, 44}, iw < 400, 10);
        if (variableTempo())
        {
            second.row ({{&tempoMapEditor, &tempoMapCaption, 92}}, 0, 6);
            pair (second, {&tempoPresetBox, nullptr, 44}, {&tempoFromMidiButton, nullptr, 44}, iw < 360, 6);
            const int h = iw < 340 ? 34 : 22;
            // This label is placed without a row call, so it is shown explicitly, undoing the
            // hiding in the other branch.
            tempoSummaryLabel.setVisible (true);
            tempoSummaryLabel.setBounds (second.innerX, second.cursorY, iw, h);
            second.cursorY += h + 8;
        }
        else
        {
            // These controls get no place in this mode, so they must be hidden or they would stay
            // at their old bounds over the rows that follow.
            for (juce::Component* c : std::initializer_list<juce::Component*>{
                     &tempoMapEditor, &tempoMapCaption, &tempoPresetBox, &tempoFromMidiButton, &tempoSummaryLabel})
                c->setVisible (false);
        }
        pair (second, {&sampleRateBox, &sampleRateCaption, 44}, {&blockSizeBox, &blockSizeCaption, 44}, iw < 400, 10);
        second.row ({{&audioSettingsButton, nullptr, 44}}, 0, 10);
        pair (second, {&monitorToggle, &monitorCaption, 40}, {&telemetryToggle, &telemetryCaption, 40}, iw < 420, 4);
    }
    second.end (0);

    // The cards are handed over only after the last end call, because both builders work on this
    // one vector.
    setupPanel.cards = std::move (cards);
    setupPanel.repaint();
    // Two columns run side by side, so the taller one sets the height; with one column, a has gone
    // through all four cards.
    return twoColumns ? juce::jmax (a.cursorY, b.cursorY) : a.cursorY;
}

// Follows the same scheme as layoutSetupPanel, but splits into two columns from a width of 820.
int MobileLab::layoutSavedPanel (int width)
{
    std::vector<SectionPanel::Card> cards;
    const bool twoColumns = width >= 820;
    const int leftW = twoColumns ? (width - 14) / 2 : width;
    CardBuilder a (cards, 0, leftW);
    CardBuilder b (cards, leftW + 14, width - leftW - 14);
    CardBuilder& second = twoColumns ? b : a;

    a.begin ("SAVED TESTS & RECYCLE BIN", juce::Colour (0xffffb428));
    {
        const int iw = a.innerWidth;
        a.row ({{&savedTestsBox, &savedTestsCaption, 44}}, 0, 10);
        pair (a, {&prepareSavedButton, nullptr, 44}, {&replaySavedButton, nullptr, 44}, iw < 360, 10);
        a.row ({{&recycleSavedButton, nullptr, 44}}, 0, 10);
        a.row ({{&recycledBox, &recycledCaption, 44}}, 0, 10);
        pair (a, {&restoreRecycledButton, nullptr, 44}, {&emptyRecycleBinButton, nullptr, 44}, iw < 360, 4);
    }
    // In two columns this is the last card on its side, so it needs no space below; in one column
    // the compare card follows it.
    a.end (twoColumns ? 0 : 12);

    second.begin ("COMPARE TWO SAVED TESTS", juce::Colour (0xff48c878));
    pair (second, {&compareReferenceBox, &compareReferenceCaption, 44},
          {&compareCandidateBox, &compareCandidateCaption, 44}, second.innerWidth < 400, 10);
    second.row ({{&compareButton, nullptr, 44}}, 0, 4);
    second.end (0);

    savedPanel.cards = std::move (cards);
    savedPanel.repaint();
    return twoColumns ? juce::jmax (a.cursorY, b.cursorY) : a.cursorY;
}

// Stays in one column at every width and returns the height, which callers use to size the content
// around the panel.
int MobileLab::layoutEvidencePanel (int width)
{
    std::vector<SectionPanel::Card> cards;
    CardBuilder a (cards, 0, width);

    a.begin ("EVIDENCE SUMMARY & AUDITION", juce::Colour (0xff008cc8));
    {
        const int iw = a.innerWidth;
        a.row ({{&reportEditor, &reportCaption, 250}}, 0, 10);
        // Narrower cards get a taller label so that wrapped text has room: 96 below 340, 74 below
        // 520, otherwise 56.
        a.row ({{&scopeLabel, &scopeCaption, iw < 340 ? 96 : (iw < 520 ? 74 : 56)}}, 0, 10);
        a.row ({{&auditionBox, &auditionCaption, 44}}, 0, 4);
    }
    a.end (12);

    a.begin ("OSCILLOGRAM & PLAY / SHARE", juce::Colour (0xff00dcf5));
    {
        const int iw = a.innerWidth;
        a.row ({{&oscillogram, &oscillogramCaption, 500}}, 0, 10);
        const Item play{&auditionButton, nullptr, 44}, reveal{&revealButton, nullptr, 44},
            zip{&exportZipButton, nullptr, 44};
        // Play keeps a full row until all three buttons fit on one line. At iw = 400 it stands
        // alone above the other two, which share a row; below 340 each button has its own.
        if (iw >= 500)
        {
            a.row ({play, reveal, zip}, 10, 4);
        }
        else if (iw >= 340)
        {
            a.row ({play}, 0, 10);
            a.row ({reveal, zip}, 10, 4);
        }
        else
        {
            a.row ({play}, 0, 10);
            a.row ({reveal}, 0, 10);
            a.row ({zip}, 0, 4);
        }
    }
    a.end (12);

    a.begin ("ANALYSIS / SPECTROGRAM, FREQUENCIES, STEREO & M-S", juce::Colour (0xffb43cdc));
    a.row ({{&analysisPlots, &plotsCaption, 500}}, 0, 4);
    a.end (0);

    evidencePanel.cards = std::move (cards);
    evidencePanel.repaint();
    return a.cursorY;
}
} // namespace lab
