// MobileLab: creating plug-in instances, loading a pass's instances one at a time, configuring the
// engine and starting the capture (device callback or offline render worker).
#include "app/MobileLab.h"
#include "engine/AudioSessionSnapshot.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/Json.h"
#include "engine/PluginFailure.h"
#include "engine/PluginTargets.h"
#include "telemetry/Performance.h"
#include "telemetry/Scope.h"
#include "telemetry/TestTrace.h"

namespace lab
{
namespace
{
using Delivery = std::function<void (std::unique_ptr<juce::AudioProcessor>, juce::String)>;

// Owns an instance on its way to the message thread; a message that never runs still frees it.
struct PendingInstance
{
    // std::function needs a copyable callable and a unique_ptr cannot be copied, so the lambda
    // captures a shared_ptr to this holder instead.
    std::unique_ptr<juce::AudioProcessor> processor;
};

// Does nothing without a trace, so callers may pass a null one. The task id ties a start event to
// its completion.
void record (const std::shared_ptr<telemetry::TestTrace>& trace, const char* name, telemetry::TraceEventKind kind,
             uint64_t taskId)
{
    if (trace != nullptr)
        trace->record (name, kind, telemetry::steadyMicros(), 0, performance::currentThreadId(), taskId, 0);
}

void renderOffline (std::shared_ptr<Engine> engine, uint64_t taskId)
{
    (void)performance::setUtilityQualityOfService();
    // The worker has its own shared_ptr to the engine, so engine and trace stay alive until
    // rendering ends, even if the window lets go of them.
    telemetry::Scope span (engine->trace, "offline_render_worker", taskId);
    // Very small floating-point values can slow processing badly; this treats them as zero on this
    // thread until the function ends.
    juce::ScopedNoDenormals noDenormals;
    try
    {
        while (!engine->done.load())
        {
            // The last block is cut to what is left: 1000 frames in blocks of 512 give 512, then
            // 488. After that the count is 0, and one empty call lets the engine finish by itself
            // before done is forced.
            const auto left = engine->totalFrames - engine->publishedFrames.load();
            const int frames = static_cast<int> (juce::jlimit<std::int64_t> (0, engine->blockSize, left));
            engine->process (nullptr, 0, nullptr, 0, frames);
            if (frames == 0 && !engine->done.load())
                engine->done.exchange (true); // nothing left to render
        }
    }
    catch (...)
    {
        // An exception leaving a std::thread would end the process, so everything is caught. The
        // reason is set before done, so whoever sees done also finds the reason.
        engine->stopReason.exchange (1);
        engine->done.exchange (true);
    }
}
} // namespace

// Creates one instance and hands it, or an error text, to deliver. Every route ends in handOver,
// which posts a message, so deliver never runs inside this call, even for a built-in or an
// immediate failure. Callers can rely on finishing their own work first.
void MobileLab::loadProcessor (const juce::String& target, double sampleRate, int blockSize, Delivery deliver)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto loadTrace = trace;
    uint64_t taskId = 0;
    if (loadTrace != nullptr)
    {
        taskId = loadTrace->queueTask ("plugin_instantiation");
        record (loadTrace, "plugin_instantiation", telemetry::Started, taskId);
    }
    // handOver is copied into several lambdas; the shared pointer lets all copies use one callback
    // and its captured state.
    auto shared = std::make_shared<Delivery> (std::move (deliver));
    // Closes the creation task and queues the delivery as a task of its own, so time spent waiting
    // in the message queue is not counted as creation time.
    auto handOver = [loadTrace, taskId, shared] (std::unique_ptr<juce::AudioProcessor> instance, juce::String error)
    {
        uint64_t deliveryId = 0;
        if (loadTrace != nullptr)
        {
            record (loadTrace, "plugin_instantiation", telemetry::Completed, taskId);
            deliveryId = loadTrace->queueTask ("plugin_load_delivery");
        }
        auto pending = std::make_shared<PendingInstance>();
        pending->processor = std::move (instance);
        juce::MessageManager::callAsync (
            [pending, shared, error, loadTrace, deliveryId]
            {
                telemetry::Scope span (loadTrace, "plugin_load_delivery", deliveryId);
                // Takes the instance out of the holder, so from here the callback owns it and
                // frees it if it does not keep it.
                auto instance = std::move (pending->processor);
                (*shared) (std::move (instance), error);
            });
    };

    if (target.startsWith ("builtin:"))
    {
        std::unique_ptr<juce::AudioProcessor> instance;
        juce::String error;
        try
        {
            // Built-in targets need no description or format lookup, so they are made at once; an
            // exception becomes the error text.
            instance = load (target, pluginFormats, sampleRate, blockSize);
        }
        catch (const std::exception& e)
        {
            instance.reset();
            error = juce::String::fromUTF8 (e.what());
        }
        handOver (std::move (instance), error);
        return;
    }

    juce::PluginDescription description;
    juce::String error;
    // Resolving may scan the file, and a VST2 scan opens the plug-in.
    const auto thrown = PluginFailure::attempt (PluginFailure::Step::create, [&]
                                                { error = resolveDescriptionForLoad (target, description, nullptr); });
    // What the plug-in threw takes precedence over a returned error. Either one ends the load
    // before any format is asked to create something.
    if (thrown.isNotEmpty() || error.isNotEmpty())
    {
        handOver (nullptr, thrown.isNotEmpty() ? thrown : error);
        return;
    }
    juce::AudioPluginFormat* format = nullptr;
    for (auto* candidate : pluginFormats.getFormats())
        if (candidate->getName() == description.pluginFormatName)
            format = candidate;
    // Some formats need the message thread free while they create a plug-in, so creating one
    // directly in a message would block what it waits for. They take the manager's asynchronous
    // route, as does an unknown format, for which the manager supplies the error.
    if (format == nullptr || format->requiresUnblockedMessageThreadDuringCreation (description))
    {
        pluginFormats.createPluginInstanceAsync (
            description, sampleRate, blockSize,
            [handOver] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& formatError)
            { handOver (std::unique_ptr<juce::AudioProcessor> (instance.release()), formatError); });
        return;
    }
    // The framework's own asynchronous creation calls the plug-in from a message of its own, where
    // nothing catches what the plug-in throws: this message creates it, guarded, instead.
    juce::Component::SafePointer<MobileLab> weak (this);
    // Creation gets its own message, so loadProcessor returns before the plug-in's code runs. The
    // window may close in between, so the weak pointer is tested before format is used.
    juce::MessageManager::callAsync (
        [weak, format, description, sampleRate, blockSize, handOver]
        {
            std::unique_ptr<juce::AudioProcessor> instance;
            // This text stands only if the window is gone; otherwise it is cleared so that the
            // format can write its own error.
            juce::String formatError = "The window closed before the plug-in was created";
            if (weak.getComponent() != nullptr)
            {
                formatError.clear();
                const auto thrownText =
                    PluginFailure::attempt (PluginFailure::Step::create,
                                            [&] {
                                                instance = format->createInstanceFromDescription (
                                                    description, sampleRate, blockSize, formatError);
                                            });
                if (thrownText.isNotEmpty())
                {
                    // After a throw, a half-made result is dropped and the thrown text replaces
                    // whatever the format had reported.
                    instance.reset();
                    formatError = thrownText;
                }
            }
            handOver (std::move (instance), formatError);
        });
}

// Returns an empty string and fills description on success; otherwise it returns the reason and
// leaves description alone. A finder, when given, takes the place of the file scan; loadProcessor
// passes none.
juce::String MobileLab::resolveDescriptionForLoad (
    const juce::String& target, juce::PluginDescription& description,
    std::function<void (const juce::PluginDescription&, juce::OwnedArray<juce::PluginDescription>&)> finder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto found = std::find_if (targetDescriptions.begin(), targetDescriptions.end(),
                               [&] (const TargetDescription& entry) { return entry.id == target; });
    if (found == targetDescriptions.end())
    {
        // A specific reason for an Audio Unit comes first, because the general advice to refresh
        // would not help there.
        if (const auto refusal = audioUnitRefusal (target, pluginFormats); refusal.isNotEmpty())
            return refusal;
        return "This plug-in is not installed or unavailable. Refresh plug-ins and try again.";
    }
    auto& entry = *found;
    const auto& known = entry.description;
    const bool audioUnitById = known.pluginFormatName == "AudioUnit" &&
                               known.fileOrIdentifier.startsWithIgnoreCase ("AudioUnit:") && finder == nullptr;
    // Scans only if the entry was never resolved and both its ids are 0, so nothing yet says which
    // plug-in in the file is meant. An Audio Unit named by its identifier needs no scan, unless a
    // finder was passed.
    if (!entry.resolved && !audioUnitById && known.uniqueId == 0 && known.deprecatedUid == 0)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        if (finder != nullptr)
            finder (known, types);
        else
        {
            // findPluginTypes also resolves a .lv2 bundle folder to the URIs of its plug-ins.
            juce::OwnedArray<juce::PluginDescription> all;
            findPluginTypes (known.fileOrIdentifier, pluginFormats, all);
            // A scan can return plug-ins of several formats, and only those of the listed format
            // are kept. They are copied because all deletes its own entries at the end of this
            // block.
            for (auto* type : all)
                if (type->pluginFormatName == known.pluginFormatName)
                    types.add (new juce::PluginDescription (*type));
        }
        if (types.isEmpty())
        {
            // JUCE calls the format "VST"; the message says VST2 so that it is not taken for VST3.
            const auto formatName =
                known.pluginFormatName.equalsIgnoreCase ("VST") ? juce::String ("VST2") : known.pluginFormatName;
            return "No supported " + formatName + " plug-in found at " + known.fileOrIdentifier;
        }
        // The first match is used when a file holds several. known refers to this same object, so
        // after this line it describes the plug-in that was found.
        entry.description = *types.getFirst();
    }
    // Kept in the list entry, so the next load of this target skips the scan.
    entry.resolved = true;
    description = entry.description;
    return {};
}

// Loads one instance per call and is called again by each delivery. With 3 wanted, the calls that
// find 0, 1 and 2 each start a load, and the fourth finds 3 and configures the engine. Because
// deliveries are messages, the calls do not nest.
void MobileLab::loadNext()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Loading || engine == nullptr)
        return;
    const int wanted = static_cast<int> (number (passManifest, "instances", 1.0));
    const int have = static_cast<int> (passProcessors.size());
    if (have != wanted)
    {
        const auto settings = get (passManifest, "instance_settings");
        const auto fallback = string (passManifest, "target", {});
        // The number already loaded is the index of the next one. With settings for 2 of 3
        // instances, the third takes the manifest's own target, as does an entry that names none.
        const auto target =
            settings.isArray() && have < settings.size() ? string (settings[have], "target", fallback) : fallback;
        statusLabel.setText ("Loading instance " + juce::String (have + 1) + " / " + juce::String (wanted) + "...",
                             juce::dontSendNotification);
        juce::Component::SafePointer<MobileLab> weak (this);
        const auto generation = runGeneration;
        loadProcessor (target, engine->sampleRate, engine->blockSize,
                       [weak, generation] (std::unique_ptr<juce::AudioProcessor> instance, juce::String error)
                       {
                           auto* self = weak.getComponent();
                           // A stopped or restarted pass makes this result stale; returning frees
                           // the instance and leaves the newer pass alone.
                           if (self == nullptr || self->runGeneration != generation ||
                               self->runState != RunState::Loading)
                               return;
                           if (instance == nullptr)
                           {
                               self->fail ("Cannot instantiate plug-in: " + error);
                               return;
                           }
                           // Instance and id are added together, so the same index in both lists
                           // means the same instance.
                           self->passProcessors.push_back (std::move (instance));
                           self->passInstanceIds.add (static_cast<juce::int64> (++self->nextInstanceId));
                           self->loadNext();
                       });
        return;
    }

    try
    {
        bool prepared = reusedInstances;
        // At most three tries, attempts 0, 1 and 2: a live pass whose audio session still differs
        // after the third gives up with an error.
        for (int attempt = 0;; ++attempt)
        {
            updatePassDevice();
            // Only the first attempt may restore state: fresh instances always do, reused ones
            // only if restoreOnReuse says so. Later attempts use the same instances, which have
            // already been through that step.
            const bool restore = attempt == 0 ? (reusedInstances ? restoreOnReuse : true) : false;
            auto instances = std::move (passProcessors);
            passProcessors.clear();
            engine->configure (engine->sampleRate, engine->blockSize, std::move (instances), prepared, restore);
            sessionSnapshot = mobilePlatform::sessionSnapshot();
            // An offline render does not depend on the audio session, so it leaves the loop after
            // one attempt. A live pass goes on only if preparing the plug-ins left the session
            // configuration as it was.
            if (!engine->live || mobilePlatform::sameAudioConfiguration (deviceContext, sessionSnapshot))
                break;
            require (attempt < 2, "The audio session kept changing during plug-in preparation. No test audio was "
                                  "processed.");
            // The instances are taken back before the engine is replaced, so they are prepared
            // again rather than loaded again. previous keeps the old engine alive while its
            // manifest is read for the new one.
            passProcessors = engine->takeProcessors();
            auto previous = engine;
            engine = std::make_shared<Engine> (previous->manifest, passFolder, trace);
            engine->validate();
            prepared = true;
        }

        auto lifecycle = makeObject();
        put (lifecycle, "start_mode", string (passManifest, "start_mode", "cold"));
        put (lifecycle, "reused", reusedInstances);
        juce::Array<juce::var> ids (passInstanceIds);
        put (lifecycle, "instance_ids", ids);
        put (lifecycle, "state_restored", reusedInstances ? restoreOnReuse : true);
        // Written only after the loop, because a retry replaces the engine and this must go into
        // the manifest of the one that runs.
        put (engine->manifest, "instance_lifecycle", lifecycle);

        // State and progress are set before the callback or worker is started below, since frames
        // may begin to arrive at once.
        runState = RunState::Capturing;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        stateStartedMs = now;
        lastProgressMs = now;
        lastProgressFrames = 0;

        if (smokeLifecycleStep >= 0)
        {
            systemEvent ({"Smoke check: delayed setup route notification", true});
            // A late route notice that reports no real change must leave the pass running, before
            // any audio has been processed.
            require (!stopRequested && runState == RunState::Capturing,
                     "Unchanged setup notification stopped the first audio block");
        }
        if (smokeSessionChange)
        {
            if (smokeRouteChange)
            {
                // Alters the stored snapshot so that it no longer matches the current session,
                // which lets the event look like a real route change.
                put (sessionSnapshot, "platform", "synthetic prior audio route");
                systemEvent ({"Smoke check: changed audio route", true});
            }
            else
                systemEvent ({"Smoke check: real system interruption", false});
        }
        // From here the device thread drives a live engine. The manager keeps only a raw pointer,
        // so the callback must be removed before the engine is released.
        if (engine->live)
            deviceManager.addAudioCallback (engine.get());
        else
        {
            // The task is queued before the thread exists, so the trace also shows how long the
            // worker took to start.
            const auto taskId = telemetry::Scope::queue (trace, "offline_render_worker");
            // The thread gets its own copy of the engine's shared_ptr. worker must not still be
            // joinable here, because assigning over a running std::thread ends the process.
            worker = std::thread (renderOffline, engine, taskId);
        }
        updateEnabled();
    }
    catch (...)
    {
        // Whatever was thrown while configuring or starting ends the pass here, so no exception
        // escapes into the message loop.
        fail (caughtText ("Preparing the plug-ins failed"));
    }
}
} // namespace lab
