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

    const auto keepFirst = [&error] (const juce::String& text)
    {
        if (error.isEmpty())
            error = text;
    };

    try
    {
        engine->finishTelemetry (result);
    }
    catch (const std::exception& e)
    {
        keepFirst (juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        keepFirst ("Telemetry finish failed");
    }

    // A telemetry failure must not hide the audio evidence: the result that
    // names it is written all the same.
    try
    {
        writeJson (engine->passFolder.getChildFile ("result.json"), result);
    }
    catch (const std::exception& e)
    {
        keepFirst (juce::String::fromUTF8 (e.what()));
    }
}

} // namespace lab
