// Streams one JSON document into a temporary sibling of its target (lab::AtomicFile) and moves
// it over the target on commit; an uncommitted writer deletes its own temporary file, so an
// interrupted write never leaves one behind nor replaces the target. One thread at a time (the
// thread that finishes a trace).
#pragma once

#include "engine/AtomicFile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace lab::telemetry::detail
{

class JsonWriter final
{
public:
    // Opens a temporary file of its own beside the target; throws on failure.
    explicit JsonWriter (const juce::File& target);
    ~JsonWriter();

    // Writes text as UTF-8; throws on failure.
    void write (const juce::String& text);
    // Writes UTF-8 bytes as they are; throws on failure.
    void writeBytes (const std::string& utf8);
    // Writes a var as one-line JSON (at most 15 decimals); throws on failure.
    void writeValue (const juce::var& value);
    // Closes the temporary file, checks it and moves it over the target; throws on failure.
    void commit();
    // Throws std::runtime_error "Cannot write telemetry: " + target path.
    [[noreturn]] void fail() const;

    juce::File target;
    juce::File temp;
    std::unique_ptr<AtomicFile> file; // the temporary and its stream
    bool committed = false;

private:
    JUCE_DECLARE_NON_COPYABLE (JsonWriter)
};

} // namespace lab::telemetry::detail
