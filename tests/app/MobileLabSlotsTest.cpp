/*
 * Checks the settings that MobileLab keeps for each plug-in instance and how the controls read and
 * change them. activeSlot selects the entry of lab.slots that pickTarget(), the channel and gain
 * controls and resetSlotState() work on, while the roster and the heading show the result.
 * captureState() brings a processor's edits into a slot, and applySlotToAll() does this for a live
 * instance before it copies. Tests mostly set a box silently and then call its handler themselves,
 * so nothing depends on queued notifications. Slot indices start at 0 but texts count from 1, so
 * index 1 is "Slot #2".
 */
#include "AppTestSupport.h"
#include "tests/support/TestProcessor.h"

namespace
{
using lab::MobileLab;

// A processor whose state is a block of a chosen size and whose parameters can be named.
class StateProcessor final : public lab::test::TestProcessor
{
public:
    explicit StateProcessor (size_t bytes) : stateBytes (bytes)
    {
        // Takes parameter index 0 and "drive" takes index 1; a test below relies on the next one
        // added getting index 2.
        addParameter (new juce::AudioParameterFloat (juce::ParameterID{"cutoff", 1}, "Cutoff", 0.0f, 1.0f, 0.25f));
        addParameter (new juce::AudioParameterFloat (juce::ParameterID{"drive", 1}, "Drive", 0.0f, 1.0f, 0.75f));
    }
    const juce::String getName() const override { return "State"; }
    bool acceptsMidi() const override { return false; }
    // The block is zero-filled; its size is what matters to the tests.
    void getStateInformation (juce::MemoryBlock& block) override { block.setSize (stateBytes, true); }

    size_t stateBytes;
};

TEST (InstanceSlot, CaptureStateLimitAndParameterRefresh)
{
    MobileLab::InstanceSlot slot;
    // Exactly 16 x 1024 x 1024 bytes, the largest size that is accepted.
    StateProcessor exact (16777216);
    slot.captureState (exact);
    EXPECT_EQ (slot.state.getSize(), 16777216u);

    MobileLab::InstanceSlot other;
    other.state.setSize (3);
    // One byte over the limit.
    StateProcessor tooBig (16777217);
    try
    {
        other.captureState (tooBig);
        FAIL() << "an oversized state was accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Edited plug-in state exceeds 16 MiB");
    }
    // The old 3 bytes are still there, so a refused capture must not touch the slot's state.
    EXPECT_EQ (other.state.getSize(), 3u);

    // Only properties that already exist are refreshed; the old object is left to its other holders.
    auto shared = lab::makeObject();
    lab::put (shared, "drive", 0.1);
    lab::put (shared, "unknown", 0.5);
    MobileLab::InstanceSlot withParameters;
    // A var holding an object shares it when copied, so writing the new values in place would also
    // change "shared".
    withParameters.parameters = shared;
    StateProcessor small (4);
    withParameters.captureState (small);
    // Parameters hold float values, hence the tolerance.
    EXPECT_NEAR (static_cast<double> (lab::get (withParameters.parameters, "drive")), 0.75, 1e-6);
    EXPECT_FALSE (withParameters.parameters.getDynamicObject()->hasProperty ("cutoff"));
    // No parameter has this name, so its value is carried over as it was.
    EXPECT_DOUBLE_EQ (static_cast<double> (lab::get (withParameters.parameters, "unknown")), 0.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (lab::get (shared, "drive")), 0.1);
}

// A hosted parameter without identifier is named by its index, as in result.json and the engine.
TEST (InstanceSlot, CaptureStateRefreshesAHostedParameterWithoutIdentifierByItsIndex)
{
    StateProcessor processor (4);
    // addParameter() hands the object to the processor, which deletes it.
    auto* nameless = new lab::test::NamelessHostedParameter();
    // 0.625 is exact in binary, so the float survives the exact comparison below.
    nameless->value = 0.625f;
    processor.addParameter (nameless);

    MobileLab::InstanceSlot slot;
    slot.parameters = lab::makeObject();
    // "cutoff" and "drive" hold indices 0 and 1, so the third parameter is named "2".
    lab::put (slot.parameters, "2", 0.1);
    slot.captureState (processor);
    EXPECT_DOUBLE_EQ (static_cast<double> (lab::get (slot.parameters, "2")), 0.625);
}

TEST (MobileLabSlots, FreshComponentDefaults)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            EXPECT_EQ (lab.runState, MobileLab::RunState::Idle);
            EXPECT_EQ (lab.viewTab, MobileLab::ViewTab::Split);
            EXPECT_EQ (lab.activeSlot, 0);
            EXPECT_EQ (lab.statusLabel.getText(), "Ready / standalone desktop host");
            // Covers the slots beyond the instance count as well, so a later increase finds usable
            // defaults.
            for (const auto& slot : lab.slots)
            {
                EXPECT_EQ (slot.target, "builtin:synth");
                EXPECT_EQ (slot.gain, 1.0);
                EXPECT_EQ (slot.midiChannel, 0);
            }
            EXPECT_EQ (lab.roster.entries.size(), 1u);
            EXPECT_EQ (lab.slotHeadingLabel.getText(), "Editing Slot #1 of 1: Diagnostic Synth / state: factory");
            // The text before the queued notifications have run; the second half of the test sees
            // it replaced.
            EXPECT_EQ (lab.fileLabel.getText(), "Choose a file for imported sources. State: factory default.");
            EXPECT_EQ (lab.titleLabel.getText(), "KELP Tool v1.0");
            EXPECT_EQ (lab.versionLabel.getText(), "KELP Tool v1.0");
            EXPECT_TRUE (lab.reportEditor.getText().startsWith ("Choose Play plug-in live or Plug-in controls"));
        });

    // The defaults' asynchronous notifications arrive after construction.
    lab::test::HeldMainComponent held;
    // The component has to outlive the message loop here, which the callback form above does not
    // offer.
    lab::test::pumpMessages (30);
    held.run (
        [] (MobileLab& lab)
        {
            EXPECT_EQ (lab.fileLabel.getText(), "Slot #1 state: factory / source: default");
            EXPECT_EQ (lab.sourceBox.getSelectedId(), 1);
            EXPECT_EQ (lab.executionBox.getSelectedId(), 1);
            // Sample rate and block size use the value itself as the item id.
            EXPECT_EQ (lab.sampleRateBox.getSelectedId(), 48000);
            EXPECT_EQ (lab.blockSizeBox.getSelectedId(), 256);
        });
}

TEST (MobileLabSlots, TargetChoiceFollowsSlotOne)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.instanceCountBox.setSelectedId (4, juce::dontSendNotification);
            lab.onInstanceCountChanged();
            // Gives another slot a starting state, to show below that following slot 1 drops it.
            lab.slots[1].parameters = lab::makeObject();

            lab.pickTarget ("builtin:gain");
            // Slots beyond the count of 4 follow as well, so raising the count later shows the
            // same target.
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ (lab.slots[static_cast<size_t> (i)].target, "builtin:gain") << i;
            EXPECT_FALSE (lab.slots[1].parameters.isObject()); // a new target resets the starting state

            lab.selectInstanceSlot (2);
            lab.pickTarget ("builtin:click");
            EXPECT_EQ (lab.slots[2].target, "builtin:click");
            // Picking in a slot other than the first changes that slot alone and marks it as no
            // longer following slot 1.
            EXPECT_TRUE (lab.slots[2].ownTarget);
            EXPECT_EQ (lab.slots[1].target, "builtin:gain");
            EXPECT_EQ (lab.slots[0].target, "builtin:gain");

            // Slot 1 again: the slot with its own target keeps it.
            lab.selectInstanceSlot (0);
            lab.pickTarget ("builtin:dropout");
            EXPECT_EQ (lab.slots[2].target, "builtin:click");
            EXPECT_EQ (lab.slots[3].target, "builtin:dropout");

            // Choosing the target a slot already has keeps its state.
            lab.slots[0].parameters = lab::makeObject();
            lab.slots[0].automation.add (lab::makeObject());
            // Same target as before, so the reset that comes with a new target must not happen.
            lab.pickTarget ("builtin:dropout");
            EXPECT_TRUE (lab.slots[0].parameters.isObject());
            EXPECT_EQ (lab.slots[0].automation.size(), 1);

            ASSERT_EQ (lab.roster.entries.size(), 4u);
            EXPECT_EQ (lab.roster.entries[2].name, "Injected Click Synth");
            EXPECT_EQ (lab.roster.entries[0].state, "saved parameters");
            // Slot 1 is active again, so the list marks its target and not the one of slot 3.
            EXPECT_EQ (lab.matchList.activeTargetId, "builtin:dropout");
        });
}

TEST (MobileLabSlots, InstanceCountKeepsActiveSlotInRange)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.instanceCountBox.setSelectedId (8, juce::dontSendNotification);
            lab.onInstanceCountChanged();
            lab.selectInstanceSlot (6);
            EXPECT_EQ (lab.activeSlot, 6);
            lab.selectInstanceSlot (12); // beyond the count: the last slot
            EXPECT_EQ (lab.activeSlot, 7);
            // Slot index 7 no longer exists with three instances, so the active slot moves to the
            // last one, index 2.
            lab.instanceCountBox.setSelectedId (3, juce::dontSendNotification);
            lab.onInstanceCountChanged();
            EXPECT_EQ (lab.activeSlot, 2);
            EXPECT_EQ (lab.roster.entries.size(), 3u);
            EXPECT_TRUE (lab.slotHeadingLabel.getText().startsWith ("Editing Slot #3 of 3: "));
        });
}

TEST (MobileLabSlots, ChannelAndGainControls)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.instanceCountBox.setSelectedId (2, juce::dontSendNotification);
            lab.onInstanceCountChanged();
            // Not a multiple of 0.05, so the slider has to drop its step or it would round the
            // stored gain.
            lab.slots[1].gain = 1.234;
            lab.slots[1].midiChannel = 5;
            lab.selectInstanceSlot (1);
            // The id is the channel plus one, because 0 means no selection in JUCE; channel 5
            // becomes 6 and channel 0 becomes 1.
            EXPECT_EQ (lab.slotChannelBox.getSelectedId(), 6);
            EXPECT_DOUBLE_EQ (lab.slotGainSlider.getValue(), 1.234);
            EXPECT_EQ (lab.slotGainSlider.getInterval(), 0.0);

            lab.slots[0].gain = 1.25;
            lab.selectInstanceSlot (0);
            EXPECT_DOUBLE_EQ (lab.slotGainSlider.getValue(), 1.25);
            // 1.25 is 25 steps of 0.05, so the normal step can come back.
            EXPECT_DOUBLE_EQ (lab.slotGainSlider.getInterval(), 0.05);

            struct Case
            {
                int id, channel;
            };
            for (const auto& c : {Case{1, 0}, Case{2, 1}, Case{17, 16}})
            {
                // A synchronous notification runs the handler before the call returns, so the slot
                // can be checked at once.
                lab.slotChannelBox.setSelectedId (c.id, juce::sendNotificationSync);
                EXPECT_EQ (lab.slots[0].midiChannel, c.channel);
            }
            lab.slotGainSlider.setValue (2.0, juce::sendNotificationSync);
            EXPECT_DOUBLE_EQ (lab.slots[0].gain, 2.0);
            ASSERT_EQ (lab.roster.entries.size(), 2u);
            // The loop left channel 16 in slot 1. The escaped bytes are a middle dot in UTF-8,
            // which needs fromUTF8() because the plain String constructor expects ASCII.
            EXPECT_EQ (lab::InstanceRoster::detailText (lab.roster.entries[0]),
                       juce::String::fromUTF8 ("factory \xc2\xb7 Ch 16 \xc2\xb7 2.00x"));
            // Slot 2 keeps its values while slot 1 is edited; 1.234 is rounded for display only.
            EXPECT_EQ (lab::InstanceRoster::detailText (lab.roster.entries[1]),
                       juce::String::fromUTF8 ("factory \xc2\xb7 Ch 5 \xc2\xb7 1.23x"));
            EXPECT_EQ (lab::InstanceRoster::detailText ({"Synth", "factory", 0, 1.0}),
                       juce::String::fromUTF8 ("factory \xc2\xb7 Any ch \xc2\xb7 1.00x"));
        });
}

TEST (MobileLabSlots, ApplyToAllAndReset)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.instanceCountBox.setSelectedId (3, juce::dontSendNotification);
            lab.onInstanceCountChanged();
            lab.selectInstanceSlot (1);
            lab.pickTarget ("builtin:gain");
            auto& source = lab.slots[1];
            source.midiChannel = 3;
            source.gain = 0.5;
            source.automation.add (lab::makeObject());
            source.parameters = lab::makeObject();
            lab.applySlotToAll();
            EXPECT_EQ (lab.statusLabel.getText(), "Copied Slot #2 settings to all 3 instances");
            // Index 1 is the source, so these are the other two slots within the count.
            for (int i : {0, 2})
            {
                const auto& slot = lab.slots[static_cast<size_t> (i)];
                EXPECT_EQ (slot.target, "builtin:gain");
                EXPECT_EQ (slot.midiChannel, 3);
                EXPECT_EQ (slot.gain, 0.5);
                // The source got its own target through pickTarget(), but that mark is not copied
                // along.
                EXPECT_FALSE (slot.ownTarget);
            }
            EXPECT_EQ (lab.slots[3].target, "builtin:synth"); // beyond the count

            // Clears the starting state and leaves automation, channel and gain alone.
            lab.resetSlotState();
            EXPECT_EQ (lab.statusLabel.getText(), "Reset Slot #2 state to factory default");
            EXPECT_FALSE (source.parameters.isObject());
            EXPECT_EQ (source.automation.size(), 1);
            EXPECT_EQ (source.midiChannel, 3);
            EXPECT_EQ (source.gain, 0.5);

            // Outside Idle both do nothing.
            lab.runState = MobileLab::RunState::Capturing;
            // Both functions report in this label, so a blank text afterwards shows that neither
            // went ahead.
            lab.statusLabel.setText ({}, juce::dontSendNotification);
            lab.applySlotToAll();
            lab.resetSlotState();
            EXPECT_EQ (lab.statusLabel.getText(), "");
            lab.runState = MobileLab::RunState::Idle;
        });
}

// Builds the summary up from the weakest source to the strongest: factory, saved parameters,
// edited state, state file. The earlier values stay in place, so each step shows that the new one
// wins.
TEST (MobileLabSlots, StateSummaryOrder)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            auto& slot = lab.slots[0];
            EXPECT_EQ (lab.slotStateSummary (0), "factory");
            slot.parameters = lab::makeObject();
            EXPECT_EQ (lab.slotStateSummary (0), "saved parameters");
            slot.state.setSize (8);
            // The 8 bytes count as edited only while this matches the slot's target.
            slot.stateTarget = "builtin:synth";
            EXPECT_EQ (lab.slotStateSummary (0), "edited");
            juce::TemporaryFile file (".state");
            ASSERT_TRUE (file.getFile().replaceWithText ("s"));
            slot.stateFile = file.getFile();
            EXPECT_EQ (lab.slotStateSummary (0), file.getFile().getFileName());
            // The state now belongs to another target and the file is cleared next, so the summary
            // falls back to the parameters set at the start.
            slot.stateTarget = "builtin:gain";
            slot.stateFile = juce::File();
            EXPECT_EQ (lab.slotStateSummary (0), "saved parameters");
        });
}
// Shows that capturing comes before copying: when the capture fails, no slot changes and the
// reason appears in the status label.
TEST (MobileLabSlots, ApplyToAllWithAFailedCaptureCopiesNothing)
{
    lab::test::withMainComponent (
        [] (MobileLab& lab)
        {
            lab.instanceCountBox.setSelectedId (3, juce::dontSendNotification);
            lab.onInstanceCountChanged();
            lab.selectInstanceSlot (1);
            auto& source = lab.slots[1];
            source.midiChannel = 5;
            source.gain = 2.0;
            source.state.replaceAll ("old", 3);
            // One byte more than captureState() accepts, so applying must fail.
            lab.liveProcessor = std::make_unique<StateProcessor> (16777217);
            lab.liveTarget = lab.slotTarget (1);
            lab.liveSlot = 1;
            // Without this link between live instance and slot there would be no capture, and the
            // failure could not occur.
            ASSERT_TRUE (lab.editedInstanceBelongsTo (1));

            lab.applySlotToAll();
            EXPECT_EQ (lab.statusLabel.getText(), "Edited plug-in state exceeds 16 MiB");
            EXPECT_EQ (source.state.toString(), "old");
            for (int i : {0, 2})
            {
                // Channel 0, gain 1.0 and an empty state are the defaults, so not even the
                // settings unrelated to the capture were copied.
                const auto& slot = lab.slots[static_cast<size_t> (i)];
                EXPECT_EQ (slot.midiChannel, 0) << i;
                EXPECT_EQ (slot.gain, 1.0) << i;
                EXPECT_EQ (slot.state.getSize(), 0u) << i;
            }
            EXPECT_NE (lab.liveProcessor, nullptr); // the instance stays open

            // With a state that fits, the capture goes into the slot and is copied to the others.
            lab.liveProcessor = std::make_unique<StateProcessor> (12);
            // The processor was replaced, but liveTarget and liveSlot still point to Slot #2, so
            // the same call captures again.
            lab.applySlotToAll();
            EXPECT_EQ (lab.statusLabel.getText(), "Copied Slot #2 settings to all 3 instances");
            // Includes the source this time: its "old" state gave way to the 12 captured bytes,
            // marked with the target they belong to.
            for (int i : {0, 1, 2})
            {
                EXPECT_EQ (lab.slots[static_cast<size_t> (i)].state.getSize(), 12u) << i;
                EXPECT_EQ (lab.slots[static_cast<size_t> (i)].stateTarget, "builtin:synth") << i;
                EXPECT_EQ (lab.slots[static_cast<size_t> (i)].midiChannel, 5) << i;
            }
        });
}
} // namespace
