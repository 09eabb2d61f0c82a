/*
 * Streams JSON text piece by piece through an AtomicFile and publishes it with one final commit.
 * The write methods and commit share the committed flag, so after a successful commit each of them
 * throws. Failures detected here end in fail, which names the target and not the temporary.
 */
#include "telemetry/JsonWriter.h"

#include "engine/Json.h"

#include <stdexcept>

namespace lab::telemetry::detail
{

namespace
{
constexpr size_t streamBufferBytes = 32768;
constexpr int maxDecimals = 15;
} // namespace

JsonWriter::JsonWriter (const juce::File& t) : target (t), file (std::make_unique<AtomicFile> (t, streamBufferBytes))
{
    temp = file->getTemporary();
    if (!file->opened())
        fail();
}

JsonWriter::~JsonWriter() = default; // an uncommitted AtomicFile removes its temporary

void JsonWriter::write (const juce::String& text)
{
    const auto bytes = text.getNumBytesAsUTF8();
    // Empty text skips the stream, so it succeeds without a write.
    if (committed || (bytes > 0 && !file->stream().write (text.toRawUTF8(), bytes)))
        fail();
}

void JsonWriter::writeBytes (const std::string& utf8)
{
    if (committed || (!utf8.empty() && !file->stream().write (utf8.data(), utf8.size())))
        fail();
}

void JsonWriter::writeValue (const juce::var& value)
{
    write (lab::jsonText (value, true, maxDecimals));
}

void JsonWriter::commit()
{
    if (committed || file->commit() != AtomicFile::Outcome::written)
        fail();
    // Set only after success: a failed commit leaves the flag false.
    committed = true;
}

void JsonWriter::fail() const
{
    throw std::runtime_error (("Cannot write telemetry: " + target.getFullPathName()).toStdString());
}

} // namespace lab::telemetry::detail
