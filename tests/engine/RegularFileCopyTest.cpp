// Copying one regular file through the atomic writer: links and FIFOs are refused at once (never
// followed, never waited on), the bound holds, and a short write on a full disk is a failure.
#include "engine/RegularFileCopy.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

namespace lab::test
{
namespace
{
namespace fs = std::filesystem;

struct Folder
{
    Folder() : path (fs::temp_directory_path() / ("kelp-copy-" + juce::Uuid().toString().toStdString()))
    {
        fs::create_directories (path);
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all (path, ignored);
    }
    juce::File file (const std::string& name) const { return juce::File (juce::String ((path / name).string())); }
    void write (const std::string& name, const std::string& bytes) const
    {
        std::ofstream (path / name, std::ios::binary) << bytes;
    }
    std::string read (const std::string& name) const
    {
        std::ifstream in (path / name, std::ios::binary);
        return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
    }
    fs::path path;
};
} // namespace

TEST (RegularFileCopy, CopiesOnlyARegularFileWithinTheBound)
{
    Folder outside, folder;
    outside.write ("key", "private");
    folder.write ("state.bin", std::string (1000, 'a'));
    folder.write ("old.bin", "old");
    fs::create_symlink (outside.path / "key", folder.path / "linked.json");
    ASSERT_EQ (::mkfifo ((folder.path / "pipe.json").c_str(), 0600), 0);

    EXPECT_TRUE (RegularFileCopy::copy (folder.file ("state.bin"), folder.file ("copy.bin"), 1000));
    EXPECT_EQ (folder.read ("copy.bin"), std::string (1000, 'a'));

    const struct
    {
        const char* source;
        std::int64_t limit;
    } refused[] = {{"state.bin", 999}, {"linked.json", 1000}, {"pipe.json", 1000}, {"missing", 1000}};
    for (const auto& r : refused)
    {
        EXPECT_FALSE (RegularFileCopy::copy (folder.file (r.source), folder.file ("old.bin"), r.limit)) << r.source;
        EXPECT_EQ (folder.read ("old.bin"), "old") << r.source; // the target is unchanged
    }
}

TEST (RegularFileCopy, ShortWriteIsAFailure)
{
    Folder folder;
    folder.write ("big.wav", std::string (256 * 1024, 'w'));
    folder.write ("target.wav", "old");
    struct rlimit before
    {
    };
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 64 * 1024; // a disk that fills up a quarter of the way through
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
    const bool copied = RegularFileCopy::copy (folder.file ("big.wav"), folder.file ("target.wav"), 1 << 20);
    ::setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, previousHandler);
    EXPECT_FALSE (copied);
    EXPECT_EQ (folder.read ("target.wav"), "old");
    EXPECT_EQ (std::distance (fs::directory_iterator (folder.path), fs::directory_iterator()), 2); // no temporary left
}
} // namespace lab::test
