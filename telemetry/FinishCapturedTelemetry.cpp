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

    try
    {
        // Without an engine there is no pass folder to write into.
        if (engine == nullptr)
            return;

        engine->finishTelemetry (result);
        writeJson (engine->passFolder.getChildFile ("result.json"), result);
    }
    catch (const std::exception& e)
    {
        if (error.isEmpty())
            error = juce::String::fromUTF8 (e.what());
    }
    catch (...)
    {
        if (error.isEmpty())
            error = "Telemetry finish failed";
    }
}

} // namespace lab
