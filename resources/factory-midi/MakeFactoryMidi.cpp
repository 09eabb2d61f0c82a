// Writes the three factory "All Keys Sweep" Standard MIDI Files into the folder given on the
// command line. The committed copies beside this file are its output; the build runs it again and
// compares, so the embedded bytes can only change together with this description of them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
enum class Sweep
{
    legato,     // each note ends on the tick where the next one starts, before it
    portamento, // each note ends 6 ticks after the next one starts
    quarters    // each note lasts 15 ticks (a quarter of the key spacing)
};

struct Event
{
    std::uint32_t tick;
    std::uint8_t status, data1, data2;
};

constexpr std::uint32_t ticksPerKey = 60;

std::uint8_t velocityOf (int key, int seam)
{
    return static_cast<std::uint8_t> (key < seam ? key + 1 : key);
}

Event noteOff (int key, std::uint32_t tick)
{
    return {tick, 0x80, static_cast<std::uint8_t> (key), static_cast<std::uint8_t> (key == 127 ? 96 : 0)};
}

std::vector<Event> sweep (Sweep kind, int seam)
{
    std::vector<Event> events;
    for (int key = 0; key < 128; ++key)
    {
        const auto start = ticksPerKey * static_cast<std::uint32_t> (key);
        if (kind == Sweep::legato && key > 0)
            events.push_back (noteOff (key - 1, start));

        events.push_back ({start, 0x90, static_cast<std::uint8_t> (key), velocityOf (key, seam)});

        if (kind == Sweep::portamento && key > 0)
            events.push_back (noteOff (key - 1, start + 6));
        if (kind == Sweep::quarters)
            events.push_back (noteOff (key, start + 15));
    }

    if (kind == Sweep::legato)
        events.push_back (noteOff (127, 128 * ticksPerKey));
    if (kind == Sweep::portamento)
        events.push_back (noteOff (127, 128 * ticksPerKey + 6));
    return events;
}

void put32 (std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back (static_cast<std::uint8_t> (value >> shift));
}

void put16 (std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back (static_cast<std::uint8_t> (value >> 8));
    out.push_back (static_cast<std::uint8_t> (value));
}

bool fileBytes (const std::vector<Event>& events, std::vector<std::uint8_t>& out)
{
    std::vector<std::uint8_t> track;
    std::uint32_t previous = 0;
    for (const auto& event : events)
    {
        const auto delta = event.tick - previous;
        if (event.tick < previous || delta > 0x7f)
            return false; // every delta must fit one byte
        previous = event.tick;
        track.insert (track.end(), {static_cast<std::uint8_t> (delta), event.status, event.data1, event.data2});
    }
    track.insert (track.end(), {0x00, 0xff, 0x2f, 0x00}); // end of track at the last note-off

    out.clear();
    out.insert (out.end(), {'M', 'T', 'h', 'd'});
    put32 (out, 6);
    put16 (out, 0);   // format 0
    put16 (out, 1);   // one track
    put16 (out, 960); // ticks per quarter note
    out.insert (out.end(), {'M', 'T', 'r', 'k'});
    put32 (out, static_cast<std::uint32_t> (track.size()));
    out.insert (out.end(), track.begin(), track.end());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    struct File
    {
        const char* name;
        Sweep kind;
        int seam;
    };
    const File files[] = {{"All Keys Sweep Legato, Rising velocity.mid", Sweep::legato, 56},
                          {"All Keys Sweep Portamento, Rising velocity.mid", Sweep::portamento, 102},
                          {"All Keys Sweep qrt notes, Rising velocity.mid", Sweep::quarters, 86}};

    for (const auto& file : files)
    {
        std::vector<std::uint8_t> bytes;
        if (!fileBytes (sweep (file.kind, file.seam), bytes))
        {
            std::fprintf (stderr, "delta time too large in %s\n", file.name);
            return 1;
        }

        const auto path = std::string (argv[1]) + "/" + file.name;
        auto* out = std::fopen (path.c_str(), "wb");
        if (out == nullptr)
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        const auto written = std::fwrite (bytes.data(), 1, bytes.size(), out);
        if (std::fclose (out) != 0 || written != bytes.size())
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
