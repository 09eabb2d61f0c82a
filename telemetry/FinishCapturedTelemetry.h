// The last step of a saved or stopped pass: finishes the engine's telemetry
// into the pass folder, adds "performance" and "artifacts" to the result and
// rewrites the pass's result.json. Worker threads (save-and-analysis worker,
// stop finisher); never the audio or message thread.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lab
{

class Engine;

// Never throws: a failure becomes the pass error text unless one is already set, and that text is
// never empty (an exception without a text is named after the step that failed).
// A result that is not an object is replaced by a new empty object first.
void finishCapturedTelemetry (std::shared_ptr<Engine> engine, juce::var& result, juce::String& error);

} // namespace lab
