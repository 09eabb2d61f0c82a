/*
 * Scans a bundle's manifest as Turtle text and collects the subject IRIs typed as LV2 plug-ins.
 * The bundle's path becomes a file URI that serves as the first base, and a TurtleReader walks the
 * text from front to back through one shared position. Statements are either declarations, which
 * affect only what follows them, or triples, where term() and predicateObjectList() call each
 * other for nested nodes. Matches are stored as soon as they are seen. A failure clears one flag
 * that ends the outer loop, so the matches found up to there are still returned.
 */
#include "engine/Lv2Manifest.h"

#include <map>
#include <string>

namespace lab
{
namespace
{
// Both are full IRIs and are compared after prefixes are expanded, so a manifest may bind any
// prefix to these vocabularies.
constexpr const char* rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* lv2Plugin = "http://lv2plug.in/ns/lv2core#Plugin";
// Limit on '[' and '(' open at once, counted together. Each level costs several nested calls, so
// without it a long run of brackets could exhaust the stack. Level 64 is accepted and level 65
// fails.
constexpr int maxNesting = 64;

// One parsed subject, predicate or object. Only an Iri carries a value; the other forms just have
// to be told apart from it, because nothing else can be a predicate or be recorded as a plug-in.
struct Term
{
    enum class Kind
    {
        None,
        Iri,
        Other
    };
    Kind kind = Kind::None;
    std::string value;
};

// A small recursive-descent reader of the Turtle grammar, enough to follow statements, prefixes,
// blank nodes, collections and literals. Every read checks the end of the text.
class TurtleReader
{
public:
    // Keeps a reference to the text, so that string must outlive the reader. The base is its own
    // copy, since a declaration can replace it.
    TurtleReader (const std::string& textIn, std::string baseIn) : text (textIn), base (std::move (baseIn)) {}

    juce::StringArray read()
    {
        // A statement that succeeds moves pos forward and one that fails clears ok, so the loop
        // ends on any input.
        while (ok)
        {
            skipSpace();
            if (pos >= text.size())
                break;
            statement();
        }
        return plugins;
    }

private:
    const std::string& text;
    std::string base;
    size_t pos = 0;
    // Goes false at the first error and is not set again. The void methods report failure through
    // it alone.
    bool ok = true;
    // Failing paths leave this raised, which has no effect because parsing stops there.
    int depth = 0;
    std::map<std::string, std::string> prefixes;
    juce::StringArray plugins;

    bool fail()
    {
        ok = false;
        return false;
    }

    // Gives '\0' past the end, so callers can look ahead without a bounds check of their own.
    char peek (size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isDigit (char c) { return c >= '0' && c <= '9'; }
    static bool isLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isAlnum (char c) { return isDigit (c) || isLetter (c); }

    static bool isNameChar (char c)
    {
        // Bytes from 0x80 up belong to UTF-8 sequences and count as name characters, so non-ASCII
        // names pass without decoding. Where char is signed they are negative, hence the cast
        // before comparing.
        const auto u = (unsigned char)c;
        return u >= 0x80 || isAlnum (c) || c == '_' || c == '-' || c == '.';
    }

    // A '#' starts a comment only where space may stand. iriRef reads its characters itself, so
    // the '#' of a fragment is kept.
    void skipSpace()
    {
        while (pos < text.size())
        {
            if (isSpace (text[pos]))
                ++pos;
            else if (text[pos] == '#')
                while (pos < text.size() && text[pos] != '\n')
                    ++pos;
            else
                break;
        }
    }

    bool expect (char c)
    {
        skipSpace();
        if (peek() != c)
            return fail();
        ++pos;
        return true;
    }

    // Ignores the letter case of the text; word itself must be lower case. The character after it
    // must be a space or '<', so a prefixed name such as base:x is not taken for a declaration.
    // Nothing is consumed: the caller skips the word.
    bool keywordAhead (const char* word) const
    {
        size_t i = 0;
        for (; word[i] != '\0'; ++i)
            if ((isLetter (peek (i)) ? (char)(peek (i) | 0x20) : peek (i)) != word[i])
                return false;
        return isSpace (peek (i)) || peek (i) == '<';
    }

    std::string resolve (const std::string& iri) const
    {
        size_t i = 0;
        while (i < iri.size() && (isAlnum (iri[i]) || iri[i] == '+' || iri[i] == '-' || iri[i] == '.'))
            ++i;
        const bool hasScheme = i > 0 && i < iri.size() && iri[i] == ':' && isLetter (iri[0]);
        return hasScheme ? iri : base + iri;
    }

    void statement()
    {
        if (peek() == '@')
        {
            ++pos;
            if (keywordAhead ("prefix"))
            {
                pos += 6;
                prefixDeclaration (true);
            }
            else if (keywordAhead ("base"))
            {
                pos += 4;
                baseDeclaration (true);
            }
            else
                fail();
            return;
        }

        if (keywordAhead ("prefix"))
        {
            pos += 6;
            prefixDeclaration (false);
            return;
        }

        if (keywordAhead ("base"))
        {
            pos += 4;
            baseDeclaration (false);
            return;
        }

        // A bracketed subject may hold all its properties inside, so the dot can follow at once.
        // The subject stays None, so a type given to it is not recorded.
        if (peek() == '[')
        {
            Term subject;
            if (!blankNodeList())
                return;
            skipSpace();
            if (peek() != '.' && !predicateObjectList (subject))
                return;
        }
        else
        {
            Term subject;
            if (!term (subject, false) || !predicateObjectList (subject))
                return;
        }

        expect ('.');
    }

    // The name may be empty: it is then stored under the empty key, where prefixedName finds it
    // for ":amp". Declaring a name again replaces its IRI for the text that follows.
    void prefixDeclaration (bool needsDot)
    {
        skipSpace();
        std::string name;
        while (pos < text.size() && text[pos] != ':' && isNameChar (text[pos]))
            name += text[pos++];
        if (peek() != ':')
        {
            fail();
            return;
        }
        ++pos;
        skipSpace();
        std::string iri;
        if (!iriRef (iri))
            return;
        prefixes[name] = iri;
        if (needsDot)
            expect ('.');
    }

    void baseDeclaration (bool needsDot)
    {
        skipSpace();
        std::string iri;
        if (!iriRef (iri))
            return;
        // iriRef has already resolved this against the previous base, so a relative base builds on
        // the one before it.
        base = iri;
        if (needsDot)
            expect ('.');
    }

    bool iriRef (std::string& out)
    {
        if (peek() != '<')
            return fail();
        ++pos;
        std::string raw;
        while (pos < text.size() && text[pos] != '>')
        {
            const char c = text[pos++];
            // These cannot stand in an IRI, so an unclosed '<' fails here instead of swallowing
            // the text up to some later '>'.
            if (isSpace (c) || c == '<' || c == '"')
                return fail();
            raw += c;
        }
        if (pos >= text.size())
            return fail();
        ++pos;
        out = resolve (raw);
        return true;
    }

    bool prefixedName (std::string& out)
    {
        std::string name;
        while (pos < text.size() && text[pos] != ':' && isNameChar (text[pos]))
            name += text[pos++];
        if (peek() != ':')
            return fail();
        ++pos;

        std::string local;
        while (pos < text.size())
        {
            const char c = text[pos];
            // The backslash is dropped and the next character taken literally, even one that would
            // otherwise end the name.
            if (c == '\\' && pos + 1 < text.size())
            {
                local += text[pos + 1];
                pos += 2;
            }
            else if (isNameChar (c) || c == ':' || c == '%')
            {
                local += c;
                ++pos;
            }
            else
                break;
        }
        // a name never ends with a dot: that dot ends the statement
        while (!local.empty() && local.back() == '.')
        {
            local.pop_back();
            --pos;
        }

        const auto found = prefixes.find (name);
        // An undeclared prefix is an error, as no full IRI can be formed to compare.
        if (found == prefixes.end())
            return fail();
        out = found->second + local;
        return true;
    }

    // Skips a literal without keeping its text, so that dots, semicolons and brackets inside it
    // are not read as syntax. Three quotes open the long form, which may span lines. An empty
    // literal has only two, so it is read as short and closes at once.
    bool stringLiteral()
    {
        const char quote = peek();
        const bool isLong = peek (1) == quote && peek (2) == quote;
        pos += isLong ? 3 : 1;

        bool closed = false;

        while (pos < text.size())
        {
            const char c = text[pos];
            if (c == '\\')
            {
                // Steps over the escaped character too, so an escaped quote does not close the
                // literal. A backslash at the very end puts pos beyond the size; the loop then
                // stops and the literal counts as unclosed.
                pos += 2;
                continue;
            }
            if (c == quote && (!isLong || (peek (1) == quote && peek (2) == quote)))
            {
                pos += isLong ? 3 : 1;
                closed = true;
                break;
            }
            if (!isLong && (c == '\n' || c == '\r'))
                return fail();
            ++pos;
        }
        if (!closed)
            return fail();

        if (peek() == '@')
        {
            ++pos;
            while (pos < text.size() && (isAlnum (text[pos]) || text[pos] == '-'))
                ++pos;
        }
        else if (peek() == '^' && peek (1) == '^')
        {
            pos += 2;
            Term datatype;
            return term (datatype, false);
        }
        return true;
    }

    // Expects pos on the '['. An empty pair is accepted, and the recursion runs through
    // predicateObjectList and term.
    bool blankNodeList()
    {
        if (++depth > maxNesting)
            return fail();
        ++pos; // '['
        skipSpace();
        Term blank;
        // Not an Iri, so a plug-in type declared inside the brackets adds nothing to the list.
        blank.kind = Term::Kind::Other;
        if (peek() != ']' && !predicateObjectList (blank))
            return false;
        --depth;
        return expect (']');
    }

    bool collection()
    {
        if (++depth > maxNesting)
            return fail();
        ++pos; // '('
        for (;;)
        {
            skipSpace();
            if (pos >= text.size())
                return fail();
            if (peek() == ')')
            {
                ++pos;
                break;
            }
            Term item;
            const auto before = pos;
            if (!term (item, true))
                return false;
            // Each item must consume something, or this loop would not end.
            if (pos == before)
                return fail();
        }
        --depth;
        return true;
    }

    // Subjects and objects; literals only where allowObject.
    bool term (Term& out, bool allowObject)
    {
        skipSpace();
        // The first character selects the form, and the order counts: '_', digits and letters are
        // also name characters, so blank labels, numbers and booleans must be tried before
        // prefixed names.
        const char c = peek();
        out = {};

        if (c == '<')
        {
            out.kind = Term::Kind::Iri;
            return iriRef (out.value);
        }
        if (c == '_' && peek (1) == ':')
        {
            pos += 2;
            while (pos < text.size() && isNameChar (text[pos]))
                ++pos;
            out.kind = Term::Kind::Other;
            return true;
        }
        if (c == '[')
        {
            out.kind = Term::Kind::Other;
            return blankNodeList();
        }
        if (c == '(')
        {
            out.kind = Term::Kind::Other;
            return collection();
        }
        if (allowObject && (c == '"' || c == '\''))
        {
            out.kind = Term::Kind::Other;
            return stringLiteral();
        }
        if (allowObject && (c == '+' || c == '-' || c == '.' || isDigit (c)))
        {
            const auto start = pos;
            // A dot belongs to the number only when a digit follows. In "1.5." the first dot is
            // taken and the last is left to end the statement.
            while (pos < text.size() &&
                   (isDigit (text[pos]) || text[pos] == '+' || text[pos] == '-' || text[pos] == 'e' ||
                    text[pos] == 'E' || (text[pos] == '.' && isDigit (peek (1)))))
                ++pos;
            if (pos == start)
                return fail();
            out.kind = Term::Kind::Other;
            return true;
        }
        for (const char* word : {"true", "false"})
        {
            const auto length = std::char_traits<char>::length (word);
            // A colon after the word means a prefixed name such as true:x, which the last branch
            // reads.
            if (allowObject && text.compare (pos, length, word) == 0 && !isNameChar (peek (length)) &&
                peek (length) != ':')
            {
                pos += length;
                out.kind = Term::Kind::Other;
                return true;
            }
        }
        if (isNameChar (c) || c == ':')
        {
            out.kind = Term::Kind::Iri;
            return prefixedName (out.value);
        }
        return fail();
    }

    // The outer loop takes one predicate per ';' and the inner one an object per ','. The
    // character that ends the list is left for the caller to check.
    bool predicateObjectList (const Term& subject)
    {
        for (;;)
        {
            skipSpace();
            std::string verb;

            // A lone 'a' is shorthand for the type predicate. The next character is tested because
            // "a:x" is a prefixed name.
            if (peek() == 'a' && (isSpace (peek (1)) || peek (1) == '<' || peek (1) == '[' || peek (1) == '('))
            {
                ++pos;
                verb = rdfType;
            }
            else
            {
                Term predicate;
                if (!term (predicate, false))
                    return false;
                if (predicate.kind != Term::Kind::Iri)
                    return fail();
                verb = predicate.value;
            }

            for (;;)
            {
                Term object;
                if (!term (object, true))
                    return false;

                // Recorded at once rather than at the closing dot, so an error later in the same
                // statement does not lose the plug-in.
                if (subject.kind == Term::Kind::Iri && verb == rdfType && object.kind == Term::Kind::Iri &&
                    object.value == lv2Plugin)
                    plugins.addIfNotAlreadyThere (
                        juce::String::fromUTF8 (subject.value.data(), (int)subject.value.size()));

                skipSpace();
                if (peek() != ',')
                    break;
                ++pos;
            }

            if (peek() != ';')
                return true;

            // Semicolons may repeat or come last, so the end of the list is tested again before
            // another predicate is read.
            while (peek() == ';')
            {
                ++pos;
                skipSpace();
            }

            if (peek() == '.' || peek() == ']' || pos >= text.size())
                return true;
        }
    }
};
} // namespace

bool Lv2Manifest::isBundle (const juce::File& folder)
{
    return folder.isDirectory() &&
           (folder.getFileName().endsWithIgnoreCase (".lv2") || folder.getChildFile ("manifest.ttl").existsAsFile());
}

juce::String Lv2Manifest::bundleUri (const juce::File& bundle)
{
    juce::String uri ("file://");
    const auto path = bundle.getFullPathName();

    for (const auto c : path)
    {
        // isLetterOrDigit also accepts letters beyond ASCII, so the test against 0x80 sends those
        // to the escaping branch.
        const bool plain = juce::CharacterFunctions::isLetterOrDigit (c) || juce::String ("/-._~").containsChar (c);
        if (plain && c < 0x80)
            uri << juce::String::charToString (c);
        else
        {
            const juce::String single = juce::String::charToString (c);
            const auto* bytes = single.toRawUTF8();
            // Escapes each UTF-8 byte separately: a blank becomes %20 and é becomes %C3%A9. The
            // padding keeps two digits for bytes below 0x10, so a tab is %09.
            for (size_t i = 0; i < single.getNumBytesAsUTF8(); ++i)
                uri << "%"
                    << juce::String::toHexString ((int)(unsigned char)bytes[i]).paddedLeft ('0', 2).toUpperCase();
        }
    }

    // resolve() only appends, so without this slash a relative name would run into the folder's
    // name.
    return uri + "/";
}

juce::StringArray Lv2Manifest::pluginUris (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");

    // The size is tested before loading, so an oversized file is never brought into memory.
    if (!manifest.existsAsFile() || manifest.getSize() > maxManifestBytes)
        return {};

    juce::MemoryBlock bytes;

    if (!manifest.loadFileAsData (bytes))
        return {};

    // Built with an explicit length, so a zero byte in the file does not cut the text short.
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    return TurtleReader (text, bundleUri (bundle).toStdString()).read();
}

juce::StringArray Lv2Manifest::pluginUrisInText (const juce::String& text, const juce::String& baseUri)
{
    const std::string utf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return TurtleReader (utf8, baseUri.toStdString()).read();
}
} // namespace lab
