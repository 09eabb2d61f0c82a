// lab::Fixture: MIDI handling (note allocation, pedal, expression, MPE zones and RPNs).
#include "engine/Fixture.h"

#include <algorithm>
#include <cmath>

namespace lab
{
// The zone's master, channel 1, is not a member. With 7 members the zone covers channels 2 to 8.
bool Fixture::isLowerMember (int channel) const
{
    const auto zone = zoneLayout.getLowerZone();
    return zone.isActive() && channel >= 2 && channel <= zone.numMemberChannels + 1;
}

// Members count down from 15, just below the master on channel 16: with 7 members the zone covers
// channels 9 to 15.
bool Fixture::isUpperMember (int channel) const
{
    const auto zone = zoneLayout.getUpperZone();
    return zone.isActive() && channel >= 16 - zone.numMemberChannels && channel <= 15;
}

// Either the channel's own pedal or its zone master's pedal is enough to hold a voice. A caller
// that has just moved a pedal must store it in pedalDown before asking.
bool Fixture::pedalHolds (int channel) const
{
    return pedalDown[(size_t)channel] || (isLowerMember (channel) && pedalDown[1]) ||
           (isUpperMember (channel) && pedalDown[16]);
}

// Turns the stored wheel positions, ranges and zones into the channel's bendFactor and zoneMaster,
// then refreshes its sounding voices. It must run after a change to those inputs, because a
// note-on only reads the stored factor.
void Fixture::updateChannelPitch (int channel)
{
    const auto ch = (size_t)channel;
    const auto lower = zoneLayout.getLowerZone();
    const auto upper = zoneLayout.getUpperZone();
    const bool lowerMember = isLowerMember (channel);
    const bool upperMember = !lowerMember && isUpperMember (channel);
    double semitones = 0.0;
    zoneMaster[ch] = 0;

    if (lowerMember || upperMember)
    {
        const auto& zone = lowerMember ? lower : upper;
        const size_t master = lowerMember ? 1 : 16;
        // The two bends add up in semitones before the power is taken: a member at 0.5 of 48 and a
        // master at -1 of 2 give 24 - 2 = 22 semitones, a factor of about 3.56.
        semitones = pitchBend[ch] * zone.perNotePitchbendRange + pitchBend[master] * zone.masterPitchbendRange;
        zoneMaster[ch] = master;
    }
    else if (channel == 1 && lower.isActive())
    {
        semitones = pitchBend[1] * lower.masterPitchbendRange;
    }
    else if (channel == 16 && upper.isActive())
    {
        semitones = pitchBend[16] * upper.masterPitchbendRange;
    }
    else
    {
        semitones = pitchBend[ch] * bendRange[ch];
    }

    bendFactor[ch] = semitones != 0.0 ? std::pow (2.0, semitones / 12.0) : 1.0;

    // The factor must be stored before this loop, as updatePhaseStep reads it. Idle voices are
    // skipped because a note-on computes their step afresh.
    for (int v = 0; v < numVoices; ++v)
        if (voices[(size_t)v].active && voices[(size_t)v].channel == channel)
            updatePhaseStep (v);
}

void Fixture::updatePhaseStep (int voiceIndex)
{
    // A factor of exactly 1 leaves an unbent note's frequency as it is.
    const auto v = (size_t)voiceIndex;
    // The voice's channel and noteFrequency must be set by now. An unbent 440 Hz note at 48000
    // samples per second advances about 0.0576 radians per sample.
    const double frequency = noteFrequency[v] * bendFactor[(size_t)voices[v].channel];
    phaseStep[v] = juce::MathConstants<double>::twoPi * frequency / sampleRate;
}

void Fixture::updatePitchAfterWheel (int channel)
{
    // A master channel's wheel also bends its zone's members.
    if (channel == 1 || channel == 16)
        updateAllChannelPitches();
    else
        updateChannelPitch (channel);
}

void Fixture::updateAllChannelPitches()
{
    for (int channel = 1; channel <= 16; ++channel)
        updateChannelPitch (channel);
}

void Fixture::startRelease (int voiceIndex)
{
    auto& voice = voices[(size_t)voiceIndex];
    voice.stage = Stage::Release;
    // Scaling by the current level makes the fall last the full release time from wherever it
    // starts: level 0.5 over 0.1 s at 48000 Hz loses 0.5 / 4800 per sample. The 0.001 s floor
    // keeps the divisor above zero.
    voice.releaseStep = voice.level / ((float)sampleRate * std::max (release->get(), 0.001f));
    trace (envelopeRelease, voiceIndex, voice);
}

void Fixture::releaseSustainedOnChannel (int channel)
{
    // With two pedals able to hold a channel, lifting one releases nothing while the other is
    // still down.
    if (pedalHolds (channel))
        return;

    for (int v = 0; v < numVoices; ++v)
    {
        const auto& voice = voices[(size_t)v];

        if (voice.active && !voice.keyDown && voice.channel == channel)
            startRelease (v);
    }
}

// Goes through releaseSustainedOnChannel for each member, so a member whose own pedal is down
// keeps its voices. Does nothing for channels 2 to 15 or for a master whose zone is inactive.
void Fixture::releaseMembersHeldByMaster (int channel)
{
    if (channel == 16 && zoneLayout.getUpperZone().isActive())
        for (int member = 15; member >= 16 - zoneLayout.getUpperZone().numMemberChannels; --member)
            releaseSustainedOnChannel (member);

    if (channel == 1 && zoneLayout.getLowerZone().isActive())
        for (int member = 2; member <= zoneLayout.getLowerZone().numMemberChannels + 1; ++member)
            releaseSustainedOnChannel (member);
}

void Fixture::message (const juce::MidiMessage& m)
{
    const int ch = m.getChannel();

    // Messages without a channel, such as SysEx, report 0 and would otherwise use the unused slot
    // 0 of the channel arrays.
    if (ch < 1 || ch > 16)
        return;

    if (m.isNoteOn())
    {
        int chosen = -1;

        // A key that is already sounding gets a further voice; its earlier one is not reused.
        for (int v = 0; v < numVoices && chosen < 0; ++v)
            if (!voices[(size_t)v].active)
                chosen = v;

        if (chosen < 0)
        {
            chosen = 0;

            for (int v = 1; v < numVoices; ++v)
                if (voices[(size_t)v].order < voices[(size_t)chosen].order)
                    chosen = v;

            // Recorded before the slot is overwritten, so the event describes the voice being cut
            // off.
            trace (voiceStolen, chosen, voices[(size_t)chosen]);
        }

        auto& voice = voices[(size_t)chosen];
        // Clears the phase, envelope level and pressure left by the slot's previous note.
        voice = Voice{};
        voice.active = true;
        voice.keyDown = true;
        voice.note = m.getNoteNumber();
        voice.channel = ch;
        voice.velocity = (float)m.getVelocity() / 127.0f;
        voice.order = ++allocationCounter;
        // Note 69 gives 440 Hz and note 81 gives 880 Hz. This and the channel have to be in place
        // before updatePhaseStep combines them.
        noteFrequency[(size_t)chosen] = 440.0 * std::pow (2.0, (voice.note - 69) / 12.0);
        updatePhaseStep (chosen);
        trace (voiceAllocated, chosen, voice);
        return;
    }

    // The true argument makes a note-on with velocity 0 count as a note-off; isNoteOn has already
    // declined it above.
    if (m.isNoteOff (true))
    {
        const int note = m.getNoteNumber();
        const bool held = pedalHolds (ch);

        // Repeated note-ons can leave several voices on one key, so the search does not stop at
        // the first match. Under a held pedal only keyDown is cleared, which marks the voice for
        // releaseSustainedOnChannel.
        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = voices[(size_t)v];

            if (!voice.active || voice.note != note || voice.channel != ch)
                continue;

            voice.keyDown = false;

            if (!held)
                startRelease (v);
        }
        return;
    }

    if (m.isPitchWheel())
    {
        const int value = m.getPitchWheelValue();
        // The centre 8192 has 8192 steps below it and 8191 above, so each side has its own
        // divisor: 0 gives exactly -1 and 16383 exactly 1.
        pitchBend[(size_t)ch] = value < 8192 ? (value - 8192) / 8192.0 : (value - 8192) / 8191.0;
        updatePitchAfterWheel (ch);
        return;
    }

    if (m.isChannelPressure())
    {
        channelPressure[(size_t)ch] = (float)m.getChannelPressureValue() / 127.0f;
        return;
    }

    if (m.isAftertouch())
    {
        const int note = m.getNoteNumber();

        for (auto& voice : voices)
            if (voice.active && voice.note == note && voice.channel == ch)
                voice.pressure = (float)m.getAfterTouchValue() / 127.0f;
        return;
    }

    if (m.isController())
        handleController (ch, m.getControllerNumber(), m.getControllerValue());
}

void Fixture::handleController (int ch, int controller, int value)
{
    const auto slot = (size_t)ch;

    switch (controller)
    {
    case 120:
    {
        // Remembered before clearing, since only a pedal that was down can have been holding
        // members' voices.
        const bool pedalWasDown = pedalDown[slot];
        pedalDown[slot] = false;
        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = voices[(size_t)v];

            if (voice.active && voice.channel == ch)
            {
                // Silences the voice at once, with no release stage, so the event recorded is
                // voiceReleased and not envelopeRelease.
                voice.level = 0.0f;
                voice.active = false;
                trace (voiceReleased, v, voice);
            }
        }
        if (pedalWasDown)
            releaseMembersHeldByMaster (ch);
        return;
    }

    case 123:
    {
        const bool pedalWasDown = pedalDown[slot];
        pedalDown[slot] = false;
        // Voices enter their release whether or not their key is still down, and the pedal cleared
        // above no longer defers it.
        for (int v = 0; v < numVoices; ++v)
            if (voices[(size_t)v].active && voices[(size_t)v].channel == ch)
                startRelease (v);
        if (pedalWasDown)
            releaseMembersHeldByMaster (ch);
        return;
    }

    case 121:
        pitchBend[slot] = 0.0;
        channelPressure[slot] = 0.0f;
        timbre[slot] = 0.0f;
        // The flag tells a channel that never received controller 74 from one that received the
        // value 0.
        timbreSet[slot] = false;
        updatePitchAfterWheel (ch);
        return;

    case 74:
        timbre[slot] = (float)value / 127.0f;
        timbreSet[slot] = true;
        return;

    case 64:
    {
        const bool wasDown = pedalDown[slot];
        pedalDown[slot] = value >= 64;

        if (pedalDown[slot] || !wasDown) // only lifting the pedal releases what it held
            return;

        releaseSustainedOnChannel (ch);
        releaseMembersHeldByMaster (ch);
        return;
    }

    default:
        break;
    }

    juce::MidiRPNMessage rpn{};

    // The parser reports a message once a parameter number and its data are complete. Controllers
    // with a case above return before this and never reach it.
    if (rpnParser.parseControllerMessage (ch, controller, value, rpn) && !rpn.isNRPN)
        handleRegisteredParameter (rpn);
}

void Fixture::handleRegisteredParameter (const juce::MidiRPNMessage& rpn)
{
    applyRegisteredParameter (rpn);
    updateAllChannelPitches(); // ranges and zones
}

void Fixture::applyRegisteredParameter (const juce::MidiRPNMessage& rpn)
{
    const int ch = rpn.channel;

    if (rpn.parameterNumber == 0)
    {
        // A 14-bit value carries whole semitones in its upper 7 bits, and the rest is dropped:
        // 1586 / 128 gives 12. A 7-bit value of 127 is limited to 96.
        const int semitones = juce::jlimit (0, 96, rpn.is14BitValue ? rpn.value / 128 : rpn.value);
        // Kept even while the channel is in a zone, where updateChannelPitch reads the zone's
        // ranges instead; it applies again once the channel leaves the zone.
        bendRange[(size_t)ch] = semitones;

        const auto lower = zoneLayout.getLowerZone();

        if (lower.isActive())
        {
            if (ch == 1)
                zoneLayout.setLowerZone (lower.numMemberChannels, lower.perNotePitchbendRange, semitones);
            else if (isLowerMember (ch))
                zoneLayout.setLowerZone (lower.numMemberChannels, semitones, lower.masterPitchbendRange);
        }

        const auto upper = zoneLayout.getUpperZone();

        if (upper.isActive())
        {
            if (ch == 16)
                zoneLayout.setUpperZone (upper.numMemberChannels, upper.perNotePitchbendRange, semitones);
            else if (isUpperMember (ch))
                zoneLayout.setUpperZone (upper.numMemberChannels, semitones, upper.masterPitchbendRange);
        }
        return;
    }

    // The value is the number of member channels, and 0 switches the zone off. Ranges set earlier
    // for that zone are replaced by 48 and 2 semitones; on channels 2 to 15 the message is
    // ignored.
    if (rpn.parameterNumber == 6 && !rpn.is14BitValue && rpn.value <= 15)
    {
        if (ch == 1)
            zoneLayout.setLowerZone (rpn.value, 48, 2);
        else if (ch == 16)
            zoneLayout.setUpperZone (rpn.value, 48, 2);
    }
}
} // namespace lab
