// The bounded XML reader: nesting measured without recursion on crafted texts, and files read only
// when they are regular files within the size bound.
#include "engine/BoundedXml.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace lab::test
{
TEST (BoundedXml, NestingDepthWithoutRecursion)
{
    const struct
    {
        juce::String text;
        int depth;
    } cases[] = {
        {"<svg/>", 1},
        {"<svg></svg>", 1},
        {"<?xml version=\"1.0\"?><svg><g/><g><r/></g></svg>", 3},
        {"<!DOCTYPE svg [<!ENTITY a \"<b>\">]><svg/>", -1}, // readers disagree on where a document type ends
        {"<svg a=\"x>y\"><!-- <g><g><g> --><![CDATA[<g><g>]]><g/></svg>", 2},
        // a '<' inside a tag: where the parser ends a value or refuses an attribute sooner, it reads on
        // as text and would open the elements hidden there
        {"<svg b='<c>'><g/></svg>", -1},
        {"<svg><g c=\" v=\"1\"?>\n<g d=\"><g/></g></svg>", -1},
        {"<svg><g></g a='>'><g/></svg>", -1}, // a closing tag ends at its first '>'
        {"<svg></svg\n>", 1},
        {"<a><b></b><b><c></c></b></a>", 3},
        {juce::String::repeatedString ("<g>", 256) + juce::String::repeatedString ("</g>", 256), 256},
        {juce::String::repeatedString ("<g>", 255) + "<g/>" + juce::String::repeatedString ("</g>", 255), 256},
        {juce::String::repeatedString ("<g>", 256) + "<g/>" + juce::String::repeatedString ("</g>", 256),
         -1},                                              // a self-closed element is a level too
        {juce::String::repeatedString ("<g>", 257), -1},   // past the bound
        {juce::String::repeatedString ("<g>", 50000), -1}, // stops at the bound
        {"<svg a=\"never closed></svg>", -1},              // a tag left open
        {"<svg><!-- never closed </svg>", -1},
        {"no markup at all", -1}, // not a document
        {"<svg><g>", -1},                           // elements left open
        {"<svg><?xml version=\"1.0\"?></svg>", -1}, // a declaration inside the root
        {"<svg/><g/>", -1},                         // a second root
        {"<svg/><!-- a comment after the root -->", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ (BoundedXml::nestingDepth (c.text), c.depth) << c.text.substring (0, 80);

    EXPECT_NE (BoundedXml::parse ("<a><b/></a>"), nullptr);
    EXPECT_EQ (
        BoundedXml::parse (juce::String::repeatedString ("<g>", 20000) + juce::String::repeatedString ("</g>", 20000)),
        nullptr);
    EXPECT_EQ (BoundedXml::parse ("<a><b></a>"), nullptr); // the framework's own refusal stays
}

TEST (BoundedXml, ReadsRegularFilesWithinTheBoundOnly)
{
    TempFolder t, outside;
    const auto sheet = t.folder.getChildFile ("analysis.svg");
    sheet.replaceWithText ("<svg/>");
    outside.folder.getChildFile ("private.xml").replaceWithText ("<secret/>");
    const auto link = t.folder.getChildFile ("linked.svg");
    ASSERT_EQ (::symlink (outside.folder.getChildFile ("private.xml").getFullPathName().toRawUTF8(),
                          link.getFullPathName().toRawUTF8()),
               0);
    const auto fifo = t.folder.getChildFile ("pipe.svg");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::String text;
    ASSERT_TRUE (BoundedXml::readText (sheet, text));
    EXPECT_EQ (text, "<svg/>");
    EXPECT_FALSE (BoundedXml::readText (sheet, text, 5)); // one byte over
    EXPECT_TRUE (BoundedXml::readText (sheet, text, 6));
    EXPECT_FALSE (BoundedXml::readText (link, text));
    EXPECT_FALSE (BoundedXml::readText (fifo, text)); // at once, without waiting for a writer
    EXPECT_FALSE (BoundedXml::readText (t.folder, text));
    // Bytes that are not well-formed UTF-8 never become a juce::String (whose decoding of them can
    // run past the end of the text), nor does text holding a NUL.
    for (const std::string& bytes :
         {std::string ("<svg a=\"\x80\"/>"), std::string ("<svg/>\xc3"), std::string ("<svg>\0</svg>", 13)})
    {
        sheet.replaceWithData (bytes.data(), bytes.size());
        EXPECT_FALSE (BoundedXml::readText (sheet, text)) << bytes;
    }
    EXPECT_FALSE (BoundedXml::readText (t.folder.getChildFile ("missing.svg"), text));
}
} // namespace lab::test
