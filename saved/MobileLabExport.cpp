// MobileLab: the evidence ZIP of the active run folder (packed on the worker slot) and revealing files in
// the file manager. Message thread unless said.
#include "app/ExternalLauncher.h"
#include "app/MobileLab.h"
#include "engine/AtomicFile.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/StorageTree.h"
#include "run/WorkerSlot.h"
#include "saved/PathSlug.h"
#include "saved/StorageRoot.h"

#include <cstdint>
#include <vector>

namespace lab
{
bool MobileLab::shareFiles (const juce::Array<juce::URL>& files)
{
    return files.isEmpty() || ui::ExternalLauncher::revealInFileManager (files.getFirst().getLocalFile());
}

void MobileLab::shareFiles()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto id = auditionBox.getSelectedId();
    if (id < 1 || id > recordings.size())
        return;
    const auto& recording = recordings.getReference (id - 1);
    if (!shareFiles (juce::Array<juce::URL>{juce::URL (recording)}))
        statusLabel.setText (ui::ExternalLauncher::cannotOpen (recording.getParentDirectory().getFullPathName()),
                             juce::dontSendNotification);
}

namespace
{
// A file name holds 255 bytes; the atomic writer's temporary adds up to 40 to the ZIP's name.
constexpr int maxZipStemBytes = 200;

// The text cut to at most maxBytes bytes of UTF-8, on a character boundary.
juce::String cutToBytes (const juce::String& text, int maxBytes)
{
    auto cut = text;
    while (cut.getNumBytesAsUTF8() > static_cast<size_t> (maxBytes))
        cut = cut.dropLastCharacters (1);
    return cut;
}
} // namespace

juce::String MobileLab::exportZipName (const juce::File& folder, const juce::var& report)
{
    const auto slug = sanitizePathSlug (pluginDisplayNameFromReport (report, ""), 26);
    const auto name = folder.getFileName();
    const auto stem = slug != "plugin" && !name.containsIgnoreCase (slug) ? slug + "-" + name : name;
    return cutToBytes (stem, maxZipStemBytes) + ".zip";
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

// Every regular file below folder, listed by the one walker: links are neither packed nor followed (a
// link could lead outside the folder or back into it; whatever lies inside is packed under its own
// path anyway), sockets, pipes and devices are skipped (reading a pipe would wait for ever), and a name
// that is not valid UTF-8 is left out (it cannot be named in the archive).
std::vector<ZipEntry> evidenceEntries (const juce::File& folder)
{
    std::vector<StorageTree::Entry> files;
    require (StorageTree::filesBelow (folder, maxZipEntries, files), "Cannot write evidence ZIP");
    std::vector<ZipEntry> entries;
    entries.reserve (files.size());
    for (const auto& file : files)
        entries.push_back ({file.file, file.name, static_cast<std::uint64_t> (file.bytes)});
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
    const auto exports = zip.getParentDirectory();
    (void)storageFolder (exports.getParentDirectory(), exports.getFileName()); // never into a linked folder
    require (exports.createDirectory().wasOk() && StorageTree::isRealFolder (exports), "Cannot create export folder");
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
        if (!shareFiles (juce::Array<juce::URL>{juce::URL (zip)}))
            self.statusLabel.setText ("Evidence ZIP ready / " +
                                          ui::ExternalLauncher::cannotOpen (zip.getParentDirectory().getFullPathName()),
                                      juce::dontSendNotification);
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
