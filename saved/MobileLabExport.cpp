// MobileLab: the evidence ZIP of the active run folder (packed on the worker slot) and revealing files in
// the file manager. Message thread unless said.
#include "app/ExternalLauncher.h"
#include "app/MobileLab.h"
#include "engine/AtomicFile.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "run/WorkerSlot.h"
#include "saved/PathSlug.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lab
{
void MobileLab::shareFiles (const juce::Array<juce::URL>& files)
{
    if (!files.isEmpty())
        ui::ExternalLauncher::revealInFileManager (files.getFirst().getLocalFile());
}

void MobileLab::shareFiles()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto id = auditionBox.getSelectedId();
    if (id < 1 || id > recordings.size())
        return;
    shareFiles (juce::Array<juce::URL>{juce::URL (recordings[id - 1])});
}

juce::String MobileLab::exportZipName (const juce::File& folder, const juce::var& report)
{
    const auto slug = sanitizePathSlug (pluginDisplayNameFromReport (report, ""), 26);
    const auto name = folder.getFileName();
    if (slug != "plugin" && !name.containsIgnoreCase (slug))
        return slug + "-" + name + ".zip";
    return name + ".zip";
}

namespace
{
// JUCE 7.0.5 writes 16-bit entry counts and 32-bit sizes and offsets only (no ZIP64).
constexpr std::size_t maxZipEntries = 65535;
constexpr std::uint64_t maxZipBytes = 0xffffffffu;

struct ZipEntry
{
    juce::File file;     // a regular file inside the run folder
    juce::String name;   // its path relative to the run folder, '/' separated
    std::uint64_t bytes; // its size on disk
};

// Every regular file below folder. Links are neither packed nor followed: a link could lead outside
// the folder or back into it; whatever lies inside is packed under its own path anyway. Sockets,
// pipes and devices are skipped too (reading a pipe would wait for ever).
std::vector<ZipEntry> evidenceEntries (const juce::File& folder)
{
    namespace fs = std::filesystem;
    std::vector<ZipEntry> entries;
    std::error_code error;
    fs::recursive_directory_iterator it (folder.getFullPathName().toStdString(), error), end;
    for (; !error && it != end; it.increment (error))
    {
        std::error_code statusError;
        if (!fs::is_regular_file (it->symlink_status (statusError)) || statusError)
            continue;
        const auto bytes = fs::file_size (it->path(), statusError);
        require (!statusError, "Cannot write evidence ZIP");
        const juce::File file (juce::String::fromUTF8 (it->path().c_str()));
        entries.push_back ({file, file.getRelativePathFrom (folder).replaceCharacter ('\\', '/'), bytes});
    }
    require (!error, "Cannot write evidence ZIP");
    return entries;
}

// The largest archive the entries can make: headers, names and deflate's worst-case growth.
std::uint64_t worstCaseZipBytes (const std::vector<ZipEntry>& entries)
{
    std::uint64_t total = 22;
    for (const auto& entry : entries)
    {
        const auto b = entry.bytes;
        total += 76 + 2 * (entry.name.getNumBytesAsUTF8()) + b + (b >> 12) + (b >> 14) + (b >> 25) + 13;
    }
    return total;
}

constexpr const char* exportFailure = "Exporting the evidence ZIP failed";

// Any thread. Throws on the first failure.
void writeZip (const juce::File& folder, const juce::File& zip)
{
    require (zip.getParentDirectory().createDirectory().wasOk(), "Cannot create export folder");
    const auto entries = evidenceEntries (folder);
    require (entries.size() <= maxZipEntries, "Evidence ZIP refused: more than 65,535 files");
    require (worstCaseZipBytes (entries) <= maxZipBytes, "Evidence ZIP refused: the archive could exceed 4 GiB");

    // Renamed over the target only when complete, so a failed export leaves the earlier ZIP as it was
    // (the writer removes its own temporary).
    AtomicFile out (zip);
    require (out.opened(), "Cannot create ZIP");
    juce::ZipFile::Builder builder;
    for (const auto& entry : entries)
        builder.addFile (entry.file, 6, entry.name);
    require (builder.writeToStream (out.stream(), nullptr), "Cannot write evidence ZIP");
    require (out.commit() == AtomicFile::Outcome::written, "Cannot finalise ZIP");
}
} // namespace

// Worker thread: touches no member. Returns the error text, empty on success.
juce::String MobileLab::writeEvidenceZip (const juce::File& folder, const juce::File& zip)
{
    return WorkerSlot::attempt (exportFailure, [&] { writeZip (folder, zip); });
}

void MobileLab::exportBundle()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (!beginIdleAction (runFolder.isDirectory(), true))
        return;
    runState = RunState::Exporting;
    updateEnabled();
    statusLabel.setText ("Preparing evidence ZIP...", juce::dontSendNotification);
    const auto zip = storage().getChildFile ("exports").getChildFile (exportZipName (runFolder, activeReport));
    WorkerSlot::Job job;
    job.failure = exportFailure;
    job.work = [folder = runFolder, zip] { writeZip (folder, zip); };
    job.done = [zip] (MobileLab& self, const juce::String& error)
    {
        self.runState = RunState::Idle;
        self.updateEnabled();
        if (error.isNotEmpty())
        {
            self.statusLabel.setText (error, juce::dontSendNotification);
            return;
        }
        self.statusLabel.setText ("Evidence ZIP ready", juce::dontSendNotification);
        shareFiles (juce::Array<juce::URL>{juce::URL (zip)});
    };
    try
    {
        // No run generation: only the component's existence decides whether the completion applies.
        WorkerSlot::start (*this, std::nullopt, std::move (job));
    }
    catch (const std::exception& e)
    {
        runState = RunState::Idle;
        updateEnabled();
        statusLabel.setText (juce::String::fromUTF8 (e.what()), juce::dontSendNotification);
    }
}
} // namespace lab
