// Forwarding header for JUCE's VST2 host: the free fst headers declare the speaker arrangement
// with a flexible array, while JUCE sizes it for the classic fixed array of eight speakers.
// Redefine that one struct so both sides agree on its size.
#pragma once
#define FST2VST 1
#define VstSpeakerArrangement kelpFstFlexibleSpeakerArrangement
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement
struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
