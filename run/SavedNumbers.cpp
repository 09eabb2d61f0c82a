#include "run/SavedNumbers.h"

#include "engine/Engine.h"
#include "engine/EngineDetail.h"
#include "engine/Json.h"

namespace lab
{
bool savedWholeNumber (const juce::var& object, const juce::String& key, double fallback, int low, int high,
                       int& result)
{
    return engine_detail::truncatedInRange (number (object, key, fallback), low, high, result);
}

int savedInstanceCount (const juce::var& manifest)
{
    int count = 0;
    // The engine's own rule and text, so a saved count is refused as validate would refuse it.
    require (savedWholeNumber (manifest, "instances", 1.0, 1, Engine::maxInstances, count),
             "Instance count must be 1-16");
    return count;
}
} // namespace lab
