/*
 * Loads plug-ins from built-in names, files, bundles and LV2 URIs, and checks the errors,
 * descriptions, formats and display names that come back. Most loading tests share one format
 * manager, and hosted plug-ins are loaded, run and destroyed on the message thread through
 * onMessageThread, with results carried out in captured locals. Plug-ins found on the machine are
 * described first and then fed a sine or a note to measure their output. The manifest and target
 * tests work mainly on text and fixtures, so they need no hosted plug-in. Paths of installed
 * plug-ins are fixed, so those tests fail where the packages are absent.
 */
#include "engine/AudioUnitStandInFormat.h"
#include "engine/Fixture.h"
#include "engine/Json.h"
#include "engine/LinuxVstFormat.h"
#include "engine/Lv2Manifest.h"
#include "engine/PluginTargets.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestJson.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Folds each outcome of a load into one string, so that a table can compare it. The exception is
// caught inside the lambda, before it could leave the message-thread call, and a processor that
// did load is destroyed there too. The bracketed markers differ from the expected error texts, so
// an unexpected success shows up as a mismatch.
std::string loadError (const juce::String& target, juce::AudioPluginFormatManager& formats)
{
    std::string message = "(no error)";
    lab::test::onMessageThread (
        [&]
        {
            try
            {
                auto processor = lab::load (target, formats, 48000.0, 256);
                message = processor == nullptr ? "(null)" : "(loaded)";
            }
            catch (const std::runtime_error& e)
            {
                message = e.what();
            }
        });
    return message;
}

// Gives the manager a constructor that registers the formats on the message thread, so that a
// single static object in sharedFormats is complete by the time it is first handed out.
struct Formats
{
    juce::AudioPluginFormatManager manager;
    Formats()
    {
        lab::test::onMessageThread ([this] { lab::addDefaultPluginFormats (manager); });
    }
};

// One format manager for the whole binary: the LV2 format scans the LV2 folders when it is made.
juce::AudioPluginFormatManager& sharedFormats()
{
    // Built on the first call and reused by later ones. Tests that change search settings should
    // make a format of their own, as the LXVST_PATH test does, since a change here would reach the
    // others.
    static Formats formats;
    return formats.manager;
}

// A temporary folder that can be filled with files by relative path. Tests keep it alive for as
// long as they use the paths taken from it.
class TempFolder final : public lab::test::TempFolder
{
public:
    TempFolder() : lab::test::TempFolder ("kelp-plugin-tests-") {}

    juce::File file (const juce::String& name, const juce::String& content) const
    {
        auto f = folder.getChildFile (name);
        // Names may contain folders, such as "Garbage.lv2/manifest.ttl", and writing the file
        // needs its parent to exist.
        f.getParentDirectory().createDirectory();
        f.replaceWithText (content);
        return f;
    }
};

// What runAudio saw over all blocks and output channels. The fields start at values that a run
// without output would leave, so a test that needs sound has to ask for a minimum peak as well.
struct Measured
{
    // Counts NaN and infinite samples apart, because they are left out of peak and would otherwise
    // go unseen.
    int nonFinite = 0;
    float peak = 0.0f;
    float maxGainError = 0.0f; // largest |out - 0.5 * in|, for the test gain plug-in
};

// Prepares, processes a 440 Hz sine for `blocks` blocks and releases, all on the message thread.
Measured runAudio (juce::AudioProcessor& processor, double rate, int block, int blocks)
{
    Measured m;
    lab::test::onMessageThread (
        [&]
        {
            // Buses are enabled before preparing, and the channel counts are read after both, so
            // that the buffers fit the layout the plug-in really runs with.
            processor.enableAllBuses();
            processor.prepareToPlay (rate, block);
            const int ins = processor.getTotalNumInputChannels();
            const int outs = processor.getTotalNumOutputChannels();
            // processBlock works in place, so the one buffer needs room for the larger side: 0
            // inputs and 2 outputs take 2 channels. The lower bound of 1 keeps a processor without
            // channels from getting an empty buffer.
            juce::AudioBuffer<float> buffer (std::max ({ins, outs, 1}), block);
            juce::AudioBuffer<float> input (std::max (ins, 1), block);
            juce::MidiBuffer midi;
            // Runs on across blocks, so the sine has no phase jump at a block edge. It advances
            // once per sample frame, which gives the input channels identical signals.
            std::int64_t n = 0;

            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                for (int i = 0; i < block; ++i, ++n)
                    for (int ch = 0; ch < ins; ++ch)
                        buffer.setSample (
                            ch, i, 0.5f * (float)std::sin (juce::MathConstants<double>::twoPi * 440.0 * n / rate));
                // The processor overwrites buffer with its output, so the input must be copied
                // beforehand for the gain comparison below.
                input.makeCopyOf (buffer, true);
                midi.clear();
                processor.processBlock (buffer, midi);

                for (int ch = 0; ch < outs; ++ch)
                    for (int i = 0; i < block; ++i)
                    {
                        const float x = buffer.getSample (ch, i);
                        if (!std::isfinite (x))
                            ++m.nonFinite;
                        else
                            m.peak = std::max (m.peak, std::abs (x));
                        // Output channels beyond the inputs have nothing to be compared with. A
                        // NaN leaves maxGainError as it was, because std::max keeps its first
                        // argument when the comparison is false, so callers need to check
                        // nonFinite too.
                        if (ch < ins)
                            m.maxGainError = std::max (m.maxGainError, std::abs (x - 0.5f * input.getSample (ch, i)));
                    }
            }
            processor.releaseResources();
        });
    return m;
}

// Hosted processors are destroyed on the message thread, also when a failed assertion leaves a test early.
struct DestroyedOnMessageThread
{
    std::unique_ptr<juce::AudioProcessor>& processor;
    ~DestroyedOnMessageThread()
    {
        if (processor != nullptr)
            lab::test::onMessageThread ([this] { processor.reset(); });
    }
};
} // namespace

TEST (PluginLoading, BuiltinTargetsMakeFixtures)
{
    auto& formats = sharedFormats();
    const std::pair<const char*, const char*> cases[] = {{"builtin:synth", "Diagnostic Synth"},
                                                         {"builtin:gain", "Diagnostic Gain"},
                                                         {"builtin:click", "Injected Click Synth"},
                                                         {"builtin:dropout", "Injected Dropout Synth"}};
    for (const auto& [id, name] : cases)
    {
        auto processor = lab::load (id, formats, 44100.0, 128);
        // The display name is checked twice below, once from the live object and once from the
        // identifier alone, so the two sources cannot drift apart.
        ASSERT_NE (dynamic_cast<lab::Fixture*> (processor.get()), nullptr) << id;
        EXPECT_EQ (processor->getName(), name);
        EXPECT_EQ (lab::targetDisplayFallback (id), name);
    }
}

TEST (PluginLoading, BadTargetsGiveClearErrors)
{
    // Two kinds of failure are kept apart here: a target that does not exist, and one that exists
    // but yields no plug-in. The files made below cover the second kind, from plain text to
    // bundles with the right layout and useless content.
    auto& formats = sharedFormats();
    TempFolder temp;
    const auto text = temp.file ("notes.txt", "not a plug-in");
    const auto fakeVst3 = temp.file ("Fake.vst3", "garbage, not a bundle");
    const auto fakeVst3Bundle = temp.file ("Broken.vst3/Contents/x86_64-linux/Broken.so", "not an ELF file");
    const auto fakeSo = temp.file ("fake.so", "not an ELF file either");
    // A folder with the right extension but no manifest at all, as opposed to the broken manifest
    // that follows.
    const auto emptyBundle = temp.folder.getChildFile ("Empty.lv2");
    emptyBundle.createDirectory();
    temp.file ("Garbage.lv2/manifest.ttl",
               "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<urn:x> a lv2:Plu\"\n\x01[[[(");
    temp.file ("Unknown.lv2/manifest.ttl",
               "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<urn:kelp:not-installed> a lv2:Plugin .\n");

    // The path is repeated in the message exactly as given, so each row builds its expectation
    // from the same string it loads.
    const auto noneAt = [] (const juce::String& path)
    { return "No supported VST3, VST2 or LV2 plug-in found at " + path.toStdString(); };

    // Built-in names are matched exactly: a capital S or a trailing blank makes them unknown, and
    // they do not fall through to the file check. An empty target counts as not found, which
    // leaves nothing after the colon. The last row is an ordinary folder that holds the broken
    // plug-ins, and it fails as a single target, too.
    const std::pair<juce::String, std::string> cases[] = {
        {"builtin:Synth", "Unknown built-in target"},
        {"builtin:", "Unknown built-in target"},
        {"builtin:synth ", "Unknown built-in target"},
        {"", "Target not found: "},
        {"/no/such/folder/Plugin.vst3", "Target not found: /no/such/folder/Plugin.vst3"},
        {"relative/Plugin.vst3", "Target not found: relative/Plugin.vst3"},
        {"urn:kelp:no-such-lv2-plugin", "Target not found: urn:kelp:no-such-lv2-plugin"},
        {text.getFullPathName(), noneAt (text.getFullPathName())},
        {fakeVst3.getFullPathName(), noneAt (fakeVst3.getFullPathName())},
        {temp.folder.getChildFile ("Broken.vst3").getFullPathName(),
         noneAt (temp.folder.getChildFile ("Broken.vst3").getFullPathName())},
        {fakeSo.getFullPathName(), noneAt (fakeSo.getFullPathName())},
        {emptyBundle.getFullPathName(), noneAt (emptyBundle.getFullPathName())},
        {temp.folder.getChildFile ("Garbage.lv2").getFullPathName(),
         noneAt (temp.folder.getChildFile ("Garbage.lv2").getFullPathName())},
        // declared, so the LV2 format knows it, but the bundle has no binary
        {temp.folder.getChildFile ("Unknown.lv2").getFullPathName(),
         "Cannot instantiate plug-in: Plugin was located, but could not be opened"},
        {temp.folder.getFullPathName(), noneAt (temp.folder.getFullPathName())},
    };

    for (const auto& [target, expected] : cases)
        EXPECT_EQ (loadError (target, formats), expected) << target;
}

TEST (PluginLoading, AudioUnitIdentifiersAreRefusedWithoutAFileCheck)
{
    auto& formats = sharedFormats();
    // the stand-in format's own refusal: no AudioUnit can be found or installed here
    for (const juce::String target : {"AudioUnit:Synths/aumu,Dls ,appl", "audiounit:Synth", "AUDIOUNIT:"})
        EXPECT_EQ (loadError (target, formats), lab::AudioUnitStandInFormat::refusal);

    // the asynchronous path of the format manager meets the same refusal
    juce::PluginDescription description;
    description.pluginFormatName = "AudioUnit";
    description.fileOrIdentifier = "AudioUnit:Synth";
    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // Unlike lab::load, this call reports failure through a null instance and the error string, so
    // both are checked.
    lab::test::onMessageThread ([&] { instance = formats.createPluginInstance (description, 48000.0, 256, error); });
    EXPECT_EQ (instance, nullptr);
    EXPECT_EQ (error, lab::AudioUnitStandInFormat::refusal);
}

TEST (PluginLoading, DefaultFormatsIncludeTheLinuxVstFoldersAndAnAudioUnitStandIn)
{
    auto& formats = sharedFormats();
    juce::StringArray names;
    for (auto* format : formats.getFormats())
        names.add (format->getName());
    // The order matters as well as the set, because the next step fetches the VST format by its
    // index, 1.
    EXPECT_EQ (names.joinIntoString (","), "AudioUnit,VST,VST3,LV2");

    auto* vst = formats.getFormat (1);
    const auto locations = vst->getDefaultLocationsToSearch();
    juce::StringArray folders;
    for (int i = 0; i < locations.getNumPaths(); ++i)
        folders.add (locations[i].getFullPathName());
    EXPECT_TRUE (folders.contains ("/usr/lib/lxvst")) << folders.joinIntoString (";");
    EXPECT_TRUE (folders.contains ("/usr/local/lib/lxvst"));
    EXPECT_TRUE (folders.contains ("/usr/lib/vst"));

    // a search of the default locations finds Debian's VST2 plug-ins without loading them
    juce::StringArray found;
    // The first flag makes the search recursive. The joined lists in the failure messages show
    // what was searched or found on the machine at hand.
    lab::test::onMessageThread ([&] { found = vst->searchPathsForPlugins (locations, true, true); });
    EXPECT_TRUE (found.contains ("/usr/lib/lxvst/DragonflyRoomReverb-vst.so")) << found.joinIntoString ("\n");
}

// One installed plug-in and what its description should say. target is a path or an LV2 URI, and
// is expected back unchanged as the identifier. label doubles as the test name, so it has to be
// unique and made of letters, digits and underscores.
struct RealPlugin
{
    const char* label;
    juce::String target;
    const char* format;
    int inputs;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of RealPlugin.
// Without it, a failure would print the raw bytes of the struct.
void PrintTo (const RealPlugin& c, std::ostream* os)
{
    *os << c.label;
}

class RealPlugins : public ::testing::TestWithParam<RealPlugin>
{
};

TEST_P (RealPlugins, LoadDescribeAndProcessAudio)
{
    const auto c = GetParam();
    // A missing package fails the test and does not skip it. A URI is not an absolute path, so it
    // passes this check and is left for the load to resolve.
    ASSERT_TRUE (!juce::File::isAbsolutePath (c.target) || juce::File (c.target).exists())
        << c.target << " is not installed";
    auto& formats = sharedFormats();

    std::unique_ptr<juce::AudioProcessor> processor;
    // Covers the assertions below, which may return early with the plug-in still loaded.
    const DestroyedOnMessageThread destroyer{processor};
    lab::test::onMessageThread ([&] { processor = lab::load (c.target, formats, 48000.0, 512); });
    ASSERT_NE (processor, nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioPluginInstance*> (processor.get()), nullptr);

    juce::var description;
    lab::test::onMessageThread ([&] { description = lab::describe (*processor, c.target); });
    EXPECT_EQ (lab::string (description, "format", {}), c.format);
    EXPECT_EQ (lab::string (description, "identifier", {}), c.target);
    // The default of -1 is no possible channel count, so a missing key fails here and cannot pass
    // for 0.
    EXPECT_EQ ((int)lab::number (description, "input_channels", -1), c.inputs);
    EXPECT_EQ ((int)lab::number (description, "output_channels", -1), 2);
    EXPECT_FALSE ((bool)lab::get (description, "is_instrument"));
    EXPECT_TRUE (lab::string (description, "name", {}).isNotEmpty());
    EXPECT_EQ (lab::detectPluginFormat (*processor, c.target), c.format);

    const auto parameters = lab::get (description, "parameters");
    ASSERT_TRUE (parameters.isArray());
    for (int i = 0; i < lab::arraySize (parameters); ++i)
    {
        const auto p = lab::element (parameters, i);
        // The stated index must equal the position in the array, since a caller may use either to
        // address a parameter.
        EXPECT_EQ ((int)lab::number (p, "index", -1), i);
        EXPECT_TRUE (lab::string (p, "id", {}).isNotEmpty());
        // Names and texts come from the plug-in and may be long; the description cuts them at 100
        // characters.
        EXPECT_LE (lab::string (p, "name", {}).length(), 100);
        EXPECT_LE (lab::string (p, "text", {}).length(), 100);
        const double value = lab::number (p, "value", -1.0);
        EXPECT_TRUE (value >= 0.0 && value <= 1.0) << value;
    }

    // 200 blocks of 512 samples are 102400 samples, about 2.1 seconds at 48 kHz, which leaves time
    // for an effect to answer.
    const auto measured = runAudio (*processor, 48000.0, 512, 200);
    EXPECT_EQ (measured.nonFinite, 0);
    // The lower limit catches a plug-in that loads but stays silent, the upper one an output that
    // runs away. The input peaks at 0.5.
    EXPECT_GT (measured.peak, 1e-4f);
    EXPECT_LT (measured.peak, 10.0f);
}

// The Dragonfly reverb appears three times, by bundle, by URI and as VST2, so that each way of
// naming a plug-in is loaded for real. The lambda turns the label into the test name, and
// duplicates would be rejected by GoogleTest.
INSTANTIATE_TEST_SUITE_P (
    Installed, RealPlugins,
    ::testing::Values (RealPlugin{"mda_lv2_bundle", "/usr/lib/lv2/mda.lv2", "LV2", 2},
                       RealPlugin{"dragonfly_room_lv2", "/usr/lib/lv2/DragonflyRoomReverb.lv2", "LV2", 2},
                       RealPlugin{"dragonfly_room_lv2_uri", "urn:dragonfly:room", "LV2", 2},
                       RealPlugin{"dragonfly_room_vst2", "/usr/lib/lxvst/DragonflyRoomReverb-vst.so", "VST2", 2},
                       RealPlugin{"own_test_vst3", KELP_TEST_VST3, "VST3", 2}),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (PluginLoading, OwnVst3GainScalesByItsLevelAndReportsItsLatency)
{
    auto& formats = sharedFormats();
    std::unique_ptr<juce::AudioProcessor> processor;
    const DestroyedOnMessageThread destroyer{processor};
    // A block of 97 samples is neither a power of two nor a usual host size, so code that assumes
    // such a size would show.
    lab::test::onMessageThread ([&] { processor = lab::load (KELP_TEST_VST3, formats, 44100.0, 97); });
    ASSERT_NE (processor, nullptr);

    // the latency is known once the plug-in is prepared, as at the end of a pass
    juce::var description;
    lab::test::onMessageThread (
        [&]
        {
            processor->prepareToPlay (44100.0, 97);
            description = lab::describe (*processor, KELP_TEST_VST3);
            processor->releaseResources();
        });
    EXPECT_EQ (lab::string (description, "name", {}), "KelpTestGain");
    EXPECT_EQ ((int)lab::number (description, "latency_samples", -1), 16);
    const auto level = lab::element (lab::get (description, "parameters"), 0);
    EXPECT_EQ (lab::string (level, "name", {}), "Level");
    EXPECT_NEAR (lab::number (level, "value", -1.0), 0.5, 1e-6);

    const auto measured = runAudio (*processor, 44100.0, 97, 50);
    EXPECT_EQ (measured.nonFinite, 0);
    // The sine peaks at 0.5 and the level is 0.5, so the output should peak at 0.25. The error
    // limit is much tighter because it compares samples of equal index, which also means that the
    // audio itself must not be shifted by the 16 samples reported as latency.
    EXPECT_NEAR (measured.peak, 0.25f, 1e-3f);
    EXPECT_LT (measured.maxGainError, 1e-6f);
}

TEST (PluginLoading, Lv2BundleResolvesToTheUrisItDeclares)
{
    auto& formats = sharedFormats();
    const auto uris = lab::Lv2Manifest::pluginUris (juce::File ("/usr/lib/lv2/mda.lv2"));
    // Has to be an assertion that stops the test, as the next line reads element 0.
    ASSERT_EQ (uris.size(), 36);
    EXPECT_EQ (uris[0], "http://drobilla.net/plugins/mda/Ambience");
    EXPECT_TRUE (uris.contains ("http://drobilla.net/plugins/mda/DX10"));

    juce::OwnedArray<juce::PluginDescription> types;
    lab::test::onMessageThread ([&] { lab::findPluginTypes ("/usr/lib/lv2/mda.lv2", formats, types); });
    ASSERT_EQ (types.size(), uris.size());
    // The types must come in the order of the manifest, not just in the same number, as each is
    // compared with the URI at its own index.
    for (int i = 0; i < types.size(); ++i)
    {
        EXPECT_EQ (types[i]->pluginFormatName, "LV2");
        EXPECT_EQ (types[i]->fileOrIdentifier, uris[i]);
    }

    EXPECT_EQ (lab::Lv2Manifest::pluginUris (juce::File ("/usr/lib/lv2/DragonflyRoomReverb.lv2")),
               juce::StringArray ("urn:dragonfly:room"));
}

TEST (PluginLoading, Lv2BundleOutsideTheDefaultFoldersIsFound)
{
    // A copy of a real bundle under a URI of its own, so that only a search of its folder can know
    // it, in a folder whose name has a ";" that a search path written as text would split at.
    TempFolder temp;
    const auto copy = temp.folder.getChildFile ("a;b").getChildFile ("CopiedRoom.lv2");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File ("/usr/lib/lv2/DragonflyRoomReverb.lv2").copyDirectoryTo (copy));
    // The URI is replaced in each Turtle file directly in the bundle, because the manifest and the
    // files it refers to must agree on the subject. Were the old URI kept, the installed original
    // could answer for the copy.
    for (const auto& ttl : copy.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        ASSERT_TRUE (
            ttl.replaceWithText (ttl.loadFileAsString().replace ("urn:dragonfly:room", "urn:kelp:copied-room")));

    juce::OwnedArray<juce::PluginDescription> types;
    lab::test::onMessageThread ([&] { lab::findPluginTypes (copy.getFullPathName(), sharedFormats(), types); });
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->fileOrIdentifier, "urn:kelp:copied-room");
}

TEST (Lv2Manifest, ReadsPluginSubjectsFromTurtle)
{
    // Put before most texts, so that lv2:Plugin can be resolved. Rows that spell out the full IRIs
    // or declare the prefix in another form leave it out.
    const juce::String lv2 = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n";
    // Stands for the bundle's folder. The relative <plugin#main> is appended to it, until an @base
    // directive in the text takes its place, as the row after that shows.
    const juce::String base = "file:///plugins/x.lv2/";
    struct Case
    {
        const char* label;
        juce::String text;
        juce::StringArray expected;
    };
    // A subject counts when it is an IRI with the type lv2:Plugin, however prefix, type and lists
    // are written: ex:one resolves through its prefix, and a type stated after other properties
    // still counts. Text that merely looks like a declaration, in comments or strings, does not.
    // On a fault reading stops and keeps what came before, so an unknown prefix after urn:i loses
    // urn:j. The last two rows nest 5000 and 100000 levels deep, which plain recursion could pay
    // for with the stack.
    const Case cases[] = {
        {"iri subject", lv2 + "<urn:a> a lv2:Plugin .", {"urn:a"}},
        {"prefixed subject and object list",
         lv2 + "@prefix ex: <http://ex.org/p/> .\nex:one a lv2:Plugin, lv2:ReverbPlugin ; lv2:binary <one.so> .",
         {"http://ex.org/p/one"}},
        {"rdf:type spelled out",
         "PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>\nPREFIX lv2: <http://lv2plug.in/ns/lv2core#>\n"
         "<urn:b> rdf:type lv2:Plugin .",
         {"urn:b"}},
        {"full iris",
         "<urn:c> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#Plugin> .",
         {"urn:c"}},
        {"relative iri against the bundle", lv2 + "<plugin#main> a lv2:Plugin .", {base + "plugin#main"}},
        {"base directive", lv2 + "@base <http://ex.org/> .\n<z> a lv2:Plugin .", {"http://ex.org/z"}},
        {"other types are not plug-ins", lv2 + "<urn:ui> a <http://lv2plug.in/ns/extensions/ui#X11UI> .", {}},
        {"comments, strings and blank nodes",
         lv2 + "# <urn:no> a lv2:Plugin .\n<urn:d> lv2:name \"a lv2:Plugin . \\\" ; ,\" ; "
               "lv2:port [ a lv2:InputPort ; lv2:index 0 ; lv2:default 0.5 ] ;\n a lv2:Plugin .\n"
               "<urn:e> lv2:doc \"\"\"multi\nline \"quoted\" . text\"\"\"@en ; a lv2:Plugin .",
         {"urn:d", "urn:e"}},
        {"collections and typed literals",
         lv2 + "<urn:f> lv2:list ( 1 2.5 -3e2 \"x\"^^<urn:t> true ) ; a lv2:Plugin .",
         {"urn:f"}},
        {"trailing semicolons", lv2 + "<urn:g> a lv2:Plugin ; ; .", {"urn:g"}},
        {"repeats listed once", lv2 + "<urn:h> a lv2:Plugin .\n<urn:h> a lv2:Plugin .", {"urn:h"}},
        {"blank subjects are not plug-ins", lv2 + "[] a lv2:Plugin .\n_:x a lv2:Plugin .", {}},
        {"unknown prefix stops reading",
         lv2 + "<urn:i> a lv2:Plugin .\nfoo:bar a lv2:Plugin .\n<urn:j> a lv2:Plugin .",
         {"urn:i"}},
        {"unterminated string", lv2 + "<urn:k> a lv2:Plugin .\n<urn:l> lv2:name \"open", {"urn:k"}},
        {"unterminated iri", lv2 + "<urn:m a lv2:Plugin .", {}},
        {"empty", "", {}},
        {"deep nesting is bounded", lv2 + juce::String::repeatedString ("[ lv2:x ", 5000), {}},
        {"deep collections are bounded", lv2 + "<urn:n> lv2:x " + juce::String::repeatedString ("(", 100000), {}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (lab::Lv2Manifest::pluginUrisInText (c.text, base), c.expected) << c.label;
}

TEST (Lv2Manifest, RandomTextNeverCrashes)
{
    // The fixed seed makes each run damage the manifest in the same way, so a failure can be
    // repeated.
    juce::Random random (77);
    juce::MemoryBlock real;
    ASSERT_TRUE (juce::File ("/usr/lib/lv2/mda.lv2/manifest.ttl").loadFileAsData (real));
    for (int round = 0; round < 300; ++round)
    {
        std::string bytes (static_cast<const char*> (real.getData()), real.getSize());
        // Overwrites up to 20 bytes with characters that mean something to a Turtle reader. The
        // string has 17 of them, so nextInt (17) reaches each one and stops short of the
        // terminator.
        for (int f = 0; f < 20; ++f)
            bytes[(size_t)random.nextInt ((int)bytes.size())] = "<>[]();,.:\"'#@ \\a"[random.nextInt (17)];
        // The cut may fall anywhere from 0 to the full size, so empty text and an uncut manifest
        // are both possible.
        bytes.resize ((size_t)random.nextInt ((int)bytes.size() + 1));
        const auto uris =
            lab::Lv2Manifest::pluginUrisInText (juce::String::fromUTF8 (bytes.data(), (int)bytes.size()), "file:///x/");
        // The intact manifest declares 36 plug-ins, so damage may lose some but should not make up
        // more.
        EXPECT_LE (uris.size(), 36);
    }
}

TEST (PluginTargets, FormatDetectionFollowsTheInstanceThenTheIdentifier)
{
    lab::Fixture fixture ("builtin:synth");
    // The one fixture gives different answers here, so for it the identifier decides. Extensions
    // are matched in either case, and a path with backslashes works as well. What nothing
    // recognises, including the empty target, is reported as VST3.
    const std::pair<const char*, const char*> cases[] = {
        {"builtin:gain", "Fixture"},     {"builtin:unknown", "Fixture"}, {"/p/Tape.component", "AudioUnit"},
        {"audiounit:aufx", "AudioUnit"}, {"/p/Echo.vst3", "VST3"},       {"/p/ECHO.VST3", "VST3"},
        {"/p/Old.vst", "VST2"},          {"C:\\p\\Fx.DLL", "VST2"},      {"/usr/lib/lxvst/x.so", "VST2"},
        {"/usr/lib/lv2/mda.lv2", "LV2"}, {"/p/unknown.bin", "VST3"},     {"", "VST3"},
    };
    for (const auto& [target, format] : cases)
        EXPECT_EQ (lab::detectPluginFormat (fixture, target), format) << target;
}

TEST (PluginTargets, DescriptionOfAFixtureHasTheDocumentedKeys)
{
    lab::Fixture gain ("builtin:gain");
    const auto d = lab::describe (gain, "builtin:gain");
    // Joining the keys checks their order along with their presence, so adding or moving a key in
    // describe has to be matched here.
    EXPECT_EQ (lab::test::keysOf (d).joinIntoString (","),
               "name,identifier,format,is_instrument,supports_mpe,input_channels,"
               "output_channels,latency_samples,parameters");
    EXPECT_EQ (lab::string (d, "name", {}), "Diagnostic Gain");
    EXPECT_EQ (lab::string (d, "format", {}), "Fixture");
    EXPECT_FALSE ((bool)lab::get (d, "is_instrument"));
    EXPECT_FALSE ((bool)lab::get (d, "supports_mpe"));
    EXPECT_EQ ((int)lab::get (d, "input_channels"), 2);
    EXPECT_EQ ((int)lab::get (d, "output_channels"), 2);
    EXPECT_EQ ((int)lab::get (d, "latency_samples"), 0);

    const auto parameters = lab::get (d, "parameters");
    ASSERT_EQ (lab::arraySize (parameters), 5);
    const auto first = lab::element (parameters, 0);
    // Properties are read in the order in which they were set, which is what the joined string
    // below relies on.
    const auto& pk = first.getDynamicObject()->getProperties();
    juce::StringArray parameterKeys;
    for (int i = 0; i < pk.size(); ++i)
        parameterKeys.add (pk.getName (i).toString());
    EXPECT_EQ (parameterKeys.joinIntoString (","), "id,index,name,value,text,steps");
    // fixture parameters carry parameter ids, so they are named by id, not index
    EXPECT_EQ (lab::string (first, "id", {}), "gain");
    EXPECT_EQ (lab::string (lab::element (parameters, 4), "id", {}), "release");
    EXPECT_EQ ((int)lab::number (lab::element (parameters, 4), "index", -1), 4);
    EXPECT_EQ (lab::string (first, "name", {}), "Gain");
    EXPECT_NEAR (lab::number (first, "value", -1), 0.25, 1e-7);

    lab::Fixture synth ("builtin:synth");
    const auto s = lab::describe (synth, "builtin:synth");
    EXPECT_TRUE ((bool)lab::get (s, "is_instrument"));
    EXPECT_TRUE ((bool)lab::get (s, "supports_mpe"));
    EXPECT_EQ ((int)lab::get (s, "input_channels"), 0);
}

TEST (PluginTargets, ProcessorWithoutParametersHasAnEmptyParameterArray)
{
    // Overrides the name and leaves the rest to TestProcessor. It has no parameters yet, so the
    // first description must hold an empty array and not a missing key.
    struct Bare final : lab::test::TestProcessor
    {
        const juce::String getName() const override { return "Bare"; }
    } bare;

    const auto d = lab::describe (bare, "/p/Bare.VST3");
    EXPECT_EQ (lab::string (d, "format", {}), "VST3");
    EXPECT_TRUE (lab::get (d, "parameters").isArray());
    EXPECT_EQ (lab::arraySize (lab::get (d, "parameters")), 0);
    EXPECT_TRUE ((bool)lab::get (d, "is_instrument"));

    // a parameter without an identifier is named by its index
    struct Plain final : juce::AudioProcessorParameter
    {
        float getValue() const override { return 0.75f; }
        void setValue (float) override {}
        float getDefaultValue() const override { return 0.0f; }
        // Respects the length it is asked for, so the 100 characters expected below depend on the
        // limit that describe passes in.
        juce::String getName (int length) const override
        {
            return juce::String::repeatedString ("n", 300).substring (0, length);
        }
        juce::String getLabel() const override { return {}; }
        // Ignores the requested length and returns 300 characters, so here describe must do the
        // cutting itself.
        juce::String getText (float, int) const override { return juce::String::repeatedString ("t", 300); }
        float getValueForText (const juce::String&) const override { return 0.0f; }
        int getNumSteps() const override { return 5; }
    };
    // The processor takes ownership of the parameter. A description is a snapshot, so the
    // processor has to be described again to show it.
    bare.addParameter (new Plain());
    const auto withPlain = lab::describe (bare, "/p/Bare.VST3");
    const auto plain = lab::element (lab::get (withPlain, "parameters"), 0);
    EXPECT_EQ (lab::string (plain, "id", {}), "0");
    EXPECT_EQ (lab::string (plain, "name", {}).length(), 100);
    EXPECT_EQ (lab::string (plain, "text", {}).length(), 100);
    EXPECT_EQ (lab::number (plain, "value", -1), 0.75);
    EXPECT_EQ ((int)lab::number (plain, "steps", -1), 5);
}

TEST (PluginTargets, DisplayFallbackFromTheIdentifierAlone)
{
    // The name is what follows the AudioUnit prefix or the last slash of either kind, less a known
    // plug-in extension, then trimmed: "/plugins/ Spaced .VST3" loses the folder, then ".VST3",
    // then the blanks. An unknown extension stays, as in "archive.tar.gz", and ".vst3" alone is
    // kept because nothing would remain. An unknown built-in is returned whole.
    const std::pair<const char*, const char*> cases[] = {
        {"builtin:synth", "Diagnostic Synth"},
        {"builtin:dropout", "Injected Dropout Synth"},
        {"builtin:Synth", "builtin:Synth"},
        {"", ""},
        {"AudioUnit:Synth", "Synth"},
        {"audiounit:aumu,abcd,Manu", "aumu,abcd,Manu"},
        {"/Library/Audio/Plug-Ins/Components/Tape.component", "Tape"},
        {"C:\\Plugins\\VST\\Fx.dll", "Fx"},
        {"/a\\b/c\\Mixed.vst", "Mixed"},
        {".vst3", ".vst3"},
        {"/plugins/Echo Box.vst3", "Echo Box"},
        {"/usr/lib/lxvst/DragonflyRoomReverb-vst.so", "DragonflyRoomReverb-vst"},
        {"/usr/lib/lv2/mda.lv2", "mda"},
        {"/plugins/ Spaced .VST3", "Spaced"},
        {"/plugins/archive.tar.gz", "archive.tar.gz"},
        {"/plugins/", ""},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ (lab::targetDisplayFallback (id), name) << id;
}

TEST (PluginTargets, DisplayNameFromReportsOfAnyShape)
{
    const auto parse = [] (const char* text) { return juce::JSON::parse (juce::String (text)); };
    // A plugin_name that is not blank wins; after it come the result's plug-ins, the online ones
    // and the targets in the manifest. Names are trimmed, repeats dropped and the rest joined, so
    // "A", " B ", "A" become "A + B". Parts of the wrong type are passed over, while a numeric
    // name is turned into text. Where nothing is left, the caller's fallback is returned.
    const std::pair<juce::var, const char*> cases[] = {
        {parse (R"({"plugin_name": "  Named  ", "result": {"plugins": [{"name": "X"}]}})"), "Named"},
        {parse (R"({"plugin_name": " ", "result": {"plugins": [{"name": "A"}, {"name": " B "}, {"name": "A"}]}})"),
         "A + B"},
        {parse (R"({"result": {"plugins": [{"name": ""}]}, "online": {"plugins": [{"name": "On"}]}})"), "On"},
        {parse (R"({"manifest": {"instance_settings": [{"target": "builtin:synth"}, {"target": "builtin:gain"},
                                                       {"target": " builtin:click "}]}})"),
         "Diagnostic Synth + Diagnostic Gain + Injected Click Synth"},
        {parse (R"({"manifest": {"targets": ["/p/One.vst3", "/p/One.vst3", "AudioUnit:Two"]}})"), "One + Two"},
        {parse (R"({"manifest": {"target": "/p/Solo.lv2", "targets": 5}})"), "Solo"},
        {parse (R"({"result": {"plugins": "nope"}, "manifest": [1, 2]})"), "fallback"},
        {parse (R"({"result": {"plugins": [1, null, [], {"name": 7}]}})"), "7"},
        {parse ("[1, 2, 3]"), "fallback"},
        {juce::var(), "fallback"},
        {juce::var ("text"), "fallback"},
        {parse ("{}"), "fallback"},
    };
    for (const auto& [report, expected] : cases)
        EXPECT_EQ (lab::pluginDisplayNameFromReport (report, "fallback"), expected)
            << juce::JSON::toString (report, true);
}

TEST (PluginLoading, Lv2InstrumentByUriPlaysANote)
{
    const juce::String uri ("http://drobilla.net/plugins/mda/DX10");
    std::unique_ptr<juce::AudioProcessor> processor;
    const DestroyedOnMessageThread destroyer{processor};
    lab::test::onMessageThread ([&] { processor = lab::load (uri, sharedFormats(), 48000.0, 256); });
    ASSERT_NE (processor, nullptr);

    juce::var description;
    // Both peaks start below any magnitude, so playedPeak cannot pass its check unless a block
    // after the note was measured.
    float silentPeak = -1.0f, playedPeak = -1.0f;
    int nonFinite = 0;
    lab::test::onMessageThread (
        [&]
        {
            description = lab::describe (*processor, uri);
            processor->enableAllBuses();
            processor->prepareToPlay (48000.0, 256);
            // At least two channels, and more if the plug-in has more outputs, since processBlock
            // needs a channel for each.
            juce::AudioBuffer<float> buffer (std::max (2, processor->getTotalNumOutputChannels()), 256);
            juce::MidiBuffer midi;
            for (int b = 0; b < 100; ++b)
            {
                buffer.clear();
                midi.clear();
                // The note starts at sample 10 of block 20. Blocks 0 to 19 must be silent, and
                // from block 20 on the level counts as played, which leaves 80 blocks or about
                // 0.43 seconds for the note to sound.
                if (b == 20)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8)110), 10);
                processor->processBlock (buffer, midi);
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < 256; ++i)
                        nonFinite += std::isfinite (buffer.getSample (ch, i)) ? 0 : 1;
                auto& target = b < 20 ? silentPeak : playedPeak;
                target = std::max (target, buffer.getMagnitude (0, 256));
            }
            processor->releaseResources();
            // Destroys the plug-in while still on the message thread. The guard declared above
            // then finds a null pointer and does nothing.
            processor.reset();
        });

    EXPECT_EQ (lab::string (description, "format", {}), "LV2");
    EXPECT_TRUE ((bool)lab::get (description, "is_instrument"));
    EXPECT_EQ ((int)lab::number (description, "input_channels", -1), 0);
    EXPECT_EQ (nonFinite, 0);
    EXPECT_LT (silentPeak, 1e-6f);
    EXPECT_GT (playedPeak, 1e-3f);
}

TEST (PluginLoading, LxvstPathReplacesTheDefaultLxvstFolders)
{
    // A format of its own, made before the variable is set, so the test passes only if the folders
    // are worked out when they are asked for and not in the constructor.
    lab::LinuxVstFormat format;
    ::setenv ("LXVST_PATH", "/opt/kelp-a:/opt/kelp-b", 1);
    // The variable belongs to the whole process, so it is removed right after this call and before
    // the first check, and later tests see the default folders again.
    const auto locations = format.getDefaultLocationsToSearch();
    ::unsetenv ("LXVST_PATH");

    juce::StringArray folders;
    for (int i = 0; i < locations.getNumPaths(); ++i)
        folders.add (locations[i].getFullPathName());
    // The two folders come from one value split at the colon. They stand in for the lxvst defaults
    // and are not added to them, which is why "/usr/lib/lxvst" must be gone.
    EXPECT_TRUE (folders.contains ("/opt/kelp-a"));
    EXPECT_TRUE (folders.contains ("/opt/kelp-b"));
    EXPECT_FALSE (folders.contains ("/usr/lib/lxvst"));
    EXPECT_TRUE (folders.contains ("/usr/lib/vst")); // the framework's own VST2 folders stay
}
