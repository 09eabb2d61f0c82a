// Files named by a manifest (MIDI and audio sources, plug-in states) and JSON files are read only
// when they are regular files within their size bounds: a FIFO or device must not block the reader.
#include "engine/Engine.h"
#include "engine/Json.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace
{
using namespace lab::test;

// The chain handed to configureEngine: one processor built here, so a refusal in these tests comes
// from the named file and not from loading a plug-in.
std::vector<std::unique_ptr<juce::AudioProcessor>> oneEffect()
{
    struct Effect final : TestProcessor
    {
        Effect() : TestProcessor (channelBuses (2, 2)) {}
    };
    std::vector<std::unique_ptr<juce::AudioProcessor>> processors;
    processors.push_back (std::make_unique<Effect>());
    return processors;
}

// Extends an empty file to the given length without writing its contents, so a file of 64 MiB
// costs next to no time. The file must exist first, as resize_file throws on a missing path.
juce::File sparseFile (const juce::File& folder, const juce::String& name, std::uintmax_t bytes)
{
    const auto file = folder.getChildFile (name);
    file.create();
    std::filesystem::resize_file (file.getFullPathName().toStdString(), bytes);
    return file;
}

enum class Use
{
    midiSource,
    audioSource,
    preset
};

// Puts the file under test in the one place its use calls for, then returns the text from
// configureEngine. An empty string means the configuration was accepted.
juce::String configureWith (Use use, const juce::File& file, const juce::File& folder)
{
    auto manifest = engineManifest (R"({"duration": 0.05, "tail": 0})");
    auto source = lab::makeObject();
    if (use == Use::preset)
    {
        // With no source to open, the preset is the one file that can be refused.
        lab::put (source, "kind", "none");
        auto settings = lab::makeObject();
        lab::put (settings, "preset_path", file.getFullPathName());
        // One settings entry, to go with the one processor from oneEffect.
        lab::put (manifest, "instance_settings", juce::Array<juce::var>{settings});
    }
    else
    {
        lab::put (source, "kind", use == Use::midiSource ? "midi_file" : "audio_file");
        lab::put (source, "path", file.getFullPathName());
    }
    lab::put (manifest, "source", source);
    auto engine = makeEngine (manifest, folder);
    return configureEngine (*engine, oneEffect());
}

TEST (SourcePath, OnlyBoundedRegularFilesAreRead)
{
    TempFolder temp;
    const auto fifo = temp.folder.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File device ("/dev/zero");
    const auto directory = temp.folder.getChildFile ("folder");
    directory.createDirectory();
    // 67108865 is 64 MiB plus one byte and 16777217 is 16 MiB plus one. The state of exactly
    // 16777216 bytes is accepted below, so the bound itself is allowed.
    const auto hugeSource = sparseFile (temp.folder, "huge.mid", 67108865);
    const auto hugeState = sparseFile (temp.folder, "huge.bin", 16777217);
    const auto fullState = sparseFile (temp.folder, "full.bin", 16777216);

    struct Case
    {
        Use use;
        juce::File file;
        juce::String expected;
    };
    const Case cases[] = {
        {Use::midiSource, fifo, "Cannot open MIDI file"},
        {Use::midiSource, device, "Cannot open MIDI file"},
        {Use::midiSource, directory, "Cannot open MIDI file"},
        {Use::midiSource, hugeSource, "MIDI file exceeds 64 MiB limit"},
        {Use::audioSource, fifo, "Cannot decode audio file"},
        {Use::audioSource, device, "Cannot decode audio file"},
        {Use::audioSource, directory, "Cannot decode audio file"},
        {Use::audioSource, hugeSource, "Cannot decode audio file"}, // bounded by what it decodes to, not its size
        {Use::preset, fifo, "Cannot read preset/state"},
        {Use::preset, device, "Cannot read preset/state"},
        {Use::preset, directory, "Cannot read preset/state"},
        {Use::preset, hugeState, "State blob too large"},
        {Use::preset, fullState, ""},
    };
    // Nothing ever writes to the FIFO, so a plain blocking open for reading would hang the test
    // here instead of failing it.
    for (const auto& c : cases)
        EXPECT_EQ (configureWith (c.use, c.file, temp.folder), c.expected)
            << static_cast<int> (c.use) << " " << c.file.getFullPathName();
}

TEST (SourcePath, ReadJsonRefusesFifosAndDevices)
{
    TempFolder temp;
    const auto fifo = temp.folder.getChildFile ("manifest.json");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& file : {fifo, juce::File ("/dev/zero"), juce::File ("/dev/null")})
    {
        // Stays empty if readJson returns normally, so a missing exception fails the comparison
        // below.
        juce::String message;
        try
        {
            lab::readJson (file);
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
        // The path exists, yet the message is the one for a missing file: a caller cannot tell the
        // two apart. /dev/null is refused as well, although reading it would end at once.
        EXPECT_EQ (message, "File not found: " + file.getFullPathName());
    }
}

} // namespace
