/*
 * Checks two functions on the audio session: one that describes the platform the program runs on,
 * and one that decides whether two such descriptions stand for the same audio setup. The first is
 * called directly and its result is compared with the values expected on a desktop build. The
 * second is driven by a table of JSON text pairs, each parsed just before the comparison, and then
 * by two live desktop snapshots, which ties both functions together.
 */
#include "engine/AudioSessionSnapshot.h"

#include "engine/Json.h"
#include "tests/support/TestJson.h"

#include <gtest/gtest.h>

namespace
{

juce::var parse (const char* json)
{
    // JUCE returns a void var for malformed text instead of throwing, so a typo in a literal
    // reaches the comparison unnoticed, and a row that expects false could then pass for the wrong
    // reason.
    return juce::JSON::parse (juce::String (json));
}

TEST (AudioSessionSnapshot, DesktopSnapshotKeysInOrder)
{
    const auto snapshot = lab::mobilePlatform::sessionSnapshot();
    // The string arrays are compared element by element, so a reordered, added or missing key
    // fails here, not just a renamed one.
    EXPECT_EQ (lab::test::keysOf (snapshot),
               juce::StringArray ({"platform", "on_device", "os_version", "device_model"}));
    EXPECT_EQ (snapshot["platform"].toString(), "desktop_preview");
    EXPECT_FALSE ((bool)snapshot["on_device"]);
    // The cast above also gives false for a missing key or a zero; this line makes sure that a
    // real boolean is stored.
    EXPECT_TRUE (snapshot["on_device"].isBool());
    // Asks JUCE for the name at run time, so the test holds on whichever desktop system it runs.
    EXPECT_EQ (snapshot["os_version"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (snapshot["device_model"].toString(), "Desktop preview");
}

TEST (AudioSessionSnapshot, SameAudioConfiguration)
{
    // The baseline of the mobile rows. Each later row repeats it with a small change, so a new
    // field here must be added to those copies too, or they will differ in more than the point
    // they test.
    const char* mobile = R"({"platform": "ios", "sample_rate": 48000, "io_buffer_duration_seconds": 0.005,
        "input_channels": 1, "output_channels": 2, "category": "playAndRecord", "mode": "measurement",
        "route": {"inputs": [{"uid": "mic", "type": "MicrophoneBuiltIn", "channels": 1}],
                  "outputs": [{"uid": "spk", "type": "Speaker", "channels": 2}]}})";
    struct Case
    {
        const char* before;
        const char* after;
        bool same;
    };
    // Desktop rows may differ in os_version and still match, while two empty objects do not. On
    // mobile, small drifts are accepted: 48000.05 against 48000 and 0.0050005 against 0.005. A
    // rate of 44100, a rate stored as text, another input uid, an empty output list or another
    // category each give false.
    const Case cases[] = {
        {R"({"platform": "desktop_preview", "os_version": "A"})",
         R"({"platform": "desktop_preview", "os_version": "B"})", true},
        {R"({"platform": "desktop_preview"})", R"({"platform": "ios"})", false},
        {"{}", "{}", false},
        {mobile, mobile, true},
        {mobile, R"({"platform": "ios", "sample_rate": 48000.05, "io_buffer_duration_seconds": 0.0050005,
            "input_channels": 1, "output_channels": 2, "category": "playAndRecord", "mode": "measurement",
            "route": {"inputs": [{"uid": "mic", "type": "MicrophoneBuiltIn", "channels": 1}],
                      "outputs": [{"uid": "spk", "type": "Speaker", "channels": 2}]}})",
         true},
        {mobile, R"({"platform": "ios", "sample_rate": 44100, "io_buffer_duration_seconds": 0.005,
            "input_channels": 1, "output_channels": 2, "category": "playAndRecord", "mode": "measurement",
            "route": {"inputs": [{"uid": "mic", "type": "MicrophoneBuiltIn", "channels": 1}],
                      "outputs": [{"uid": "spk", "type": "Speaker", "channels": 2}]}})",
         false},
        {mobile, R"({"platform": "ios", "sample_rate": "48000", "io_buffer_duration_seconds": 0.005,
            "input_channels": 1, "output_channels": 2, "category": "playAndRecord", "mode": "measurement",
            "route": {"inputs": [{"uid": "mic", "type": "MicrophoneBuiltIn", "channels": 1}],
                      "outputs": [{"uid": "spk", "type": "Speaker", "channels": 2}]}})",
         false},
        {mobile, R"({"platform": "ios", "sample_rate": 48000, "io_buffer_duration_seconds": 0.005,
            "input_channels": 1, "output_channels": 2, "category": "playAndRecord", "mode": "measurement",
            "route": {"inputs": [{"uid": "headset", "type": "MicrophoneBuiltIn", "channels": 1}],
                      "outputs": [{"uid": "spk", "type": "Speaker", "channels": 2}]}})",
         false},
        {mobile, R"({"platform": "ios", "sample_rate": 48000, "io_buffer_duration_seconds": 0.005,
            "input_channels": 1, "output_channels": 2, "category": "playAndRecord", "mode": "measurement",
            "route": {"inputs": [{"uid": "mic", "type": "MicrophoneBuiltIn", "channels": 1}],
                      "outputs": []}})",
         false},
        {mobile, R"({"platform": "ios", "sample_rate": 48000, "io_buffer_duration_seconds": 0.005,
            "input_channels": 1, "output_channels": 2, "category": "playback", "mode": "measurement",
            "route": {"inputs": [{"uid": "mic", "type": "MicrophoneBuiltIn", "channels": 1}],
                      "outputs": [{"uid": "spk", "type": "Speaker", "channels": 2}]}})",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (lab::mobilePlatform::sameAudioConfiguration (parse (c.before), parse (c.after)), c.same)
            << c.before << " / " << c.after;

    const auto desktop = lab::mobilePlatform::sessionSnapshot();
    // The second snapshot is taken afresh, so the match must come from the contents and not from
    // both sides being one object.
    EXPECT_TRUE (lab::mobilePlatform::sameAudioConfiguration (desktop, lab::mobilePlatform::sessionSnapshot()));
}

} // namespace
