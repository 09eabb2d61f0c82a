/*
 * Registers fake targets in the component's lists and resolves them through finders that give
 * fixed answers. Three scenarios resolve the same id twice and count the scans: the first call
 * takes over the finder's answer, which may replace the path or the unique id, and the second must
 * return that answer with the count still at 1. The discovered id remains the lookup key while
 * fileOrIdentifier can change. The other two scenarios pass an empty finder: an unknown id must
 * fail, and an AudioUnit must resolve without a scan. Entries are not removed between scenarios,
 * so each uses an id of its own.
 */
#include "selfcheck/PluginResolutionCheck.h"
#include "app/MobileLab.h"
#include "engine/Json.h"

#include <memory>

namespace lab
{
namespace
{
using Finder = std::function<void (const juce::PluginDescription&, juce::OwnedArray<juce::PluginDescription>&)>;

// Sets the fields these checks compare. deprecatedUid stays 0, so uniqueId alone carries the
// identity.
juce::PluginDescription fakeDescription (const juce::String& name, const juce::String& format,
                                         const juce::String& fileOrIdentifier, int uniqueId)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.pluginFormatName = format;
    d.fileOrIdentifier = fileOrIdentifier;
    d.uniqueId = uniqueId;
    d.deprecatedUid = 0;
    return d;
}

// The id doubles as the path in the description, as for a target that has been discovered but not
// scanned. The last field starts as false: not resolved yet.
void discover (MobileLab& lab, const juce::String& id, const juce::String& name, const juce::String& format)
{
    lab.targetDescriptions.push_back ({id, fakeDescription (name, format, id, 0), false});
}

// Adds the display row only. A target without a row, like the LV2 one below, still has to yield
// its name.
void listRow (MobileLab& lab, const juce::String& id, const juce::String& name, const juce::String& detail,
              const juce::String& searchText)
{
    lab.targetEntries.push_back ({id, name, detail, searchText});
}

// Looks for the original id, which must survive even when the description's path has been
// rewritten.
bool hasDiscovered (const MobileLab& lab, const juce::String& id)
{
    for (const auto& entry : lab.targetDescriptions)
        if (entry.id == id)
            return true;
    return false;
}

// Each call fills a fresh description; the error text only decides the outcome.
bool resolves (MobileLab& lab, const juce::String& id, const Finder& finder, juce::PluginDescription& filled)
{
    filled = {};
    // An empty error text means success. Exceptions pass through to the caller.
    return lab.resolveDescriptionForLoad (id, filled, finder).isEmpty();
}
} // namespace

void PluginResolutionCheck::run (MobileLab& lab)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A VST3 bundle whose scan names the module file inside it.
    {
        const juce::String bundle ("C:\\Program Files\\Common Files\\VST3\\NoManifest.vst3");
        const auto module = bundle + "\\Contents\\x86_64-win\\NoManifest.vst3";
        discover (lab, bundle, "NoManifest", "VST3");
        listRow (lab, bundle, "NoManifest", "VST3", "nomanifest vst3");
        auto calls = std::make_shared<int> (0);
        const Finder finder =
            [calls, module] (const juce::PluginDescription&, juce::OwnedArray<juce::PluginDescription>& found)
        {
            // The count is behind a shared pointer because copying a std::function copies its
            // captures; the finder and its copy so add to one total.
            ++*calls;
            // The array takes ownership of the object. The answer names the inner module, not the
            // bundle that was asked for, and brings a nonzero unique id.
            found.add (new juce::PluginDescription (fakeDescription ("NoManifest", "VST3", module, 0x12345678)));
        };
        const Finder again = finder;
        juce::PluginDescription first, second;
        require (resolves (lab, bundle, finder, first), "First plug-in description resolution failed unexpectedly");
        require (resolves (lab, bundle, again, second),
                 "Second plug-in description resolution failed after binary path rewrite");
        require (*calls == 1 && first.fileOrIdentifier == module && second.fileOrIdentifier == module &&
                     second.uniqueId == 0x12345678 && hasDiscovered (lab, bundle) &&
                     lab.targetDisplayName (bundle) == "NoManifest",
                 "Repeated plug-in lookup failed to preserve discovery ID across resolution");
    }

    // An LV2 plug-in whose resolved unique id stays 0: only the resolved flag prevents a second scan,
    // which would be handed the URI and find nothing.
    {
        // No target row is added here, so the display name has to come from the discovered
        // description.
        const juce::String path ("C:\\Program Files\\Common Files\\LV2\\ZeroUid.lv2");
        const juce::String uri ("http://example.org/plugins/zero-uid");
        discover (lab, path, "ZeroUid", "LV2");
        auto calls = std::make_shared<int> (0);
        const Finder finder =
            [calls, path, uri] (const juce::PluginDescription& known, juce::OwnedArray<juce::PluginDescription>& found)
        {
            ++*calls;
            // Answers to the original path alone. Had the first answer's URI been handed back for
            // a second scan, nothing would be found and the second resolve would fail.
            if (known.fileOrIdentifier == path)
                found.add (new juce::PluginDescription (fakeDescription ("ZeroUid", "LV2", uri, 0)));
        };
        const Finder again = finder;
        juce::PluginDescription first, second;
        // && fixes the order: the second resolve runs after the first has stored its answer.
        require (resolves (lab, path, finder, first) && resolves (lab, path, again, second),
                 "Zero-UID plug-in failed repeated resolution after URI rewrite");
        // The second description must hold the URI although it was asked for by path, which shows
        // it came from the stored answer.
        require (*calls == 1 && second.fileOrIdentifier == uri && lab.targetDisplayName (path) == "ZeroUid",
                 "Zero-UID plug-in re-scanned converted identifier on second load");
    }

    // A target that was never discovered.
    {
        juce::PluginDescription filled;
        // The finder is empty, and calling an empty std::function throws, so the unknown id must
        // be turned down before any scan is tried.
        require (!resolves (lab, "C:\\Missing.vst3", {}, filled), "Unknown plug-in ID unexpectedly resolved");
    }

    // An AudioUnit identifier needs no scan.
    {
        const juce::String id ("AudioUnit:Effects/aufx,dely,appl");
        discover (lab, id, "AUDelay", "AudioUnit");
        listRow (lab, id, "AUDelay", "AudioUnit", "audelay audiounit");
        juce::PluginDescription filled;
        // With an empty finder, success means that the stored description was used as it stands,
        // identifier included.
        require (resolves (lab, id, {}, filled) && filled.fileOrIdentifier == id &&
                     lab.targetDisplayName (id) == "AUDelay",
                 "AudioUnit identifier resolution unexpectedly required synchronous discovery");
    }

    // A VST2 module keeps the format name "VST".
    {
        const juce::String module ("C:\\Program Files\\VstPlugins\\ClassicSynth.dll");
        discover (lab, module, "ClassicSynth", "VST");
        // The row shows "VST2", while the description keeps "VST"; the finder below rejects any
        // other format name.
        listRow (lab, module, "ClassicSynth", "VST2", "classicsynth vst2 vst");
        auto calls = std::make_shared<int> (0);
        const Finder finder =
            [calls, module] (const juce::PluginDescription& known, juce::OwnedArray<juce::PluginDescription>& found)
        {
            ++*calls;
            // Returning without a result makes the resolve fail, so a changed format name or path
            // shows up as an error.
            if (known.pluginFormatName != "VST" || known.fileOrIdentifier != module)
                return;
            // A copy of what was passed in, with just the unique id changed. The unique_ptr owns
            // it until the array takes over.
            auto copy = std::make_unique<juce::PluginDescription> (known);
            copy->uniqueId = 0x56535432; // "VST2" as a big-endian code
            found.add (copy.release());
        };
        const Finder again = finder;
        juce::PluginDescription first, second;
        const bool ok = resolves (lab, module, finder, first) && resolves (lab, module, again, second);
        // The stored answer must keep "VST" and carry the new id after a single scan.
        require (ok && *calls == 1 && second.pluginFormatName == "VST" && second.uniqueId == 0x56535432 &&
                     lab.targetDisplayName (module) == "ClassicSynth",
                 "VST2 plug-in description resolution failed");
    }
}
} // namespace lab
