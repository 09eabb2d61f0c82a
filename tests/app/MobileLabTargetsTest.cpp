/*
 * Puts the target list of a live MobileLab through scanning, searching, naming and adding plug-ins
 * by hand. Data runs from targetEntries through applyTargetFilter into the combo box, the match
 * list and the count label, and from a pick there to the target of slot 0. Widgets are set without
 * notification and the handler is then called directly, so a check follows exactly one known step.
 * Tests that need installed plug-ins skip where these are missing, while ListedFormat supplies
 * invented finds, so that sort order and scan failure can be checked without plug-in files.
 */
#include "AppTestSupport.h"
#include "engine/PluginTargets.h"
#include "tests/support/TestSandbox.h"

namespace
{
using lab::MobileLab;

// Leaves only the four built-ins, as on a machine without plug-ins.
void builtinsOnly (MobileLab& lab)
{
    // Relies on the fixtures being the first four entries, which
    // BuiltinsComeFirstAndScanCountsPlugins checks. The descriptions go too, so that entries still
    // equal descriptions plus four.
    lab.targetEntries.resize (4);
    lab.targetDescriptions.clear();
}

TEST (MobileLabTargets, BuiltinsComeFirstAndScanCountsPlugins)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // Guards the indexing of the first four entries below. A failed ASSERT returns from
            // this lambda only, not from the whole test.
            ASSERT_GE (lab.targetEntries.size(), 4u);
            const char* ids[] = {"builtin:synth", "builtin:gain", "builtin:click", "builtin:dropout"};
            const char* names[] = {"Diagnostic Synth", "Diagnostic Gain", "Injected Click Synth",
                                   "Injected Dropout Synth"};
            for (size_t i = 0; i < 4; ++i)
            {
                EXPECT_EQ (lab.targetEntries[i].id, ids[i]);
                EXPECT_EQ (lab.targetEntries[i].name, names[i]);
                EXPECT_EQ (lab.targetEntries[i].detail, "Built-in / Diagnostic");
                // The search text is name, detail and id, joined by single spaces and lower-cased.
                // For the gain fixture that is "diagnostic gain built-in / diagnostic
                // builtin:gain", so a query can match on any of the three parts.
                EXPECT_EQ (lab.targetEntries[i].searchText,
                           (juce::String (names[i]) + " Built-in / Diagnostic " + ids[i]).toLowerCase());
            }
            // A discovered plug-in has both an entry and a description, while the four fixtures
            // have an entry only. Code that indexes one list from the other must allow for that
            // offset.
            EXPECT_EQ (lab.targetEntries.size(), lab.targetDescriptions.size() + 4);
            lab.scanTargets();
            // The number shown is the count of descriptions, so the fixtures are left out of it:
            // with nothing installed it reads 0, not 4.
            EXPECT_EQ (lab.statusLabel.getText(), juce::String (static_cast<int> (lab.targetDescriptions.size())) +
                                                      " plug-ins found / fixtures are always available");
            // Discovered entries are sorted by name, ignoring case, and never repeat an id.
            juce::StringArray seen;
            // Starts behind the fixtures, which keep their own fixed order and take no part in the
            // sort.
            for (size_t i = 4; i < lab.targetEntries.size(); ++i)
            {
                EXPECT_FALSE (seen.contains (lab.targetEntries[i].id));
                seen.add (lab.targetEntries[i].id);
                // Entry 4 has a fixture in front of it, and that pair has no sort order to check.
                if (i > 4)
                {
                    // Zero is allowed because two plug-ins may share a name; only their ids have
                    // to differ.
                    EXPECT_LE (lab.targetEntries[i - 1].name.compareIgnoreCase (lab.targetEntries[i].name), 0);
                }
            }
        });
}

TEST (MobileLabTargets, SearchTable)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // The count texts below name a total of 4, which holds only once the plug-ins of the
            // machine are dropped.
            builtinsOnly (lab);
            struct Case
            {
                const char* query;
                std::vector<juce::String> ids;
                const char* count;
            };
            // A query is cut into words at white space, case is ignored, and an entry must contain
            // every word, in no set order. "diag synth" finds the click fixture because "diag" is
            // in its detail, "Built-in / Diagnostic", and "synth" in its name. The gain fixture
            // has "diag" as well but no "synth", which leaves 3 of 4.
            const Case cases[] = {
                {"", {"builtin:synth", "builtin:gain", "builtin:click", "builtin:dropout"}, "4 plug-ins available"},
                {"  DIAG   gain ", {"builtin:gain"}, "1 of 4 matching plug-ins"},
                {"diag synth", {"builtin:synth", "builtin:click", "builtin:dropout"}, "3 of 4 matching plug-ins"},
                {"dropout", {"builtin:dropout"}, "1 of 4 matching plug-ins"},
                {"injected", {"builtin:click", "builtin:dropout"}, "2 of 4 matching plug-ins"},
                {"nothing-like-this", {}, "0 of 4 matching plug-ins"}};
            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.query);
                // The false keeps the editor from sending a change message, so the filter runs
                // once, in the explicit call that follows.
                lab.searchEditor.setText (c.query, false);
                lab.applyTargetFilter();
                // targetComboIds holds the ids behind the combo items in the same order; it is
                // copied to a vector to compare it with the expected list.
                EXPECT_EQ (std::vector<juce::String> (lab.targetComboIds.begin(), lab.targetComboIds.end()), c.ids);
                EXPECT_EQ (lab.targetBox.getNumItems(), static_cast<int> (c.ids.size()));
                EXPECT_EQ (lab.matchCountLabel.getText(), c.count);
                EXPECT_EQ (lab.matchList.items.size(), c.ids.size());
            }
            // The last query hides the active target: no selection and the keeping text.
            EXPECT_EQ (lab.targetBox.getSelectedId(), 0);
            EXPECT_EQ (lab.targetBox.getTextWhenNothingSelected(), "Match hidden (keeping: Diagnostic Synth)");
            // The list reports one row although its items are empty, so the row count can't be
            // used as the number of matches.
            EXPECT_EQ (lab.matchList.getNumRows(), 1);
            EXPECT_EQ (lab.slotTarget (0), "builtin:synth"); // the slot keeps its target

            lab.searchEditor.setText ({}, false);
            // With no query nothing is filtered out, so this target is missing because no entry
            // has its id. That case gets the "Unavailable" text instead of "Match hidden", with
            // the name taken from the path: the folder and ".vst3" are cut off and "Gone" is left.
            lab.slots[0].target = "/nowhere/Gone.vst3";
            lab.applyTargetFilter();
            EXPECT_EQ (lab.targetBox.getTextWhenNothingSelected(), "Unavailable: Gone");

            // Return key picks the first listed target, only in Idle.
            lab.slots[0].target = "builtin:synth";
            // Narrows the list to the gain fixture, so the first listed target differs from the
            // one the slot holds and the pick can be seen.
            lab.searchEditor.setText ("gain", false);
            lab.applyTargetFilter();
            lab.searchEditor.onReturnKey();
            EXPECT_EQ (lab.slots[0].target, "builtin:gain");
            // Outside Idle both ways of picking must be refused. The filter itself still runs, so
            // "builtin:click" is the first listed target and would be taken if the state were not
            // checked.
            lab.runState = MobileLab::RunState::Loading;
            lab.searchEditor.setText ("click", false);
            lab.applyTargetFilter();
            lab.searchEditor.onReturnKey();
            lab.matchList.onTargetClicked ("builtin:click");
            // Still the target picked before the state changed, after both a Return key and a
            // click on another target.
            EXPECT_EQ (lab.slots[0].target, "builtin:gain");
            // The same click works once the state is Idle again, which shows that the state alone
            // blocked it.
            lab.runState = MobileLab::RunState::Idle;
            lab.matchList.onTargetClicked ("builtin:click");
            EXPECT_EQ (lab.slots[0].target, "builtin:click");
        });
}

TEST (MobileLabTargets, ScanRefusedDuringRun)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.runState = MobileLab::RunState::Capturing;
            // A marker text: a scan that went ahead would replace it with its own result. This
            // check works even where no plug-ins are installed and the entry count can't change.
            lab.statusLabel.setText ("running", juce::dontSendNotification);
            // Taken before the list is cut, to have the full size to compare with after the
            // permitted scan.
            const auto before = lab.targetEntries.size();
            // Cutting the list makes a scan visible, since a scan would put the discovered entries
            // back.
            lab.targetEntries.resize (4);
            lab.scanTargets();
            EXPECT_EQ (lab.targetEntries.size(), 4u);
            EXPECT_EQ (lab.statusLabel.getText(), "running");
            // Back in Idle the same call rebuilds the list to its earlier length, so the refusal
            // left nothing behind that blocks later scans.
            lab.runState = MobileLab::RunState::Idle;
            lab.scanTargets();
            EXPECT_EQ (lab.targetEntries.size(), before);
        });
}

TEST (MobileLabTargets, DisplayNames)
{
    // The name is what follows the last slash or backslash, less the extension, so
    // "C:\Plugins\Fx.dll" gives "Fx" on every platform. A dot in a folder name is no extension:
    // "/a/b.c/Plain" stays "Plain". ".vst3" is kept whole, as cutting it would leave no name.
    // Without a path, "AudioUnit:Synth" gives the part behind the colon, and a fixture id gives
    // the name of its fixture.
    const std::pair<const char*, const char*> cases[] = {{"builtin:click", "Injected Click Synth"},
                                                         {"", ""},
                                                         {"AudioUnit:Synth", "Synth"},
                                                         {"/Library/Audio/Plug-Ins/Components/Tape.component", "Tape"},
                                                         {"C:\\Plugins\\Fx.dll", "Fx"},
                                                         {".vst3", ".vst3"},
                                                         {"/a/Echo Box.vst3", "Echo Box"},
                                                         {"/a/b.c/Plain", "Plain"}};
    for (const auto& [id, name] : cases)
        EXPECT_EQ (lab::targetDisplayFallback (id), juce::String (name)) << id;

    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // A fixture id gives the name of its entry, and a path that is not listed is named
            // from its text. "urn:odd" comes back whole: unlike "AudioUnit:Synth" above, it is not
            // cut at the colon.
            EXPECT_EQ (lab.targetDisplayName ("builtin:gain"), "Diagnostic Gain");
            EXPECT_EQ (lab.targetDisplayName ("/x/My Verb.vst3"), "My Verb");
            EXPECT_EQ (lab.targetDisplayName ("urn:odd"), "urn:odd");
        });
}

TEST (MobileLabTargets, AddedPluginFileIsListedOnce)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // Serves only to get a unique place in the temp folder; the bundle is made beside it.
            const juce::TemporaryFile holder;
            const auto bundle = holder.getFile().getSiblingFile ("Hand Added.vst3");
            // An empty folder whose name ends in .vst3 is enough here, because adding a plug-in
            // does not require that it can be loaded.
            ASSERT_TRUE (bundle.createDirectory());
            // Added twice on purpose. The second call must neither store the path again nor list a
            // second entry, yet it still selects the plug-in and reports it as added.
            lab.addCustomPlugin (bundle);
            lab.addCustomPlugin (bundle);
            EXPECT_EQ (lab.customPluginPaths.size(), 1);
            EXPECT_EQ (lab.statusLabel.getText(), "Added plug-in: Hand Added");
            // Counts the entries instead of searching for one, so that a duplicate would show up
            // as 2.
            int listed = 0;
            for (const auto& entry : lab.targetEntries)
                listed += entry.id == bundle.getFullPathName() ? 1 : 0;
            EXPECT_EQ (listed, 1);
            // Adding a plug-in also makes it the target of slot 0, with the full path as its id.
            EXPECT_EQ (lab.slots[0].target, bundle.getFullPathName());
            EXPECT_EQ (lab.targetEntries.back().detail.isNotEmpty(), true);

            // The file exists and can be read, so the refusal comes from its kind and not from a
            // missing file.
            const juce::TemporaryFile text (".txt");
            ASSERT_TRUE (text.getFile().replaceWithText ("no plug-in"));
            lab.addCustomPlugin (text.getFile());
            EXPECT_EQ (lab.statusLabel.getText(), "Selected file is not a supported VST3, VST2 or LV2 plug-in");
            lab.addCustomPlugin (juce::File()); // a cancelled chooser changes nothing
            EXPECT_EQ (lab.statusLabel.getText(), "Selected file is not a supported VST3, VST2 or LV2 plug-in");
            // The temporary file object removes only its own file, so the folder beside it has to
            // be deleted here.
            bundle.deleteRecursively();
        });
}

TEST (MobileLabTargets, InstalledPluginAddedByHandIsListedOnce)
{
    const juce::File installed ("/usr/lib/lxvst/DragonflyRoomReverb-vst.so");
    // Returns from the test before a component is made, so a machine without the package reports a
    // skip, not a failure.
    if (!installed.existsAsFile())
        GTEST_SKIP() << "needs Debian's dragonfly-reverb-vst";
    lab::test::withMainComponent (
        [&installed] (MobileLab& lab)
        {
            // Reads the live list at each call, so the same check serves before and after the
            // plug-in is added.
            auto count = [&lab, &installed]
            {
                int listed = 0;
                for (const auto& entry : lab.targetEntries)
                    listed += entry.id == installed.getFullPathName() ? 1 : 0;
                return listed;
            };
            // Makes sure the plug-in is listed already; otherwise the count of 1 after adding it
            // would say nothing about duplicates.
            ASSERT_EQ (count(), 1); // found by the default search of the lxvst folders
            lab.addCustomPlugin (installed);
            EXPECT_EQ (count(), 1);
            EXPECT_EQ (lab.statusLabel.getText(), "Added plug-in: DragonflyRoomReverb-vst");
            EXPECT_EQ (lab.slots[0].target, installed.getFullPathName());
            for (const auto& entry : lab.targetEntries)
                if (entry.id == installed.getFullPathName())
                {
                    EXPECT_EQ (entry.detail, "VST2");
                    // The spaces matter: the name and the path both contain "vst" as part of a
                    // longer word, as in "DragonflyRoomReverb-vst". Only the format name, standing
                    // as a word of its own, satisfies this check, next to the label "VST2" in the
                    // detail.
                    EXPECT_TRUE (entry.searchText.contains (" vst "));
                }
            // Its combo item is selected and the match list highlights it.
            EXPECT_EQ (lab.slotTarget (0), installed.getFullPathName());
            EXPECT_EQ (lab.matchList.activeTargetId, installed.getFullPathName());
        });
}

// Installed LV2 plug-ins are listed, searched and named by the names their bundles declare, the URI
// kept as the identifier; one whose bundle declares no name (crafted in the test home's ~/.lv2, with
// no binary) falls back to the name derived from its identifier.
TEST (MobileLabTargets, LV2PluginsGoByTheirDeclaredNames)
{
    // Stands before the crafted bundle is written, so a skipped test leaves nothing in the test
    // home.
    if (!juce::File ("/usr/lib/lv2/DragonflyHallReverb.lv2").isDirectory())
        GTEST_SKIP() << "needs Debian's dragonfly-reverb-lv2";
    const auto bundle = lab::test::testSandbox().home.getChildFile (".lv2/kelp-nameless.lv2");
    // The bundle has to exist before the component does, because the lambda reads the entries
    // without calling scanTargets itself.
    ASSERT_TRUE (bundle.createDirectory());
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl")
                     .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                       "<urn:kelp:nameless-echo> a lv2:Plugin ; lv2:binary <never-built.so> .\n"));
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            const juce::String hall ("https://github.com/michaelwillis/dragonfly-reverb");
            const auto entry = std::find_if (lab.targetEntries.begin(), lab.targetEntries.end(),
                                             [&hall] (const auto& e) { return e.id == hall; });
            // Guards the reads through the iterator below, which would be undefined at the end of
            // the list.
            ASSERT_NE (entry, lab.targetEntries.end());
            EXPECT_EQ (entry->name, "Dragonfly Hall Reverb");
            EXPECT_EQ (entry->detail, "LV2");
            EXPECT_EQ (lab.targetDisplayName (hall), "Dragonfly Hall Reverb");
            // A second plug-in of the same maker, so that the search for "hall" below has a close
            // neighbour it must leave out.
            EXPECT_EQ (lab.targetDisplayName ("urn:dragonfly:room"), "Dragonfly Room Reverb");
            const juce::String nameless ("urn:kelp:nameless-echo");
            const auto listed = std::find_if (lab.targetEntries.begin(), lab.targetEntries.end(),
                                              [&nameless] (const auto& e) { return e.id == nameless; });
            ASSERT_NE (listed, lab.targetEntries.end());
            // Compared with the fallback function instead of a fixed text, so this checks only
            // that the entry uses the fallback; DisplayNames covers its results.
            EXPECT_EQ (listed->name, lab::targetDisplayFallback (nameless));

            lab.searchEditor.setText ("hall", false);
            lab.applyTargetFilter();
            // The names are gathered first so that a failure prints the whole match list.
            juce::StringArray matched;
            for (const auto& item : lab.matchList.items)
                matched.add (item.name);
            EXPECT_TRUE (matched.contains ("Dragonfly Hall Reverb")) << matched.joinIntoString (", ");
            EXPECT_FALSE (matched.contains ("Dragonfly Room Reverb")) << matched.joinIntoString (", ");
        });
    // Stands outside the lambda, so the bundle is removed even when an ASSERT in there has
    // returned early.
    bundle.deleteRecursively();
}

TEST (MobileLabTargets, LV2BundleAddedByHand)
{
    const juce::File bundle ("/usr/lib/lv2/mda.lv2");
    if (!bundle.isDirectory())
        GTEST_SKIP() << "needs Debian's mda-lv2";
    lab::test::withMainComponent (
        [&bundle] (MobileLab& lab)
        {
            // The framework names LV2 plug-ins by URI only; a bundle folder is still a plug-in file.
            lab.addCustomPlugin (bundle);
            // The name comes from the folder, "mda.lv2" without its extension, not from the
            // plug-ins inside.
            EXPECT_EQ (lab.statusLabel.getText(), "Added plug-in: mda");
            EXPECT_EQ (lab.customPluginPaths, juce::StringArray (bundle.getFullPathName()));
            int listed = 0;
            // The entry made by hand has the folder path as its id, whereas entries found by a
            // scan of LV2 plug-ins have a URI. Comparing with the path therefore counts this one
            // alone.
            for (const auto& entry : lab.targetEntries)
                if (entry.id == bundle.getFullPathName())
                {
                    ++listed;
                    EXPECT_EQ (entry.name, "mda");
                    EXPECT_EQ (entry.detail, "LV2");
                }
            EXPECT_EQ (listed, 1);
            EXPECT_EQ (lab.slotTarget (0), bundle.getFullPathName());

            // Loading resolves the bundle to one of the plug-ins it declares.
            juce::PluginDescription description;
            EXPECT_EQ (lab.resolveDescriptionForLoad (bundle.getFullPathName(), description, nullptr), "");
            EXPECT_EQ (description.pluginFormatName, "LV2");
            // The folder path has been replaced by the URI of a single plug-in. Only the common
            // start is checked, because the bundle declares several and the test does not fix
            // which one is taken.
            EXPECT_TRUE (description.fileOrIdentifier.startsWith ("http://drobilla.net/plugins/mda/"))
                << description.fileOrIdentifier;

            // A folder that is no bundle is still refused.
            const juce::TemporaryFile holder;
            const auto folder = holder.getFile().getSiblingFile ("not-a-plugin-folder");
            // The folder really exists, so being a directory is not enough to be accepted.
            ASSERT_TRUE (folder.createDirectory());
            lab.addCustomPlugin (folder);
            EXPECT_EQ (lab.statusLabel.getText(), "Selected file is not a supported VST3, VST2 or LV2 plug-in");
            folder.deleteRecursively();
        });
}
} // namespace

namespace
{
// A plug-in format that finds what it is told to, under the name it is given, without any file.
class ListedFormat final : public juce::AudioPluginFormat
{
public:
    // The pairs are identifier and name. The failure text is kept as a plain pointer and not
    // copied, so it has to outlive the format; a string literal does.
    ListedFormat (juce::String formatName, std::vector<std::pair<juce::String, juce::String>> found,
                  const char* failure = nullptr)
        : name (std::move (formatName)), plugins (std::move (found)), searchFailure (failure)
    {
    }
    juce::String getName() const override { return name; }
    // Adds no description, so a scan learns about these plug-ins only through their identifiers
    // and getNameOfPluginFromIdentifier.
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    // Goes by the text of the path alone, with case respected, so a path is accepted whether or
    // not anything exists there.
    bool fileMightContainThisPluginType (const juce::String& path) override { return path.contains ("listed-"); }
    // An identifier that was not given to the constructor comes back unchanged as its own name.
    juce::String getNameOfPluginFromIdentifier (const juce::String& identifier) override
    {
        for (const auto& [id, pluginName] : plugins)
            if (id == identifier)
                return pluginName;
        return identifier;
    }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    // The identifiers stand for no real files, so a true answer keeps them from being taken as
    // removed.
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    // Ignores the folders and flags passed in and returns the identifiers in the order they were
    // given. Any other order seen in targetEntries is therefore the work of the scan.
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override
    {
        // Thrown before anything is collected, so a failing format reports no plug-ins. The text
        // reappears in the status label behind "Discovery failed: ".
        if (searchFailure != nullptr)
            throw std::runtime_error (searchFailure);
        juce::StringArray ids;
        for (const auto& entry : plugins)
            ids.add (entry.first);
        return ids;
    }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        // Calls back at once, on the caller's thread, with no instance and an error text, so every
        // attempt to load one of these plug-ins fails.
        callback (nullptr, "not loadable");
    }

    juce::String name;
    std::vector<std::pair<juce::String, juce::String>> plugins;
    // Null means that the search succeeds.
    const char* searchFailure;
};

// The listed entries of targetEntries whose ids start with "/listed-", in list order.
std::vector<std::pair<juce::String, juce::String>> listedEntries (const MobileLab& lab)
{
    std::vector<std::pair<juce::String, juce::String>> entries;
    // Leaves out the fixtures and whatever the machine has installed, so the expected list is the
    // same everywhere.
    for (const auto& entry : lab.targetEntries)
        if (entry.id.startsWith ("/listed-"))
            entries.emplace_back (entry.id, entry.detail);
    return entries;
}

TEST (MobileLabTargets, DiscoverySortsByNameThenFormatLabelThenIdentifierIgnoringCase)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // One name in three spellings across VST3 and VST, and a lower-case name that sorts first
            // only when case is ignored; the identifiers differ in case where a plain compare would
            // order them the other way. Formats outside the hosted list are not searched.
            lab.pluginFormats.addFormat (new ListedFormat ("VST3", {{"/listed-x/b/Tie.vst3", "Kelp Tie"},
                                                                    {"/listed-x/A/Tie.vst3", "kelp tie"},
                                                                    {"/listed-z/Zeta.vst3", "kelp alpha"}}));
            // The manager takes ownership of the format passed to addFormat, so nothing here
            // deletes it. The name "VST" is shown as "VST2", and that label is what the sort uses.
            lab.pluginFormats.addFormat (new ListedFormat ("VST", {{"/listed-y/Tie.so", "KELP TIE"}}));
            lab.pluginFormats.addFormat (new ListedFormat ("LV2", {{"/listed-w/Tie.lv2", "Kelp TIE"}}));
            lab.pluginFormats.addFormat (new ListedFormat ("Elsewhere", {{"/listed-v/Other", "Kelp Tie"}}));
            lab.scanTargets();
            // "kelp alpha" comes before the four spellings of "kelp tie", whatever the format. The
            // ties then go by label, LV2 before VST2 before VST3, and the two left under VST3 by
            // identifier, with "/listed-x/A" ahead of "/listed-x/b". The "Elsewhere" entry is
            // absent.
            const std::vector<std::pair<juce::String, juce::String>> expected = {{"/listed-z/Zeta.vst3", "VST3"},
                                                                                 {"/listed-w/Tie.lv2", "LV2"},
                                                                                 {"/listed-y/Tie.so", "VST2"},
                                                                                 {"/listed-x/A/Tie.vst3", "VST3"},
                                                                                 {"/listed-x/b/Tie.vst3", "VST3"}};
            EXPECT_EQ (listedEntries (lab), expected);
            EXPECT_EQ (lab.statusLabel.getText(), juce::String (static_cast<int> (lab.targetDescriptions.size())) +
                                                      " plug-ins found / fixtures are always available");

            // "Add plug-in..." takes a file from the same list of formats only.
            const juce::TemporaryFile elsewhere ("listed-elsewhere");
            ASSERT_TRUE (elsewhere.getFile().replaceWithText ("x"));
            // A second component, to which only the "Elsewhere" format is added. That format would
            // take the path, so a refusal shows that it was never asked or its answer not used.
            auto elsewhereOnly = std::make_unique<MobileLab>();
            elsewhereOnly->pluginFormats.addFormat (new ListedFormat ("Elsewhere", {}));
            const auto before = elsewhereOnly->customPluginPaths;
            elsewhereOnly->addCustomPlugin (elsewhere.getFile());
            EXPECT_EQ (elsewhereOnly->customPluginPaths, before);
            lab.addCustomPlugin (elsewhere.getFile()); // the listed LV2 (and VST3, VST) formats accept it
            EXPECT_TRUE (lab.customPluginPaths.contains (elsewhere.getFile().getFullPathName()));
        });
}

TEST (MobileLabTargets, DiscoveryFailureKeepsTheBuiltinsAndSaysWhy)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.pluginFormats.addFormat (new ListedFormat ("VST3", {}, "plug-in folder unreadable"));
            // Empties the combo ids and the roster, so that the values checked at the end can only
            // come from the scan below.
            lab.targetComboIds.clear();
            lab.roster.setEntries ({}, 0);
            // Set before the scan, which applies the query itself; no call to applyTargetFilter
            // follows.
            lab.searchEditor.setText ("gain", false);
            lab.scanTargets();
            EXPECT_EQ (lab.statusLabel.getText(), "Discovery failed: plug-in folder unreadable");
            ASSERT_EQ (lab.targetEntries.size(), 4u); // nothing found before the failure is listed
            // A failure drops the descriptions as well, so entries still equal descriptions plus
            // four.
            EXPECT_TRUE (lab.targetDescriptions.empty());
            // The filter and the roster still ran over the built-ins.
            EXPECT_EQ (lab.matchCountLabel.getText(), "1 of 4 matching plug-ins");
            EXPECT_EQ (lab.targetComboIds, juce::StringArray ("builtin:gain"));
            EXPECT_EQ (lab.roster.entries.size(), 1u);
        });
}
} // namespace
