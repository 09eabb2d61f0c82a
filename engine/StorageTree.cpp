/*
 * Lists, checks, moves and deletes folders without following a symbolic link in the entries it
 * examines. Checks by path use lstat; the recursive work runs on open descriptors, where eachEntry
 * reads one folder and hands each entry to a visitor, and walkFiles and removeBelow open
 * subfolders relative to the one being read. A descriptor given to one of these three is closed by
 * eachEntry, so callers must not use or close it afterwards. Failures come back as false or an
 * empty list.
 */
#include "engine/StorageTree.h"

#include "engine/Utf8Check.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab
{
namespace
{
// Deeper than any tree the program writes; a deeper one is not walked (nor deleted) at all.
constexpr int maxDepth = 64;

std::string pathBytes (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// lstat describes a link itself, so a link to a folder does not pass as a folder.
bool lstatOf (const std::string& path, struct stat& info)
{
    return ::lstat (path.c_str(), &info) == 0;
}

struct DirCloser
{
    void operator() (DIR* d) const noexcept { ::closedir (d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Opens the folder named name inside the folder at, refusing a link; the caller owns the descriptor.
int openFolderAt (int at, const char* name)
{
    return ::openat (at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isDotName (const char* name)
{
    return std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0;
}

// Lists the folder open at fd (which this takes over), calling visit (name, status) for every entry
// but "." and ".."; false when the folder cannot be read.
template <typename Visit> bool eachEntry (int fd, Visit&& visit)
{
    // On success the stream owns fd and closedir closes it; on failure fd is still ours and has to
    // be closed by hand.
    Dir dir (::fdopendir (fd));
    if (dir == nullptr)
    {
        ::close (fd);
        return false;
    }
    // Lent to the visitor for calls relative to this folder. It stays open until dir goes out of
    // scope, so a visitor must not close it.
    const int at = ::dirfd (dir.get());
    for (;;)
    {
        // readdir returns null both at the end and on an error, and errno tells them apart. It is
        // cleared on every turn because fstatat or the visitor may have left a value in it.
        errno = 0;
        const auto* entry = ::readdir (dir.get());
        if (entry == nullptr)
            return errno == 0;
        if (isDotName (entry->d_name))
            continue;
        struct stat info
        {
        };
        if (::fstatat (at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since it was listed
        // A visitor's false stops the listing and becomes the result, so one failed subfolder
        // fails the walks above it.
        if (!visit (at, entry->d_name, info))
            return false;
    }
}

bool walkFiles (int fd, const juce::File& folder, const juce::String& prefix, int depth, std::size_t maxEntries,
                std::vector<StorageTree::Entry>& files)
{
    return eachEntry (fd,
                      [&] (int at, const char* name, const struct stat& info)
                      {
                          // Once the list is one over the limit, the rest is passed over and the
                          // walk still succeeds. With maxEntries 10 the list stops at 11, so a
                          // caller sees the excess by comparing the size with its limit.
                          if (files.size() > maxEntries)
                              return true;
                          const auto length = std::strlen (name);
                          // A folder with an unusable name is skipped along with everything below
                          // it.
                          if (!StorageTree::isUsableName (name, length))
                              return true;
                          const auto text = juce::String::fromUTF8 (name, static_cast<int> (length));
                          const auto file = folder.getChildFile (text);
                          if (S_ISREG (info.st_mode))
                              files.push_back ({file, prefix + text, false, static_cast<std::int64_t> (info.st_size)});
                          else if (S_ISDIR (info.st_mode))
                          {
                              if (depth >= maxDepth)
                                  return false;
                              // Opened by name inside the open parent, so a change to the path
                              // above cannot lead elsewhere, and a link swapped in since the
                              // status was read is refused.
                              const int sub = openFolderAt (at, name);
                              if (sub < 0)
                                  return false;
                              // Prefixes grow by one name and a slash: "a/" and folder "b" give
                              // "a/b/", so each file carries its path relative to the start.
                              return walkFiles (sub, file, prefix + text + "/", depth + 1, maxEntries, files);
                          }
                          return true; // links, FIFOs, sockets and devices are not files of a test
                      });
}

// Empties a folder depth first. A failure is noted in clean but does not stop the work, so as much
// as possible is removed. Names are not filtered as in walkFiles, because any entry left behind
// would make removing the folder fail.
bool removeBelow (int fd, int depth)
{
    bool clean = true;
    const bool listed =
        eachEntry (fd,
                   [&] (int at, const char* name, const struct stat& info)
                   {
                       if (S_ISDIR (info.st_mode))
                       {
                           const int sub = depth < maxDepth ? openFolderAt (at, name) : -1;
                           // The order matters: a folder can be unlinked only when empty, so its
                           // contents go first. A sub of -1 stands for a folder that is too deep
                           // or could not be opened.
                           if (sub < 0 || !removeBelow (sub, depth + 1) || ::unlinkat (at, name, AT_REMOVEDIR) != 0)
                               clean = false;
                       }
                       else if (::unlinkat (at, name, 0) != 0)
                           clean = false;
                       return true;
                   });
    return listed && clean;
}

std::string realPathOf (const std::string& path)
{
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter. A
    // path that cannot be resolved gives an empty string.
    std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (path.c_str(), nullptr), &std::free);
    return resolved == nullptr ? std::string() : std::string (resolved.get());
}
} // namespace

bool StorageTree::isUsableName (const char* bytes, std::size_t length)
{
    if (bytes == nullptr || length == 0 || (length == 1 && bytes[0] == '.') ||
        (length == 2 && bytes[0] == '.' && bytes[1] == '.'))
        return false;
    // The length is explicit, so a zero byte inside the name has to be looked for: it would cut
    // the name short in a system call.
    for (std::size_t i = 0; i < length; ++i)
        if (bytes[i] == 0 || bytes[i] == '/')
            return false;
    return Utf8Check::isValid (bytes, length);
}

// Lists one level, in the order the system returns it. An empty result can mean an empty folder or
// one that could not be read. Folders get size 0, and links and special files are left out.
std::vector<StorageTree::Entry> StorageTree::children (const juce::File& folder)
{
    std::vector<Entry> entries;
    if (!isRealFolder (folder))
        return entries;
    const int fd = ::open (pathBytes (folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return entries;
    (void)eachEntry (fd,
                     [&] (int, const char* name, const struct stat& info)
                     {
                         const auto length = std::strlen (name);
                         if ((S_ISDIR (info.st_mode) || S_ISREG (info.st_mode)) && isUsableName (name, length))
                         {
                             const auto text = juce::String::fromUTF8 (name, static_cast<int> (length));
                             entries.push_back (
                                 {folder.getChildFile (text), text, S_ISDIR (info.st_mode),
                                  S_ISREG (info.st_mode) ? static_cast<std::int64_t> (info.st_size) : 0});
                         }
                         return true;
                     });
    return entries;
}

// After false, files may hold what was gathered before the failure, so it must not be taken as a
// full list.
bool StorageTree::filesBelow (const juce::File& folder, std::size_t maxEntries, std::vector<Entry>& files)
{
    files.clear();
    if (!isRealFolder (folder))
        return false;
    const int fd = ::open (pathBytes (folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && walkFiles (fd, folder, {}, 0, maxEntries, files);
}

bool StorageTree::isRealFolder (const juce::File& path)
{
    struct stat info
    {
    };
    return path != juce::File() && lstatOf (pathBytes (path), info) && S_ISDIR (info.st_mode);
}

// Compares the resolved path of child's parent with that of parent, so two spellings of one folder
// match even through linked ancestors. A file system root, which is its own parent, is refused.
bool StorageTree::isRealChildFolder (const juce::File& child, const juce::File& parent)
{
    if (!isRealFolder (child) || !isRealFolder (parent) || child.getParentDirectory() == child)
        return false;
    const auto there = realPathOf (pathBytes (child.getParentDirectory()));
    return !there.empty() && there == realPathOf (pathBytes (parent));
}

// Checks every step from folder down to file: for "a/b.wav", a must be a real folder and b.wav a
// regular file. A link at either step is refused. folder itself is not examined here.
bool StorageTree::isRegularFileInside (const juce::File& file, const juce::File& folder, std::int64_t maxBytes)
{
    if (file == juce::File() || folder == juce::File() || !file.isAChildOf (folder))
        return false;
    juce::StringArray parts;
    parts.addTokens (file.getRelativePathFrom (folder), "/", {});
    auto path = folder;
    for (int i = 0; i < parts.size(); ++i)
    {
        const auto& part = parts[i];
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        path = path.getChildFile (part);
        struct stat info
        {
        };
        if (!lstatOf (pathBytes (path), info))
            return false;
        const bool last = i == parts.size() - 1;
        if (!(last ? S_ISREG (info.st_mode) : S_ISDIR (info.st_mode)))
            return false;
        if (last)
            return static_cast<std::int64_t> (info.st_size) <= maxBytes;
    }
    return false;
}

// A link whose target is gone still counts, since lstat finds the link.
bool StorageTree::holdsEntry (const juce::File& path)
{
    struct stat info
    {
    };
    return path != juce::File() && lstatOf (pathBytes (path), info);
}

// RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the move, which
// leaves no gap between a check and the rename. A move to another file system fails, as nothing is
// copied.
bool StorageTree::moveFolder (const juce::File& folder, const juce::File& target)
{
    return isRealFolder (folder) && target != juce::File() &&
           ::renameat2 (AT_FDCWD, pathBytes (folder).c_str(), AT_FDCWD, pathBytes (target).c_str(), RENAME_NOREPLACE) ==
               0;
}

// False can leave the tree partly deleted, since removeBelow goes on after a failure. The folder
// itself is removed last, and only once everything below it is gone.
bool StorageTree::removeTree (const juce::File& folder)
{
    if (!isRealFolder (folder))
        return false;
    const auto path = pathBytes (folder);
    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool emptied = removeBelow (fd, 0);
    return emptied && ::rmdir (path.c_str()) == 0;
}
} // namespace lab
