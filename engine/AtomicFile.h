#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <memory>

// The one writer of every evidence file (JSON documents, recordings, states, sheets, traces).
// The bytes go to a temporary file of a name no other writer uses, in the target's folder; they
// are checked on disk and the temporary is renamed over the target. So a reader of the target
// finds the old file or the new one whole, two writers of one target never rename each other's
// half-written temporary, and a failure removes the writer's own temporary only. The data reach the
// disk before the rename and the rename before commit() returns, so after a power loss the target is
// still the old file or the new one whole, never a final-named file of zeros.
// Any thread except the processing thread; one object is used by one thread at a time, and any
// number of objects may write the same target at once.
namespace lab
{
class AtomicFile final
{
public:
    enum class Outcome
    {
        written,    // the target holds the new bytes
        notWritten, // the temporary could not be created, written or checked; the target is unchanged
        notRenamed  // the temporary was complete but could not replace the target; the target is unchanged
    };

    // Creates the temporary; opened() tells whether that worked (the target's folder must exist).
    explicit AtomicFile (const juce::File& target, size_t bufferBytes = 32768);
    // Removes the temporary unless it was committed.
    ~AtomicFile();

    bool opened() const noexcept;
    const juce::File& getTarget() const noexcept { return target; }
    const juce::File& getTemporary() const noexcept { return temporary; }

    // The temporary's stream. A failed write or seek is remembered and makes commit() fail.
    juce::OutputStream& stream();
    // A view of stream() for an owner that deletes the stream it is given (juce::AudioFormatWriter);
    // deleting the view closes nothing. Delete it before commit().
    std::unique_ptr<juce::OutputStream> lendStream();

    // Flushes the temporary to the disk and closes it, checks that the file holds every byte written,
    // renames it over the target and flushes the folder. On failure the temporary is removed. Call once.
    Outcome commit();

    // Writes the bytes as the whole new content of the target.
    static Outcome replace (const juce::File& target, const void* data, size_t size);

    // Removes from the folder the temporaries that writers of processes no longer running left behind
    // (only names this writer makes, "<name>.<pid>-<n>.tmp", only regular files). Returns how many.
    static int removeDeadTemporaries (const juce::File& folder);

    // Benchmark seam: false leaves out the two flushes (the writer as it was before them), so that
    // their cost is measured against it in one run. Nothing else changes it.
    static inline std::atomic<bool> flushesForBenchmarks{true};

private:
    class FileStream;
    void discard();

    juce::File target, temporary;
    std::unique_ptr<FileStream> file; // never null
    bool created = false;             // the temporary exists and is this writer's
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (AtomicFile)
};
} // namespace lab
