// MobileLab: the sixteen instance slots and the roster that shows them.
#include "app/MobileLab.h"
#include "app/PluginWindow.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"

namespace lab
{
namespace
{
// The index is clamped, so a bad one reaches the nearest slot and not memory outside the array: -1
// gives 0, and 16 gives 15.
size_t slotIndex (int i)
{
    return static_cast<size_t> (juce::jlimit (0, MobileLab::slotCount - 1, i));
}
} // namespace

// The size check comes before any member is written, so when it throws the slot keeps its earlier
// state and parameters. Callers must be ready for that exception.
void MobileLab::InstanceSlot::captureState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    require (block.getSize() <= maxStateBytes, "Edited plug-in state exceeds 16 MiB");
    state = std::move (block);

    // Parameter values are only refreshed in an object the slot already has; without one, the
    // state block alone is the capture.
    if (!isObject (parameters))
        return;
    parameters = parameters.clone(); // other holders of the old object keep theirs
    auto* object = parameters.getDynamicObject();
    const auto& list = processor.getParameters();
    for (int index = 0; index < list.size(); ++index)
    {
        auto* parameter = list[index];
        if (parameter == nullptr)
            continue;
        const auto id = parameterKey (*parameter, index);
        // Only keys already saved are updated. A parameter missing from the object is not added.
        if (object->hasProperty (id))
            object->setProperty (id, static_cast<double> (parameter->getValue()));
    }
}

// The combo box wins over the stored target for the active slot and, while slot 0 is active, for
// each slot that follows it. With slot 0 active, a slot 3 without ownTarget reports the combo's
// choice; with slot 2 active, slot 3 reports its stored target.
juce::String MobileLab::slotTarget (int index) const
{
    const auto i = slotIndex (index);
    const bool followsCombo = static_cast<int> (i) == activeSlot || (activeSlot == 0 && !slots[i].ownTarget);
    if (followsCombo)
    {
        const int k = targetBox.getSelectedId();
        // Combo ids are list positions plus one. Id 0 means nothing is selected, for example when
        // the search hides the target, and then the stored target is used.
        if (k >= 1 && k <= targetComboIds.size())
            return targetComboIds[k - 1];
    }
    return slots[i].target.isNotEmpty() ? slots[i].target : juce::String ("builtin:synth");
}

// The target is compared as well as the slot, so an instance opened for an earlier target no
// longer counts as this slot's. The index is compared unclamped.
bool MobileLab::editedInstanceBelongsTo (int index) const
{
    return liveProcessor != nullptr && liveSlot == index && liveTarget == slotTarget (index);
}

// The order of the checks is the order of precedence: live instance, state file, captured state,
// saved parameters. Captured state counts only if it was taken from the slot's current target.
juce::String MobileLab::slotStateSummary (int index) const
{
    const auto i = slotIndex (index);
    const auto& slot = slots[i];
    if (editedInstanceBelongsTo (static_cast<int> (i)))
        return "edited";
    if (slot.stateFile.existsAsFile())
        return slot.stateFile.getFileName();
    if (slot.state.getSize() > 0 && slot.stateTarget == slotTarget (static_cast<int> (i)))
        return "edited";
    return isObject (slot.parameters) ? "saved parameters" : "factory";
}

// Brings the stored target into line with a combo selection that was made without notification.
// Only targets are written; state and parameters stay, unlike in onActiveSlotTargetChanged. An old
// state is then told apart by its stateTarget.
void MobileLab::syncProgrammaticTarget()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int k = targetBox.getSelectedId();
    if (k < 1 || k > targetComboIds.size())
        return;
    const auto id = targetComboIds[k - 1];
    auto& active = slots[slotIndex (activeSlot)];
    if (id == active.target)
        return;
    active.target = id;
    if (activeSlot == 0)
        for (size_t i = 1; i < slots.size(); ++i)
            if (!slots[i].ownTarget)
                slots[i].target = id;
}

void MobileLab::captureEditedInstance()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (liveProcessor == nullptr)
        return;
    // The state goes to the slot the instance was opened for, which need not be the active one.
    // stateTarget is set last, so a throwing capture leaves the old pair of state and target
    // intact.
    auto& owner = slots[slotIndex (liveSlot)];
    owner.captureState (*liveProcessor);
    owner.stateTarget = liveTarget;
}

void MobileLab::closeEditedInstance()
{
    // The window goes before the processor, because a JUCE editor must not outlive the processor
    // it shows. liveSlot keeps its old value and means nothing while liveProcessor is null.
    pluginWindow.reset();
    liveProcessor.reset();
    liveTarget.clear();
}

void MobileLab::keepEditedInstanceStateIfItFits()
{
    JUCE_ASSERT_MESSAGE_THREAD
    try
    {
        captureEditedInstance();
    }
    catch (const std::exception&)
    {
        // An oversized state is dropped; whatever closes the instance or its window goes on.
    }
}

void MobileLab::saveAndCloseEditedInstance()
{
    JUCE_ASSERT_MESSAGE_THREAD
    keepEditedInstanceStateIfItFits();
    closeEditedInstance();
}

void MobileLab::onActiveSlotTargetChanged (const juce::String& target)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (target.isEmpty())
        return;
    auto& active = slots[slotIndex (activeSlot)];
    // Picking the target the slot already has changes nothing: its open editor keeps its edits.
    if (active.target != target)
    {
        stopLivePlayback();
        // The target box already shows the new target here, so the edited instance of this slot is
        // closed whichever target it was opened for; otherwise its window would outlive the change.
        if (liveProcessor != nullptr && liveSlot == activeSlot)
            closeEditedInstance();
    }

    // Clears what was tied to the old plug-in. The MIDI channel and gain survive, as they apply to
    // whichever target the slot holds.
    auto resetTo = [&target] (InstanceSlot& slot)
    {
        slot.target = target;
        slot.stateFile = juce::File();
        slot.state.reset();
        slot.stateTarget.clear();
        slot.parameters = juce::var();
        slot.automation.clear();
    };
    if (active.target != target)
        resetTo (active);
    // An explicit pick in any slot but 0 detaches it from slot 0, even if the target is the same.
    // A pick in slot 0 is passed on to the slots that still follow it; those already on that
    // target keep their state.
    if (activeSlot != 0)
        active.ownTarget = true;
    else
        for (size_t i = 1; i < slots.size(); ++i)
            if (!slots[i].ownTarget && slots[i].target != target)
                resetTo (slots[i]);

    matchList.setActiveTargetId (target);
    updateFileLabel();
    refreshInstanceRoster();
    updateEnabled();
}

void MobileLab::selectInstanceSlot (int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int m = instanceCount() - 1;
    // Must run before activeSlot changes, because it writes the combo's selection into the active
    // slot.
    syncProgrammaticTarget();
    const int b = juce::jlimit (0, m, index);
    if (b != activeSlot)
    {
        stopLivePlayback();
        if (liveProcessor != nullptr && liveSlot != b)
            saveAndCloseEditedInstance();
        activeSlot = b;
    }
    const auto& slot = slots[slotIndex (activeSlot)];
    // Combo id 0 means no selection, so channels 0 to 16 map to ids 1 to 17.
    slotChannelBox.setSelectedId (juce::jlimit (0, 16, slot.midiChannel) + 1, juce::dontSendNotification);

    const double gain = juce::jlimit (0.0, 4.0, slot.gain);
    // A gain off the 0.05 grid gets a continuous slider, or showing it would round it. 0.75 is 15
    // steps and keeps the grid; 0.33 would snap to 0.35, so the interval becomes 0. The range is
    // set before the value for the same reason.
    const bool onGrid = std::abs (std::round (gain / 0.05) * 0.05 - gain) <= 1e-10;
    slotGainSlider.setRange (0.0, 4.0, onGrid ? 0.05 : 0.0);
    slotGainSlider.setValue (gain, juce::dontSendNotification);

    // Selects the new slot's target in the combo box. The roster reads that box through
    // slotTarget, so it is refreshed afterwards.
    applyTargetFilter();
    updateFileLabel();
    refreshInstanceRoster();
    updateEnabled();
}

void MobileLab::refreshInstanceRoster()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int n = instanceCount();
    // The instance count may have dropped below the active slot. The clamp expects a count of at
    // least 1.
    activeSlot = juce::jlimit (0, n - 1, activeSlot);
    std::vector<InstanceRoster::Entry> entries;
    entries.reserve (static_cast<size_t> (n));
    for (int k = 0; k < n; ++k)
    {
        const auto& slot = slots[static_cast<size_t> (k)];
        entries.push_back ({targetDisplayName (slotTarget (k)), slotStateSummary (k), slot.midiChannel, slot.gain});
    }
    roster.setEntries (std::move (entries), activeSlot);
    slotHeadingLabel.setText ("Editing Slot #" + juce::String (activeSlot + 1) + " of " + juce::String (n) + ": " +
                                  targetDisplayName (slotTarget (activeSlot)) +
                                  " / state: " + slotStateSummary (activeSlot),
                              juce::dontSendNotification);
}

void MobileLab::applySlotToAll()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    syncProgrammaticTarget();
    auto& source = slots[slotIndex (activeSlot)];
    // Live edits are captured first so that the copies include them. If the capture fails, nothing
    // is copied.
    if (editedInstanceBelongsTo (activeSlot))
    {
        try
        {
            captureEditedInstance();
        }
        catch (const std::exception& e)
        {
            statusLabel.setText (juce::String::fromUTF8 (e.what()), juce::dontSendNotification);
            return;
        }
    }
    const int n = instanceCount();
    auto copyInto = [&source] (InstanceSlot& slot)
    {
        slot.target = source.target;
        slot.stateFile = source.stateFile;
        // The framework copies an empty block with a null source pointer; empty it instead.
        if (source.state.isEmpty())
            slot.state.reset();
        else
            slot.state = source.state;
        slot.stateTarget = source.stateTarget;
        // This shares one parameter object between slots; captureState clones it before writing,
        // so later edits stay in their own slot.
        slot.parameters = source.parameters;
        slot.automation = source.automation;
        slot.midiChannel = source.midiChannel;
        slot.gain = source.gain;
    };
    // Slot 0 is filled first, because the loop below compares each slot's target with it to decide
    // whether the slot follows slot 0 again.
    if (activeSlot != 0)
    {
        copyInto (slots[0]);
        slots[0].ownTarget = false;
    }
    for (int k = 1; k < n; ++k)
    {
        if (k == activeSlot)
            continue;
        auto& slot = slots[static_cast<size_t> (k)];
        copyInto (slot);
        slot.ownTarget = slot.target != slots[0].target;
    }
    refreshInstanceRoster();
    updateEnabled();
    statusLabel.setText ("Copied Slot #" + juce::String (activeSlot + 1) + " settings to all " + juce::String (n) +
                             " instances",
                         juce::dontSendNotification);
}

void MobileLab::resetSlotState()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    stopLivePlayback();
    // Closed without a capture, so unsaved edits are dropped with the rest of the state. The
    // slot's target, automation, channel and gain stay.
    if (editedInstanceBelongsTo (activeSlot))
        closeEditedInstance();
    auto& slot = slots[slotIndex (activeSlot)];
    slot.stateFile = juce::File();
    slot.state.reset();
    slot.stateTarget.clear();
    slot.parameters = juce::var();
    updateFileLabel();
    refreshInstanceRoster();
    updateEnabled();
    statusLabel.setText ("Reset Slot #" + juce::String (activeSlot + 1) + " state to factory default",
                         juce::dontSendNotification);
}
} // namespace lab
