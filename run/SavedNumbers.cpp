/*
 * Looks up the number, or the fallback, as a double and leaves the range check and truncation to
 * truncatedInRange.
 */
#include "run/SavedNumbers.h"

#include "engine/EngineDetail.h"
#include "engine/Json.h"

namespace lab
{
bool savedWholeNumber (const juce::var& object, const juce::String& key, double fallback, int low, int high,
                       int& result)
{
    return engine_detail::truncatedInRange (number (object, key, fallback), low, high, result);
}
} // namespace lab
