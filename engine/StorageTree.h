// Our own listing of the storage tree and of a run folder's files, and the checks every reader of a
// saved test makes before it opens a file. The framework's directory listing builds each name's
// juce::String from raw bytes (some invalid UTF-8 overflows the heap) and its file tests follow links
// and count a FIFO as a file, so nothing here uses them: entries are read with readdir and lstat, a
// name is used only when it is valid UTF-8, and links are neither followed nor listed. Any thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lab
{
class StorageTree final
{
public:
    struct Entry
    {
        juce::File file;        // the entry itself
        juce::String name;      // its path relative to the listed folder, '/' separated
        bool folder = false;    // a real folder (else a regular file)
        std::int64_t bytes = 0; // its size (files only)
    };

    // True when the bytes are valid UTF-8 naming one entry (not empty, ".", ".." or holding '/').
    static bool isUsableName (const char* bytes, std::size_t length);

    // The real folders and regular files directly inside folder, in no order. Links, FIFOs, devices
    // and names that are not valid UTF-8 are left out. Nothing when folder is not a real folder.
    static std::vector<Entry> children (const juce::File& folder);

    // Every regular file below folder (folders are walked, links never), at most maxEntries + 1 of
    // them so a caller can tell it was over. False when a folder below could not be read.
    static bool filesBelow (const juce::File& folder, std::size_t maxEntries, std::vector<Entry>& files);

    // True when path is a folder itself (not a link to one).
    static bool isRealFolder (const juce::File& path);

    // True when child is a real folder directly inside parent, parent being a real folder too, compared
    // on their real paths (so a link anywhere between them cannot make a folder elsewhere pass).
    static bool isRealChildFolder (const juce::File& child, const juce::File& parent);

    // True when file is a regular file of at most maxBytes bytes below folder, reached from folder with
    // no link on the way (file and every folder between them are real).
    static bool isRegularFileInside (const juce::File& file, const juce::File& folder, std::int64_t maxBytes);

    // True when anything (a link too, even a dangling one) has this name.
    static bool holdsEntry (const juce::File& path);

    // Renames the real folder to target, which must not exist (nothing is replaced). The same file
    // system only: nothing is copied.
    static bool moveFolder (const juce::File& folder, const juce::File& target);

    // Deletes folder and everything in it. Links inside are removed, never followed; folder itself must
    // be real. False when anything is left.
    static bool removeTree (const juce::File& folder);

    // No objects: every member is static.
    StorageTree() = delete;
};
} // namespace lab
