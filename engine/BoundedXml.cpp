#include "engine/BoundedXml.h"

#include "engine/Utf8Check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab
{
namespace
{
// The position just past the first `end` at or after from; npos when there is none.
size_t pastNext (const std::string& text, size_t from, const char* end)
{
    const auto at = text.find (end, from);
    return at == std::string::npos ? std::string::npos : at + std::strlen (end);
}

bool startsAt (const std::string& text, size_t at, const char* prefix)
{
    return text.compare (at, std::strlen (prefix), prefix) == 0;
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStart (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar (char c)
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Past the name at i; npos when none starts there.
size_t pastName (const std::string& text, size_t i)
{
    if (i >= text.size() || !isNameStart (text[i]))
        return std::string::npos;
    while (i < text.size() && isNameChar (text[i]))
        ++i;
    return i;
}

size_t pastSpace (const std::string& text, size_t i)
{
    while (i < text.size() && isSpace (text[i]))
        ++i;
    return i;
}

// Past the character reference or one of the five named entities at i (which holds '&'); npos else.
size_t pastEntity (const std::string& text, size_t i)
{
    for (const char* named : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (startsAt (text, i, named))
            return i + std::strlen (named);
    size_t k = i + 1;
    if (k >= text.size() || text[k] != '#')
        return std::string::npos;
    const bool hex = ++k < text.size() && text[k] == 'x';
    k += hex ? 1 : 0;
    const size_t digits = k;
    while (k < text.size() && k - digits < 8 &&
           ((text[k] >= '0' && text[k] <= '9') ||
            (hex && ((text[k] >= 'a' && text[k] <= 'f') || (text[k] >= 'A' && text[k] <= 'F')))))
        ++k;
    return k > digits && k < text.size() && text[k] == ';' ? k + 1 : std::string::npos;
}

// Past the text from i up to the next '<' (or the end); npos when it holds an entity the reader would
// not take as one of ours.
size_t pastText (const std::string& text, size_t i, char stop)
{
    while (i < text.size() && text[i] != stop && text[i] != '<')
    {
        if (text[i] == '&')
        {
            i = pastEntity (text, i);
            if (i == std::string::npos)
                return i;
        }
        else
            ++i;
    }
    return i;
}

// An opening tag at i: the name, then name="value" or name='value' attributes apart by blanks, then
// '>' or "/>". Past the tag, and whether it closes itself; npos for anything else.
size_t pastOpeningTag (const std::string& text, size_t i, bool& closesItself)
{
    i = pastName (text, i + 1);
    while (i != std::string::npos)
    {
        const size_t afterSpace = pastSpace (text, i);
        if (startsAt (text, afterSpace, "/>") || startsAt (text, afterSpace, ">"))
        {
            closesItself = text[afterSpace] == '/';
            return afterSpace + (closesItself ? 2 : 1);
        }
        if (afterSpace == i) // attributes are apart by blanks
            return std::string::npos;
        i = pastName (text, afterSpace);
        if (i == std::string::npos)
            return i;
        i = pastSpace (text, i);
        if (i >= text.size() || text[i] != '=')
            return std::string::npos;
        i = pastSpace (text, i + 1);
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return std::string::npos;
        const char quote = text[i];
        i = pastText (text, i + 1, quote);
        if (i == std::string::npos || i >= text.size() || text[i] != quote)
            return std::string::npos;
        ++i;
    }
    return i;
}
} // namespace

int BoundedXml::nestingDepth (const juce::String& text, int limit)
{
    // Only a plain well-formed shape is let through, one the framework's parser reads without taking
    // any of its error paths: declarations and comments before one root element, elements whose tags
    // are names and quoted attributes, text with the standard entities only, every element closed,
    // nothing but comments and blanks after the root. On anything else that parser reads on from a
    // place this measure cannot follow (and on some, such as a declaration inside an element, never
    // returns), so the nesting it walks could exceed the one measured here.
    const std::string bytes = text.toStdString();
    int depth = 0, deepest = 0;
    bool rootSeen = false;
    size_t i = 0;
    while (i < bytes.size())
    {
        const bool inProlog = !rootSeen, inRoot = rootSeen && depth > 0;
        if (bytes[i] != '<')
        {
            // outside the root only blanks; inside, text
            const size_t next = inRoot ? pastText (bytes, i, '<') : pastSpace (bytes, i);
            if (next == std::string::npos || next == i)
                return -1;
            i = next;
            continue;
        }
        size_t next = std::string::npos;
        if (startsAt (bytes, i, "<!--"))
            next = pastNext (bytes, i + 4, "-->");
        else if (startsAt (bytes, i, "<![CDATA["))
            next = inRoot ? pastNext (bytes, i + 9, "]]>") : std::string::npos;
        else if (startsAt (bytes, i, "<?"))
            next = inProlog ? pastNext (bytes, i + 2, "?>") : std::string::npos;
        else if (startsAt (bytes, i, "<!"))
            next = std::string::npos; // a document type: no sheet of ours has one, and readers skip it differently
        else if (startsAt (bytes, i, "</"))
        {
            next = inRoot ? pastName (bytes, i + 2) : std::string::npos;
            if (next != std::string::npos)
                next = pastSpace (bytes, next);
            next = next != std::string::npos && next < bytes.size() && bytes[next] == '>' ? next + 1 : std::string::npos;
            --depth;
        }
        else if (inProlog || inRoot)
        {
            // An element is one level, whether it holds children or closes itself.
            bool closesItself = false;
            next = pastOpeningTag (bytes, i, closesItself);
            if (next != std::string::npos)
            {
                rootSeen = true;
                deepest = std::max (deepest, depth + 1);
                depth += closesItself ? 0 : 1;
                if (deepest > limit)
                    return -1;
            }
        }
        if (next == std::string::npos)
            return -1;
        i = next;
    }
    return depth == 0 ? deepest : -1;
}

std::unique_ptr<juce::XmlElement> BoundedXml::parse (const juce::String& text, int limit)
{
    if (nestingDepth (text, limit) < 0)
        return nullptr;
    return juce::XmlDocument::parse (text);
}

bool BoundedXml::readText (const juce::File& file, juce::String& text, std::int64_t limit)
{
    // O_NONBLOCK: a FIFO opened for reading would wait for a writer. O_NOFOLLOW: never a link's target.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= limit;
    std::vector<char> bytes;
    if (ok)
        bytes.reserve (static_cast<size_t> (info.st_size));
    char chunk[65536];
    while (ok)
    {
        const auto count = ::read (fd, chunk, sizeof (chunk));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            ok = count == 0;
            break;
        }
        bytes.insert (bytes.end(), chunk, chunk + count);
        ok = static_cast<std::int64_t> (bytes.size()) <= limit; // it may grow after the check
    }
    ::close (fd);
    // A document is text: no NUL, and well-formed UTF-8 before any juce::String is made of it.
    ok = ok && std::find (bytes.begin(), bytes.end(), '\0') == bytes.end() &&
         Utf8Check::isValid (bytes.data(), bytes.size());
    if (ok)
        text = juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
    return ok;
}
} // namespace lab
