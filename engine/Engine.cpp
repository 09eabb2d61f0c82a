/*
 * Sets up an engine from its manifest and governs how plug-in processors leave it. They are either
 * released in place or handed to the caller still prepared for a warm pass, and both ways set
 * processorsReleased, which keeps the destructor from releasing them again. Release loops carry on
 * past a failing plug-in and rethrow the first failure at the end.
 */
#include "engine/Engine.h"

#include "engine/AtomicFile.h"
#include "engine/EngineDetail.h"
#include "engine/Fixture.h"
#include "engine/Json.h"
#include "engine/ParameterGestureAudit.h"
#include "engine/PluginFailure.h"
#include "engine/PluginTargets.h"
#include "telemetry/TestTrace.h"

#include <chrono>
#include <cmath>
#include <exception>

namespace lab
{

double engine_detail::steadyMilliseconds() noexcept
{
    // The steady clock doesn't jump with the wall clock, but its epoch is arbitrary, so only
    // differences between two readings mean anything.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return static_cast<double> (ns) / 1.0e6;
}

// Answers false both when the folder can't be created and when the replacement ends in any outcome
// but written.
bool engine_detail::replaceFileWith (const juce::File& target, const juce::MemoryBlock& data)
{
    return target.getParentDirectory().createDirectory() &&
           AtomicFile::replace (target, data.getData(), data.getSize()) == AtomicFile::Outcome::written;
}

// The manifest member is declared before the two requested values, so they read the member already
// filled, not the moved-from argument.
Engine::Engine (juce::var manifestToUse, juce::File folder, std::shared_ptr<telemetry::TestTrace> traceToUse)
    : manifest (std::move (manifestToUse)), requestedBlockSize (get (manifest, "block_size", 256)),
      requestedSampleRate (number (manifest, "sample_rate", 48000.0)), passFolder (std::move (folder)),
      trace (std::move (traceToUse))
{
    // A trace passed in is started whatever the manifest says; the "enabled" setting, true by
    // default, only decides whether a new one is made.
    if (trace != nullptr)
        trace->start();
    else if (static_cast<bool> (get (get (manifest, "telemetry"), "enabled", true)))
    {
        trace = std::make_shared<telemetry::TestTrace>();
        trace->start();
    }

    addDefaultPluginFormats (pluginFormats);
    audioFormats.registerBasicFormats();
    traces.reserve (traceCapacity);
}

Engine::~Engine()
{
    if (!processorsReleased)
    {
        try
        {
            releaseAllProcessors();
        }
        catch (...)
        {
            // A plug-in that throws while being released must not take the host down with it.
        }
    }
}

namespace
{
// What ties a processor to an engine: its play head and a fixture's event sink.
void detachProcessor (juce::AudioProcessor& processor)
{
    // The processor holds a plain pointer to the play head and may outlive this engine, so the
    // pointer must be cleared before the two part.
    processor.setPlayHead (nullptr);
    if (auto* fixture = dynamic_cast<Fixture*> (&processor))
    {
        fixture->traceSink = nullptr;
        fixture->instanceIndex = 0;
    }
}
} // namespace

void Engine::releaseProcessor (juce::AudioProcessor& processor)
{
    // Detaching comes first, so it is done even when releaseResources throws.
    detachProcessor (processor);
    PluginFailure::guard (PluginFailure::Step::release, [&] { processor.releaseResources(); });
}

void Engine::releaseAllProcessors()
{
    // Set before the loop, so that a failure thrown from here doesn't make the destructor release
    // everything a second time.
    processorsReleased = true;
    // Every instance is released even when one throws: the framework's destructor of an instance left
    // active would release it again, where nothing can catch what it throws.
    std::exception_ptr firstFailure;
    for (auto& instance : instances)
    {
        if (instance.processor == nullptr)
            continue;
        try
        {
            PluginFailure::naming (instance.target, [&] { releaseProcessor (*instance.processor); });
        }
        catch (...)
        {
            if (firstFailure == nullptr)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure != nullptr)
        std::rethrow_exception (firstFailure);
}

// Resources stay allocated: the caller becomes the owner and has to release them, for which
// discardProcessors serves. A second call fails the check below.
std::vector<std::unique_ptr<juce::AudioProcessor>> Engine::takeProcessors()
{
    JUCE_ASSERT_MESSAGE_THREAD
    require (!processorsReleased, "Cannot retain processors after releasing their resources");

    std::vector<std::unique_ptr<juce::AudioProcessor>> result;
    result.reserve (instances.size());
    for (auto& instance : instances)
    {
        instance.audit.reset();
        if (instance.processor != nullptr)
            detachProcessor (*instance.processor);
        // An empty processor is passed on as a null entry, so position in the result still equals
        // instance index.
        result.push_back (std::move (instance.processor));
    }

    // Removes from the back to fix the order of destruction, last instance first.
    while (!instances.empty())
        instances.pop_back();
    capturedPlugins.clear();
    finishPrepared = false;
    processorsReleased = true;
    return result;
}

// Every processor is released before the first is destroyed, and a failure is held until the list
// is empty, so the caller gets back an empty vector even when this throws.
void Engine::discardProcessors (std::vector<std::unique_ptr<juce::AudioProcessor>>& processors)
{
    std::exception_ptr firstFailure;
    for (auto& processor : processors)
    {
        if (processor == nullptr)
            continue;
        try
        {
            releaseProcessor (*processor);
        }
        catch (...)
        {
            if (firstFailure == nullptr)
                firstFailure = std::current_exception();
        }
    }

    while (!processors.empty())
        processors.pop_back();

    if (firstFailure != nullptr)
        std::rethrow_exception (firstFailure);
}

// Values are checked and set one by one: with 0.25 for the first parameter and 1.5 for the second,
// the first is already changed when the second throws. Anything but an object sets nothing.
void applyParameterValues (juce::AudioProcessor& processor, const juce::var& values)
{
    if (!isObject (values))
        return;

    const auto& parameters = processor.getParameters();
    for (int index = 0; index < parameters.size(); ++index)
    {
        auto* parameter = parameters[index];
        if (parameter == nullptr)
            continue;
        // The lookup goes from parameter to value, so a key that matches no parameter is ignored
        // without an error.
        const auto value = get (values, parameterKey (*parameter, index));
        if (value.isVoid())
            continue;
        // A value of the wrong type becomes NaN and so fails the same check as one out of range.
        const double normalised = isJsonNumber (value) ? static_cast<double> (value) : std::nan ("");
        require (std::isfinite (normalised) && normalised >= 0.0 && normalised <= 1.0,
                 "Parameter values must be normalized 0-1");
        parameter->setValue (static_cast<float> (normalised));
    }
}

} // namespace lab
