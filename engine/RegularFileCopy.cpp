#include "engine/RegularFileCopy.h"

#include "engine/AtomicFile.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab
{
namespace
{
struct Descriptor
{
    explicit Descriptor (int d) : fd (d) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    int fd;
};
} // namespace

bool RegularFileCopy::copy (const juce::File& source, const juce::File& target, std::int64_t maxBytes)
{
    // O_NONBLOCK: a FIFO opened for reading would wait for a writer. O_NOFOLLOW: never a link's target.
    Descriptor in (::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    if (in.fd < 0 || ::fstat (in.fd, &info) != 0 || !S_ISREG (info.st_mode) || info.st_size > maxBytes)
        return false;
    const int flags = ::fcntl (in.fd, F_GETFL);
    if (flags < 0 || ::fcntl (in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;

    AtomicFile out (target);
    if (!out.opened())
        return false;
    std::vector<char> chunk (65536);
    std::int64_t total = 0;
    for (;;)
    {
        const auto count = ::read (in.fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        total += count;
        // The file may grow after the check: the bound holds for what is copied too.
        if (total > maxBytes || !out.stream().write (chunk.data(), static_cast<size_t> (count)))
            return false;
    }
    return out.commit() == AtomicFile::Outcome::written;
}
} // namespace lab
