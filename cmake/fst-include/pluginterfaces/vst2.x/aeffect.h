// Forwarding header for JUCE's VST2 host, over the free fst headers.
// - fst declares the speaker arrangement with a flexible array, while JUCE sizes it for the classic
//   fixed array of eight speakers: redefine that one struct so both sides agree on its size.
// - fst numbers the opcodes it does not know 100000 + its line, so JUCE's case for a call a plug-in
//   really makes never matches. Where the value is known, fst's placeholder is renamed away and the
//   name gets the value plug-ins send. Only the latency notification is known: fst's own note at 13
//   ("sending latency??") and plug-ins that set initialDelay and then call the host with 13.
#pragma once
#define FST2VST 1
#define VstSpeakerArrangement kelpFstFlexibleSpeakerArrangement
#define audioMasterIOChanged kelpFstPlaceholderIOChanged
#include <pluginterfaces/fst/fst.h>
#undef audioMasterIOChanged
#undef VstSpeakerArrangement
struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
constexpr AudioMasterOpcodesX audioMasterIOChanged = static_cast<AudioMasterOpcodesX> (13);
