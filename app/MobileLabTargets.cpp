// MobileLab: plug-in discovery without loading, the target list and its search.
#include "app/MobileLab.h"
#include "app/PluginPathCheck.h"
#include "engine/PluginTargets.h"

#include <algorithm>

namespace lab
{
namespace
{
// For display and sorting only; the plug-in description keeps the format name JUCE uses.
juce::String formatLabel (const juce::String& formatName)
{
    return formatName == "VST" ? juce::String ("VST2") : formatName;
}
} // namespace

bool MobileLab::hostsPluginFormat (const juce::String& formatName)
{
    // No AudioUnit host exists on Linux; LV2 takes its place in the list.
    return formatName == "VST3" || formatName == "VST" || formatName == "LV2";
}

// Builds the target list from paths and identifiers, without creating a plug-in instance. The
// built-in entries are added before the try block, so they stay listed if discovery throws.
void MobileLab::scanTargets()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle)
        return;
    stopLivePlayback();
    // Stores the combo's selection before the lists are rebuilt, since applyTargetFilter picks its
    // selection from the stored target.
    syncProgrammaticTarget();

    targetDescriptions.clear();
    targetEntries.clear();
    const std::pair<const char*, const char*> builtins[] = {{"builtin:synth", "Diagnostic Synth"},
                                                            {"builtin:gain", "Diagnostic Gain"},
                                                            {"builtin:click", "Injected Click Synth"},
                                                            {"builtin:dropout", "Injected Dropout Synth"}};
    for (const auto& [id, name] : builtins)
    {
        const juce::String detail ("Built-in / Diagnostic");
        // The search text is lower-cased because applyTargetFilter lower-cases the query and then
        // compares case-sensitively.
        targetEntries.push_back ({id, name, detail, (juce::String (name) + " " + detail + " " + id).toLowerCase()});
    }

    try
    {
        std::vector<juce::PluginDescription> found;
        for (auto* format : pluginFormats.getFormats())
        {
            const auto formatName = format->getName();
            if (!hostsPluginFormat (formatName))
                continue;
            // The two flags search folders recursively and include plug-ins that need asynchronous
            // instantiation. Custom paths are added only when this format might hold them and the
            // search did not already find them.
            auto identifiers = format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, true);
            for (const auto& path : customPluginPaths)
                if (formatMightHoldPlugin (*format, path) && !identifiers.contains (path))
                    identifiers.add (path);
            for (const auto& identifier : identifiers)
            {
                juce::PluginDescription description;
                description.pluginFormatName = formatName;
                description.fileOrIdentifier = identifier;
                auto name = format->getNameOfPluginFromIdentifier (identifier);
                // A name that merely repeats the identifier counts as no name. The fallback
                // derived from the identifier is tried next, and the raw identifier is the last
                // resort.
                if (name == identifier)
                    name.clear();
                if (name.isEmpty())
                    name = targetDisplayFallback (identifier);
                if (name.isEmpty())
                    name = identifier;
                description.name = name;
                description.descriptiveName = name;
                found.push_back (description);
            }
        }

        // Sorts by name, then format label, then identifier, all ignoring case, so the order does
        // not depend on which format was searched first. One name found in three formats is listed
        // as LV2, VST2, VST3.
        std::sort (found.begin(), found.end(),
                   [] (const auto& a, const auto& b)
                   {
                       if (const int c = a.name.compareIgnoreCase (b.name); c != 0)
                           return c < 0;
                       const int f =
                           formatLabel (a.pluginFormatName).compareIgnoreCase (formatLabel (b.pluginFormatName));
                       if (f != 0)
                           return f < 0;
                       return a.fileOrIdentifier.compareIgnoreCase (b.fileOrIdentifier) < 0;
                   });

        for (const auto& description : found)
        {
            const auto& identifier = description.fileOrIdentifier;
            // Ids must be unique, because lookups by id stop at the first match. For a repeated
            // identifier the entry sorted first is kept; the built-in ids are checked too.
            const bool known = std::any_of (targetEntries.begin(), targetEntries.end(),
                                            [&identifier] (const auto& entry) { return entry.id == identifier; });
            if (known)
                continue;
            auto detail = formatLabel (description.pluginFormatName);
            if (description.manufacturerName.isNotEmpty())
                detail << " / " << description.manufacturerName;
            targetEntries.push_back (
                {identifier, description.name, detail,
                 (description.name + " " + detail + " " + description.pluginFormatName + " " + identifier)
                     .toLowerCase()});
            const bool resolved =
                description.pluginFormatName == "AudioUnit" && identifier.startsWithIgnoreCase ("AudioUnit:");
            targetDescriptions.push_back ({identifier, description, resolved});
        }

        applyTargetFilter();
        refreshInstanceRoster();
        statusLabel.setText (juce::String (static_cast<int> (targetDescriptions.size())) +
                                 " plug-ins found / fixtures are always available",
                             juce::dontSendNotification);
    }
    catch (const std::exception& e)
    {
        statusLabel.setText ("Discovery failed: " + juce::String::fromUTF8 (e.what()), juce::dontSendNotification);
        // The lists were already cleared, so the combo box and match list are rebuilt from
        // whatever entries exist at this point.
        applyTargetFilter();
        refreshInstanceRoster();
    }
}

// Rebuilds the combo box and the match list from targetEntries. Each word of the query must occur
// somewhere in an entry's search text, in any order: among the built-in entries, "synth click"
// leaves only Injected Click Synth. With no query, all entries match.
void MobileLab::applyTargetFilter()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto query = searchEditor.getText().trim().toLowerCase();
    const bool searching = query.isNotEmpty();
    juce::StringArray words;
    if (searching)
        words.addTokens (query, " ", {});

    targetComboIds.clear();
    targetBox.clear (juce::dontSendNotification);
    std::vector<TargetMatchList::Item> items;
    for (const auto& entry : targetEntries)
    {
        bool matches = true;
        for (const auto& word : words)
            matches = matches && entry.searchText.contains (word);
        if (!matches)
            continue;
        // The id is added before the item, so the list size is the item's 1-based combo id.
        // slotTarget and syncProgrammaticTarget undo this with k - 1, so both containers must be
        // filled together.
        targetComboIds.add (entry.id);
        targetBox.addItem (entry.name, targetComboIds.size());
        items.push_back ({entry.id, entry.name, entry.detail});
    }

    // Reads the stored target and not slotTarget, which would consult the combo box that is being
    // rebuilt here.
    auto active = slots[static_cast<size_t> (juce::jlimit (0, slotCount - 1, activeSlot))].target;
    if (active.isEmpty())
        active = "builtin:synth";
    const int index = targetComboIds.indexOf (active);
    targetBox.setTextWhenNothingSelected (searching ? "Match hidden (keeping: " + targetDisplayName (active) + ")"
                                                    : "Unavailable: " + targetDisplayName (active));
    // When the target is filtered out or not installed, id 0 selects nothing and the box shows the
    // text set above. The slot still keeps its target.
    targetBox.setSelectedId (index >= 0 ? index + 1 : 0, juce::dontSendNotification);

    // Counted before the items are moved into the match list.
    const int matched = static_cast<int> (items.size());
    matchList.setItems (std::move (items), active);
    const int total = static_cast<int> (targetEntries.size());
    matchCountLabel.setText (searching ? juce::String (matched) + " of " + juce::String (total) + " matching plug-ins"
                                       : juce::String (total) + " plug-ins available",
                             juce::dontSendNotification);
}

// Falls back step by step, from the listed entry to the description, then a name derived from the
// id, then the id itself. A target that is no longer installed therefore still gets a label.
juce::String MobileLab::targetDisplayName (const juce::String& id) const
{
    for (const auto& entry : targetEntries)
        if (entry.id == id && entry.name.isNotEmpty())
            return entry.name;
    for (const auto& description : targetDescriptions)
        if (description.id == id && description.description.name.isNotEmpty())
            return description.description.name;
    const auto fallback = targetDisplayFallback (id);
    return fallback.isNotEmpty() ? fallback : id;
}
} // namespace lab
