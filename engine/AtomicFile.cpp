#include "engine/AtomicFile.h"

#include "engine/StorageTree.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab
{
namespace
{
// Temporaries of this process are told apart by a counter, those of other processes by the pid.
std::atomic<std::uint64_t> temporaryCounter{0};

juce::File temporaryName (const juce::File& target)
{
    return target.getSiblingFile (target.getFileName() + "." + juce::String (static_cast<juce::int64> (::getpid())) +
                                  "-" + juce::String (static_cast<juce::int64> (++temporaryCounter)) + ".tmp");
}

// Creates a file that did not exist, so no other writer can hold the same temporary.
int createExclusive (juce::File& temporary, const juce::File& target)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporary = temporaryName (target);
        const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Makes a rename in the folder durable. The target already holds the new bytes when this fails, so
// a failure here changes no outcome.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync (fd);
    ::close (fd);
}

// The pid in a temporary's name "<name>.<pid>-<n>.tmp", or 0 when the name is not one of ours.
pid_t temporaryOwner (const std::string& name)
{
    const std::string suffix = ".tmp";
    if (name.size() <= suffix.size() || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const auto stem = name.substr (0, name.size() - suffix.size());
    const auto dot = stem.rfind ('.');
    const auto dash = stem.rfind ('-');
    if (dot == std::string::npos || dot == 0 || dash == std::string::npos || dash < dot + 2 || dash + 1 == stem.size())
        return 0;
    const auto pid = stem.substr (dot + 1, dash - dot - 1);
    const auto counter = stem.substr (dash + 1);
    if (pid.size() > 9 || pid.find_first_not_of ("0123456789") != std::string::npos || counter.size() > 20 ||
        counter.find_first_not_of ("0123456789") != std::string::npos || pid[0] == '0')
        return 0;
    return static_cast<pid_t> (std::stol (pid));
}
} // namespace

// A buffered stream on a file descriptor that remembers its first failure and how far it wrote.
// Unlike juce::FileOutputStream its flush() does not sync the disk, which stalls for seconds on a
// busy one (the file is synced once, when it closes), and a failure of the last buffered write is not
// lost when the stream closes.
class AtomicFile::FileStream final : public juce::OutputStream
{
public:
    FileStream (int descriptor, size_t bufferBytes) : fd (descriptor) { buffer.reserve (bufferBytes); }

    ~FileStream() override { close(); }

    bool ok() const noexcept { return fd >= 0 && !failed; }

    // Writes what is buffered and closes; true when every byte reached the file and its size is
    // the furthest position written.
    bool close()
    {
        if (fd < 0)
            return false;
        flushBuffer();
        struct stat status
        {
        };
        if (::fstat (fd, &status) != 0 || static_cast<juce::int64> (status.st_size) != extent)
            failed = true;
        // The data are on the disk before the caller renames the file.
        if (!failed && AtomicFile::flushesForBenchmarks.load() && ::fsync (fd) != 0)
            failed = true;
        if (::close (fd) != 0)
            failed = true;
        fd = -1;
        return !failed;
    }

    // Closes without writing what is buffered: the file is being thrown away.
    void abandon()
    {
        buffer.clear();
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    void flush() override { flushBuffer(); }

    bool setPosition (juce::int64 newPosition) override
    {
        if (!ok() || newPosition < 0 || !flushBuffer())
            return false;
        if (::lseek (fd, static_cast<off_t> (newPosition), SEEK_SET) != static_cast<off_t> (newPosition))
        {
            failed = true;
            return false;
        }
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position + static_cast<juce::int64> (buffer.size()); }

    bool write (const void* data, size_t size) override
    {
        if (!ok())
            return false;
        const auto* bytes = static_cast<const char*> (data);
        if (buffer.size() + size > buffer.capacity() && !flushBuffer())
            return false;
        if (size >= buffer.capacity())
            return writeOut (bytes, size);
        buffer.insert (buffer.end(), bytes, bytes + size);
        extent = std::max (extent, getPosition());
        return true;
    }

private:
    bool flushBuffer()
    {
        if (buffer.empty())
            return ok();
        const bool written = writeOut (buffer.data(), buffer.size());
        buffer.clear();
        return written;
    }

    bool writeOut (const char* bytes, size_t size)
    {
        while (size > 0 && !failed)
        {
            const auto count = ::write (fd, bytes, size);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                failed = true;
            else
            {
                bytes += count;
                size -= static_cast<size_t> (count);
                position += count;
                extent = std::max (extent, position);
            }
        }
        return !failed;
    }

    int fd = -1;
    bool failed = false;
    juce::int64 position = 0; // of the descriptor, before the buffered bytes
    juce::int64 extent = 0;   // furthest byte written
    std::vector<char> buffer;
};

namespace
{
// What an AudioFormatWriter owns and deletes: the file stays with its AtomicFile.
class LentStream final : public juce::OutputStream
{
public:
    explicit LentStream (juce::OutputStream& s) : owner (s) {}
    void flush() override { owner.flush(); }
    bool setPosition (juce::int64 newPosition) override { return owner.setPosition (newPosition); }
    juce::int64 getPosition() override { return owner.getPosition(); }
    bool write (const void* data, size_t size) override { return owner.write (data, size); }

private:
    juce::OutputStream& owner;
};
} // namespace

AtomicFile::AtomicFile (const juce::File& t, size_t bufferBytes) : target (t)
{
    const int fd = createExclusive (temporary, target);
    created = fd >= 0;
    file = std::make_unique<FileStream> (fd, std::max<size_t> (bufferBytes, 16));
}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::discard()
{
    file->abandon();
    if (created && !committed)
        ::unlink (temporary.getFullPathName().toRawUTF8());
    created = false;
}

bool AtomicFile::opened() const noexcept
{
    return created;
}

juce::OutputStream& AtomicFile::stream()
{
    return *file; // refuses every write when the temporary could not be created
}

std::unique_ptr<juce::OutputStream> AtomicFile::lendStream()
{
    return std::make_unique<LentStream> (stream());
}

AtomicFile::Outcome AtomicFile::commit()
{
    if (!created || committed || !file->close())
    {
        discard();
        return Outcome::notWritten;
    }
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        discard();
        return Outcome::notRenamed;
    }
    committed = true;
    if (flushesForBenchmarks.load())
        syncFolder (target.getParentDirectory());
    return Outcome::written;
}

int AtomicFile::removeDeadTemporaries (const juce::File& folder)
{
    int removed = 0;
    for (const auto& entry : StorageTree::children (folder))
    {
        const auto owner = entry.folder ? 0 : temporaryOwner (entry.name.toStdString());
        if (owner <= 0 || owner == ::getpid())
            continue;
        // A process that exists (even one of another user's) may still be writing its temporary.
        if (::kill (owner, 0) == 0 || errno != ESRCH)
            continue;
        removed += ::unlink (entry.file.getFullPathName().toRawUTF8()) == 0 ? 1 : 0;
    }
    return removed;
}

AtomicFile::Outcome AtomicFile::replace (const juce::File& target, const void* data, size_t size)
{
    AtomicFile writer (target, 0);
    if (size > 0)
        writer.stream().write (data, size);
    return writer.commit();
}
} // namespace lab
