#include "telemetry/JsonWriter.h"

#include "engine/Json.h"

#include <cstdio>
#include <stdexcept>

namespace lab::telemetry::detail
{

namespace
{
constexpr size_t streamBufferBytes = 32768;
constexpr int maxDecimals = 15;
} // namespace

JsonWriter::JsonWriter (const juce::File& t) : target (t), temp (t.getSiblingFile (t.getFileName() + ".tmp"))
{
    // A stale temporary would be appended to.
    if (temp.exists() && !temp.deleteFile())
        fail();

    stream = std::make_unique<juce::FileOutputStream> (temp, streamBufferBytes);

    if (!stream->openedOk())
    {
        stream.reset();
        fail();
    }
}

JsonWriter::~JsonWriter()
{
    stream.reset();

    if (!committed)
        temp.deleteFile();
}

void JsonWriter::write (const juce::String& text)
{
    if (stream == nullptr)
        fail();

    const auto utf8 = text.toRawUTF8();
    const auto bytes = text.getNumBytesAsUTF8();

    if (bytes > 0 && !stream->write (utf8, bytes))
        fail();
}

void JsonWriter::writeBytes (const std::string& utf8)
{
    if (stream == nullptr)
        fail();

    if (!utf8.empty() && !stream->write (utf8.data(), utf8.size()))
        fail();
}

void JsonWriter::writeValue (const juce::var& value)
{
    write (lab::jsonText (value, true, maxDecimals));
}

void JsonWriter::commit()
{
    if (stream == nullptr)
        fail();

    stream->flush();

    if (stream->getStatus().failed())
        fail();

    stream.reset();

    // rename() replaces the target atomically.
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        fail();

    committed = true;
}

void JsonWriter::fail() const
{
    throw std::runtime_error (("Cannot write telemetry: " + target.getFullPathName()).toStdString());
}

} // namespace lab::telemetry::detail
