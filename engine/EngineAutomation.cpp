// Parameter automation scheduling of lab::Engine: the manifest's "parameters" array becomes a
// sample-ordered list of parameter changes. Runs on the thread that configures the engine, after
// the instances exist.
#include "engine/Engine.h"

#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "engine/SchedulingNumbers.h"

#include <algorithm>
#include <cmath>

namespace lab
{
namespace
{
using scheduling::roundToSample;
using scheduling::truncated;

constexpr int maxAutomationEvents = 10000;

// Parameters are named by their parameter key; the last match wins.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    // Stays null when no key matches, which scheduleAutomation reports as an unknown parameter.
    juce::AudioProcessorParameter* match = nullptr;
    const auto& parameters = processor.getParameters();
    for (int index = 0; index < parameters.size(); ++index)
    {
        auto* parameter = parameters.getUnchecked (index);
        if (parameter != nullptr && parameterKey (*parameter, index) == id)
            match = parameter;
    }
    return match;
}
} // namespace

void Engine::scheduleAutomation()
{
    const auto* list = get (manifest, "parameters").getArray();
    if (list == nullptr)
        return;

    // The size is checked before anything is reserved, so an oversized manifest list fails without
    // allocating for it.
    require (list->size() <= maxAutomationEvents, "Too many automation events");
    automation.reserve ((size_t)list->size());

    for (const auto& element : *list)
    {
        const int instance = truncated (number (element, "instance", 0.0));
        const double value = number (element, "value", 0.0);
        const double time = number (element, "time", 0.0);
        // The instance must pass this test before it indexes instances below, and value must lie
        // in the normalised range 0 to 1.
        require (instance >= 0 && instance < (int)instances.size() && std::isfinite (time) && time >= 0.0 &&
                     std::isfinite (value) && value >= 0.0 && value <= 1.0,
                 "Invalid automation event");

        const auto id = string (element, "id", "");
        auto* processor = instances[(size_t)instance].processor.get();
        auto* parameter = processor != nullptr ? findParameter (*processor, id) : nullptr;
        require (parameter != nullptr, "Unknown automation parameter: " + id);

        // At 48000 Hz a time of 0.5 s becomes sample 24000. The parameter pointer belongs to the
        // processor and dies with it, so the id is stored beside it: writeEvidence lists the
        // changes by id after the processors may have been released.
        automation.push_back ({roundToSample (time * sampleRate), (std::int32_t)instance, parameter, (float)value, id});
    }

    // The sort is stable so that two changes on the same sample keep their manifest order, for
    // example two values for one parameter at time 0.
    std::stable_sort (automation.begin(), automation.end(),
                      [] (const Automation& a, const Automation& b) { return a.sample < b.sample; });
}

} // namespace lab
