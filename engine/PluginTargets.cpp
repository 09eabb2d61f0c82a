/*
 * Resolves a target identifier to a processor and derives the names and descriptions shown for it.
 * load() handles built-in fixtures first; other targets are checked for existence, searched
 * through the manager's formats by findPluginTypes(), and instantiated from the first type found.
 * Plug-in scanning and creation there run inside PluginFailure::guard(), so foreign exceptions
 * leave as std::runtime_error. The naming functions at the end work on text and report data alone
 * and need no loaded plug-in.
 */
#include "engine/PluginTargets.h"

#include "engine/AudioUnitStandInFormat.h"
#include "engine/Fixture.h"
#include "engine/Json.h"
#include "engine/LinuxVstFormat.h"
#include "engine/Lv2Format.h"
#include "engine/Lv2Manifest.h"
#include "engine/PluginFailure.h"

#include <stdexcept>

namespace lab
{
namespace
{
// Runs parallel to builtinNames: targetDisplayFallback() uses the same position in both, so
// "builtin:gain" at 1 shows "Diagnostic Gain". Add or reorder entries in both arrays together.
const char* const builtinIds[] = {"builtin:synth", "builtin:gain", "builtin:click", "builtin:dropout"};
const char* const builtinNames[] = {"Diagnostic Synth", "Diagnostic Gain", "Injected Click Synth",
                                    "Injected Dropout Synth"};

[[noreturn]] void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

bool isBuiltin (const juce::String& target)
{
    for (const auto* id : builtinIds)
        if (target == id)
            return true;
    return false;
}

// True when some format of the manager can really host AudioUnits (not the Linux stand-in).
bool canHostAudioUnits (juce::AudioPluginFormatManager& formats)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == "AudioUnit" && dynamic_cast<AudioUnitStandInFormat*> (format) == nullptr)
            return true;
    return false;
}

void findLv2BundleTypes (const juce::File& bundle, juce::AudioPluginFormat& format,
                         juce::OwnedArray<juce::PluginDescription>& results)
{
    const auto uris = Lv2Manifest::pluginUris (bundle);
    bool searchedBundleFolder = false;

    for (const auto& uri : uris)
    {
        // A fresh array for each URI, so that isEmpty() speaks of this URI and not of types
        // already collected in results.
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, uri);

        // A bundle outside the default LV2 folders is unknown to the format until its folder is searched.
        if (found.isEmpty() && !searchedBundleFolder)
        {
            // Set before the search, so the folder is searched at most once however many URIs stay
            // unknown.
            searchedBundleFolder = true;
            // Added as a folder, not parsed from text, so that a ";" in its name does not split it.
            juce::FileSearchPath folder;
            folder.add (bundle.getParentDirectory());
            // The arguments mean not recursive, and including plug-ins that need asynchronous
            // instantiation. The returned list is ignored; the call matters for making the bundle
            // known to the format before the second lookup.
            format.searchPathsForPlugins (folder, false, true);
            format.findAllTypesForFile (found, uri);
        }

        results.addCopiesOf (found);
    }
}

// LV2 plug-ins are named by URI, so on Linux such a URI is an identifier like an AudioUnit one.
bool isKnownLv2Uri (const juce::String& target, juce::AudioPluginFormatManager& formats)
{
    // Absolute paths are left to the file check in load().
    if (target.isEmpty() || juce::File::isAbsolutePath (target))
        return false;

    for (auto* format : formats.getFormats())
    {
        if (format->getName() != "LV2" || !format->fileMightContainThisPluginType (target))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, target);

        if (!found.isEmpty())
            return true;
    }
    return false;
}

// Names the formats this build hosts.
juce::String noSupportedPluginAt (const juce::String& target)
{
#if JUCE_LINUX || JUCE_BSD
    return "No supported VST3, VST2 or LV2 plug-in found at " + target;
#else
    return "No supported VST2/VST3/Audio Unit plug-in found at " + target;
#endif
}

juce::String limited (const juce::String& text)
{
    // Cuts again after getName (100) and getText (value, 100), since a plug-in may return more
    // than the length asked for.
    return text.substring (0, 100);
}
} // namespace

void addDefaultPluginFormats (juce::AudioPluginFormatManager& formats)
{
#if JUCE_LINUX || JUCE_BSD
    // The manager takes ownership of each format. The order matters: findPluginTypes() asks the
    // formats in this order, and load() takes the first type found.
    formats.addFormat (new AudioUnitStandInFormat());
#if JUCE_PLUGINHOST_VST
    formats.addFormat (new LinuxVstFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    formats.addFormat (new juce::VST3PluginFormat());
#endif
#if JUCE_PLUGINHOST_LV2
    formats.addFormat (new Lv2Format());
#endif
#else
    formats.addDefaultFormats();
#endif
}

void findPluginTypes (const juce::String& target, juce::AudioPluginFormatManager& formats,
                      juce::OwnedArray<juce::PluginDescription>& results)
{
    const bool isPath = juce::File::isAbsolutePath (target);
    // A juce::File is built only from an absolute path, as its constructor expects one; for
    // identifiers and URIs it stays empty and unused.
    const juce::File file = isPath ? juce::File (target) : juce::File();

    for (auto* format : formats.getFormats())
    {
        if (isPath && format->getName() == "LV2")
        {
            // LV2 types are named by URI, never by path: only a bundle folder can lead to one.
            if (Lv2Manifest::isBundle (file))
                PluginFailure::guard (PluginFailure::Step::create,
                                      [&] { findLv2BundleTypes (file, *format, results); });
        }
        else
        {
            // A VST2 scan opens the plug-in: what it throws is a failure to create it.
            PluginFailure::guard (PluginFailure::Step::create, [&] { format->findAllTypesForFile (results, target); });
        }
    }
}

juce::String audioUnitRefusal (const juce::String& target, juce::AudioPluginFormatManager& formats)
{
    if (AudioUnitStandInFormat::isAudioUnitIdentifier (target) && !canHostAudioUnits (formats))
        return AudioUnitStandInFormat::refusal;
    return {};
}

std::unique_ptr<juce::AudioProcessor> load (const juce::String& target, juce::AudioPluginFormatManager& formats,
                                            double sampleRate, int blockSize)
{
    // Decided before the message-thread assertion, because a fixture needs no plug-in format. An
    // unknown name with this prefix is refused here and never looked up as a file.
    if (target.startsWith ("builtin:"))
    {
        if (!isBuiltin (target))
            fail ("Unknown built-in target");
        return std::make_unique<Fixture> (target);
    }

    // Hosted plug-ins are created and scanned on the message thread only.
    JUCE_ASSERT_MESSAGE_THREAD

    const bool isAudioUnit = AudioUnitStandInFormat::isAudioUnitIdentifier (target);

    const bool isFile = juce::File::isAbsolutePath (target) && juce::File (target).exists();

    // The URI lookup comes last, so it runs only for a target that is neither an AudioUnit
    // identifier nor an existing file.
    if (!isAudioUnit && !isFile && !isKnownLv2Uri (target, formats))
        fail ("Target not found: " + target);

    // Checked before the search, so the user reads the specific refusal and not the general
    // message about no supported plug-in.
    if (const auto refusal = audioUnitRefusal (target, formats); refusal.isNotEmpty())
        fail (refusal);

    juce::OwnedArray<juce::PluginDescription> types;
    findPluginTypes (target, formats, types);

    if (types.isEmpty())
        fail (noSupportedPluginAt (target));

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // Creation can fail in two ways: by throwing, which guard() converts, or by returning null
    // with a text in error. Both end in a message starting "Cannot instantiate plug-in: ". Of
    // several types found, only the first is created.
    PluginFailure::guard (
        PluginFailure::Step::create,
        [&] { instance = formats.createPluginInstance (*types.getFirst(), sampleRate, blockSize, error); });

    if (instance == nullptr)
        fail ("Cannot instantiate plug-in: " + error);

    return instance;
}

juce::String detectPluginFormat (juce::AudioProcessor& processor, const juce::String& target)
{
    if (target.startsWith ("builtin:"))
        return "Fixture";

    // What a hosted instance reports outranks the spelling of the target. JUCE calls its VST2
    // format "VST", which is renamed here.
    if (auto* hosted = dynamic_cast<juce::AudioPluginInstance*> (&processor))
    {
        const auto name = hosted->getPluginDescription().pluginFormatName;

        if (name.equalsIgnoreCase ("VST"))
            return "VST2";
        if (name.isNotEmpty())
            return name;
    }

    if (target.endsWithIgnoreCase (".component") || target.startsWithIgnoreCase ("AudioUnit:"))
        return "AudioUnit";
    if (target.endsWithIgnoreCase (".vst3"))
        return "VST3";
    if (target.endsWithIgnoreCase (".vst") || target.endsWithIgnoreCase (".dll") || target.endsWithIgnoreCase (".so"))
        return "VST2";
    if (target.endsWithIgnoreCase (".lv2"))
        return "LV2";
    // The last resort for a processor that reports no format and a target without a known ending.
    return "VST3";
}

juce::String parameterKey (const juce::AudioProcessorParameter& parameter, int index)
{
    // A parameter without a hosted identifier at index 3 gets the key "3", which holds only while
    // the plug-in keeps its parameter order.
    if (const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        if (const auto id = hosted->getParameterID(); id.isNotEmpty())
            return id;
    return juce::String (index);
}

juce::var describe (juce::AudioProcessor& processor, const juce::String& target)
{
    auto description = makeObject();
    put (description, "name", processor.getName());
    put (description, "identifier", target);
    put (description, "format", detectPluginFormat (processor, target));
    // A heuristic: MIDI input and no audio input. A synthesizer with an active side-chain input is
    // therefore reported as false.
    put (description, "is_instrument", processor.acceptsMidi() && processor.getTotalNumInputChannels() == 0);
    put (description, "supports_mpe", processor.supportsMPE());
    put (description, "input_channels", processor.getTotalNumInputChannels());
    put (description, "output_channels", processor.getTotalNumOutputChannels());
    put (description, "latency_samples", processor.getLatencySamples());

    juce::Array<juce::var> parameters;
    const auto& list = processor.getParameters();

    for (int index = 0; index < list.size(); ++index)
    {
        auto* parameter = list[index];
        const auto id = parameterKey (*parameter, index);
        // Read once, so that "value" and "text" describe the same setting even if the parameter
        // moves meanwhile.
        const auto value = parameter->getValue();
        auto entry = makeObject();
        put (entry, "id", id);
        put (entry, "index", index);
        put (entry, "name", limited (parameter->getName (100)));
        put (entry, "value", (double)value);
        put (entry, "text", limited (parameter->getText (value, 100)));
        put (entry, "steps", parameter->getNumSteps());
        parameters.add (entry);
    }

    put (description, "parameters", parameters);
    return description;
}

juce::String targetDisplayFallback (const juce::String& target)
{
    for (size_t i = 0; i < std::size (builtinIds); ++i)
        if (target == builtinIds[i])
            return builtinNames[i];

    if (target.isEmpty())
        return {};

    // Both separators count on every platform, since a saved run may name a path from another
    // system. Without one both searches give -1 and the whole target is kept.
    const int cut = juce::jmax (target.lastIndexOfChar ('/'), target.lastIndexOfChar ('\\'));
    auto name = cut >= 0 ? target.substring (cut + 1) : target;

    // An identifier containing a slash has already lost this prefix in the cut above;
    // "AudioUnit:abc" becomes "abc" here.
    if (name.startsWithIgnoreCase ("AudioUnit:"))
        name = name.fromFirstOccurrenceOf (":", false, false);

    // Requiring a position above 0 keeps a name such as ".vst3" from becoming empty. Only listed
    // extensions go, so "Synth 1.5" stays whole, and the loop stops after one: "A.vst.so" becomes
    // "A.vst".
    if (name.lastIndexOfChar ('.') > 0)
        for (const auto* extension : {".vst3", ".vst", ".component", ".lv2", ".dll", ".so"})
            if (name.endsWithIgnoreCase (extension))
            {
                name = name.substring (0, name.lastIndexOfChar ('.'));
                break;
            }

    return name.trim();
}

// Tries the sources from most to least direct and stops at the first that yields a name: the
// stored name, the plug-ins of the result, those of the online part, then identifiers from the
// manifest.
juce::String pluginDisplayNameFromReport (const juce::var& report, const juce::String& fallback)
{
    const auto named = get (report, "plugin_name").toString().trim();

    if (named.isNotEmpty())
        return named;

    juce::StringArray names;
    // Drops empty names and repeats while keeping first-seen order, so two instances of "Gain" and
    // one "Synth" show as "Gain + Synth".
    const auto addName = [&names] (const juce::String& name)
    {
        if (name.isNotEmpty())
            names.addIfNotAlreadyThere (name);
    };

    const auto fromPlugins = [&] (const juce::var& result)
    {
        const auto plugins = get (result, "plugins");
        for (int i = 0; i < arraySize (plugins); ++i)
            addName (get (element (plugins, i), "name").toString().trim());
    };

    const auto manifest = get (report, "manifest");

    fromPlugins (get (report, "result"));

    if (names.isEmpty())
        fromPlugins (get (report, "online"));

    if (names.isEmpty())
    {
        // From here on the report offers identifiers only, so each goes through
        // targetDisplayFallback() to become readable.
        const auto settings = get (manifest, "instance_settings");
        for (int i = 0; i < arraySize (settings); ++i)
            addName (targetDisplayFallback (get (element (settings, i), "target").toString().trim()));
    }

    if (names.isEmpty())
    {
        const auto targets = get (manifest, "targets");
        for (int i = 0; i < arraySize (targets); ++i)
            addName (targetDisplayFallback (element (targets, i).toString().trim()));
    }

    if (names.isEmpty())
        addName (targetDisplayFallback (get (manifest, "target").toString().trim()));

    return names.isEmpty() ? fallback : names.joinIntoString (" + ");
}
} // namespace lab
