// Manifests from outside (prepared or replayed tests) through the report's tempo line,
// lab::Engine::validate and, when valid, the MIDI and automation scheduling that configure runs
// next: a clear std::runtime_error or an accepted manifest, never a crash. Inputs are JSON text; the custom
// mutator edits the parsed manifest so that most mutants reach the rules behind the parser.
#include "FuzzSupport.h"

#include "engine/Engine.h"
#include "engine/Fixture.h"
#include "engine/TempoText.h"
#include "engine/Timeline.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace
{
// Runs each input through one Engine that all inputs share: parse, tempo text, validate, then
// timeline and scheduling, and at the end a check of the scheduled order. The engine is built
// once, with telemetry off and its instance slots filled, and each input replaces the manifest,
// timeline and event lists inside it. A std::runtime_error at either stage counts as a refusal and
// ends the input quietly; other exceptions reach the fuzzer as a finding. The two lists here give
// the mutator key names first and string values second, so edits can land on words the manifest
// rules look at.
const lab::fuzz::JsonVocabulary vocabulary{{"sample_rate", "block_size",     "duration",
                                            "tail",        "instances",      "mode",
                                            "source",      "kind",           "factory",
                                            "notes",       "path",           "capture",
                                            "routing",     "input_channels", "output_channels",
                                            "monitor",     "topology",       "tempo",
                                            "bpm",         "points",         "beat",
                                            "curve",       "parameters",     "instance",
                                            "id",          "time",           "value",
                                            "start_beat",  "duration_beats", "note",
                                            "velocity",    "channel",        "instance_settings",
                                            "telemetry",   "enabled"},
                                           {"offline",
                                            "live",
                                            "factory",
                                            "notes",
                                            "midi_file",
                                            "audio_file",
                                            "live_audio",
                                            "none",
                                            "master",
                                            "dry",
                                            "parallel",
                                            "serial",
                                            "steady",
                                            "variable",
                                            "step",
                                            "linear",
                                            "envelope",
                                            "repeated",
                                            "polyphony",
                                            "sustain",
                                            "performance",
                                            "mpe_glide",
                                            "mpe_expression",
                                            "mpe_polyphony",
                                            "gain",
                                            "attack",
                                            "decay",
                                            "release",
                                            "builtin:synth",
                                            "builtin:gain",
                                            "",
                                            "relative/path.mid"}};

// The static initialiser runs on the first call only, and later calls return the same object.
// Nothing deletes it, so no engine destructor runs while the process exits.
lab::Engine& engine()
{
    static auto* instance = []
    {
        // Must come first: the options object, the engine and the fixtures below are built on
        // JUCE.
        lab::fuzz::initialiseJuce();
        auto options = lab::makeObject();
        auto telemetry = lab::makeObject();
        lab::put (telemetry, "enabled", false);
        lab::put (options, "telemetry", telemetry);
        auto* made = new lab::Engine (options, juce::File(), nullptr);
        // Automation needs instances with parameters; the most any manifest may name.
        for (int i = 0; i < lab::Engine::maxInstances; ++i)
        {
            lab::Instance slot;
            // Slots alternate by index: 0 is the synth, 1 the gain, 2 the synth again. Automation
            // can so meet both kinds of processor whichever instance a manifest names.
            slot.processor = std::make_unique<lab::Fixture> (i % 2 == 0 ? "builtin:synth" : "builtin:gain");
            made->instances.push_back (std::move (slot));
        }
        return made;
    }();
    return *instance;
}
} // namespace

// Builds the engine before the first input, so that its setup cost is not counted against that
// input.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    (void)engine();
    return 0;
}

// By libFuzzer's contract the mutant replaces the bytes in data and the return value is its size,
// no more than maxSize. The same seed must give the same mutant, or a run cannot be repeated.
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return lab::fuzz::mutateJson (data, size, maxSize, seed, vocabulary);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (lab::maxJsonFileBytes))
        return 0;
    auto& e = engine();
    try
    {
        // The parsed manifest goes into the shared engine before it is validated. When the parser
        // throws, the assignment does not happen and the previous input's manifest stays, which is
        // harmless because the input ends in the catch below.
        e.manifest = lab::parseJsonObject (lab::fuzz::textOf (data, size));
        (void)lab::tempo::describeTempoConfig (lab::get (e.manifest, "tempo")); // the report's tempo line
        // Runs after the tempo line, so describeTempoConfig sees tempo values that no rule has
        // checked yet.
        e.validate();
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }

    // What configure does before scheduling, without the capture buffers.
    e.timeline.reset();
    // The engine outlives the input: without these resets, events scheduled for the previous
    // manifest could be mixed into the checks at the end.
    e.midiEvents.clear();
    e.automation.clear();
    try
    {
        e.timeline = std::make_unique<lab::Timeline> (e.manifest, e.sampleRate);
        // Seconds become whole samples, rounded to the nearest: without a duration, 8.0 s at 48000
        // Hz gives 384000. It is set before scheduling and is the upper limit in the MIDI check
        // below.
        e.durationSamples = std::llround (lab::number (e.manifest, "duration", 8.0) * e.sampleRate);
        e.scheduleMidi();
        e.scheduleAutomation();
    }
    catch (const std::runtime_error&)
    {
        // An accepted manifest may still be refused while it is scheduled, as long as the refusal
        // is a std::runtime_error.
        return 0;
    }

    // Compares neighbours, so an empty list passes. Events on the same sample are in order, and
    // one exactly at durationSamples is still inside.
    for (size_t i = 1; i < e.midiEvents.size(); ++i)
        if (e.midiEvents[i - 1].sample > e.midiEvents[i].sample || e.midiEvents[i].sample > e.durationSamples ||
            e.midiEvents[i].sample < 0)
            __builtin_trap(); // scheduled MIDI must be sorted and inside the stimulus
    // Automation is checked for order only; points on the same sample pass.
    for (size_t i = 1; i < e.automation.size(); ++i)
        if (e.automation[i - 1].sample > e.automation[i].sample)
            __builtin_trap();
    return 0;
}
