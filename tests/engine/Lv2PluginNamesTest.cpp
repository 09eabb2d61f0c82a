// LV2 plug-in names from the bundles' Turtle data: Debian's bundles, bundles crafted here (whose
// binaries do not exist, so a name read proves no binary was loaded) and the checks on the text.
#include "engine/Lv2PluginNames.h"
#include "engine/Lv2Format.h"
#include "tests/support/MessageThread.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Both Turtle files of a crafted bundle start with these lines, because a prefix holds only within
// the document that declares it: plugin.ttl gains nothing from the manifest's.
const char* const prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

// A bundle folder declaring one plug-in whose data file holds `data` (written byte by byte).
void writeBundle (const juce::File& folder, const juce::String& bundle, const juce::String& uri,
                  const std::string& data)
{
    const auto dir = folder.getChildFile (bundle);
    // A failed ASSERT leaves only this helper. The calling test carries on with the failure
    // recorded and this bundle incomplete.
    ASSERT_TRUE (dir.createDirectory());
    const auto manifest = juce::String (prefixes) + "<" + uri +
                          "> a lv2:Plugin ;\n  lv2:binary <never-built.so> ;\n  rdfs:seeAlso <plugin.ttl> .\n";
    ASSERT_TRUE (dir.getChildFile ("manifest.ttl").replaceWithText (manifest));
    // `data` continues the statement opened by "a lv2:Plugin ;" and the closing dot is added here,
    // so a case supplies only its property lines, without a final dot.
    const std::string text = std::string (prefixes) + "<" + uri.toStdString() + "> a lv2:Plugin ;\n" + data + " .\n";
    // The text stays a std::string up to the file so that the two UTF-8 bytes of the
    // "urn:kelp:utf8" case arrive unchanged. A juce::String built from a plain char pointer
    // expects ASCII.
    ASSERT_TRUE (dir.getChildFile ("plugin.ttl").replaceWithData (text.data(), text.size()));
}

TEST (Lv2PluginNames, DebianBundlesGiveTheirDeclaredNames)
{
    if (!juce::File ("/usr/lib/lv2/DragonflyHallReverb.lv2").isDirectory() ||
        !juce::File ("/usr/lib/lv2/mda.lv2").isDirectory())
        GTEST_SKIP() << "needs Debian's dragonfly-reverb-lv2 and mda-lv2";
    lab::test::onMessageThread (
        []
        {
            const lab::Lv2PluginNames names (juce::Array<juce::File>{juce::File ("/usr/lib/lv2")});
            // The last two rows fix the answer for an unknown and for an empty identifier: an
            // empty string, which callers can tell from any real name.
            const std::pair<const char*, const char*> cases[] = {
                {"https://github.com/michaelwillis/dragonfly-reverb", "Dragonfly Hall Reverb"},
                {"urn:dragonfly:room", "Dragonfly Room Reverb"},
                {"http://drobilla.net/plugins/mda/Ambience", "MDA Ambience"},
                {"urn:kelp:not-installed", ""},
                {"", ""},
            };
            for (const auto& [uri, name] : cases)
                EXPECT_EQ (names.nameOf (uri), juce::String (name)) << uri;
        });
}

TEST (Lv2PluginNames, CraftedBundlesAreReadWithoutTheirBinaries)
{
    const lab::test::TempFolder temp ("kelp-lv2-names-");
    const auto folder = temp.folder.getChildFile ("lv2");
    ASSERT_TRUE (folder.createDirectory());
    // The two lengths meet different rules: 150 letters are cut to 100, while 2000 give no name at
    // all.
    const std::string longName (150, 'n');
    const std::string hugeName (2000, 'h');
    struct Case
    {
        const char* uri;
        std::string data; // the plug-in's lines in its data file
        juce::String name;
    };
    // In the "controls" case the doubled backslashes put Turtle escapes in the file, which parsing
    // turns into a real tab and line feed. Each then becomes a blank and the outer blanks are
    // trimmed, giving "Kelp Tab Line". The nameless case is still a complete statement, as it
    // lists a port instead of a name.
    const std::vector<Case> cases{
        {"urn:kelp:plain", "  doap:name \"Kelp Plain Echo\"", "Kelp Plain Echo"},
        {"urn:kelp:controls", "  doap:name \" Kelp\\tTab\\nLine \"", "Kelp Tab Line"},
        {"urn:kelp:long", "  doap:name \"" + longName + "\"", juce::String (std::string (100, 'n'))},
        {"urn:kelp:huge", "  doap:name \"" + hugeName + "\"", ""},
        {"urn:kelp:nameless", "  lv2:port []", ""},
        {"urn:kelp:blank", "  doap:name \"   \"", ""},
        {"urn:kelp:utf8", "  doap:name \"Kelp Fl\xc3\xbcgel\"", juce::String::fromUTF8 ("Kelp Fl\xc3\xbcgel")},
    };
    int n = 0;
    // The seven cases go to b0.lv2 to b6.lv2, one bundle each.
    for (const auto& c : cases)
        writeBundle (folder, "b" + juce::String (n++) + ".lv2", c.uri, c.data);
    // A bundle where lilv would split the path: skipped, not misread.
    const auto split = temp.folder.getChildFile ("lv2:split");
    ASSERT_TRUE (split.createDirectory());
    // This bundle is as well formed as the others. Only the colon in its parent folder's name, the
    // separator of path lists on Linux, sets it apart, so the empty answer expected below comes
    // from the folder being skipped.
    writeBundle (split, "s.lv2", "urn:kelp:split", "  doap:name \"Kelp Split\"");

    lab::test::onMessageThread (
        [&]
        {
            // Both folders go to one object, which also shows that the skipped one does not
            // disturb the names from the other.
            const lab::Lv2PluginNames names (juce::Array<juce::File>{folder, split});
            for (const auto& c : cases)
                EXPECT_EQ (names.nameOf (c.uri), c.name) << c.uri;
            EXPECT_EQ (names.nameOf ("urn:kelp:split"), "");

            // Through the format: a bundle folder searched by hand is named too, and a plug-in
            // without a name keeps its identifier, as the framework's format answers.
            lab::Lv2Format format;
            // This must be asked before the search below: the format does not know the folder yet
            // and returns the identifier. The same call after the search returns the name.
            EXPECT_EQ (format.getNameOfPluginFromIdentifier ("urn:kelp:plain"), "urn:kelp:plain");
            juce::FileSearchPath path;
            path.add (folder);
            EXPECT_TRUE (format.searchPathsForPlugins (path, false, true).contains ("urn:kelp:plain"));
            EXPECT_EQ (format.getNameOfPluginFromIdentifier ("urn:kelp:plain"), "Kelp Plain Echo");
            EXPECT_EQ (format.getNameOfPluginFromIdentifier ("urn:kelp:nameless"), "urn:kelp:nameless");
        });
}

TEST (Lv2PluginNames, CheckedNameTable)
{
    // The limit itself is still accepted, and the name is then shortened to 100 characters. One
    // byte more and the whole name is refused.
    const std::string atLimit (lab::Lv2PluginNames::maxNameBytes, 'a');
    const std::string overLimit (lab::Lv2PluginNames::maxNameBytes + 1, 'a');
    const struct
    {
        // A plain pointer lets the table hold a null row. It also means that atLimit and overLimit
        // must outlive the table, which stores only their c_str() pointers.
        const char* text;
        juce::String shown;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"  Echo Box  ", "Echo Box"},
        {"A\x01"
         "B\x7f"
         "C",
         "A B C"},
        {"Kelp \xc2\x85 Next", "Kelp   Next"}, // a C1 control (NEL) becomes a blank
        {"Bad \xff byte", ""},
        {"Cut \xc3", ""},
        {atLimit.c_str(), juce::String (std::string (100, 'a'))},
        {overLimit.c_str(), ""},
    };
    // Blanks inside a name are not merged: the row with the C1 control keeps three in a row, two
    // of its own and the replaced one. Bytes that are not valid UTF-8, such as a lone \xff or a
    // sequence cut after \xc3, make the whole name empty instead of being repaired.
    for (const auto& c : cases)
        EXPECT_EQ (lab::Lv2PluginNames::checkedName (c.text), c.shown) << (c.text == nullptr ? "(null)" : c.text);
}
} // namespace
