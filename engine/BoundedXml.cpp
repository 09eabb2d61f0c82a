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

// The position just past the '>' that closes the tag starting at from, skipping quoted values.
size_t pastTag (const std::string& text, size_t from)
{
    char quote = 0;
    for (size_t i = from; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return i + 1;
    }
    return std::string::npos;
}
} // namespace

int BoundedXml::nestingDepth (const juce::String& text, int limit)
{
    // Only the shape the framework's parser ends on is let through: declarations before one root
    // element, every element closed, nothing but comments after the root. (On some malformed
    // documents, such as a declaration inside an element, that parser never returns.)
    const std::string bytes = text.toStdString();
    int depth = 0, deepest = 0;
    bool rootSeen = false;
    size_t i = 0;
    while ((i = bytes.find ('<', i)) != std::string::npos)
    {
        const bool inProlog = !rootSeen, inRoot = rootSeen && depth > 0;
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
            // The parser ends a closing tag at its first '>', quotes or not: so must we.
            next = inRoot ? bytes.find ('>', i) : std::string::npos;
            if (next != std::string::npos)
                next = bytes.find_first_of ("<\"'", i + 2) < next ? std::string::npos : next + 1;
            --depth;
        }
        else if (inProlog || inRoot)
        {
            // An element is one level, whether it holds children or closes itself. No '<' may lie
            // inside the tag, quoted or not: where the parser reads the tag differently (a value it
            // takes as ended, an attribute it refuses) it reads on from there as text, and a '<'
            // there would start an element this measure never saw.
            next = pastTag (bytes, i);
            if (next != std::string::npos && bytes.find ('<', i + 1) < next)
                next = std::string::npos;
            if (next != std::string::npos)
            {
                const bool closesItself = bytes[next - 2] == '/';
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
