// A VST2 effect built for a test with the system compiler (the project's VST2 declarations), so it is
// a real plug-in binary loaded by file path. It passes its input through and, as the build's defines
// say, throws from its processing or from one of its dispatcher calls: the plug-in faults the host
// must survive and name. Any thread (it runs the compiler as a child process).
#pragma once

#include "tests/support/TestPluginBuild.h"

namespace lab::test
{
// Defines the source understands:
//   KELP_THROW_PROCESS_FROM=n  processing throws std::runtime_error ("processing failed") from call n on
//                             (default: never);
//   KELP_THROW_IF=<condition> and KELP_THROW=<statement>: the dispatcher runs the statement when the
//                             condition holds, on entry, before it answers. The condition may use
//                             opcode, opt, and opens: the effOpen calls made after a sample rate other
//                             than 44100 Hz (the framework scans a VST2 at 44100 Hz, so scans do not
//                             count; opens counts the instances really created while the file is loaded).
inline const char* const throwingVst2Source = R"(
#include <pluginterfaces/vst2.x/aeffect.h>
#include <cstring>
#include <stdexcept>
namespace
{
float lastRate = 0.0f;
int opens = 0;
VstIntPtr dispatch (AEffect* effect, int opcode, int, VstIntPtr, void* ptr, float opt)
{
    if (opcode == effSetSampleRate)
        lastRate = opt;
    if (opcode == effOpen && lastRate != 44100.0f)
        ++opens;
#ifdef KELP_THROW_IF
    if (KELP_THROW_IF)
        KELP_THROW;
#endif
    (void) opens;
    if (opcode == effGetEffectName || opcode == effGetProductString || opcode == effGetVendorString)
    {
        std::strcpy (static_cast<char*> (ptr), "KelpThrowing");
        return 1;
    }
    if (opcode == effClose)
    {
        delete static_cast<int*> (effect->object);
        delete effect;
    }
    return opcode == effGetVstVersion ? 2400 : opcode == effGetPlugCategory ? 1 : 0;
}
void processReplacing (AEffect* effect, float** in, float** out, int frames)
{
#ifdef KELP_THROW_PROCESS_FROM
    if (++*static_cast<int*> (effect->object) >= KELP_THROW_PROCESS_FROM)
        throw std::runtime_error ("processing failed");
#else
    (void) effect;
#endif
    for (int c = 0; c < 2; ++c)
        std::memmove (out[c], in[c], sizeof (float) * static_cast<size_t> (frames));
}
void setParameter (AEffect*, int, float) {}
float getParameter (AEffect*, int) { return 0.0f; }
} // namespace
extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback)
{
    auto* effect = new AEffect();
    effect->magic = 0x56737450;
    effect->dispatcher = dispatch;
    effect->process = processReplacing;
    effect->processReplacing = processReplacing;
    effect->setParameter = setParameter;
    effect->getParameter = getParameter;
    effect->numInputs = 2;
    effect->numOutputs = 2;
    effect->flags = effFlagsCanReplacing;
    effect->uniqueID = 0x4b746872;
    effect->version = 1;
    effect->object = new int (0);
    return effect;
}
)";

// Builds the plug-in as folder/<name>.so with the given defines. Returns its file, or an empty path
// when no compiler is there to build it.
inline juce::File buildThrowingVst2 (const juce::File& folder, const juce::String& name,
                                     const juce::StringArray& defines)
{
    return buildTestVst2 (folder, name, throwingVst2Source, defines);
}
} // namespace lab::test
