// Choosing targets: an unchanged choice keeps the open plug-in, the plug-in chooser answered without a
// dialog, and discovery of plug-in bundles in a temporary home folder without loading any of them.
#include "AppTestSupport.h"
#include "tests/support/TestProcessor.h"

#include <cstdlib>

namespace
{
using lab::MobileLab;

// Takes the place of an open plug-in instance, so the test can follow its pointer without loading
// anything.
class QuietProcessor final : public lab::test::TestProcessor
{
public:
    const juce::String getName() const override { return "Quiet"; }
};

TEST (TargetChoice, UnchangedTargetKeepsTheOpenInstance)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.setSize (1280, 880);
            // Both slots are tried because the first is active from the start, while the second
            // exists only after the instance count is raised and then has to be selected. The
            // synchronous notification makes the count take effect before that selection.
            for (int slot : {0, 1})
            {
                if (slot == 1)
                {
                    lab.instanceCountBox.setSelectedId (2, juce::sendNotificationSync);
                    lab.selectInstanceSlot (1);
                }
                const auto current = lab.slots[static_cast<size_t> (slot)].target;
                ASSERT_TRUE (current.isNotEmpty());
                // A marker for edited parameters: it must survive choosing the same target and be
                // cleared by choosing a different one.
                lab.slots[static_cast<size_t> (slot)].parameters = juce::var ("edited");
                lab.liveProcessor = std::make_unique<QuietProcessor>();
                // The target and slot are set by hand to match the instance, since together they
                // say what is open. Without them the same choice could look like a change.
                lab.liveTarget = current;
                lab.liveSlot = slot;
                // Kept only to compare identity. Equal pointers show that the instance was neither
                // closed nor loaded again.
                auto* open = lab.liveProcessor.get();

                lab.pickTarget (current); // a tap on the highlighted row, Return on the same match
                EXPECT_EQ (lab.liveProcessor.get(), open) << "slot " << slot;
                EXPECT_EQ (lab.slots[static_cast<size_t> (slot)].parameters.toString(), "edited");
                lab.onActiveSlotTargetChanged (current); // the same item chosen again in the box
                EXPECT_EQ (lab.liveProcessor.get(), open);

                // Picks whichever built-in target is not the current one, so the choice is a real
                // change whatever the slot started with.
                const juce::String other = current == "builtin:gain" ? "builtin:synth" : "builtin:gain";
                lab.pickTarget (other);
                EXPECT_EQ (lab.liveProcessor, nullptr) << "slot " << slot;
                EXPECT_EQ (lab.slots[static_cast<size_t> (slot)].target, other);
                EXPECT_TRUE (lab.slots[static_cast<size_t> (slot)].parameters.isVoid());
            }
        });
}

TEST (TargetChoice, PluginChooserAnsweredWithoutDialog)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // Answers are stored instead of being given at once, which lets the test change the
            // run state between opening the chooser and answering it.
            std::vector<std::function<void (const juce::File&)>> pending;
            int launchedFlags = 0;
            lab.fileChooserLauncher =
                [&] (juce::FileChooser&, int flags, std::function<void (const juce::File&)> answer)
            {
                launchedFlags = flags;
                pending.push_back (std::move (answer));
            };
            const juce::TemporaryFile holder;
            // The bundle is a directory and not a file, which is why the chooser must be launched
            // with the flag that allows directories.
            const auto bundle = holder.getFile().getSiblingFile ("Chooser Answer.vst3");
            ASSERT_TRUE (bundle.createDirectory());
            struct Case
            {
                MobileLab::RunState stateWhenAnswered;
                bool added;
            };
            // The order matters: the refused answer comes first, while the path is still not in
            // the list. After the accepted one it would be there already and a refusal could not
            // be told apart.
            const Case cases[] = {{MobileLab::RunState::Loading, false}, {MobileLab::RunState::Idle, true}};
            for (const auto& c : cases)
            {
                lab.runState = MobileLab::RunState::Idle;
                lab.browseCustomPlugin();
                ASSERT_FALSE (pending.empty());
                EXPECT_NE (launchedFlags & juce::FileBrowserComponent::canSelectDirectories, 0);
                lab.runState = c.stateWhenAnswered; // a run started while the chooser was open
                const auto before = lab.statusLabel.getText();
                pending.back() (bundle);
                // Emptied so that the check at the top of the next round proves that the chooser
                // was launched again.
                pending.clear();
                EXPECT_EQ (lab.customPluginPaths.contains (bundle.getFullPathName()), c.added);
                if (!c.added)
                {
                    EXPECT_EQ (lab.statusLabel.getText(), before);
                }
            }
            lab.runState = MobileLab::RunState::Idle;
            // The name in the message drops the extension, whereas the slot's target is the full
            // path. Adding a plug-in therefore also selects it.
            EXPECT_EQ (lab.statusLabel.getText(), "Added plug-in: Chooser Answer");
            EXPECT_EQ (lab.slots[0].target, bundle.getFullPathName());

            // Formats nobody lists or loads are refused.
            const auto other = holder.getFile().getSiblingFile ("Other.component");
            ASSERT_TRUE (other.createDirectory());
            // Calls the adding step directly, without the chooser, so the refusal is shown to come
            // from that step itself.
            lab.addCustomPlugin (other);
            EXPECT_EQ (lab.statusLabel.getText(), "Selected file is not a supported VST3, VST2 or LV2 plug-in");
            EXPECT_FALSE (lab.customPluginPaths.contains (other.getFullPathName()));
            other.deleteRecursively();
            bundle.deleteRecursively();
        });
}

// Points HOME at a temporary folder for the lifetime of the object.
struct TemporaryHome
{
    // createTempFile only picks an unused name, so the folder still has to be made. The old HOME
    // is read before it is overwritten, because the destructor needs it.
    TemporaryHome() : folder (juce::File::createTempFile ("home"))
    {
        folder.createDirectory();
        old = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    // HOME is put back before the folder is deleted, so the variable does not point at a missing
    // folder in between.
    ~TemporaryHome()
    {
        setenv ("HOME", old.toRawUTF8(), 1);
        folder.deleteRecursively();
    }
    juce::File folder;
    juce::String old;
};

TEST (TargetChoice, DiscoversEmptyBundlesInHomeWithoutLoadingThem)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            // Must exist before the scan, which looks up the home folder, and stays alive until
            // the end of the body, when HOME is restored.
            TemporaryHome home;
            // Deliberately out of alphabetical order, so the list compared below shows that the
            // entries were sorted and not just kept as found.
            const juce::StringArray names{"zeta Fake", "Alpha Fake", "mid Fake"};
            // A bundle here is nothing but an empty Contents folder. There is no binary to load,
            // so being listed can depend only on the name and the folder.
            for (const auto& name : names)
                ASSERT_TRUE (home.folder.getChildFile (".vst3/" + name + ".vst3/Contents").createDirectory());
            // The machine may list other targets too, so the test checks the increase of three and
            // not a fixed total.
            const auto before = lab.targetDescriptions.size();
            lab.scanTargets();
            EXPECT_EQ (lab.targetDescriptions.size(), before + 3);
            EXPECT_EQ (lab.statusLabel.getText(), juce::String (static_cast<int> (lab.targetDescriptions.size())) +
                                                      " plug-ins found / fixtures are always available");
            juce::StringArray listed;
            // Keeps only the entries under the temporary home, so targets from elsewhere cannot
            // disturb the expected order.
            for (const auto& entry : lab.targetEntries)
                if (entry.id.startsWith (home.folder.getFullPathName()))
                    listed.add (entry.name);
            EXPECT_EQ (listed, (juce::StringArray{"Alpha Fake", "mid Fake", "zeta Fake"}));

            // Lower-case text has to match "Alpha Fake", so the filter ignores case. It is applied
            // by a direct call because the text is set without a notification.
            lab.searchEditor.setText ("alpha fake", juce::dontSendNotification);
            lab.applyTargetFilter();
            EXPECT_EQ (lab.targetBox.getNumItems(), 1);
            EXPECT_EQ (lab.targetBox.getItemText (0), "Alpha Fake");
        });
}
} // namespace
