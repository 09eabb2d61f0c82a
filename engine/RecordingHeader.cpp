/*
 * Decides from chunk headers and a few fixed fields whether a WAV or AIFF stream can go to the
 * framework's reader, and collects its sample shape and data range on the way. readRecordingHeader
 * picks readWave or readAiff by the first four bytes. Each hops from chunk to chunk with readAt,
 * fills one RecordingHeader and ends in refuse, which gives a reason, or in acceptShape, which
 * tests the collected numbers. The walks copy the framework's own stopping rules, so a change to
 * where a loop breaks changes which chunks are checked. Sample data is located but not read.
 */
#include "engine/RecordingHeader.h"

#include "engine/FileLimits.h"

#include <cstdint>
#include <cstring>

namespace lab
{

namespace
{
using Bytes = const std::uint8_t*;

// Seeks before each read, so the walks can jump about without tracking where the last read left
// the stream. A short read counts as failure: after true, all count bytes are filled.
bool readAt (juce::InputStream& in, juce::int64 position, void* destination, int count)
{
    return in.setPosition (position) && in.read (destination, count) == count;
}

// Compares exactly four bytes, so case and padding spaces count: "fmt " needs its space. The
// caller must have four readable bytes at b.
bool isTag (Bytes b, const char* tag)
{
    return std::memcmp (b, tag, 4) == 0;
}

// Each byte is widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more cannot
// land in a sign bit. 10 00 00 00 gives 16.
std::uint32_t le32 (Bytes b)
{
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}
std::uint16_t le16 (Bytes b)
{
    return static_cast<std::uint16_t> (b[0] | b[1] << 8);
}
std::uint64_t le64 (Bytes b)
{
    return std::uint64_t{le32 (b)} | std::uint64_t{le32 (b + 4)} << 32;
}
std::uint32_t be32 (Bytes b)
{
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
}
std::uint16_t be16 (Bytes b)
{
    return static_cast<std::uint16_t> (b[0] << 8 | b[1]);
}

// Works on a copy, so the result keeps the container and the fields filled so far. The container
// has to survive: openRecordingFile rejects the file on it, where other would let a further format
// try.
RecordingHeader refuse (RecordingHeader header, const char* why)
{
    header.accepted = false;
    header.refusal = why;
    return header;
}

// The sample shape every reader we accept decodes; the rest of the header was checked by the walk.
RecordingHeader acceptShape (RecordingHeader h)
{
    const bool depth = h.floatingPoint ? h.bitsPerSample == 32
                                       : (h.bitsPerSample == 8 || h.bitsPerSample == 16 || h.bitsPerSample == 24 ||
                                          h.bitsPerSample == 32);
    if (!depth)
        return refuse (h, "bit depth the reader does not decode");
    if (h.channels < 1 || h.channels > maxRecordingChannels)
        return refuse (h, "channel count out of range");
    // Negated so that a NaN would be refused along with zero and negative rates.
    if (!(h.sampleRate > 0.0))
        return refuse (h, "sample rate not positive");
    // The depth is a multiple of 8 by now, so the division is exact: 2 channels of 24 bits give 6
    // bytes.
    const auto frameBytes = h.channels * h.bitsPerSample / 8;
    if (frameBytes < 1 || frameBytes > maxReadableFrameBytes)
        return refuse (h, "frame size out of range");
    h.accepted = true;
    return h;
}

// The framework's GUIDs for extensible PCM, float and ambisonic PCM, as stored in the file.
constexpr std::uint8_t extensiblePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::uint8_t extensibleFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::uint8_t extensibleAmbisonic[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                  0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};

// Chunk types the framework's WAV walk interprets; any other type of size 0 ends its walk.
bool isKnownWaveChunk (Bytes t)
{
    for (const char* known :
         {"fmt ", "data", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn"})
        if (isTag (t, known))
            return true;
    return false;
}

// A "LIST" "adtl" chunk's entries, from first to end: each inside the list and long enough for the
// fields the framework reads from it.
bool adtlEntriesFit (juce::InputStream& in, juce::int64 first, juce::int64 end, int& chunks)
{
    for (auto position = first; position < end;)
    {
        // chunks is the caller's own counter, so list entries and top-level chunks share one limit
        // and nesting gains a file no extra steps.
        if (++chunks > maxHeaderChunks || end - position < 8)
            return false;
        std::uint8_t entry[8];
        if (!readAt (in, position, entry, 8))
            return false;
        const auto length = juce::int64{le32 (entry + 4)};
        // An odd length is followed by a pad byte: an entry at 100 with length 5 takes 8 + 5 + 1
        // bytes and the next starts at 114. The sum is 64-bit, so a 32-bit length cannot overflow
        // it.
        const auto entryEnd = position + 8 + length + (length & 1);
        if (entryEnd > end)
            return false;
        if ((isTag (entry, "labl") || isTag (entry, "note")) && length < 4)
            return false;
        // ltxt has 20 bytes of fixed fields before its text; labl and note have a 4-byte
        // identifier.
        if (isTag (entry, "ltxt") && length < 20)
            return false;
        position = entryEnd;
    }
    return true;
}

// Walks the little-endian chunks. The format chunk has to come before the data chunk, and both
// must be found before the walk ends. head is the 12 bytes read by readRecordingHeader,
// zero-filled where the file is shorter.
RecordingHeader readWave (juce::InputStream& in, juce::int64 fileBytes, Bytes head)
{
    RecordingHeader h;
    h.container = RecordingHeader::Container::wave;
    if (fileBytes < 12 || !isTag (head + 8, "WAVE"))
        return refuse (h, "no WAVE header");
    const bool rf64 = isTag (head, "RF64");
    // The RIFF size leaves out the 8 bytes of tag and size, so a stored 36 means an end at 44. For
    // RF64 the ds64 value below replaces it.
    auto riffEnd = juce::int64{le32 (head + 4)} + 8;
    juce::int64 position = 12;
    juce::int64 ds64DataBytes = 0;
    if (rf64)
    {
        // The framework reads a ds64 chunk only as the first one; without it nothing is walked.
        std::uint8_t ds64[36];
        // 36 bytes are the 8-byte chunk header and the 28 bytes of fixed fields that the length
        // check below demands.
        if (!readAt (in, 12, ds64, 36) || !isTag (ds64, "ds64"))
            return refuse (h, "RF64 without a ds64 chunk");
        const auto length = juce::int64{le32 (ds64 + 4)};
        // The chunk's body starts at 12 + 8 = 20, so a length of 28 puts the first walked chunk at
        // 48.
        if (length < 28 || 20 + length + (length & 1) > fileBytes)
            return refuse (h, "ds64 chunk out of range");
        const auto riffBytes = le64 (ds64 + 8);
        const auto dataBytes = le64 (ds64 + 16);
        // Compared as unsigned before the casts below, so a value with its top bit set is refused
        // and cannot turn into a negative size.
        if (riffBytes > static_cast<std::uint64_t> (maxClaimedDataBytes) ||
            dataBytes > static_cast<std::uint64_t> (maxClaimedDataBytes))
            return refuse (h, "ds64 size out of range");
        riffEnd = static_cast<juce::int64> (riffBytes) + 8;
        ds64DataBytes = static_cast<juce::int64> (dataBytes);
        position = 20 + length + (length & 1);
    }

    bool haveFormat = false, haveData = false;
    int chunks = 0;
    // The framework walks while it is inside the RIFF size and the file.
    while (position < riffEnd && position < fileBytes)
    {
        if (++chunks > maxHeaderChunks)
            return refuse (h, "too many chunks");
        if (fileBytes - position < 4)
            break; // no chunk type to read: the framework's walk ends here too
        std::uint8_t chunk[8];
        if (fileBytes - position < 8 || !readAt (in, position, chunk, 8))
            return refuse (h, "chunk header cut by the end of the file");
        const auto length = juce::int64{le32 (chunk + 4)};
        const auto body = position + 8;
        // With the format chunk at 12 and length 16, body is 20 and next is 36. next lies at least
        // 8 bytes past position, so every turn of the loop advances.
        auto next = body + length + (length & 1);
        if (isTag (chunk, "data"))
        {
            if (haveData || !haveFormat)
                return refuse (h, "data chunk repeated or before the format");
            haveData = true;
            h.dataStart = body;
            // RF64 takes the data size from ds64 and not from the chunk's own 32-bit field. When
            // ds64 says 0, dataBytes is 0 while the step to the next chunk still uses the 32-bit
            // length.
            h.dataBytes = rf64 ? ds64DataBytes : length;
            if (rf64 && ds64DataBytes > 0)
                next = body + ds64DataBytes + (ds64DataBytes & 1);
            // The data alone may claim more than the file holds (a writer that stopped early); the
            // opener cuts it to the frames held, and the walk ends at the file's end.
            position = next;
            continue;
        }
        // Any chunk but the data must lie whole in the file, pad byte included. The body reads
        // below rely on this.
        if (next > fileBytes)
            return refuse (h, "chunk runs past the end of the file");
        if (isTag (chunk, "fmt "))
        {
            if (haveFormat || length < 16)
                return refuse (h, "format chunk repeated or short");
            haveFormat = true;
            // At most 40 bytes are wanted, the end of the extensible form. After a 16-byte chunk
            // the rest stays zero.
            std::uint8_t fmt[40] = {};
            if (!readAt (in, body, fmt, static_cast<int> (juce::jmin<juce::int64> (length, 40))))
                return refuse (h, "format chunk unreadable");
            const auto tag = le16 (fmt);
            h.channels = le16 (fmt + 2);
            // Read as signed, so a stored rate of 0x80000000 or more becomes negative and
            // acceptShape refuses it.
            h.sampleRate = static_cast<double> (static_cast<std::int32_t> (le32 (fmt + 4)));
            h.bitsPerSample = le16 (fmt + 14);
            if (tag == 3)
                h.floatingPoint = true;
            else if (tag == 0xfffe)
            {
                // The GUID fills bytes 24 to 39, so a shorter chunk would have it compared with
                // zero filling.
                if (length < 40)
                    return refuse (h, "extensible format chunk short");
                if (std::memcmp (fmt + 24, extensibleFloat, 16) == 0)
                    h.floatingPoint = true;
                else if (std::memcmp (fmt + 24, extensiblePcm, 16) != 0 &&
                         std::memcmp (fmt + 24, extensibleAmbisonic, 16) != 0)
                    return refuse (h, "extensible format the reader does not decode");
            }
            else if (tag != 1)
                return refuse (h, "compression the reader does not decode");
        }
        else if (isTag (chunk, "LIST") && length >= 4)
        {
            std::uint8_t kind[4];
            if (!readAt (in, body, kind, 4))
                return refuse (h, "list chunk unreadable");
            // The list's kind takes the first four body bytes, so entries start at body + 4. Lists
            // of another kind are stepped over whole.
            if (isTag (kind, "adtl") && !adtlEntriesFit (in, body + 4, next, chunks))
                return refuse (h, "list entry out of range");
        }
        else if (length == 0 && !isKnownWaveChunk (chunk))
            break; // the framework's walk stops at an empty chunk it does not know
        position = next;
    }
    // A break above is not a refusal by itself: what was found before it decides here.
    if (!haveFormat || !haveData)
        return refuse (h, "no format or data chunk");
    return acceptShape (h);
}

// The big-endian counterpart of readWave: the common chunk gives the shape and must come before
// the sound chunk, which gives the data range.
RecordingHeader readAiff (juce::InputStream& in, juce::int64 fileBytes, Bytes head)
{
    RecordingHeader h;
    h.container = RecordingHeader::Container::aiff;
    if (fileBytes < 12 || !(isTag (head + 8, "AIFF") || isTag (head + 8, "AIFC")))
        return refuse (h, "no AIFF header");
    // Signed, unlike the RIFF size: a stored 0x80000000 or more gives an end below 12, the loop
    // does not run and the file is refused for its lack of chunks.
    const auto formEnd = juce::int64{static_cast<std::int32_t> (be32 (head + 4))} + 8;
    bool haveVersion = false, haveCommon = false, haveSound = false;
    juce::int64 position = 12;
    int chunks = 0;
    while (position < formEnd && position < fileBytes)
    {
        if (++chunks > maxHeaderChunks)
            return refuse (h, "too many chunks");
        if (fileBytes - position < 4)
            break;
        std::uint8_t chunk[8];
        if (fileBytes - position < 8 || !readAt (in, position, chunk, 8))
            return refuse (h, "chunk header cut by the end of the file");
        const auto length = juce::int64{be32 (chunk + 4)};
        const auto body = position + 8;
        const auto chunkEnd = body + length;
        // Positions start at 12 and stay even, so this comes to the same as padding an odd length:
        // a chunk ending at 39 is followed by one at 40.
        const auto next = chunkEnd + (chunkEnd & 1); // the framework aligns to an even offset
        if (isTag (chunk, "SSND"))
        {
            if (haveSound || !haveCommon || length < 8)
                return refuse (h, "sound chunk repeated, short or before the common chunk");
            std::uint8_t offset[4];
            if (!readAt (in, body, offset, 4))
                return refuse (h, "sound chunk unreadable");
            // The sound chunk opens with 8 bytes of fields, the first four being this offset. With
            // length 108 and offset 4 the samples start 12 bytes into the body and take 96 bytes.
            // A huge offset reads as negative and is refused.
            const auto skip = juce::int64{static_cast<std::int32_t> (be32 (offset))};
            if (skip < 0 || skip > length - 8)
                return refuse (h, "sound data offset out of range");
            haveSound = true;
            h.dataStart = body + 8 + skip;
            h.dataBytes = length - 8 - skip;
            position = next; // may run past the file's end, like a WAV's data
            continue;
        }
        // Tests chunkEnd and not next, so a last chunk of odd length passes without its pad byte.
        if (chunkEnd > fileBytes)
            return refuse (h, "chunk runs past the end of the file");
        if (isTag (chunk, "COMM"))
        {
            // 18 bytes are the plain AIFF fields and 22 include the AIFC compression type. A
            // length of 19 to 21 would cut that type short.
            if (haveCommon || length < 18 || (length > 18 && length < 22))
                return refuse (h, "common chunk repeated or short");
            haveCommon = true;
            std::uint8_t comm[22] = {};
            if (!readAt (in, body, comm, length > 18 ? 22 : 18))
                return refuse (h, "common chunk unreadable");
            // Signed, so a count above 32767 turns negative and fails the range check in
            // acceptShape.
            h.channels = static_cast<std::int16_t> (be16 (comm));
            const auto frames = static_cast<std::int32_t> (be32 (comm + 2));
            h.bitsPerSample = static_cast<std::int16_t> (be16 (comm + 6));
            // The framework's reading of the 80-bit rate: exponents 2^1 to 2^29 only.
            Bytes rate = comm + 8;
            if (frames < 0 || rate[0] != 0x40 || rate[1] > 0x1c)
                return refuse (h, "frame count or rate out of range");
            // The exponent check above keeps the shift between 2 and 30. For 44100 Hz the exponent
            // is 0x400e (16398) and the top mantissa word 0xac440000; shifted right by 16 it gives
            // 0xac44, which is 44100. Any fraction of a hertz is dropped.
            h.sampleRate = static_cast<double> (be32 (rate + 2) >> (16414 - be16 (rate)));
            if (length > 18)
            {
                // Without this field the samples are integer PCM. The byte order that "sowt"
                // implies does not matter here, since no sample is read.
                Bytes compression = comm + 18;
                if (isTag (compression, "fl32") || isTag (compression, "FL32"))
                    h.floatingPoint = true;
                else if (!isTag (compression, "NONE") && !isTag (compression, "twos") && !isTag (compression, "sowt"))
                    return refuse (h, "compression the reader does not decode");
            }
        }
        else if (isTag (chunk, "FVER"))
        {
            haveVersion = true;
            std::uint8_t version[4];
            if (length < 4 || !readAt (in, body, version, 4))
                return refuse (h, "version chunk short");
            const auto v = be32 (version);
            // Stopping here still accepts the file if the common and sound chunks came earlier;
            // otherwise the check after the loop refuses it.
            if (v != 0 && v != 0xa2805140u)
                break; // the framework stops reading at a version it does not know
        }
        else if (!isTag (chunk, "MARK") && !isTag (chunk, "COMT") && !isTag (chunk, "INST") && !isTag (chunk, "basc") &&
                 !isTag (chunk, "cate") && haveVersion && haveSound && haveCommon)
            break; // the framework stops at the first other chunk once it has all three
        position = next;
    }
    // The version chunk is not required. Without one the walk does not stop early at an unlisted
    // chunk but runs to the end of the form or file.
    if (!haveCommon || !haveSound)
        return refuse (h, "no common or sound chunk");
    return acceptShape (h);
}
} // namespace

// A default result (container other) means that neither walk applies, and openRecordingFile then
// lets the format try the stream. It also covers a stream too short for a tag or one that cannot
// be read.
RecordingHeader readRecordingHeader (juce::InputStream& in)
{
    const auto fileBytes = in.getTotalLength();
    // Zero-filled, so the tag tests compare defined bytes when the file has fewer than 12.
    std::uint8_t head[12] = {};
    if (fileBytes < 4 || !readAt (in, 0, head, static_cast<int> (juce::jmin<juce::int64> (fileBytes, 12))))
        return {};
    if (isTag (head, "RIFF") || isTag (head, "RF64"))
        return readWave (in, fileBytes, head);
    if (isTag (head, "FORM"))
        return readAiff (in, fileBytes, head);
    return {};
}

} // namespace lab
