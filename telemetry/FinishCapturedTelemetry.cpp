#include "telemetry/FinishCapturedTelemetry.h"

#include "engine/Engine.h"
#include "engine/Json.h"

#include <exception>

namespace lab
{

void finishCapturedTelemetry (std::shared_ptr<Engine> engine, juce::var& result, juce::String& error)
{
    if (!isObject (result))
        result = makeObject();

    // Without an engine there is no pass folder to write into.
    if (engine == nullptr)
        return;

    // An exception without a text still names what failed.
    const auto keepFirst = [&error] (const std::exception* e, const char* failure)
    {
        const auto text = e != nullptr ? juce::String::fromUTF8 (e->what()).trim() : juce::String();
        if (error.isEmpty())
            error = text.isNotEmpty() ? text : juce::String (failure);
    };

    try
    {
        engine->finishTelemetry (result);
    }
    catch (const std::exception& e)
    {
        keepFirst (&e, "Telemetry finish failed");
    }
    catch (...)
    {
        keepFirst (nullptr, "Telemetry finish failed");
    }

    // A telemetry failure must not hide the audio evidence: the result that
    // names it is written all the same.
    try
    {
        writeJson (engine->passFolder.getChildFile ("result.json"), result);
    }
    catch (const std::exception& e)
    {
        keepFirst (&e, "Cannot write result.json");
    }
    catch (...)
    {
        keepFirst (nullptr, "Cannot write result.json");
    }
}

} // namespace lab
