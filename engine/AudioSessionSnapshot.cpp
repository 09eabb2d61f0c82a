/*
 * Builds the desktop description of the audio session and decides whether two descriptions agree.
 * The comparison goes from platform to numbers, then to category and mode, and last to the ports
 * of the route; the first mismatch ends it. The helpers check presence or type before value, so a
 * property absent from both sides counts as a difference.
 */
#include "engine/AudioSessionSnapshot.h"

#include "engine/Json.h"

#include <cmath>

namespace lab::mobilePlatform
{

namespace
{

// The bound is inclusive, so a tolerance of 0.0 demands equal values. Two equal infinities still
// differ, because both values must be finite.
bool sameNumber (const juce::var& a, const juce::var& b, double tolerance)
{
    if (!isJsonNumber (a) || !isJsonNumber (b))
        return false;
    const double x = static_cast<double> (a), y = static_cast<double> (b);
    return std::isfinite (x) && std::isfinite (y) && std::abs (x - y) <= tolerance;
}

bool sameString (const juce::var& a, const juce::var& b)
{
    return a.isString() && b.isString() && a.toString() == b.toString();
}

// Ports are matched by position: the same ports in another order differ, while two empty arrays
// agree.
bool samePorts (const juce::var& a, const juce::var& b)
{
    const auto* first = a.getArray();
    const auto* second = b.getArray();
    if (first == nullptr || second == nullptr || first->size() != second->size())
        return false;
    for (int i = 0; i < first->size(); ++i)
        for (const char* key : {"uid", "type", "channels"})
        {
            const auto x = get (first->getReference (i), key);
            const auto y = get (second->getReference (i), key);
            // Two void values would compare equal, so a key missing on both sides has to be caught
            // first.
            if (x.isVoid() || y.isVoid() || !(x == y))
                return false;
        }
    return true;
}

} // namespace

juce::var sessionSnapshot()
{
    auto snapshot = makeObject();
    put (snapshot, "platform", "desktop_preview");
    put (snapshot, "on_device", false);
    put (snapshot, "os_version", juce::SystemStats::getOperatingSystemName());
    put (snapshot, "device_model", "Desktop preview");
    return snapshot;
}

bool sameAudioConfiguration (const juce::var& before, const juce::var& after)
{
    const auto platform = get (before, "platform");
    if (!(platform == get (after, "platform")))
        return false;
    // Desktop snapshots carry none of the properties read below, so they must be accepted here.
    if (platform.toString() == "desktop_preview")
        return true;

    // At 48000 Hz, 256 frames last 0.005333 s and 255 last 0.005313 s, so the microsecond
    // tolerance still notices one frame.
    if (!sameNumber (get (before, "sample_rate"), get (after, "sample_rate"), 0.1) ||
        !sameNumber (get (before, "io_buffer_duration_seconds"), get (after, "io_buffer_duration_seconds"), 0.000001) ||
        !sameNumber (get (before, "input_channels"), get (after, "input_channels"), 0.0) ||
        !sameNumber (get (before, "output_channels"), get (after, "output_channels"), 0.0))
        return false;

    if (!sameString (get (before, "category"), get (after, "category")) ||
        !sameString (get (before, "mode"), get (after, "mode")))
        return false;

    const auto routeBefore = get (before, "route");
    const auto routeAfter = get (after, "route");
    return samePorts (get (routeBefore, "inputs"), get (routeAfter, "inputs")) &&
           samePorts (get (routeBefore, "outputs"), get (routeAfter, "outputs"));
}

} // namespace lab::mobilePlatform
