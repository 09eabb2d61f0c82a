#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

// WAV and AIFF files put together chunk by chunk, so that a test can make any header: sizes that
// run past the end, depths no reader decodes, chunks in any order. Any thread.
namespace lab::test::crafted
{
using Bytes = std::vector<std::uint8_t>;

inline void tag (Bytes& b, const char* t)
{
    b.insert (b.end(), t, t + 4);
}
inline void le16 (Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 2; ++i)
        b.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}
inline void le32 (Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}
inline void le64 (Bytes& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}
inline void be16 (Bytes& b, std::uint32_t v)
{
    for (int i = 1; i >= 0; --i)
        b.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}
inline void be32 (Bytes& b, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}
inline Bytes join (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

// A chunk: type, size (the body's unless given), body and a pad byte after an odd body.
inline Bytes chunk (const char* type, const Bytes& body, std::optional<std::uint32_t> size = {}, bool bigEndian = false)
{
    Bytes b;
    tag (b, type);
    const auto n = size.value_or (static_cast<std::uint32_t> (body.size()));
    bigEndian ? be32 (b, n) : le32 (b, n);
    b.insert (b.end(), body.begin(), body.end());
    if (body.size() % 2 == 1)
        b.push_back (0);
    return b;
}

// A "fmt " chunk of the given format tag (1 PCM, 3 float); the byte rate is worked out unless given.
inline Bytes fmt (int format, int channels, std::uint32_t rate, int bits, std::optional<std::uint32_t> byteRate = {})
{
    Bytes body;
    le16 (body, static_cast<std::uint32_t> (format));
    le16 (body, static_cast<std::uint32_t> (channels));
    le32 (body, rate);
    le32 (body, byteRate.value_or (rate * static_cast<std::uint32_t> (channels * bits / 8)));
    le16 (body, static_cast<std::uint32_t> (channels * bits / 8));
    le16 (body, static_cast<std::uint32_t> (bits));
    return chunk ("fmt ", body);
}

constexpr std::uint32_t extensiblePcm = 1, extensibleFloat = 3;

// A WAVE_FORMAT_EXTENSIBLE "fmt " chunk whose sub-format GUID is the standard one of subFormat.
inline Bytes fmtExtensible (int channels, std::uint32_t rate, int bits, std::uint32_t subFormat)
{
    Bytes body;
    le16 (body, 0xfffe);
    le16 (body, static_cast<std::uint32_t> (channels));
    le32 (body, rate);
    le32 (body, rate * static_cast<std::uint32_t> (channels * bits / 8));
    le16 (body, static_cast<std::uint32_t> (channels * bits / 8));
    le16 (body, static_cast<std::uint32_t> (bits));
    le16 (body, 22);
    le16 (body, static_cast<std::uint32_t> (bits));
    le32 (body, 0);
    le32 (body, subFormat);
    for (std::uint8_t g : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71})
        body.push_back (g);
    return chunk ("fmt ", body);
}

// RIFF WAVE around chunks; the RIFF size is the true one unless given.
inline Bytes wave (const std::vector<Bytes>& chunks, std::optional<std::uint32_t> riffSize = {})
{
    Bytes body;
    tag (body, "WAVE");
    for (const auto& c : chunks)
        body.insert (body.end(), c.begin(), c.end());
    Bytes b;
    tag (b, "RIFF");
    le32 (b, riffSize.value_or (static_cast<std::uint32_t> (body.size())));
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

// RF64 WAVE with a ds64 chunk of the given data size; the RIFF size in ds64 is the true one.
inline Bytes rf64 (const std::vector<Bytes>& chunks, std::uint64_t dataSize)
{
    Bytes rest;
    for (const auto& c : chunks)
        rest.insert (rest.end(), c.begin(), c.end());
    Bytes ds64;
    le64 (ds64, 4 + 36 + rest.size());
    le64 (ds64, dataSize);
    le64 (ds64, 0);
    le32 (ds64, 0);
    Bytes b;
    tag (b, "RF64");
    le32 (b, 0xffffffffu);
    tag (b, "WAVE");
    const auto d = chunk ("ds64", ds64);
    b.insert (b.end(), d.begin(), d.end());
    b.insert (b.end(), rest.begin(), rest.end());
    return b;
}

// A "COMM" chunk with an integer rate as an 80-bit float; AIFC when compression is given.
inline Bytes comm (int channels, std::uint32_t frames, int bits, std::uint32_t rate, const char* compression = nullptr)
{
    Bytes body;
    be16 (body, static_cast<std::uint32_t> (channels));
    be32 (body, frames);
    be16 (body, static_cast<std::uint32_t> (bits));
    int e = 0;
    while (e < 31 && (rate >> (e + 1)) != 0)
        ++e;
    be16 (body, rate == 0 ? 0u : static_cast<std::uint32_t> (16383 + e));
    be32 (body, rate << (31 - e));
    be32 (body, 0);
    if (compression != nullptr)
    {
        tag (body, compression);
        body.push_back (0); // an empty name
        body.push_back (0);
    }
    return chunk ("COMM", body, {}, true);
}

// An "SSND" chunk: offset and block size, then the samples.
inline Bytes ssnd (const Bytes& samples, std::uint32_t offset = 0)
{
    Bytes body;
    be32 (body, offset);
    be32 (body, 0);
    body.insert (body.end(), samples.begin(), samples.end());
    return chunk ("SSND", body, {}, true);
}

inline Bytes form (const std::vector<Bytes>& chunks, const char* kind = "AIFF")
{
    Bytes body;
    tag (body, kind);
    for (const auto& c : chunks)
        body.insert (body.end(), c.begin(), c.end());
    Bytes b;
    tag (b, "FORM");
    be32 (b, static_cast<std::uint32_t> (body.size()));
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

inline Bytes zeros (std::size_t n)
{
    return Bytes (n, 0);
}

inline juce::File write (const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

// The four kinds of header that trap the framework's readers: a division of INT_MIN by -1, a
// chunk walk that never ends, a division by a frame of 0 bytes, and a depth it decodes as nothing.
struct Trap
{
    const char* name;
    const char* extension; // ".wav" or ".aiff"
    Bytes bytes;
};

inline std::vector<Trap> traps()
{
    Bytes adtl;
    tag (adtl, "adtl");
    return {
        {"bits 65535, rate 0xffffffff, byte rate 0x80000000", ".wav",
         wave ({fmt (1, 1, 0xffffffffu, 65535, 0x80000000u), chunk ("data", zeros (400))})},
        {"adtl list past the end of the file", ".wav",
         wave ({fmt (1, 2, 48000, 16), chunk ("data", zeros (400)), chunk ("LIST", adtl, 4000)})},
        {"AIFF of 0 bits without a sound chunk", ".aiff", form ({comm (1, 100, 0, 48000)})},
        {"12-bit WAV", ".wav", wave ({fmt (1, 1, 48000, 12), chunk ("data", zeros (400))})},
    };
}
} // namespace lab::test::crafted
