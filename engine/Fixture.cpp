/*
 * A built-in audio processor with predictable output: it either scales its input by a smoothed
 * gain or plays enveloped sine voices, optionally with a click or a dropout at a fixed time. The
 * id given to the constructor fixes the behaviour. prepareToPlay resets all playing state and the
 * sample counter; processBlock then goes sample by sample, applying due MIDI, advancing the gain
 * and summing renderVoice over the active voices. Parameter values travel as JSON through
 * getStateInformation and restoreState.
 */
#include "engine/Fixture.h"

#include "engine/Json.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lab
{
namespace
{
juce::AudioParameterFloat* addFloat (juce::AudioProcessor& processor, const char* id, const char* name, float low,
                                     float high, float initial)
{
    auto parameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{id, 1}, name,
                                                                  juce::NormalisableRange<float> (low, high), initial);
    // The raw pointer is taken before release empties the unique_ptr. The processor owns the
    // parameter from addParameter on, so the returned pointer must not be deleted.
    auto* raw = parameter.get();
    processor.addParameter (parameter.release());
    return raw;
}

// Strict UTF-8 check over exactly size bytes (no overlongs, surrogates or zero bytes), so that the
// framework's decoder never runs past the end of a truncated sequence.
bool isCleanUtf8 (const unsigned char* bytes, int size)
{
    int i = 0;

    while (i < size)
    {
        // At the top of the loop, i is always at the first byte of a character.
        const unsigned char lead = bytes[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        std::uint32_t code = 0;
        // The smallest code that needs this many bytes; a lower result means an overlong form.
        std::uint32_t minimum = 0;

        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            code = lead & 0x1fu;
            minimum = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            code = lead & 0x0fu;
            minimum = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            code = lead & 0x07u;
            minimum = 0x10000;
        }
        else
        {
            return false;
        }

        // size - i includes the lead byte, so a three-byte character with only two bytes left
        // gives 2 <= 2 and is refused before anything past the end is read.
        if (size - i <= extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = bytes[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            // Each continuation byte adds six bits. For c2 b7 the code starts at 0x02 and becomes
            // 0xb7, which passes the minimum of 0x80; c0 80 becomes 0 and is refused as overlong.
            code = (code << 6) | (next & 0x3fu);
        }

        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}
} // namespace

// Takes the kind as an argument because it runs in the base-class initialiser, before isGain has a
// value. The synth kinds have no input bus.
juce::AudioProcessor::BusesProperties Fixture::busesFor (bool gainKind)
{
    BusesProperties buses;

    if (gainKind)
        buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true);

    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

Fixture::Fixture (const juce::String& builtinId)
    : juce::AudioProcessor (busesFor (builtinId == "builtin:gain")), isGain (builtinId == "builtin:gain"),
      isClick (builtinId == "builtin:click"), isDropout (builtinId == "builtin:dropout")
{
    // Every kind gets the same five parameters, so a state saved by one kind has the keys another
    // one looks for.
    gain = addFloat (*this, "gain", "Gain", 0.0f, 1.0f, 0.25f);
    attack = addFloat (*this, "attack", "Attack seconds", 0.001f, 2.0f, 0.02f);
    decay = addFloat (*this, "decay", "Decay seconds", 0.001f, 2.0f, 0.12f);
    sustain = addFloat (*this, "sustain", "Sustain", 0.0f, 1.0f, 0.65f);
    release = addFloat (*this, "release", "Release seconds", 0.001f, 4.0f, 0.25f);
    bendRange.fill (2);
}

const juce::String Fixture::getName() const
{
    if (isGain)
        return "Diagnostic Gain";
    if (isClick)
        return "Injected Click Synth";
    if (isDropout)
        return "Injected Dropout Synth";
    return "Diagnostic Synth";
}

void Fixture::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    // The click and dropout times count from here, so each prepare makes them happen again.
    sampleCounter = 0;
    voices.fill (Voice{});
    pedalDown.fill (false);
    pitchBend.fill (0.0);
    channelPressure.fill (0.0f);
    timbre.fill (0.0f);
    timbreSet.fill (false);
    bendRange.fill (2);
    zoneLayout.clearAllZones();
    rpnParser.reset();
    updateAllChannelPitches();
    // Starting at the parameter's value avoids a fade from an earlier gain at the start of
    // playback.
    smoothedGain = gain->get();
}

void Fixture::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = makeObject();

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            state.getDynamicObject()->setProperty (withId->getParameterID(), (double)parameter->getValue());

    const auto text = jsonText (state, false, 15);
    // The byte count leaves out the terminating zero, which isCleanUtf8 would refuse on the way
    // back in.
    destData.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void Fixture::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's interface has no way to report a refusal; restoreState tells callers that ask.
    restoreState (data, sizeInBytes);
}

// Returns an empty string on success and the reason for refusal otherwise. Size and encoding are
// checked before the bytes are turned into a string, and no parameter is set until the whole
// object has passed.
juce::String Fixture::restoreState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return "Fixture state is empty";

    if (sizeInBytes > maxStateBytes)
        return "Fixture state exceeds 16 MiB";

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (!isCleanUtf8 (bytes, sizeInBytes))
        return "Fixture state is not UTF-8 text";

    juce::var parsed;

    try
    {
        // parseJsonObject bounds the nesting depth the framework's recursive parser would meet.
        parsed = parseJsonObject (juce::String::fromUTF8 (static_cast<const char*> (data), sizeInBytes));
    }
    catch (const std::exception&)
    {
        return "Fixture state is not a JSON object";
    }

    // Check every value first so that a bad blob changes nothing.
    std::vector<std::pair<juce::AudioProcessorParameter*, float>> updates;

    for (auto* parameter : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);

        // A parameter missing from the state keeps its current value, and keys that match no
        // parameter are ignored.
        if (withId == nullptr || !parsed.getDynamicObject()->hasProperty (withId->getParameterID()))
            continue;

        const auto value = get (parsed, withId->getParameterID());

        if (!isJsonNumber (value))
            return "Fixture state value of " + withId->getParameterID() + " is not a number";

        const auto normalised = (double)value;

        // Clamping would let a NaN through, so it has to be caught first. Finite values outside
        // the range are accepted and limited: 1.3 becomes 1.0.
        if (!std::isfinite (normalised))
            return "Fixture state value of " + withId->getParameterID() + " is not finite";

        updates.emplace_back (parameter, (float)juce::jlimit (0.0, 1.0, normalised));
    }

    for (auto& [parameter, normalised] : updates)
        parameter->setValue (normalised); // a state restore is not a parameter edit: listeners are not told

    return {};
}

void Fixture::trace (const char* kind, int voiceIndex, const Voice& voice)
{
    // Stopping at the capacity means push_back never reallocates during audio processing. The
    // sink's owner must reserve room beforehand; events beyond it are dropped.
    if (traceSink == nullptr || traceSink->size() >= traceSink->capacity())
        return;

    traceSink->push_back ({kind, sampleCounter, instanceIndex, voiceIndex, voice.note, voice.channel, voice.level});
}

void Fixture::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();

    if (numSamples <= 0)
        return;

    const int numChannels = buffer.getNumChannels();
    // One-pole smoothing with a 5 ms time constant. At 48000 Hz the factor is exp(-1/240), so each
    // sample closes about 0.42% of the remaining gap to the gain parameter.
    const double smoothing = std::exp (-1.0 / (sampleRate * 0.005));
    // At 48000 Hz the click falls on sample 60000, and the dropout starts there and lasts about
    // 960 samples.
    const auto clickAt = (std::int64_t) (sampleRate * 1.25);
    const auto dropoutEnd = (std::int64_t) (sampleRate * 1.27);

    auto* const* outputs = buffer.getArrayOfWritePointers();
    auto event = midi.cbegin();
    const auto end = midi.cend();

    for (int i = 0; i < numSamples; ++i)
    {
        // Events due at or before sample i are applied before it is rendered, so a note at
        // position 10 already sounds in sample 10. The iterator only moves forward, which relies
        // on the buffer being in time order.
        for (; event != end && (*event).samplePosition <= i; ++event)
        {
            const auto metadata = *event;

            // Longer messages, such as most SysEx, are skipped; the loop header still moves on to
            // the next event.
            if (metadata.numBytes <= 0 || metadata.numBytes > 3)
                continue;

            // A message shorter than its status byte promises would be read past its end.
            if (metadata.data[0] < 0xf0 &&
                metadata.numBytes < juce::MidiMessage::getMessageLengthFromFirstByte (metadata.data[0]))
                continue;

            message (metadata.getMessage());
        }

        smoothedGain += (float)(1.0 - smoothing) * (gain->get() - smoothedGain);

        float sum = 0.0f;

        if (!isGain)
        {
            // Read once per sample and shared by the voices, so a parameter change reaches all of
            // them on the same sample.
            const auto steps = envelopeSteps();

            for (int v = 0; v < numVoices; ++v)
                if (voices[(size_t)v].active)
                    sum += renderVoice (v, steps);

            // Added for a single sample and before the gain, so at the default gain of 0.25 the
            // click adds about 0.21 to the output.
            if (isClick && sampleCounter == clickAt)
                sum += 0.85f;

            // Only the sum is silenced. The voices were still rendered, so their envelopes and
            // phases carry on and the sound returns where it would have been.
            if (isDropout && sampleCounter >= clickAt && sampleCounter < dropoutEnd)
                sum = 0.0f;
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // The gain kind works on the input in place, while the synth kinds overwrite whatever
            // the buffer held.
            if (isGain)
                outputs[ch][i] *= smoothedGain;
            else
                outputs[ch][i] = smoothedGain * sum;
        }

        // Counts across blocks, which keeps the click, dropout and trace positions independent of
        // the block size.
        ++sampleCounter;
    }
}

Fixture::EnvelopeSteps Fixture::envelopeSteps() const
{
    const float rate = (float)sampleRate;
    const float sustainLevel = sustain->get();
    // Level change per sample. At 48000 Hz an attack of 0.02 s gives 1/960, and a decay of 0.12 s
    // to a sustain of 0.65 gives 0.35/5760. The parameter ranges start at 0.001 s, so neither time
    // can make the divisor zero.
    return {1.0f / (rate * attack->get()), std::max (1.0f - sustainLevel, 0.0f) / (rate * decay->get()), sustainLevel};
}

// Moves one voice on by one sample and returns its contribution before the output gain. It changes
// the level, stage and phase, so call it exactly once per sample for an active voice.
float Fixture::renderVoice (int voiceIndex, const EnvelopeSteps& steps)
{
    auto& voice = voices[(size_t)voiceIndex];
    const float sustainLevel = steps.sustain;

    switch (voice.stage)
    {
    case Stage::Attack:
        voice.level += steps.attack;
        if (voice.level >= 1.0f)
        {
            voice.level = 1.0f;
            voice.stage = Stage::Decay;
            trace (envelopeDecay, voiceIndex, voice);
        }
        break;
    case Stage::Decay:
        voice.level -= steps.decay;
        // Catches an overshoot below the sustain level. With a sustain of 1.0 the step is 0, but
        // the level already equals the target, so the stage still ends on its first sample.
        if (voice.level <= sustainLevel)
        {
            voice.level = sustainLevel;
            voice.stage = Stage::Sustain;
            trace (envelopeSustain, voiceIndex, voice);
        }
        break;
    case Stage::Sustain:
        // Follows the parameter directly, so moving Sustain changes held notes at once.
        voice.level = sustainLevel;
        break;
    case Stage::Release:
        // The step is stored in the voice, unlike the attack and decay steps, which follow the
        // current parameters.
        voice.level -= voice.releaseStep;
        if (voice.level <= 0.0f)
        {
            voice.level = 0.0f;
            // processBlock skips the voice from the next sample on; this one still runs to the end
            // and yields zero because the level is 0.
            voice.active = false;
            trace (voiceReleased, voiceIndex, voice);
        }
        break;
    }

    const auto ch = (size_t)voice.channel;
    // The stronger of the note's own pressure and its channel's pressure counts; they are not
    // added.
    float pressure = std::max (voice.pressure, channelPressure[ch]);
    float brightness = timbreSet[ch] ? timbre[ch] : 0.0f;

    // A master of 0 means the channel has none, and only its own values apply.
    if (const auto master = zoneMaster[ch]; master != 0)
    {
        // Master pressure is added on top and limited: 0.7 plus 0.5 gives 1.0.
        pressure = juce::jlimit (0.0f, 1.0f, pressure + channelPressure[master]);

        if (timbreSet[master])
            brightness = timbreSet[ch] ? std::min (1.0f, (brightness + timbre[master]) / 2.0f) : timbre[master];
    }

    const double phase = voice.phase;
    float wave = (float)std::sin (phase);

    // Brightness mixes in the second and third harmonics. The divisor is the sum of the three
    // weights, 1.55 at full brightness, so the wave stays within -1 to 1.
    if (brightness > 0.0f)
        wave = (wave + 0.35f * brightness * (float)std::sin (2.0 * phase) +
                0.2f * brightness * (float)std::sin (3.0 * phase)) /
               (1.0f + 0.55f * brightness);

    float amplitude = wave * voice.level * voice.velocity;

    // Full pressure makes the voice 1.6 times as loud.
    if (pressure != 0.0f)
        amplitude *= 1.0f + 0.6f * pressure;

    amplitude *= 0.18f;

    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    voice.phase += phaseStep[(size_t)voiceIndex];

    // One subtraction is enough for any step below a full cycle, and it keeps the phase small so
    // that the sine stays precise in long notes.
    if (voice.phase >= twoPi)
        voice.phase -= twoPi;

    // Only extreme bends step more than a cycle per sample; keep the phase bounded all the same.
    if (voice.phase >= twoPi)
        voice.phase = std::fmod (voice.phase, twoPi);

    return amplitude;
}
} // namespace lab
